// Where a line of a file ends. As the bytes stand: at a line feed. In
// Windows' text mode, as its C runtime reads a file: a carriage return just
// before a line feed belongs to the break, one anywhere else stays in the
// line, and a Ctrl-Z ends the text. The program applies these rules to the
// file's own bytes, so that a line's handle is its offset in the file and
// the line can be read back from there.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ismetles {

enum class Sorveg { nyers, szoveg };

// The end of the line that starts at `sor` and ends with the line feed at
// `lf`.
inline const char* sor_vege(const char* sor, const char* lf, Sorveg s) {
    return s == Sorveg::szoveg && lf != sor && lf[-1] == '\r' ? lf - 1 : lf;
}

// The first line feed in [p, vege), or nullptr. Most lines are short: their
// first sixteen bytes are looked at eight at a time here, and only a longer
// line costs a call of memchr, which is faster over many bytes.
inline const char* kovetkezo_lf(const char* p, const char* vege) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t egyek = 0x0101010101010101;
        for (int k = 0; k < 2 && vege - p >= 8; ++k, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            w ^= egyek * '\n';
            // The top bit of each byte that was a line feed, and of no other.
            const std::uint64_t t = (w & egyek * 0x7f) + egyek * 0x7f;
            const std::uint64_t lf = ~(t | w) & egyek * 0x80;
            if (lf != 0)
                return p + std::countr_zero(lf) / 8;
        }
    }
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(vege - p)));
}

// Ends the text in text mode.
constexpr char ctrl_z = '\x1a';

}  // namespace ismetles
