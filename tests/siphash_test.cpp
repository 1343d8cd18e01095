// SipHash against published values: the paper's test vector for
// SipHash-2-4, and for SipHash-1-3 the values CPython's hash() gives bytes
// under PYTHONHASHSEED=0, which makes its key all zeros.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform.hpp"
#include "siphash.hpp"

namespace {

using namespace ismetles;

TEST(SipHash, PaperTestVector) {
    const SipHash24 h(0x0706050403020100, 0x0f0e0d0c0b0a0908);
    std::string m;
    for (char c = 0; c < 15; ++c)
        m += c;
    EXPECT_EQ(h(m), 0xa129ca6149be45e5);
}

TEST(SipHash, OneThreeMatchesPython) {
    const SipHash13 h(0, 0);
    // Lengths below, at and past one word, and past two.
    EXPECT_EQ(h("a"), 4644417185603328019U);
    EXPECT_EQ(h("abcdefg"), 7904145750247929094U);
    EXPECT_EQ(h("abcdefgh"), 4574395652268504554U);
    EXPECT_EQ(h("0123456789abcdef01"), 6503919414686240178U);
}

// Every word of the key comes from the system: two keys drawn differ in
// each (a chance of 2^-64 a word that they do not).
TEST(Platform, KeysDifferInEveryWord) {
    const auto a = platform::random_key();
    const auto b = platform::random_key();
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NE(a[i], b[i]) << "word " << i;
}

TEST(SipHash, KeyChangesEveryHash) {
    const auto ka = platform::random_key();
    const auto kb = platform::random_key();
    const SipHash13 a(ka[0], ka[1]);
    const SipHash13 b(kb[0], kb[1]);
    int same = 0;
    for (int i = 0; i < 64; ++i)
        same += a(std::to_string(i)) == b(std::to_string(i));
    EXPECT_EQ(same, 0) << "two runs drew the same key";
}

}  // namespace
