// The search of a file in passes, over a file in memory that counts the
// bytes it hands out: the passes are seen from outside, by what was read.
// Forced pass counts with the first repeat of each range placed by hand;
// allowances that force more passes than one, or that a pass outgrows; a
// file that comes up shorter in a later pass; and a pipe's single pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fajl.hpp"
#include "kereso.hpp"
#include "menetek.hpp"
#include "mixhash.hpp"
#include "platform.hpp"
#include "terv.hpp"

namespace {

using namespace ismetles;

// A regular file in memory, read by offset, or a pipe, read in order. It
// counts the bytes it hands out, and can be cut once that count passes a
// mark, as a file shortened while it is read.
class Memoria final : public Fajl {
public:
    explicit Memoria(std::string bajtok) : bajtok_(std::move(bajtok)) {}

    long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
        const std::lock_guard<std::mutex> l(zar_);
        legtobb = std::max(legtobb, db);
        if (cso)
            hol = sorban_;
        // A pass starts with a read of the file's start, after one that
        // read past its first megabyte, unlike a listing or a read-back.
        if (hol == 0 && messze_) {
            messze_ = false;
            if (++menetek == vag_menet)
                vag();
        }
        if (hol == 0)
            elejen.insert(std::this_thread::get_id());
        if (hibas_tol && hol >= *hibas_tol)
            return -1;
        if (hol >= bajtok_.size())
            return 0;
        const std::size_t k = std::min<std::size_t>(db, bajtok_.size() - hol);
        std::memcpy(p, bajtok_.data() + hol, k);
        sorban_ = hol + k;
        messze_ = messze_ || sorban_ > (std::uint64_t{1} << 20);
        kiadott += k;
        if ((vag_utana && kiadott > *vag_utana) || (vag_a_vegen && sorban_ == bajtok_.size())) {
            vag();
            vag_utana.reset();
            vag_a_vegen = false;
        }
        return static_cast<long long>(k);
    }

    std::uint64_t meret() const { return bajtok_.size(); }

    bool cso = false;
    std::atomic<std::uint64_t> kiadott{0};
    // Cut to `vag_ide` bytes: once more than `vag_utana` bytes were handed
    // out, once a read hands out the last byte, or as pass `vag_menet`
    // (from 2) starts.
    std::optional<std::uint64_t> vag_utana;
    bool vag_a_vegen = false;
    int vag_menet = 0;
    std::size_t vag_ide = 0;
    // Reads from this offset on fail.
    std::optional<std::uint64_t> hibas_tol;
    int menetek = 1;          // passes started
    std::size_t legtobb = 0;  // the largest read asked for
    // The threads that read from the file's start: a pass's reader, and
    // those that list its first lines for an index.
    std::set<std::thread::id> elejen;

private:
    void vag() { bajtok_.resize(std::min(bajtok_.size(), vag_ide)); }

    std::mutex zar_;
    std::string bajtok_;
    std::uint64_t sorban_ = 0;
    bool messze_ = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif

constexpr Kereso::Kulcs kulcs = {0x0123456789abcdef, 0xfedcba9876543210, 17, 42};

// Distinct lines of one length, so that the first read tells how many
// lines the file holds.
std::vector<std::string> kulonbozo(std::size_t db) {
    std::vector<std::string> x;
    for (std::size_t i = 0; i < db; ++i) {
        const std::string s = std::to_string(i * 7919 % 10'000'000'019);
        x.push_back(std::string(11 - s.size(), '0') + s);
    }
    return x;
}

std::string fajl(const std::vector<std::string>& x) {
    std::string b;
    for (const std::string& s : x)
        b += s + '\n';
    b.pop_back();
    return b;
}

// The first place whose line equals an earlier one.
std::optional<std::uint64_t> modell(const std::vector<std::string>& x) {
    std::set<std::string_view> volt;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!volt.insert(x[i]).second)
            return i;
    }
    return std::nullopt;
}

// Which of `db` ranges a line falls in, under the tests' key.
std::uint64_t tartomany(const std::string& s, std::uint64_t db) {
    return tartomanya(MixHash(kulcs[0], kulcs[1])(s), db);
}

struct Eredmeny {
    std::optional<Ismetles> ismetles;
    std::uint64_t kiadott = 0;
};

