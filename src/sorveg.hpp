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

// The line feeds of [p, vege), one after the other. The bytes are looked
// at 64 at a time, eight in a word, and the line feeds among them kept as
// bits: a line then costs no test that its length decides, and short
// lines of varying lengths would have such a test guessed wrong at about
// every other line. Where the machine is not little-endian, memchr.
class Lfek {
public:
    Lfek(const char* p, const char* vege) : blokk_(p), vege_(vege) { tolt(); }

    // The next line feed, or nullptr past the last.
    const char* kovetkezo() {
        if constexpr (std::endian::native == std::endian::little) {
            if (bitek_ == 0) {
                // A block without one: the rest of a long line is searched
                // for its end at once, and the bits taken from there.
                if (vege_ - blokk_ <= blokk)
                    return nullptr;
                const auto* const lf = static_cast<const char*>(std::memchr(
                    blokk_ + blokk, '\n', static_cast<std::size_t>(vege_ - blokk_ - blokk)));
                if (lf == nullptr) {
                    blokk_ = vege_;
                    return nullptr;
                }
                blokk_ = lf;
                tolt();
            }
            const char* const lf = blokk_ + std::countr_zero(bitek_);
            bitek_ &= bitek_ - 1;
            return lf;
        } else {
            const auto* const lf = static_cast<const char*>(
                std::memchr(blokk_, '\n', static_cast<std::size_t>(vege_ - blokk_)));
            blokk_ = lf == nullptr ? vege_ : lf + 1;
            return lf;
        }
    }

private:
    static constexpr std::ptrdiff_t blokk = 64;
    static constexpr std::uint64_t egyek = 0x0101010101010101;

    // Bit i of the result for each byte i of w that is a line feed.
    static std::uint64_t lf_bitek(std::uint64_t w) {
        w ^= egyek * '\n';
        // The top bit of each byte that was a line feed, and of no other.
        const std::uint64_t t = (w & egyek * 0x7f) + egyek * 0x7f;
        const std::uint64_t lf = ~(t | w) & egyek * 0x80;
        // Those bits, one a byte, gathered into the top byte, in order.
        return ((lf >> 7) * 0x0102040810204080) >> 56;
    }

    // The line feeds of the block at `blokk_`, up to `vege_`.
    void tolt() {
        if constexpr (std::endian::native == std::endian::little) {
            const std::ptrdiff_t van = std::min(vege_ - blokk_, blokk);
            std::uint64_t b = 0;
            std::ptrdiff_t i = 0;
            for (; i + 8 <= van; i += 8) {
                std::uint64_t w;
                std::memcpy(&w, blokk_ + i, sizeof w);
                b |= lf_bitek(w) << i;
            }
            for (; i < van; ++i)
                b |= std::uint64_t{blokk_[i] == '\n'} << i;
            bitek_ = b;
        }
    }

    const char* blokk_;
    const char* vege_;
    std::uint64_t bitek_ = 0;
};

// Ends the text in text mode.
constexpr char ctrl_z = '\x1a';

}  // namespace ismetles
