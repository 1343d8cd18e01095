// The index alone: the same answers as a set of strings, under its own
// hashes and under hashes that spread nothing. Its work is counted from
// outside, by the hashes and the source it is given: every comparison it
// asks for and every string it lists again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fajl.hpp"
#include "index.hpp"
#include "mixhash.hpp"
#include "platform.hpp"
#include "siphash.hpp"

#ifdef __linux__
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#endif

namespace {

using namespace ismetles;
using namespace std::string_literals;

// What the index asked of the outside.
struct Counts {
    std::uint64_t hashes = 0;
    std::uint64_t read_backs = 0;  // comparisons of a key with a kept string
    std::uint64_t listed = 0;      // strings listed again for a rebuild
};

// The strings by handle; a deque, so that they never move. `on_list`, when
// set, runs as a listing starts.
struct Strings {
    std::deque<std::string> kept;
    Counts* counts;
    std::function<void()> on_list = {};

    bool ugyanaz(std::uint64_t handle, std::string_view key) {
        ++counts->read_backs;
        return kept.at(handle) == key;
    }
    template <typename F>
    bool bejar(std::uint64_t end, F f) {
        if (on_list)
            on_list();
        for (std::uint64_t h = 0; h < end && h < kept.size(); ++h) {
            ++counts->listed;
            if (!f(h, kept[h]))
                return false;
        }
        return true;
    }
};

// A hash that counts its calls.
template <typename H>
struct Counted {
    H h;
    Counts* counts;
    std::uint64_t operator()(std::string_view s) const {
        ++counts->hashes;
        return h(s);
    }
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

// Spreads strings over the table but gives them all the same mark, so that
// every probe of a taken slot must compare.
struct SameMark {
    std::uint64_t operator()(std::string_view s) const {
        return std::hash<std::string_view>{}(s)&0xffffffff;
    }
};

// The hashes under a fixed key, so that the counts of work bounded below,
// which a key could push past a bound, are the same in every run.
MixHash fixed_mix() { return {0x510e527fade682d1, 0x9b05688c2b3e6c1f}; }
SipHash13 fixed_sip() { return {0x1f83d9abfb41bd6b, 0x5be0cd19137e2179}; }

// Adds every key in turn and checks each answer against a std::set.
template <typename Fast, typename Keyed>
struct Filled {
    Filled(Fast fast, Keyed keyed, int handle_bits = 40, TableAllowance* allowance = nullptr)
        : index({fast, &counts}, {keyed, &counts}, strings, handle_bits, allowance) {}

    void add_all(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            strings.kept.push_back(k);
            const bool want = !seen.insert(k).second;
            const std::string_view key = strings.kept.back();
            const bool got = index.add(key, index.hash(key), strings.kept.size() - 1);
            if (got != want) {
                ADD_FAILURE() << "key \"" << k << "\": index says " << got << ", set says " << want;
                return;
            }
            repeats += got;
            if (got)
                strings.kept.pop_back();  // a repeat is not added
        }
    }