Eredmeny keres(const std::vector<std::string>& x, Menetrend rend) {
    Memoria m(fajl(x));
    Eredmeny e;
    e.ismetles = elso_ismetles(m, m.meret(), kulcs, rend);
    e.kiadott = m.kiadott;
    return e;
}

void egyezik(const std::optional<Ismetles>& got, const std::vector<std::string>& x) {
    const auto want = modell(x);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
        EXPECT_EQ(got->sorszam, *want);
        EXPECT_EQ(got->sor, x[*want]);
    }
}

// The bytes of the lines before line i, and its line feed.
std::uint64_t eddig(const std::vector<std::string>& x, std::uint64_t i) {
    return std::min<std::uint64_t>(i + 1, x.size()) * 12;
}

// A pass reads ahead of the line it stops at by at most a read, and reads a
// few lines back.
constexpr std::uint64_t elorebb = std::uint64_t{1} << 21;

// 2,000 lines of some 400 bytes, then `db` distinct short ones: the first
// read tells a fraction of the lines the file holds.
std::vector<std::string> alulbecsult(std::size_t db) {
    std::vector<std::string> x(2'000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::string(400, 'h') + std::to_string(i);
    const auto rovid = kulonbozo(db);
    x.insert(x.end(), rovid.begin(), rovid.end());
    return x;
}

class Passes : public testing::TestWithParam<std::uint64_t> {};

// A pass lists its first read's lines once more for each part's index,
// sized after them, and reads back a line now and then.
const std::uint64_t listed =
    static_cast<std::uint64_t>(terv::reszei(platform::cores())) * (std::uint64_t{1} << 15) + 4096;

// No repeat: each pass reads the whole file once.
TEST_P(Passes, NoRepeat) {
    const std::uint64_t db = GetParam();
    const auto x = kulonbozo(200'000);
    const Eredmeny e = keres(x, {.menetek = db});
    EXPECT_FALSE(e.ismetles);
    EXPECT_GE(e.kiadott, db * fajl(x).size());
    EXPECT_LE(e.kiadott, db * (fajl(x).size() + listed));
}

// A copy in each range, each range's earlier than the one before: every
// pass stops at its own, and the last range's, the earliest, is the report.
TEST_P(Passes, EachRangeItsOwnRepeat) {
    const std::uint64_t db = GetParam();
    auto x = kulonbozo(1'000'000);
    std::vector<std::uint64_t> hol(db);
    for (std::uint64_t r = 0; r < db; ++r) {
        // The first line of range r, copied to a place that comes earlier
        // for each later range.
        const auto elso = static_cast<std::size_t>(
            std::find_if(x.begin(), x.end(),
                         [&](const std::string& s) { return tartomany(s, db) == r; }) -
            x.begin());
        hol[r] = 900'000 - r * 100'000;
        x[hol[r]] = x[elso];
    }
    const Eredmeny e = keres(x, {.menetek = db});
    egyezik(e.ismetles, x);
    EXPECT_EQ(e.ismetles->sorszam, hol[db - 1]);
    std::uint64_t kell = 0;
    for (std::uint64_t r = 0; r < db; ++r)
        kell += eddig(x, hol[r]);
    EXPECT_GE(e.kiadott, kell);
    EXPECT_LE(e.kiadott, kell + db * elorebb);
}

// The first range's repeat comes late, the second's early: the passes
// after the second stop at the early one, and read no further.
TEST_P(Passes, LaterRangesRepeatFirst) {
    const std::uint64_t db = GetParam();
    auto x = kulonbozo(1'000'000);
    const auto first_in = [&](std::uint64_t r) {
        return *std::find_if(x.begin() + 10, x.end(),
                             [&](const std::string& s) { return tartomany(s, db) == r; });
    };
    const std::uint64_t kesoi = 990'000;
    const std::uint64_t korai = 2'000;
    x[kesoi] = first_in(0);
    x[korai] = first_in(db == 1 ? 0 : 1);
    const Eredmeny e = keres(x, {.menetek = db});
    egyezik(e.ismetles, x);
    EXPECT_EQ(e.ismetles->sorszam, korai);
    const std::uint64_t kell =
        db == 1 ? eddig(x, korai) : eddig(x, kesoi) + (db - 1) * eddig(x, korai);
    EXPECT_GE(e.kiadott, kell);
    EXPECT_LE(e.kiadott, kell + db * elorebb);
}

// Copies in every range, the earliest of them the first line's.
TEST_P(Passes, EqualLinesInEveryRange) {
    const std::uint64_t db = GetParam();
    auto x = kulonbozo(100'000);
    const auto masolat = x;
    x.insert(x.end(), masolat.begin(), masolat.end());
    const Eredmeny e = keres(x, {.menetek = db});
    egyezik(e.ismetles, x);
    EXPECT_EQ(e.ismetles->sorszam, 100'000U);
}

INSTANTIATE_TEST_SUITE_P(Forced, Passes, testing::Values(1, 2, 3, 7),
                         [](const auto& info) { return std::to_string(info.param) + "_passes"; });

// Random lists, with repeats or none, in a random number of passes: the
// report is the model's.
TEST(PassesRandom, AnswerAsOnePass) {
    std::mt19937_64 rng(20261219);
    for (int kor = 0; kor < 30; ++kor) {
        auto x = kulonbozo(5'000 + rng() % 50'000);
        for (std::uint64_t k = rng() % 4; k > 0; --k)
            x[1 + rng() % (x.size() - 1)] = x[rng() % x.size()];
        const std::uint64_t db = 1 + rng() % 9;
        SCOPED_TRACE("round " + std::to_string(kor) + ", " + std::to_string(db) + " passes");
        egyezik(keres(x, {.menetek = db}).ismetles, x);
    }
}

// Each pass's reads as its plan shapes them: 1 MiB as usual, and where
// memory is short no more than the 64 KiB the window starts with, listings
// included.
TEST(PassesPlan, ReadsAsThePlanShapesThem) {
    auto x = kulonbozo(1'000'000);
    x.push_back(x[900'000]);
    struct Case {
        const char* name;
        Menetrend rend;
        std::size_t legalabb, legfeljebb;
    };
    const Case cases[] = {
        {"usual", {}, (std::size_t{1} << 20) - 16, std::size_t{1} << 20},
        {"short of memory", {.keret = std::uint64_t{2} << 20}, 0, std::size_t{64} << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memoria m(fajl(x));
        egyezik(elso_ismetles(m, m.meret(), kulcs, c.rend), x);
        EXPECT_GE(m.legtobb, c.legalabb);
        EXPECT_LE(m.legtobb, c.legfeljebb);
    }
}

// The plan's room for the lines to come is made on the threads that search
// the parts, each listing the first call's lines for its own parts' indexes,
// while the first thread reads on: as many threads read the file's start
// besides the first as the plan searches on, one a part where the process
// may use two processors or more, none on one.
TEST(PassesPlan, RoomMadeOnTheThreadsThatSearch) {
    auto x = kulonbozo(300'000);
    x.push_back(x[250'000]);
    Memoria m(fajl(x));
    egyezik(elso_ismetles(m, m.meret(), kulcs, {}), x);
    const unsigned cores = platform::cores();
    const auto szalak = cores >= 2 ? static_cast<std::size_t>(terv::reszei(cores)) : 0;
    EXPECT_EQ(m.elejen.size() - 1, szalak) << "on " << cores << " processors";
    EXPECT_TRUE(m.elejen.contains(std::this_thread::get_id()));
}

// Distinct lines of `hossz` bytes with their line feeds, `bajt` bytes of
// them, after those of x.
void sorok(std::vector<std::string>& x, std::size_t hossz, std::size_t bajt) {
    for (std::size_t b = 0; b + hossz <= bajt; b += hossz) {
        std::string s = std::to_string(x.size());
        s.resize(hossz - 1, 'h');
        x.push_back(std::move(s));
    }
}

// A large file whose first lines are long and most others short: samples
// spread over it say how many lines it holds, and its tables get room for
// them at once. From the first lines alone they would grow, and each time
// be built again from the lines before, read from the file anew. Where
// the lengths repeat with the samples' steps, the samples lie at places of
// their own within them: at the middle of each step, every sample here
// would meet long lines.
TEST(PassesPlan, RoomForTheLinesTheSamplesCount) {
    struct Case {
        const char* name;
        std::vector<std::string> x;
    };
    Case cases[] = {{"a header of long lines", {}}, {"lengths that repeat with the steps", {}}};
    sorok(cases[0].x, 400, std::size_t{1200} << 10);
    sorok(cases[0].x, 12, std::size_t{8400} << 10);
    // 32 steps of 320 KiB: long lines but for 64 KiB from a quarter on.
    for (int lepes = 0; lepes < 32; ++lepes) {
        sorok(cases[1].x, 400, std::size_t{80} << 10);
        sorok(cases[1].x, 12, std::size_t{64} << 10);
        sorok(cases[1].x, 400, std::size_t{176} << 10);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.x.push_back(c.x[c.x.size() * 2 / 3]);
        const std::uint64_t meret = fajl(c.x).size();
        ASSERT_GT(meret, std::uint64_t{8} << 20) << "large enough to be sampled";
        const Eredmeny e = keres(c.x, {});
        egyezik(e.ismetles, c.x);
        EXPECT_LT(e.kiadott, meret + (std::uint64_t{1} << 20)) << "read once, and the samples";
    }
}

// An allowance that holds the whole index: one pass. One that holds a
// fraction of it: more passes, the same report; and a repeat on the second
// line still costs a single read.
TEST(PassesAllowance, AsManyAsTheAllowanceAsks) {
    auto x = kulonbozo(600'000);
    x.back() = x.front();
    const std::uint64_t meret = fajl(x).size();
    const std::uint64_t bo = std::uint64_t{64} << 20;
    Eredmeny e = keres(x, {.keret = bo});
    egyezik(e.ismetles, x);
    EXPECT_LT(e.kiadott, meret + listed) << "one pass";

    // 600,000 entries take some 4 MB of tables; 2 MiB, of which the
    // smallest pass takes some 300 KB besides its tables, holds a third of them.
    const std::uint64_t szuk = std::uint64_t{2} << 20;
    e = keres(x, {.keret = szuk});
    egyezik(e.ismetles, x);
    EXPECT_GT(e.kiadott, 2 * meret) << "more passes";
    EXPECT_LT(e.kiadott, 12 * meret) << "not many more";

    x[1] = x[0];
    e = keres(x, {.keret = szuk});
    egyezik(e.ismetles, x);
    EXPECT_LT(e.kiadott, elorebb) << "the first read";
}

// Long lines first, from which the first pass estimates the file, then
// many short ones: the passes it asks for are too few, a pass outgrows its
// allowance, and the passes double, or two forced ones do. Under several
// keys, so that the repeat falls now in one range and now in another; the
// report stays the model's, and the file is read more often than the
// passes first asked for.
TEST(PassesAllowance, APassOutgrowsItsAllowance) {
    std::vector<std::string> x = alulbecsult(400'000);
    x.push_back(x[1'000]);
    // The smallest pass, some 300 KB besides its tables, and 1.2 MiB of tables.
    const std::uint64_t keret = std::uint64_t{3} << 19;
    // Fewer under a sanitizer, which makes each run six times as long, and
    // under ThreadSanitizer thirty times.
    for (std::uint64_t k = 0; k < (thread_sanitized ? 1 : sanitized ? 3 : 8); ++k) {
        for (const std::uint64_t db : {0, 2}) {
            SCOPED_TRACE("key " + std::to_string(k) + ", passes " + std::to_string(db));
            Memoria m(fajl(x));
            const Kereso::Kulcs kk = {k, k * 3 + 1, k * 5, 7};
            egyezik(elso_ismetles(m, m.meret(), kk, {.keret = keret, .menetek = db}), x);
            EXPECT_GT(m.kiadott, (db == 0 ? 3 : 2) * m.meret());
        }
    }
}

// An allowance too small for the smallest pass and a few thousand entries:
// memory runs out, whatever the passes.
TEST(PassesAllowance, TooSmallForAnything) {
    const auto x = kulonbozo(100'000);
    Memoria m(fajl(x));
    EXPECT_THROW(elso_ismetles(m, m.meret(), kulcs, {.keret = 1 << 18}), std::bad_alloc);
}

// The next call's lines are read while a call's are searched, on the
// search's threads. A read that fails meanwhile counts only once those are
// through: a repeat among them, even as their last line, is the answer.
// Reads fail from the byte after line `utana`'s line feed on, so the read
// that fails is the one after the read that gave that line, and the call
// that holds the line, as the last of its read, is searched while it fails.
TEST(PassesAhead, AReadFailsWhileTheLinesBeforeAreSearched) {
    const auto alap = kulonbozo(400'000);
    struct Eset {
        std::size_t utana;
        std::optional<std::size_t> ismetles;  // the line that repeats line 5
    };
    const Eset esetek[] = {
        {100'000, 100'000}, {100'000, 99'000},       {250'000, 250'000}, {87'381, 87'381},
        {174'762, 174'762}, {100'000, std::nullopt}, {250'000, 390'000}, {3'000, 3'000},
    };
    for (const Eset& e : esetek) {
        SCOPED_TRACE(std::to_string(e.utana) + ", repeat " +
                     (e.ismetles ? std::to_string(*e.ismetles) : "none"));
        auto x = alap;
        if (e.ismetles)
            x[*e.ismetles] = x[5];
        Memoria m(fajl(x));
        m.hibas_tol = eddig(x, e.utana);
        std::optional<Ismetles> got;
        bool hiba = false;
        try {
            got = elso_ismetles(m, m.meret(), kulcs);
        } catch (const ReadError&) {
            hiba = true;
        }
        if (e.ismetles && *e.ismetles <= e.utana) {
            ASSERT_FALSE(hiba);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->sorszam, *e.ismetles);
            EXPECT_EQ(got->sor, x[5]);
        } else {
            EXPECT_TRUE(hiba);
        }
    }
}

// Cut to half while the second pass reads it: a read error, whether the
// cut is met by the reader or by a read-back.
TEST(PassesShorter, ShortenedBetweenPasses) {
    auto x = kulonbozo(300'000);
    x.push_back(x[250'000]);
    for (const std::uint64_t mikor : {std::uint64_t{1}, std::uint64_t{100'000}}) {
        Memoria m(fajl(x));
        m.vag_utana = m.meret() + mikor;
        m.vag_ide = m.meret() / 2;
        EXPECT_THROW(elso_ismetles(m, m.meret(), kulcs, {.menetek = 2}), ReadError);
    }
}

// Cut, once the last line was read, right at the break of the first line,
// which the last repeats: before its line feed, before a text-mode break's
// carriage return, or between the two. The first line's bytes are all
// there, the break is not: its read-back is a read error, not "no repeat".
TEST(PassesShorter, CutAtTheBreakOfTheLineReadBack) {
    struct Case {
        Sorveg sorveg;
        std::string brk;
        std::size_t kept;  // bytes of the break left
    };
    const Case cases[] = {
        {Sorveg::nyers, "\n", 0}, {Sorveg::szoveg, "\r\n", 0}, {Sorveg::szoveg, "\r\n", 1}};
    auto x = kulonbozo(200'000);
    x.push_back(x[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.brk.size() == 1 ? "LF" : "CR LF") + ", " +
                     std::to_string(c.kept) + " of it left");
        std::string b;
        for (const std::string& s : x)
            b += s + c.brk;
        b.resize(b.size() - c.brk.size());
        Memoria m(b);
        m.vag_a_vegen = true;
        m.vag_ide = x[0].size() + c.kept;
        EXPECT_THROW(elso_ismetles(m, m.meret(), kulcs, {.sorveg = c.sorveg}), ReadError);
    }
}

// Three passes; the first reads the whole file, the second stops early at
// its range's repeat, and the third starts after the file was cut to less
// than the second read. Its end must be held against the longest read of
// every pass before, the first's, not against the last pass's: the file
// came up shorter, a read error.
TEST(PassesShorter, ShorterThanAnEarlierPassNotTheLast) {
    auto x = kulonbozo(300'000);
    const auto elso_ben = [&](std::uint64_t r) {
        return static_cast<std::size_t>(
            std::find_if(x.begin(), x.end(),
                         [&](const std::string& s) { return tartomany(s, 3) == r; }) -
            x.begin());
    };
    const std::size_t hol = 200'000;
    x[hol] = x[elso_ben(1)];
    ASSERT_EQ(modell(x), hol);
    // In the middle of the line two before the repeat, so that the file
    // ends before it, and past what the second pass read before the read
    // that holds the repeat.
    const std::size_t vag = (hol - 2) * 12 + 6;
    for (const int menet : {0, 2, 3}) {
        SCOPED_TRACE(menet == 0 ? "not cut" : "cut as pass " + std::to_string(menet) + " starts");
        Memoria m(fajl(x));
        m.vag_menet = menet;
        m.vag_ide = vag;
        if (menet == 0) {
            const auto e = elso_ismetles(m, m.meret(), kulcs, {.menetek = 3});
            egyezik(e, x);
        } else {
            EXPECT_THROW(elso_ismetles(m, m.meret(), kulcs, {.menetek = 3}), ReadError);
        }
        EXPECT_EQ(m.menetek, menet == 0 ? 3 : menet);
    }
}

// Empty when read, though its size said otherwise: one empty line, no
// repeat, and no estimate made from nothing.
TEST(PassesShorter, EmptyWhenRead) {
    for (const std::uint64_t db : {0, 1, 3}) {
        Memoria m("");
        EXPECT_FALSE(
            elso_ismetles(m, 100, kulcs, {.keret = std::uint64_t{64} << 20, .menetek = db}));
    }
}

// Not a regular file: one pass, read in order.
TEST(PassesPipe, OnePassInOrder) {
    auto x = kulonbozo(200'000);
    x.push_back(x[150'000]);
    Memoria m(fajl(x));
    m.cso = true;
    const auto e = elso_ismetles(m, std::nullopt, kulcs, {.keret = 1 << 20, .menetek = 5});
    egyezik(e, x);
    EXPECT_EQ(m.kiadott, m.meret());
}

// A file on disk, opened and read by the platform's own calls (on Windows
// in binary mode, at offsets of the file's handle), with CR LF line ends
// searched in the text mode's rules, in passes; and cut to half when the
// second pass starts, which the window's read-backs or the reader meet as
// a read error.
class PassesOnDisk : public testing::Test {
protected:
    void TearDown() override {
        if (fd_ >= 0)
            close(fd_);
        std::filesystem::remove(path_);
    }

    Leiro& open_file(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
        fd_ = platform::open_existing_writable(path_.string());
        EXPECT_GE(fd_, 0);
        size_ = platform::size_for_read_back(fd_);
        EXPECT_EQ(size_, bytes.size());
        return file_.emplace(fd_, true);
    }

    // Cuts the file to half once more than 5/4 of it was read: in the
    // second pass, after the first's reads, its listing of the first read's
    // lines for the index and its read-backs of a few lines.
    struct Cut final : Fajl {
        Fajl& file;
        std::filesystem::path path;
        std::uint64_t size;
        std::atomic<std::uint64_t> read{0};  // by both threads
        Cut(Fajl& f, std::filesystem::path p, std::uint64_t n)
            : file(f), path(std::move(p)), size(n) {}
        long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
            const long long k = file.olvas(p, db, hol);
            if (k > 0) {
                const std::uint64_t before = read.fetch_add(static_cast<std::uint64_t>(k));
                if (before <= size * 5 / 4 && before + static_cast<std::uint64_t>(k) > size * 5 / 4)
                    std::filesystem::resize_file(path, size / 2);
            }
            return k;
        }
    };

    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("ismetles-passes-" + std::to_string(getpid()));
    int fd_ = -1;
    std::optional<std::uint64_t> size_;
    std::optional<Leiro> file_;
};

TEST_F(PassesOnDisk, CrLfLinesInPassesAndCut) {
    auto x = kulonbozo(200'000);
    x.push_back(x[150'000]);
    std::string bytes;
    for (const auto& s : x)
        bytes += s + "\r\n";
    Leiro& file = open_file(bytes);
    const auto e = elso_ismetles(file, size_, kulcs, {.menetek = 3, .sorveg = Sorveg::szoveg});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sorszam, 200'000U);
    EXPECT_EQ(e->sor, x[150'000]);

    Cut cut(file, path_, bytes.size());
    EXPECT_THROW(elso_ismetles(cut, size_, kulcs, {.menetek = 3, .sorveg = Sorveg::szoveg}),
                 ReadError);
    EXPECT_EQ(std::filesystem::file_size(path_), bytes.size() / 2);
}

}  // namespace
