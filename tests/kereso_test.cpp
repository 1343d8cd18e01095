// The search engine alone, over a source in memory: the first repeat of a
// list given in batches of every size, the small ones searched in input
// order and the large ones on up to four threads; a failure on any; a
// search held to one range of the hash; and an allowance for its tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fajl.hpp"
#include "index.hpp"
#include "kereso.hpp"
#include "mixhash.hpp"
#include "platform.hpp"
#include "tar.hpp"

namespace {

using namespace ismetles;
using namespace std::string_literals;

// The store, with read-backs that fail for the handles in `rossz`, and
// listings that fail once `rossz_lista` is set, as a file's do when it is
// cut or unreadable before the lines in memory.
class Hibas final : public Forras {
public:
    std::uint64_t hol(const char* p) const override { return tar.hol(p); }
    bool ugyanaz(std::uint64_t hol, std::string_view kulcs) override {
        if (rossz.contains(hol))
            throw ReadError();
        return tar.ugyanaz(hol, kulcs);
    }
    bool bejar(std::uint64_t vege, const Latogato& f) override {
        {
            const std::lock_guard<std::mutex> l(zar);
            listazo.insert(std::this_thread::get_id());
        }
        const bool itt = std::this_thread::get_id() == sajat;
        return tar.bejar(vege, [&](std::uint64_t hol, std::string_view e) {
            if (rossz_lista || (itt ? rossz_itt : rossz_masikon))
                throw ReadError();
            ++listazott;
            return f(hol, e);
        });
    }

    Tar tar;
    std::set<std::uint64_t> rossz;
    std::atomic<bool> rossz_lista{false};
    // Listings that fail on the thread that made the source, or on any other.
    bool rossz_itt = false;
    bool rossz_masikon = false;
    // The threads that listed, and the lines they listed.
    std::mutex zar;
    std::set<std::thread::id> listazo;
    std::atomic<std::size_t> listazott{0};

private:
    const std::thread::id sajat = std::this_thread::get_id();
};

// A list fed to an engine in batches, as the program feeds it.
struct Lista {
    // Where `egyben`, the lines lie in one block of the store, as a call's
    // lines lie in one stretch of a file's window, and each batch is given
    // by its first handle alone; else in blocks of growing sizes, as the
    // keyboard's values do, each with its handle.
    explicit Lista(const std::vector<std::string>& sorok, bool egyben = true) : egyben(egyben) {
        std::size_t bajtok = 0;
        for (const std::string& s : sorok)
            bajtok += s.size() + 1;
        if (egyben)
            forras.tar.hely(bajtok, 0);
        for (const std::string& s : sorok) {
            x.push_back(forras.tar.tarol(s));
            cimek.push_back(forras.tar.hol(x.back().data()));
        }
    }

    // The engine's answer: the place of the first repeat, or none; batches
    // of the sizes `tetelek` gives, in turn, the last one over and over.
    std::optional<std::size_t> keres(Kereso& k, const std::vector<std::size_t>& tetelek) {
        std::size_t tol = 0;
        for (std::size_t t = 0; tol < x.size(); ++t) {
            const std::size_t db =
                std::min(tetelek[std::min(t, tetelek.size() - 1)], x.size() - tol);
            const std::span<const std::string_view> e = std::span(x).subspan(tol, db);
            const std::size_t i =
                egyben ? k.keres(e, cimek[tol]) : k.keres(e, std::span(cimek).subspan(tol, db));
            if (i < db)
                return tol + i;
            tol += db;
        }
        return std::nullopt;
    }

    // The same in stretches of whole lines, which the threads split, each
    // line with its line feed, up to line `hatar`: the first repeat's place,
    // with its handle and length checked.
    std::optional<std::size_t> keres_blokkban(Kereso& k, const std::vector<std::size_t>& tetelek,
                                              std::size_t hatar = SIZE_MAX) {
        std::size_t tol = 0;
        for (std::size_t t = 0; tol < x.size() && tol < hatar; ++t) {
            const std::size_t db =
                std::min(tetelek[std::min(t, tetelek.size() - 1)], x.size() - tol);
            const char* const eleje = x[tol].data();
            const char* const vege = x[tol + db - 1].data() + x[tol + db - 1].size() + 1;
            k.indit(std::string_view(eleje, static_cast<std::size_t>(vege - eleje)), cimek[tol],
                    Sorveg::nyers, hatar - tol);
            const Kereso::Talalat a = k.talalat();
            EXPECT_EQ(a.sorok, std::min(db, hatar - tol));
            if (a.hol < a.sorok) {
                EXPECT_EQ(a.cim, cimek[tol + a.hol]);
                EXPECT_EQ(a.hossz, x[tol + a.hol].size());
                return tol + a.hol;
            }
            tol += db;
        }
        return std::nullopt;
    }

