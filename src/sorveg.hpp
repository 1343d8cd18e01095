// Where a line of a file ends. As the bytes stand: at a line feed. In
// Windows' text mode, as its C runtime reads a file: a carriage return just
// before a line feed belongs to the break, one anywhere else stays in the
// line, and a Ctrl-Z ends the text. The program applies these rules to the
// file's own bytes, so that a line's handle is its offset in the file and
// the line can be read back from there.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ismetles {

enum class Sorveg { nyers, szoveg };

// The end of the line that starts at `sor` and ends with the line feed at
// `lf`.
inline const char* sor_vege(const char* sor, const char* lf, Sorveg s) {
    return s == Sorveg::szoveg && lf != sor && lf[-1] == '\r' ? lf - 1 : lf;
}

// The line feeds of [p, vege), one after the other, each found by memchr.
class Lfek {
public:
    Lfek(const char* p, const char* vege) : p_(p), vege_(vege) {}

    // The next line feed, or nullptr past the last.
    const char* kovetkezo() {
        const auto* const lf =
            static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(vege_ - p_)));
        p_ = lf == nullptr ? vege_ : lf + 1;
        return lf;
    }

private:
    const char* p_;
    const char* vege_;
};

// Ends the text in text mode.
constexpr char ctrl_z = '\x1a';

}  // namespace ismetles
