// The index alone: the same answers as a set of strings, under a keyed hash
// and under hashes that spread nothing, where its work must stay within
// O(n log n) instead of turning quadratic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "index.hpp"
#include "siphash.hpp"

namespace {

using namespace ismetles;
using namespace std::string_literals;

// The strings, by handle; a deque, so that they never move.
struct Store {
    std::deque<std::string>* strings;
    std::string_view operator()(std::uint64_t handle) const { return (*strings)[handle]; }
};

struct Constant {
    std::uint64_t operator()(std::string_view) const { return 0x1234567890abcdef; }
};

// A handful of values, with the same mark bits in each.
struct Handful {
    std::uint64_t operator()(std::string_view s) const {
        return 0x9e3779b97f4a7c15 * (s.size() % 5 + 1) & 0xffffffff;
    }
};

// Adds every key in turn and checks each answer against a std::set.
template <typename Hash>
struct Filled {
    explicit Filled(Hash hash) : index(hash, Store{&strings}) {}

    void add_all(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            strings.push_back(k);
            const bool want = !seen.insert(k).second;
            const std::string_view key = strings.back();
            const bool got = index.add(key, index.hash(key), strings.size() - 1);
            if (got != want) {
                ADD_FAILURE() << "key \"" << k << "\": index says " << got << ", set says " << want;
                return;
            }
            if (got)
                strings.pop_back();  // a repeat is not added
        }
    }

    std::set<std::string> seen;
    std::deque<std::string> strings;
    Index<Hash, Store> index;
};

// Distinct keys with repeats among them, in a fixed random order.
std::vector<std::string> keys(int distinct, int repeats) {
    std::mt19937 rng(20261215);
    std::vector<std::string> k;
    k.reserve(static_cast<std::size_t>(distinct) + static_cast<std::size_t>(repeats));
    for (int i = 0; i < distinct; ++i)
        k.push_back(std::to_string(i * 7919 % 1000003));
    for (int i = 0; i < repeats; ++i)
        k.push_back(k[std::uniform_int_distribution<std::size_t>(0, k.size() - 1)(rng)]);
    std::shuffle(k.begin(), k.end(), rng);
    return k;
}

// What a linear budget, the one costly probe that crosses it, and a
// balanced tree's inserts (at most 2 log2(n + 1) + 1 comparisons each,
// moving in included) may cost for n keys.
double bound(double n) { return 2 * (8 * n + 1024) + 2 * n * (2 * std::log2(n + 1) + 1); }

TEST(Index, KeyedHashAnswersAsASetDoes) {
    Filled<SipHash13> r(random_siphash());
    const auto k = keys(200'000, 50'000);
    r.add_all(k);
    EXPECT_FALSE(r.index.ordered());
    // Linear probing at most two thirds full, growing: a few probes a key.
    EXPECT_LT(static_cast<double>(r.index.work()), 6.0 * static_cast<double>(k.size()));
}

TEST(Index, ReservedRoomAnswersTheSame) {
    Filled<SipHash13> r(random_siphash());
    r.index.reserve(100'000);
    r.add_all(keys(100'000, 10'000));
    EXPECT_FALSE(r.index.ordered());
}

// A hash that spreads nothing: the answers stay right and the work bounded.
template <typename Hash>
class WeakHash : public testing::Test {};
using WeakHashes = testing::Types<Constant, Handful>;
TYPED_TEST_SUITE(WeakHash, WeakHashes);

TYPED_TEST(WeakHash, StaysWithinBound) {
    Filled<TypeParam> r(TypeParam{});
    const auto k = keys(50'000, 10'000);
    r.add_all(k);
    EXPECT_TRUE(r.index.ordered());
    EXPECT_LE(static_cast<double>(r.index.work()), bound(static_cast<double>(k.size())));
}

// The fallback while the table grows: a reserve moves every key, and a
// constant hash must not make that quadratic either.
TEST(Index, ConstantHashWhileReserving) {
    Filled<Constant> r(Constant{});
    r.add_all(keys(100, 0));
    r.index.reserve(1'000'000);
    const auto k = keys(20'000, 5'000);
    r.add_all(k);
    EXPECT_TRUE(r.index.ordered());
    EXPECT_LE(static_cast<double>(r.index.work()), bound(static_cast<double>(k.size() + 100)));
}

// Empty keys, keys that differ only in the bytes a hash of a handful cannot
// see, and bytes no text holds.
TEST(Index, ByteExactKeys) {
    const std::vector<std::string> k = {"",     "a", "a ",   "a\0"s, "\0a"s, "07", "7", "A",
                                        "a\0"s, "",  "\xff", "\xfe", "\xff", "7 ", "7"};
    Filled<SipHash13> keyed(random_siphash());
    keyed.add_all(k);
    Filled<Handful> weak(Handful{});
    weak.add_all(k);
}

}  // namespace
