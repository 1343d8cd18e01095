// A fast seeded hash of byte strings for the index's common path: the bytes
// are read as 64-bit words and folded in with full 64 x 64 -> 128-bit
// multiplications, each of which spreads every input bit over the result.
// Seeded anew in every run, but it promises nothing against someone who
// studies it: the index watches its own work and moves to SipHash when it
// probes too much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ismetles {

class MixHash {
public:
    constexpr MixHash(std::uint64_t seed0, std::uint64_t seed1)
        : s0_(seed0 ^ k0), s1_(seed1 ^ k1) {}

    std::uint64_t operator()(std::string_view m) const {
        const char* p = m.data();
        const std::size_t n = m.size();
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::uint64_t s = s0_;
        // Up to 16 bytes, loads that may overlap take every byte once or
        // more: for one length, different strings give different words.
        // From 4 to 16 bytes, four loads of four whose places follow from
        // the length without a test: lines of text vary in length around
        // 8, and a test on it would be guessed wrong about half the time.
        if (n > 16) [[unlikely]] {
            const char* const last = p + n - 16;
            for (; p < last; p += 16)
                s = fold(word(p) ^ s1_, word(p + 8) ^ s);
            a = word(last);
            b = word(last + 8);
        } else if (n >= 4) [[likely]] {
            const std::size_t mitt = (n >> 3) << 2;  // 0 below 8 bytes, 4 from 8, 8 at 16
            a = half(p) << 32 | half(p + mitt);
            b = half(p + n - 4) << 32 | half(p + n - 4 - mitt);
        } else if (n > 0) {
            const auto byte = [&](std::size_t i) {
                return std::uint64_t{static_cast<unsigned char>(p[i])};
            };
            a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
        }
        return fold(s1_ ^ n, fold(a ^ s1_, b ^ s));
    }

private:
    __extension__ using u128 = unsigned __int128;

    // Odd constants with bits spread evenly (the digits of pi and e).
    static constexpr std::uint64_t k0 = 0x243f6a8885a308d3;
    static constexpr std::uint64_t k1 = 0xb7e151628aed2a6b;

    static std::uint64_t fold(std::uint64_t x, std::uint64_t y) {
        const u128 r = static_cast<u128>(x) * y;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    }
    static std::uint64_t word(const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static std::uint64_t half(const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    std::uint64_t s0_;
    std::uint64_t s1_;
};

}  // namespace ismetles