    Hibas forras;
    std::vector<std::string_view> x;
    std::vector<std::uint64_t> cimek;
    bool egyben;
};

// The first place whose entry equals an earlier one, among the places
// `resze` takes.
std::optional<std::size_t> modell(const std::vector<std::string>& sorok,
                                  const std::function<bool(const std::string&)>& resze = {}) {
    std::set<std::string> volt;
    for (std::size_t i = 0; i < sorok.size(); ++i) {
        if (resze && !resze(sorok[i]))
            continue;
        if (!volt.insert(sorok[i]).second)
            return i;
    }
    return std::nullopt;
}

// Distinct lines with bytes no text holds, and copies of earlier lines put
// in at `hany` random places, mostly late.
std::vector<std::string> sorok(std::mt19937_64& rng, std::size_t db, std::size_t hany) {
    std::vector<std::string> x;
    const std::string darabok[] = {"a", " ", "\0"s, "\xff", "7", "07"};
    for (std::size_t i = 0; i < db; ++i) {
        std::string s = darabok[rng() % 6];
        (s += std::to_string(i)) += darabok[rng() % 6];
        x.push_back(std::move(s));
    }
    for (std::size_t k = 0; k < hany; ++k) {
        const std::size_t hova = db / 2 + rng() % (x.size() - db / 2);
        x.insert(x.begin() + static_cast<std::ptrdiff_t>(hova), x[rng() % hova]);
    }
    return x;
}

// A fixed key: a test's verdict must not depend on the key a run draws.
// Under some keys a line's mark matches a failing handle's, and its
// read-back ends the search earlier than any model of the lines alone says.
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif

constexpr Kereso::Kulcs kulcs = {0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b,
                                 0x5be0cd19137e2179};

// Batches of one, of the keyboard's 64, of odd sizes, and large enough for
// two threads, with and without a repeat: the answer is the model's.
TEST(Kereso, AnswersAsASetDoes) {
    std::mt19937_64 rng(20261216);
    const std::vector<std::vector<std::size_t>> tetelek = {
        {1}, {64}, {7, 1000, 3}, {20'000}, {1 << 14}, {100, 40'000, 17'000}};
    for (const auto& t : tetelek) {
        for (int kor = 0; kor < 6; ++kor) {
            const auto x = sorok(rng, 30'000 + rng() % 60'000, kor % 3 == 0 ? 0 : 1 + rng() % 30);
            SCOPED_TRACE("batch " + std::to_string(t[0]) + ", " + std::to_string(x.size()) +
                         " lines, round " + std::to_string(kor));
            // With slots as wide as the store's handles need, and with
            // slots that must widen for later handles.
            for (const int bitek : {Tar::cim_bitek, 10}) {
                for (const bool egyben : {true, false}) {
                    Lista l(x, egyben);
                    Kereso k(l.forras, bitek, kulcs);
                    EXPECT_EQ(l.keres(k, t), modell(x))
                        << bitek << " bits, " << (egyben ? "first handles" : "every handle");
                }
            }
        }
    }
}

// The threads of this process, as Linux counts them; 0 where it does not.
int threads_here() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return 0;
}

// Room made for the batches to come, on the search's threads or on this
// one: the tables are built again on the threads that will search them,
// none on this one, which reads meanwhile, and the answers are the same. A
// listing that fails on any thread fails the whole, as it does on one.
TEST(Kereso, RoomMadeOnTheSearchsThreads) {
    std::vector<std::string> x(80'000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::string("line").append(std::to_string(i));
    x[70'000] = x[5'000];
    const std::size_t elso = 2048;
    struct Eset {
        int szalak;
        bool tobb_szalon;
        bool rossz_itt;
        bool rossz_masikon;
        std::size_t listazo;  // threads that listed while room was made
    };
    for (const Eset e : {Eset{2, true, false, false, 2}, Eset{2, false, false, false, 1},
                         Eset{2, true, true, false, 2}, Eset{2, true, false, true, 2},
                         Eset{2, false, false, true, 1}, Eset{4, true, false, false, 4},
                         Eset{3, true, false, false, 3}, Eset{4, true, false, true, 4},
                         Eset{1, true, false, true, 1}}) {
        SCOPED_TRACE(std::to_string(e.szalak) + " threads, " + std::to_string(e.tobb_szalon) +
                     std::to_string(e.rossz_itt) + std::to_string(e.rossz_masikon));
        Lista l(x);
        // The test's own, and a sanitizer's, once those that the last case
        // joined are gone: a joined thread may still be counted a moment.
        int alone = threads_here();
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int now = threads_here();
            if (now == alone)
                break;
            alone = now;
        }
        Kereso k(l.forras, Tar::cim_bitek, kulcs);
        k.szalak(e.szalak);
        ASSERT_EQ(k.keres(std::span(l.x).first(elso), std::span(l.cimek).first(elso)), elso);
        l.forras.rossz_itt = e.rossz_itt;
        l.forras.rossz_masikon = e.rossz_masikon;
        l.forras.listazo.clear();
        const bool masikon = e.tobb_szalon && e.szalak > 1;
        if (masikon ? e.rossz_masikon : e.rossz_itt) {
            EXPECT_THROW(k.fenntart(x.size(), l.cimek[elso], e.tobb_szalon), ReadError);
        } else {
            k.fenntart(x.size(), l.cimek[elso], e.tobb_szalon);
            l.forras.rossz_masikon = false;
            std::optional<std::size_t> i;
            for (std::size_t tol = elso; tol < x.size() && !i; tol += 1 << 15) {
                const std::size_t db = std::min<std::size_t>(1 << 15, x.size() - tol);
                const std::size_t j =
                    k.keres(std::span(l.x).subspan(tol, db), std::span(l.cimek).subspan(tol, db));
                if (j < db)
                    i = tol + j;
            }
            EXPECT_EQ(i, 70'000U);
        }
        // Made once, at its full size: the batches listed nothing again.
        EXPECT_EQ(l.forras.listazo.size(), e.listazo);
        EXPECT_EQ(l.forras.listazo.contains(std::this_thread::get_id()), !masikon);
        // A search on one thread starts none, not even to make room.
        if (e.szalak == 1) {
            EXPECT_LE(threads_here(), alone);
        }
    }
}

// On one to four threads, in batches that the threads' slices split
// unevenly: the answer is the model's, and a repeat in the last entry of a
// slice, in the first of the next, or in the batch's last, is found.
TEST(Kereso, AnswersOnEveryCountOfThreads) {
    std::mt19937_64 rng(20261219);
    for (int kor = 0; kor < 5; ++kor) {
        auto x = sorok(rng, 50'000 + rng() % 20'000, kor == 0 ? 0 : 1 + rng() % 5);
        // Distinct lines, and a copy of an early one as the last entry of
        // the first of four slices of the second batch (20,003 + 4,999),
        // or as the first entry of the second (20,003 + 5,000).
        const std::size_t kopia = kor == 3 ? 25'002 : 25'003;
        if (kor >= 3) {
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = std::string("q").append(std::to_string(i));
            x[kopia] = x[7];
        }
        const auto modellje = modell(x);
        if (kor >= 3) {
            EXPECT_EQ(modellje, kopia);
        }
        for (const int szalak : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(kor) + ", " + std::to_string(szalak) + " threads");
            Lista l(x);
            Kereso k(l.forras, Tar::cim_bitek, kulcs);
            k.szalak(szalak);
            EXPECT_EQ(l.keres(k, {20'003}), modellje);
        }
    }
}

// The threads between batches watch for the next one only briefly: a
// pause of half a second puts them to sleep, where a thread that watched
// on would spend the pause's half second of processor time. (That they
// meet without sleeping while batches follow one another shows only in
// time, and only on a machine with processors to spare.)
TEST(Kereso, ThreadsSleepThroughAPause) {
#ifdef _WIN32
    GTEST_SKIP() << "the C library's clock() is the wall's time there";
#else
    if (platform::cores() <= static_cast<unsigned>(terv::reszek))
        GTEST_SKIP() << "fewer processors than threads: the threads sleep at once";
    std::vector<std::string> x(std::size_t{4} * 1024);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::to_string(i * 7919);
    Lista l(x);
    Kereso k(l.forras, Tar::cim_bitek, kulcs);
    k.szalak(terv::reszek);
    const auto adag = [&](std::size_t i) {
        k.indit(std::span(l.x).subspan(i * 1024, 1024), std::span(l.cimek).subspan(i * 1024, 1024));
        return k.eredmeny();
    };
    ASSERT_EQ(adag(0), 1024U);
    ASSERT_EQ(adag(1), 1024U);
    const std::clock_t cpu = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.2)
        << "processor seconds of four threads through half a second with nothing to do";
    EXPECT_EQ(adag(2), 1024U);
#endif
}

// A repeat right after its first occurrence, in the first batch's first
// two places and across a batch's end.
TEST(Kereso, RepeatAtABatchsEdges) {
    for (const std::size_t tetel : {std::size_t{64}, std::size_t{20'000}}) {
        for (const std::size_t hol : {std::size_t{1}, tetel - 1, tetel, tetel + 1}) {
            std::vector<std::string> x;
            for (std::size_t i = 0; i < 3 * tetel; ++i)
                x.push_back(std::to_string(i + 1'000'000'000));
            x[hol] = x[hol - 1];
            Lista l(x);
            Kereso k(l.forras, Tar::cim_bitek, kulcs);
            EXPECT_EQ(l.keres(k, {tetel}), hol) << "batch " << tetel;
        }
    }
}

// Read-backs that fail, on repeats that fall in any part and so on any
// thread, of two or of four: the search ends at its first repeat, with the failure if
// that repeat's read-back fails, as it would have on one thread; the
// failures of later repeats are never met. Under the fixed key no line
// before the first repeat falsely matches a failing line's mark.
TEST(Kereso, FailureOnEitherThread) {
    std::mt19937_64 rng(20261217);
    int dobott = 0;
    // Fewer under ThreadSanitizer, which makes each round thirty times as long.
    const int korok = thread_sanitized ? 16 : 40;
    for (int kor = 0; kor < korok; ++kor) {
        const auto x = sorok(rng, 40'000, 12);
        const bool egyben = kor % 4 < 2;
        Lista l(x, egyben);
        std::map<std::string, std::size_t> elso;
        std::optional<std::size_t> ismetles;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const auto [hol, uj] = elso.emplace(x[i], i);
            if (!uj && rng() % 2 == 0)
                l.forras.rossz.insert(l.cimek[hol->second]);
            if (!uj && !ismetles)
                ismetles = i;
        }
        SCOPED_TRACE("round " + std::to_string(kor) + (egyben ? ", first handles" : ""));
        const bool rossz = ismetles && l.forras.rossz.contains(l.cimek[elso[x[*ismetles]]]);
        dobott += rossz ? 1 : 0;
        {
            Kereso k(l.forras, Tar::cim_bitek, kulcs);
            k.szalak(kor % 2 == 0 ? 2 : 4);
            if (rossz)
                EXPECT_THROW(l.keres(k, {x.size()}), ReadError);
            else
                EXPECT_EQ(l.keres(k, {x.size()}), ismetles);
        }
    }
    EXPECT_GT(dobott, korok / 8);
    EXPECT_LT(dobott, korok * 7 / 8);
}

// A line whose slot and mark match an earlier line's needs that line read
// back, though the two differ: when that read-back fails, the search fails
// there, before a repeat that comes later. The pair is found by trying, as
// the test knows the key.
TEST(Kereso, FailedReadBackOfAFalseMatch) {
    const MixHash gyors(kulcs[0], kulcs[1]);
    // The first slot in a table of up to 4096, the mark and the part.
    const auto jegyek = [&](const std::string& s) {
        const std::uint64_t g = gyors(s);
        return (g & 0xfff00000) | (g & 0xc000ffff00000000);
    };
    std::map<std::uint64_t, std::string> latott;
    std::string s;
    std::string t;
    for (std::uint64_t i = 0; s.empty(); ++i) {
        std::string u = "p"s + std::to_string(i);
        const auto [hol, uj] = latott.emplace(jegyek(u), u);
        if (!uj) {
            s = hol->second;
            t = std::move(u);
        }
    }
    for (const bool rossz : {false, true}) {
        Lista l({s, "x", t, "x"});
        if (rossz)
            l.forras.rossz.insert(l.cimek[0]);
        Kereso k(l.forras, Tar::cim_bitek, kulcs);
        if (rossz) {
            EXPECT_THROW(l.keres(k, {4}), ReadError) << s << " and " << t;
        } else {
            EXPECT_EQ(l.keres(k, {4}), 3U) << s << " and " << t;
        }
    }
}

// Held to one of several ranges, a search finds the first repeat among the
// entries in its range and passes over the rest; every range together
// gives the first repeat of all.
TEST(Kereso, ARangeAlone) {
    std::mt19937_64 rng(20261218);
    for (const std::uint64_t db : {2, 3, 7}) {
        const auto x = sorok(rng, 50'000, 40);
        const MixHash gyors(kulcs[0], kulcs[1]);
        std::optional<std::size_t> mind;
        for (std::uint64_t r = 0; r < db; ++r) {
            Lista l(x);
            Kereso kereso(l.forras, Tar::cim_bitek, kulcs, {db, r});
            const auto got = l.keres(kereso, {64, 20'000});
            const auto want =
                modell(x, [&](const std::string& s) { return tartomanya(gyors(s), db) == r; });
            EXPECT_EQ(got, want) << "range " << r << " of " << db;
            if (got && (!mind || *got < *mind))
                mind = got;
        }
        EXPECT_EQ(mind, modell(x)) << db << " ranges";
    }
}

// Equal ranges: each takes its share of the entries.
TEST(Kereso, RangesAreEven) {
    const MixHash gyors(1, 2);
    for (const std::uint64_t db : {3, 7, 1000}) {
        std::vector<int> hany(db);
        const int n = 200'000;
        for (int i = 0; i < n; ++i)
            ++hany[tartomanya(gyors(std::to_string(i)), db)];
        const double atlag = static_cast<double>(n) / static_cast<double>(db);
        for (const int h : hany)
            EXPECT_NEAR(h, atlag, 6 * std::sqrt(atlag) + 1) << db << " ranges";
    }
}

// The tables within an allowance: as many entries as befer() says fit
// once reserved, and no table past it. Once one has outgrown it, it gives
// nothing more: the other parts' tables, which fill alongside on their
// own threads, would grow on what the outgrown one gave back, and list the
// pass's lines again, before the search ends where it would.
TEST(Kereso, TablesWithinTheAllowance) {
    std::vector<std::string> x(300'000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = "line"s + std::to_string(i);
    Lista l(x);
    {
        TableAllowance keret(std::size_t{1} << 20);
        Kereso k(l.forras, 24, kulcs, {}, &keret);
        const std::size_t befer = k.befer();
        ASSERT_GT(befer, 100'000U);
        ASSERT_LT(befer, 200'000U);
        k.fenntart(befer, l.cimek[0]);
        const std::size_t fele = befer * 9 / 10;
        EXPECT_EQ(k.keres(std::span(l.x).first(fele), std::span(l.cimek).first(fele)), fele);
        EXPECT_THROW(k.keres(std::span(l.x).subspan(fele), std::span(l.cimek).subspan(fele)),
                     AllowanceExceeded);
        EXPECT_FALSE(keret.take(1)) << "the allowance still gives";
    }
}

}  // namespace

namespace {

// The key is known here, so lines whose fast hashes share a slot's top
// bits and a part are found by trying: enough of them make the index give
// the fast hash up for the keyed one in the middle of a batch. A batch of
// the first t of them and then a line seen in an earlier batch, or the
// t-th again: for every t, the repeat is found, wherever the change fell,
// as the entries not searched yet are hashed anew, the next one included.
TEST(Kereso, HashChangedInTheMiddleOfABatch) {
    const Kereso::Kulcs k = {0x5eed, 0xfeed, 3, 4};
    const MixHash fast(k[0], k[1]);
    std::vector<std::string> egyutt;
    for (std::uint64_t i = 0; egyutt.size() < 150; ++i) {
        std::string s = "c"s + std::to_string(i);
        const std::uint64_t g = fast(s);
        if (((g & 0xffffffff) >> 20) == 0 && Kereso::resze(g, terv::reszek) == 0)
            egyutt.push_back(std::move(s));
    }
    bool changed = false;
    for (std::size_t t = 1; t <= egyutt.size(); ++t) {
        for (const std::string& utolso : {std::string("r"), egyutt[t - 1]}) {
            SCOPED_TRACE("after " + std::to_string(t) + " colliding lines, then " + utolso);
            std::vector<std::string> x = {"r"};
            x.insert(x.end(), egyutt.begin(), egyutt.begin() + static_cast<std::ptrdiff_t>(t));
            x.push_back(utolso);
            Lista l(x);
            Kereso kereso(l.forras, Tar::cim_bitek, k);
            EXPECT_EQ(l.keres(kereso, {1, t + 1}), t + 1);
            changed = changed || kereso.modja(0) != IndexMode::fast;
        }
    }
    EXPECT_TRUE(changed) << "the lines did not collide enough to change the hash";
}

}  // namespace

namespace {

// `db` lines "<elotag><i>" that fall in part p under the tests' key.
std::vector<std::string> reszbol(int p, std::size_t db, const std::string& elotag) {
    const MixHash gyors(kulcs[0], kulcs[1]);
    std::vector<std::string> x;
    for (std::size_t i = 0; x.size() < db; ++i) {
        std::string s = elotag + std::to_string(i);
        if (Kereso::resze(gyors(s), terv::reszek) == p)
            x.push_back(std::move(s));
    }
    return x;
}

// Room made for fewer entries than there are parts, before any came:
// every part's table is made then, from nothing, so the first entry of each
// part lists no line before it.
TEST(Kereso, RoomForFewerEntriesThanParts) {
    std::vector<std::string> x;
    for (int p = terv::reszek - 1; p >= 0; --p) {
        const auto a = reszbol(p, 2, "r" + std::to_string(p) + "_");
        x.insert(x.end(), a.begin(), a.end());
    }
    for (const std::size_t db : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(std::to_string(db) + " entries");
        Lista l(x);
        Kereso k(l.forras, Tar::cim_bitek, kulcs);
        k.fenntart(db, l.cimek[0]);
        EXPECT_EQ(l.keres(k, {x.size()}), std::nullopt);
        EXPECT_EQ(l.forras.listazott.load(), 0U);
    }
}

// Searches the lines from `tol` on as one batch, in vectors of its own,
// freed as soon as the engine returns or throws.
std::size_t egy_tetel(Kereso& k, const Lista& l, std::size_t tol) {
    const std::vector<std::string_view> x(l.x.begin() + static_cast<std::ptrdiff_t>(tol),
                                          l.x.end());
    const std::vector<std::uint64_t> cimek(l.cimek.begin() + static_cast<std::ptrdiff_t>(tol),
                                           l.cimek.end());
    return k.keres(x, cimek);
}

// A part's table that must grow in a batch lists the source again; when
// that listing fails, on part 0's thread or on part 1's, the search ends
// with the read error, where the table fills, or with a repeat that comes
// before that place.
TEST(Kereso, ListingFailsWhileABatchGrows) {
    for (const int p : {0, 1}) {
        // The first batch fills both parts' tables to 20,000; the second
        // grows part p's alone, some 4,500 entries in.
        std::vector<std::string> elso = reszbol(0, 20'000, "a");
        const auto b = reszbol(1, 20'000, "b");
        elso.insert(elso.end(), b.begin(), b.end());
        std::vector<std::string> masodik = reszbol(p, 30'000, "c");
        const auto d = reszbol(1 - p, 2'000, "d");
        masodik.insert(masodik.end(), d.begin(), d.end());
        struct Eset {
            const char* nev;
            std::optional<std::size_t> hova;  // of a repeat of an earlier line of part p
        };
        for (const Eset e : {Eset{"a repeat before the table fills", 3},
                             Eset{"a repeat after it", 29'999}, Eset{"no repeat", std::nullopt}}) {
            std::vector<std::string> x = elso;
            x.insert(x.end(), masodik.begin(), masodik.end());
            if (e.hova)
                x[elso.size() + *e.hova] = elso[static_cast<std::size_t>(p) * 20'000 + 5];
            {
                SCOPED_TRACE(std::string(e.nev) + ", part " + std::to_string(p));
                Lista l(x);
                Kereso k(l.forras, Tar::cim_bitek, kulcs);
                ASSERT_EQ(k.keres(std::span(l.x).first(elso.size()),
                                  std::span(l.cimek).first(elso.size())),
                          elso.size());
                l.forras.rossz_lista = true;
                if (e.hova == 3U) {
                    EXPECT_EQ(egy_tetel(k, l, elso.size()), 3U);
                } else {
                    EXPECT_THROW(egy_tetel(k, l, elso.size()), ReadError);
                }
            }
        }
    }
}

// A later entry's read-back fails in a batch that holds an earlier entry's
// repeat: the search never reaches the later one, nor lists the source,
// and the earlier repeat is the answer.
TEST(Kereso, ReadBackFailsAfterAnEarlierRepeat) {
    const MixHash gyors(kulcs[0], kulcs[1]);
    for (const int p : {0, 1}) {
        std::vector<std::string> x = reszbol(0, 20'000, "a");
        const auto b = reszbol(1, 20'000, "b");
        x.insert(x.end(), b.begin(), b.end());
        const std::size_t n = x.size();
        // In part p: one line whose slot is in the middle of a table, and
        // one whose slot is near its end.
        std::optional<std::size_t> kozep;
        std::optional<std::size_t> veg;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t g = gyors(x[i]);
            if (Kereso::resze(g, terv::reszek) != p)
                continue;
            const std::uint64_t also = g & 0xffffffff;
            if (!kozep && also >= 0x80000000 && also < 0x88000000)
                kozep = i;
            if (!veg && also >= 0xf8000000)
                veg = i;
        }
        ASSERT_TRUE(kozep && veg);
        for (std::size_t i = 0; i < 20'000; ++i)
            x.push_back(std::string(1, 'c').append(std::to_string(i)));
        x[n + 100] = x[*veg];       // the earlier repeat, with its read-back whole
        x[n + 15'000] = x[*kozep];  // a later one, with its read-back failing
        {
            SCOPED_TRACE("part " + std::to_string(p));
            Lista l(x);
            l.forras.rossz.insert(l.cimek[*kozep]);
            Kereso k(l.forras, Tar::cim_bitek, kulcs);
            // Room for both batches: the second grows nothing.
            k.fenntart(100'000, l.cimek[0]);
            ASSERT_EQ(k.keres(std::span(l.x).first(n), std::span(l.cimek).first(n)), n);
            l.forras.rossz_lista = true;
            EXPECT_EQ(egy_tetel(k, l, n), 100U);
        }
    }
}

// Stretches of whole lines, split by the threads: on one thread and many,
// in four, eight and sixteen parts, in stretches of every size, the answer
// is the model's, with the repeat's handle and length.
TEST(SplitReads, AnswerAsASetDoes) {
    std::mt19937_64 rng(20270104);
    for (int kor = 0; kor < 4; ++kor) {
        const auto x = sorok(rng, 10'000 + rng() % 20'000, kor % 2 == 0 ? 0 : 1 + rng() % 20);
        const auto modellje = modell(x);
        for (const int reszek : {4, 16}) {
            for (const int szalak : {1, 3, reszek}) {
                for (const std::size_t tetel : {std::size_t{7}, std::size_t{997}, x.size()}) {
                    SCOPED_TRACE("round " + std::to_string(kor) + ", " + std::to_string(reszek) +
                                 " parts, " + std::to_string(szalak) + " threads, stretches of " +
                                 std::to_string(tetel));
                    Lista l(x);
                    Kereso k(l.forras, Tar::cim_bitek, kulcs, {}, nullptr, reszek);
                    k.szalak(szalak);
                    EXPECT_EQ(l.keres_blokkban(k, {tetel}), modellje);
                }
            }
        }
    }
}

// A line's place survives the split: in a small stretch of lines of
// different lengths, line j a copy of line i, for every i before j, so
// that whatever bytes the slices start at, the two fall in one slice, in
// two next to each other, and in two further apart; a later copy changes
// nothing. On every count of threads up to sixteen.
TEST(SplitReads, PlacesAcrossTheSlices) {
    std::vector<std::string> alap;
    for (std::size_t i = 0; i < 40; ++i)
        alap.push_back(std::string(1 + (i * 7) % 11, static_cast<char>('a' + i % 26))
                           .append(std::to_string(i)));
    for (const int szalak : {2, 3, 16}) {
        for (std::size_t j = 1; j < alap.size(); ++j) {
            for (std::size_t i = 0; i < j; ++i) {
                auto x = alap;
                x[j] = x[i];
                if (j + 1 < x.size())
                    x.back() = x[i];
                Lista l(x);
                Kereso k(l.forras, Tar::cim_bitek, kulcs, {}, nullptr, 16);
                k.szalak(szalak);
                ASSERT_EQ(l.keres_blokkban(k, {x.size()}), j)
                    << "line " << j << " a copy of line " << i << ", " << szalak << " threads";
            }
        }
    }
}

// A limit on the lines searched: a repeat at or past it is not found, and
// the lines up to it are counted; one before it is.
TEST(SplitReads, UpToALine) {
    std::vector<std::string> x(5'000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::string("h").append(std::to_string(i));
    x[3'000] = x[10];
    for (const int szalak : {1, 4}) {
        for (const auto& [hatar, vart] :
             {std::pair{std::size_t{3'000}, std::optional<std::size_t>{}},
              {std::size_t{3'001}, std::optional<std::size_t>{3'000}},
              {std::size_t{1}, std::optional<std::size_t>{}}}) {
            SCOPED_TRACE(std::to_string(szalak) + " threads, up to line " + std::to_string(hatar));
            Lista l(x);
            Kereso k(l.forras, Tar::cim_bitek, kulcs);
            k.szalak(szalak);
            EXPECT_EQ(l.keres_blokkban(k, {1'000}, hatar), vart);
        }
    }
}

// Held to one of several ranges, a split search finds its range's first
// repeat, as a search of the lines one by one does.
TEST(SplitReads, ARangeAlone) {
    std::mt19937_64 rng(20270105);
    const auto x = sorok(rng, 30'000, 40);
    const MixHash gyors(kulcs[0], kulcs[1]);
    for (std::uint64_t r = 0; r < 3; ++r) {
        const Tartomany t{3, r};
        Lista l(x);
        Kereso k(l.forras, Tar::cim_bitek, kulcs, t, nullptr, 8);
        k.szalak(8);
        EXPECT_EQ(l.keres_blokkban(k, {7'000}),
                  modell(x, [&](const std::string& s) { return t.tartalmazza(gyors(s)); }))
            << "range " << r;
    }
}

// A read-back that fails ends a split search there, unless a repeat comes
// before it, in whichever part and slice: the earliest end is the answer.
TEST(SplitReads, AFailedReadBack) {
    std::vector<std::string> x(20'000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::string("v").append(std::to_string(i));
    x[15'000] = x[100];
    for (const bool elotte : {false, true}) {
        auto y = x;
        if (elotte)
            y[9'000] = y[200];
        for (const int szalak : {1, 8}) {
            SCOPED_TRACE(std::to_string(szalak) + " threads" + (elotte ? ", a repeat before" : ""));
            Lista l(y);
            l.forras.rossz.insert(l.cimek[100]);
            Kereso k(l.forras, Tar::cim_bitek, kulcs, {}, nullptr, 8);
            k.szalak(szalak);
            if (elotte) {
                EXPECT_EQ(l.keres_blokkban(k, {y.size()}), 9'000U);
            } else {
                EXPECT_THROW(l.keres_blokkban(k, {y.size()}), ReadError);
            }
        }
    }
}

// Lines that collide enough under the fast hash to move their part's index
// to the keyed one in the middle of a split stretch: the repeat after them
// is found, on one thread and on several, as the part's entries not
// searched yet are hashed anew.
TEST(SplitReads, HashChangedInTheMiddle) {
    const Kereso::Kulcs k = {0x5eed, 0xfeed, 3, 4};
    const MixHash fast(k[0], k[1]);
    std::vector<std::string> x = {"r"};
    for (std::uint64_t i = 0; x.size() < 151; ++i) {
        std::string s = std::string(1, 'c').append(std::to_string(i));
        const std::uint64_t g = fast(s);
        if (((g & 0xffffffff) >> 20) == 0 && Kereso::resze(g, 4) == 0)
            x.push_back(std::move(s));
    }
    x.push_back(x[75]);
    for (const int szalak : {1, 4}) {
        Lista l(x);
        Kereso kereso(l.forras, Tar::cim_bitek, k);
        kereso.szalak(szalak);
        EXPECT_EQ(l.keres_blokkban(kereso, {x.size()}), x.size() - 1) << szalak << " threads";
        EXPECT_NE(kereso.modja(0), IndexMode::fast) << "the lines did not collide enough";
    }
}

}  // namespace