    Counts counts;
    std::set<std::string> seen;
    std::uint64_t repeats = 0;
    Strings strings{{}, &counts};
    Index<Counted<Fast>, Counted<Keyed>, Strings> index;
};

// Distinct keys with repeats among them, in a fixed random order.
std::vector<std::string> keys(int distinct, int repeats) {
    std::mt19937 rng(20261215);
    std::vector<std::string> k;
    k.reserve(static_cast<std::size_t>(distinct) + static_cast<std::size_t>(repeats));
    for (int i = 0; i < distinct; ++i)
        k.push_back(std::to_string(i * 7919LL % 1000003));
    for (int i = 0; i < repeats; ++i)
        k.push_back(k[std::uniform_int_distribution<std::size_t>(0, k.size() - 1)(rng)]);
    std::shuffle(k.begin(), k.end(), rng);
    return k;
}

using Mode = IndexMode;

// Its own hashes: one hash a key, about one comparison a repeat, and
// rebuilds while growing that list each key a bounded number of times.
TEST(Index, OwnHashesAnswerAsASetDoes) {
    Filled r(fixed_mix(), fixed_sip());
    const auto k = keys(200'000, 50'000);
    r.add_all(k);
    EXPECT_EQ(r.index.mode(), Mode::fast);
    const double n = static_cast<double>(k.size());
    // Sixteen bits of mark: a false match in some 65,536 probes of a taken slot.
    EXPECT_LT(static_cast<double>(r.counts.read_backs), static_cast<double>(r.repeats) + n / 1000);
    EXPECT_LT(static_cast<double>(r.counts.listed), 3 * n);
    EXPECT_LT(static_cast<double>(r.counts.hashes), 5 * n);
}

// Room made beforehand: nothing is listed again.
TEST(Index, ReservedRoomNeedsNoRebuild) {
    Filled r(fixed_mix(), fixed_sip());
    r.index.reserve(110'000, 0);
    r.add_all(keys(100'000, 10'000));
    EXPECT_EQ(r.counts.listed, 0U);
    EXPECT_EQ(r.index.mode(), Mode::fast);
}

// A growing table doubles when it is three quarters full, after the old one
// is freed: the bytes it takes, counted by the allowance it takes them from,
// stay within twice what reserving for its strings takes, and all come back
// when it goes.
TEST(Index, GrowingTableTakesWhatItHolds) {
    constexpr std::size_t bytes = std::size_t{1} << 30;
    TableAllowance allowance(bytes);
    {
        Filled r(fixed_mix(), fixed_sip(), 24, &allowance);
        const auto k = keys(300'000, 0);
        r.add_all(k);
        const std::size_t taken = bytes - allowance.left();
        EXPECT_GT(taken, r.index.reserved_bytes(k.size()));
        EXPECT_LE(taken, 2 * r.index.reserved_bytes(k.size()));
    }
    EXPECT_EQ(allowance.left(), bytes);
}

// A table past 16 MiB takes whole huge pages, its last ones' small pages
// each a fault of its own, where its allowance could give that much to
// each of the four tables that take from it; where the allowance is
// tighter, the plan counts on its exact size. A smaller table is mapped
// whole at once, and takes its exact size.
TEST(Index, LargeTableOnWholeHugePages) {
    constexpr std::size_t huge = platform::huge_page;
    struct Case {
        const char* name;
        std::size_t strings;
        std::size_t allowance;  // 0: none
        bool whole;
    };
    const std::size_t large = 3'000'000;  // some 20 MB of five-byte slots
    const Case cases[] = {
        {"no allowance", large, 0, true},
        {"an ample allowance", large, std::size_t{1} << 30, true},
        {"a tight allowance", large, std::size_t{40} << 20, false},
        {"a small table", 1'000'000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TableAllowance> allowance;
        if (c.allowance != 0)
            allowance.emplace(c.allowance);
        Filled r(fixed_mix(), fixed_sip(), 24, allowance ? &*allowance : nullptr);
        const std::size_t exact = r.index.reserved_bytes(c.strings);
        ASSERT_NE(exact % huge, 0U);
        r.index.reserve(c.strings, 0);
        if (c.whole) {
            EXPECT_EQ(r.index.table_bytes() % huge, 0U);
            EXPECT_GT(r.index.table_bytes(), exact);
            EXPECT_LT(r.index.table_bytes(), exact + huge);
        } else {
            EXPECT_EQ(r.index.table_bytes(), exact);
        }
        if (allowance) {
            EXPECT_EQ(c.allowance - allowance->left(), r.index.table_bytes());
        }
        r.add_all(keys(20'000, 2'000));
    }
}

// Room that the allowance cannot give leaves the index as it was: every
// string in it is found again, and new ones go in.
TEST(Index, RoomThatCannotBeHadKeepsTheStrings) {
    TableAllowance allowance(std::size_t{1} << 20);
    Filled r(fixed_mix(), fixed_sip(), 24, &allowance);
    std::vector<std::string> a;
    std::vector<std::string> b;
    for (int i = 0; i < 5'000; ++i) {
        a.push_back("a"s + std::to_string(i));
        b.push_back("b"s + std::to_string(i));
    }
    r.add_all(a);
    EXPECT_THROW(r.index.reserve(10'000'000, r.strings.kept.size()), AllowanceExceeded);
    r.add_all(a);
    r.add_all(b);
    EXPECT_EQ(r.repeats, a.size());
}

// Every probe of a taken slot needs the string: the answers stay exact, and
// the comparisons are what linear probing costs, a few a key.
TEST(Index, MarksThatAlwaysMatch) {
    Filled r(SameMark{}, SameMark{});
    const auto k = keys(100'000, 20'000);
    r.add_all(k);
    EXPECT_EQ(r.index.mode(), Mode::fast);
    EXPECT_GT(r.counts.read_backs, k.size() / 4);
    EXPECT_LT(r.counts.read_backs, 8 * k.size());
}

// Handles that outgrow their bits widen them; the answers stay exact.
TEST(Index, HandlesWiderThanAnnounced) {
    Filled r(fixed_mix(), fixed_sip(), 4);
    r.add_all(keys(50'000, 5'000));
}

// What a linear budget in each of two modes, the costly probes that cross
// them, and a balanced tree's inserts (at most 2 log2(n + 1) + 1
// comparisons each, moving in included) may cost for n keys.
double bound(double n) { return 4 * (8 * n + 1024) + 2 * n * (2 * std::log2(n + 1) + 1); }

// A fast hash that spreads nothing gives way to the keyed one, and no tree
// is needed.
TEST(Index, WeakFastHashGivesWayToTheKeyed) {
    Filled r(Constant{}, fixed_sip());
    const auto k = keys(50'000, 10'000);
    r.add_all(k);
    EXPECT_EQ(r.index.mode(), Mode::keyed);
    const double n = static_cast<double>(k.size());
    EXPECT_LT(static_cast<double>(r.counts.read_backs + r.counts.listed), 16 * n + 4096);
}

// Both hashes spread nothing: the answers stay right and the work bounded.
template <typename Hash>
class WeakHash : public testing::Test {};
using WeakHashes = testing::Types<Constant, Handful>;
TYPED_TEST_SUITE(WeakHash, WeakHashes);

TYPED_TEST(WeakHash, StaysWithinBound) {
    Filled r(TypeParam{}, TypeParam{});
    const auto k = keys(50'000, 10'000);
    r.add_all(k);
    EXPECT_EQ(r.index.mode(), Mode::tree);
    const double n = static_cast<double>(k.size());
    EXPECT_LE(static_cast<double>(r.counts.read_backs + r.counts.listed + r.counts.hashes),
              bound(n));
    EXPECT_LE(static_cast<double>(r.index.work()), bound(n));
}

// The fallback while the table grows: a reserve moves every key, and a
// constant hash must not make that quadratic either.
TEST(Index, ConstantHashWhileReserving) {
    Filled r(Constant{}, Constant{});
    r.add_all(keys(100, 0));
    r.index.reserve(1'000'000, r.strings.kept.size());
    const auto k = keys(20'000, 5'000);
    r.add_all(k);
    EXPECT_EQ(r.index.mode(), Mode::tree);
    const double n = static_cast<double>(k.size() + 100);
    EXPECT_LE(static_cast<double>(r.counts.read_backs + r.counts.listed), bound(n));
}

// The tree keeps a copy of every string: its nodes and copies take their
// bytes from the allowance, as a table does, so that its memory, which
// follows the strings' bytes, cannot pass it. Strings of 1 KiB under
// hashes that spread nothing, in an allowance of 4 MiB: the allowance is
// exceeded before 4,096 of them are in, and every byte comes back when
// the index goes.
TEST(Index, TheTreesMemoryFromTheAllowance) {
    constexpr std::size_t bytes = std::size_t{4} << 20;
    TableAllowance allowance(bytes);
    {
        Filled r(Constant{}, Constant{}, 24, &allowance);
        std::vector<std::string> k(4'096);
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = std::to_string(i).append(1024, 'k');
        EXPECT_THROW(r.add_all(k), AllowanceExceeded);
        EXPECT_EQ(r.index.mode(), Mode::tree);
        EXPECT_GT(r.strings.kept.size(), 1'000U) << "the tree took strings while there was room";
    }
    EXPECT_EQ(allowance.left(), bytes);
}

// A table made large beforehand, then filled under a constant hash: the
// probes of the adds alone must bring the fallback, since no rebuild comes.
TEST(Index, ConstantHashIntoAReservedTable) {
    Filled r(Constant{}, Constant{});
    r.index.reserve(1'000'000, 0);
    const auto k = keys(20'000, 5'000);
    r.add_all(k);
    EXPECT_EQ(r.index.mode(), Mode::tree);
    EXPECT_LE(static_cast<double>(r.counts.read_backs + r.counts.listed),
              bound(static_cast<double>(k.size())));
}

// A fast hash that spreads ordinary keys but puts every key that starts
// with 'z' on one slot, and a keyed hash that spreads nothing.
struct ZOnOneSlot {
    MixHash mix = fixed_mix();
    std::uint64_t operator()(std::string_view s) const {
        return !s.empty() && s[0] == 'z' ? 0x1234567890abcdef : mix(s);
    }
};

// The budget, seen from outside: 20,000 ordinary keys leave the fast hash
// room for about 8 probes a key; the keys that then pile up on one slot
// use it up after a few hundred (3 a key would give out after about 150,
// 80 a key after about 1,800), each probe a comparison. The keyed
// rebuild that follows spreads nothing either: it must give way to the
// tree as soon as its own probes pass the budget, not after listing every
// key and placing them all.
TEST(Index, FallbackWhenTheBudgetPasses) {
    Filled r(ZOnOneSlot{}, Constant{});
    r.add_all(keys(20'000, 0));
    ASSERT_EQ(r.index.mode(), Mode::fast);
    const Counts before = r.counts;
    std::size_t piled = 0;
    while (r.index.mode() == Mode::fast && piled < 5'000) {
        std::string key = "z";
        r.add_all({key += std::to_string(piled)});
        ++piled;
    }
    EXPECT_EQ(r.index.mode(), Mode::tree);
    EXPECT_GT(piled, 300U);
    EXPECT_LT(piled, 800U);
    const auto compared = r.counts.read_backs - before.read_backs;
    EXPECT_GT(compared, 40'000U);
    EXPECT_LT(compared, 400'000U);
    // The tree lists every key once, the stopped keyed rebuild a few.
    EXPECT_LT(r.counts.listed - before.listed, r.strings.kept.size() + 2'000);
}

// Empty keys, keys that differ only in the bytes a hash of a handful cannot
// see, and bytes no text holds.
TEST(Index, ByteExactKeys) {
    const std::vector<std::string> k = {"",     "a", "a ",   "a\0"s, "\0a"s, "07", "7", "A",
                                        "a\0"s, "",  "\xff", "\xfe", "\xff", "7 ", "7"};
    Filled keyed(fixed_mix(), fixed_sip());
    keyed.add_all(k);
    Filled weak(Handful{}, Handful{});
    weak.add_all(k);
}

// Strings of every length up to and past two words hash apart: a fast hash
// that ignored a byte would make some of these collide in full.
TEST(MixHash, EveryByteCounts) {
    const MixHash h = fixed_mix();
    std::set<std::uint64_t> seen;
    std::size_t made = 0;
    for (std::size_t len = 0; len <= 40; ++len) {
        const std::string base(len, 'a');
        seen.insert(h(base));
        ++made;
        for (std::size_t at = 0; at < len; ++at) {
            std::string s = base;
            s[at] = 'b';
            seen.insert(h(s));
            ++made;
        }
    }
    EXPECT_EQ(seen.size(), made);
}

// The slot a hash probes first, at any size: within the table, the whole
// of it reached, in the order of the hash's low 32 bits.
TEST(Index, FirstSlotAtAnySize) {
    for (const std::size_t size : {std::size_t{1024}, std::size_t{3} << 20, std::size_t{1} << 32,
                                   (std::size_t{1} << 33) + 12345, std::size_t{1} << 40}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(first_slot(0, size), 0U);
        EXPECT_EQ(first_slot(~std::uint64_t{0}, size), size - 1);
        // Half of the low 32 bits: half of the table, whatever the bits above.
        const std::size_t half = first_slot(0x80000000, size);
        EXPECT_LE(half, size / 2 + 1);
        EXPECT_GE(half, size / 2 - 1);
        EXPECT_EQ(first_slot(0x8000000080000000, size), half) << "bit 63 is not the slot's";
        std::mt19937_64 rng(size);
        std::uint64_t last = 0;
        std::size_t last_slot = 0;
        std::size_t top = 0;
        for (std::uint64_t low = 0; low < 0x100000000; low += 1 + rng() % 0x1000000) {
            const std::uint64_t h = low | (rng() << 32);
            const std::size_t slot = first_slot(h, size);
            ASSERT_LT(slot, size);
            if (low != last) {
                ASSERT_GE(slot, last_slot) << std::hex << h;
            }
            last = low;
            last_slot = slot;
            top = std::max(top, slot);
        }
        EXPECT_GT(top, size - size / 128) << "the end of the table never reached";
    }
    // Past 2^32 slots, the bits above the low 32 tell slots apart too.
    std::set<std::size_t> slots;
    for (std::uint64_t high = 0; high < 256; ++high)
        slots.insert(first_slot(high << 55 | 0x12345678, std::size_t{1} << 40));
    EXPECT_EQ(slots.size(), 256U);
}

// A table that cannot grow, and cannot be had again at its old size either,
// as the listing for the larger one lowered the tables' share: the index
// is lost, and every later call says so at once; it never lists its strings
// into a small table, which filled past its room would probe for ever.
TEST(Index, LostWhenItsOldTableCannotBeHadAgain) {
    constexpr std::size_t bytes = std::size_t{1} << 30;
    TableAllowance allowance(bytes);
    {
        Filled r(fixed_mix(), fixed_sip(), 24, &allowance);
        r.add_all(keys(20'000, 0));
        r.strings.on_list = [&] {
            allowance.set(allowance.left(),
                          std::size_t{16} << 10);  // a first table fits, the old one not
            throw std::bad_alloc();
        };
        const std::uint64_t next = r.strings.kept.size();
        EXPECT_THROW(r.index.reserve(1'000'000, next), std::bad_alloc);
        r.strings.on_list = nullptr;
        r.strings.kept.emplace_back("new");
        EXPECT_THROW(r.index.add("new", r.index.hash("new"), next), std::bad_alloc);
        EXPECT_THROW(r.index.reserve(1'000'000, next), std::bad_alloc);
        EXPECT_EQ(r.index.table_bytes(), 0U);
    }
    EXPECT_EQ(allowance.left(), bytes);
}

}  // namespace
