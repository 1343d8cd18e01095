// SipHash, a keyed hash of byte strings: without the key, nobody can choose
// strings whose hashes collide, so input made in advance cannot aim at an
// index built on it. Written from the reference description in Aumasson and
// Bernstein's paper; C compression rounds per 8-byte word, D at the end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ismetles {

template <int C, int D>
class SipHash {
public:
    constexpr SipHash(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}

    std::uint64_t operator()(std::string_view m) const {
        std::uint64_t v0 = k0_ ^ 0x736f6d6570736575;
        std::uint64_t v1 = k1_ ^ 0x646f72616e646f6d;
        std::uint64_t v2 = k0_ ^ 0x6c7967656e657261;
        std::uint64_t v3 = k1_ ^ 0x7465646279746573;
        const auto rounds = [&](int r) {
            for (int i = 0; i < r; ++i) {
                v0 += v1;
                v1 = std::rotl(v1, 13);
                v1 ^= v0;
                v0 = std::rotl(v0, 32);
                v2 += v3;
                v3 = std::rotl(v3, 16);
                v3 ^= v2;
                v0 += v3;
                v3 = std::rotl(v3, 21);
                v3 ^= v0;
                v2 += v1;
                v1 = std::rotl(v1, 17);
                v1 ^= v2;
                v2 = std::rotl(v2, 32);
            }
        };
        const char* p = m.data();
        const std::size_t words = m.size() / 8;
        for (std::size_t w = 0; w < words; ++w, p += 8) {
            const std::uint64_t mi = little_endian(p, 8);
            v3 ^= mi;
            rounds(C);
            v0 ^= mi;
        }
        // The last word: the leftover bytes, and the length's low byte on top.
        const std::uint64_t b = (std::uint64_t{m.size()} << 56) | little_endian(p, m.size() % 8);
        v3 ^= b;
        rounds(C);
        v0 ^= b;
        v2 ^= 0xff;
        rounds(D);
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static std::uint64_t little_endian(const char* p, std::size_t k) {
        std::uint64_t v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p, k);
        } else {
            for (std::size_t i = 0; i < k; ++i)
                v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        }
        return v;
    }

    std::uint64_t k0_;
    std::uint64_t k1_;
};

// The variant Python and Rust hash their tables with: fast on short strings.
using SipHash13 = SipHash<1, 3>;
// The variant the paper recommends, with its published test vectors.
using SipHash24 = SipHash<2, 4>;

}  // namespace ismetles
