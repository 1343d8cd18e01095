// ismetles: reads a list of values from the keyboard or from a file and
// reports the first one that equals an earlier one.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ablak.hpp"
#include "index.hpp"
#include "mixhash.hpp"
#include "platform.hpp"
#include "puffer.hpp"
#include "siphash.hpp"
#include "sorolvaso.hpp"
#include "tar.hpp"

namespace {

using namespace ismetles;

// The input file's descriptor; opened by nyit, closed when the program ends.
int f = -1;

// The bytes of keyboard values, and of lines that cannot be read back.
Tar tar;
// A regular file's latest reads; its earlier lines are read back from it.
std::unique_ptr<Ablak> ablak;
// Where the entries are kept: the store, or the window over the file.
Puffer* tarolo = &tar;

// The entries not searched yet, in input order, as views into where they
// are kept, and their handles there.
std::vector<std::string_view> x;
std::vector<std::uint64_t> helyek;

// The number of entries so far.
int n = 0;

// The entries are searched in two parts, split by the top bit of the fast
// hash, which the index's slots and marks leave unused: equal entries fall
// in the same part, so each part needs only an index of its own, and a
// large batch can search one part on a second thread. Under this run's key
// no one can tell which part an entry falls in; should the parts still be
// uneven, the search only takes longer.
int resze(std::uint64_t gyors_hasito) { return static_cast<int>(gyors_hasito >> 63); }

// One part's view of where the entries are kept: its index, built again,
// sees the part's own entries only.
class Resz {
public:
    Resz(MixHash oszto, int resz) : oszto_(oszto), resz_(resz) {}
    bool ugyanaz(std::uint64_t hol, std::string_view kulcs) { return tarolo->ugyanaz(hol, kulcs); }
    template <typename F>
    bool bejar(std::uint64_t vege, F f) {
        return tarolo->bejar(vege, [&](std::uint64_t hol, std::string_view e) {
            return resze(oszto_(e)) != resz_ || f(hol, e);
        });
    }

private:
    MixHash oszto_;
    int resz_;
};

// The fast hash, which also splits the entries.
std::optional<MixHash> oszto;

// The entries searched so far, each part under hashes keyed anew in every run.
using Index_t = Index<MixHash, SipHash13, Resz>;
std::optional<Resz> forrasok[2];
std::optional<Index_t> latott[2];

// The first entry that equals an earlier one, once found.
std::optional<std::string_view> ismetlodo;

// Standard input in large reads. Standard output is flushed before each
// read, that is whenever the program may wait for its user, and only then:
// answers that are already there cost no write.
class Bemenet : public std::streambuf {
protected:
    int_type underflow() override {
        std::cout.flush();
        const long long db = platform::read(0, puffer_, sizeof puffer_);
        if (db <= 0)  // a read error ends the input, as the end of a file does
            return traits_type::eof();
        setg(puffer_, puffer_, puffer_ + db);
        return traits_type::to_int_type(*gptr());
    }

private:
    char puffer_[std::size_t{1} << 16];
};

// Standard output through a buffer of its own, which needs no allocation,
// so that a shortage of memory can still be reported after the prompts.
class Kimenet : public std::streambuf {
public:
    Kimenet() { setp(puffer_, puffer_ + sizeof puffer_); }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    // Writes what is buffered; -1 when it cannot all be written.
    int sync() override {
        for (const char* p = pbase(); p < pptr();) {
            const long long db = platform::write(1, p, static_cast<std::size_t>(pptr() - p));
            if (db <= 0)
                return -1;
            p += db;
        }
        setp(puffer_, puffer_ + sizeof puffer_);
        return 0;
    }

private:
    char puffer_[std::size_t{1} << 16];
};

void leallit();

// Ends the program with `status`. Output lost on the way (a full disk, a
// closed descriptor) is a failure too, and makes a success a failure.
[[noreturn]] void vege(int status) {
    leallit();
    if (!std::cout.flush()) {
        std::cerr << "irasi hiba" << std::endl;
        if (status == 0)
            status = 1;
    }
    std::exit(status);
}

// Opens the named file, which must exist and be writable by the user; the
// program ends with status 2 when it is not.
void nyit(const std::string& fname) {
    std::cout.flush();  // opening a FIFO waits for its writer
    f = platform::open_existing_writable(fname);
    if (f < 0) {
        std::cerr << "hibas fajlnev" << std::endl;
        vege(2);
    }
    // The first read of a pipe or a terminal may wait.
    std::cout << "sikeres nyitas" << std::flush;
}

// The index, once it is known where the entries are kept and how many bits
// their handles take.
void indexel(int hely_bitek) {
    const auto k = platform::random_key();
    oszto.emplace(k[0], k[1]);
    for (int p = 0; p < 2; ++p) {
        forrasok[p].emplace(*oszto, p);
        latott[p].emplace(*oszto, SipHash13(k[2], k[3]), *forrasok[p], hely_bitek);
    }
}

// Makes room in the index for `db` entries in all, most of them to come;
// each part takes half of them, and a little more, as the halves are seldom
// even.
void foglal(std::size_t db, std::uint64_t kovetkezo) {
    try {
        for (auto& l : latott)
            l->reserve(db / 2 + db / 64, kovetkezo);
    } catch (const std::bad_alloc&) {
    }
}

// The hashes of the entries of x, each under its part's hash of the
// moment, and their parts.
std::vector<std::uint64_t> hasitok;
std::vector<unsigned char> reszei;
// The places in x of each half's entries of each part.
std::vector<std::uint32_t> reszek[2][2];

// Tells whether an entry before x[i], in x or searched earlier, equals it.
// Each entry asked for is added to its part's index, so a single lookup
// stands for the comparison with every earlier entry.
bool volt(int i) {
    const auto j = static_cast<std::size_t>(i);
    return latott[reszei[j]]->add(x[j], hasitok[j], helyek[j]);
}

// Hashes the entries of half `fel` of x, and sorts them into the parts,
// whose lists have room for the whole half; allocates nothing, as it runs on
// either thread. Each place is written to both lists, and counted in its
// own part's: that costs less than guessing the part.
void hasit(int fel) {
    const std::size_t tol = fel == 0 ? 0 : x.size() / 2;
    const std::size_t ig = fel == 0 ? x.size() / 2 : x.size();
    auto& r = reszek[fel];
    std::uint32_t* hova[2] = {r[0].data(), r[1].data()};
    for (std::size_t j = tol; j < ig; ++j) {
        const std::uint64_t g = (*oszto)(x[j]);
        const int p = resze(g);
        hasitok[j] = latott[p]->mode() == IndexMode::fast ? g : latott[p]->hash(x[j]);
        reszei[j] = static_cast<unsigned char>(p);
        *hova[0] = *hova[1] = static_cast<std::uint32_t>(j);
        ++hova[p];
    }
    r[0].resize(static_cast<std::size_t>(hova[0] - r[0].data()));
    r[1].resize(static_cast<std::size_t>(hova[1] - r[1].data()));
}

// Where a part's search ended: the place in x of its first repeat, or of
// the entry it failed at, with why; x.size() when it got through.
struct Veg {
    std::size_t hol;
    std::exception_ptr hiba;
};

// The earliest end either part has found in x: the search as a whole ends
// there, so neither part searches past it.
std::atomic<std::size_t> elso;

// Lowers `elso` to i, and tells where the part ended.
Veg veget_er(std::size_t i, std::exception_ptr hiba) {
    for (auto e = elso.load(); i < e && !elso.compare_exchange_weak(e, i);) {
    }
    return {i, std::move(hiba)};
}

// The search fetches the slot of an entry this many places before it asks
// for it, so that the cache misses overlap.
constexpr std::size_t elore = 32;

// Searches the entries of x at places hely(0), hely(1), ... hely(db - 1),
// in that order, each in its part's index, up to the first repeat or up to
// `elso`. `mod` is the hash each part's entries were hashed under; only the
// parts met are asked for theirs, as the other thread may be changing the
// other part's.
template <typename Hely>
Veg keres_sorra(Hely hely, std::size_t db, std::array<IndexMode, 2> mod) {
    std::size_t i = 0;
    try {
        // Step k fetches the slot of place k and searches place k - elore.
        // The fetch is written out here: in a function or a lambda of its
        // own, g++ 12 at -O3 left the prefetch out.
        for (std::size_t k = 0; k < db + elore; ++k) {
            if (k < db) {
                const std::size_t e = hely(k);
                latott[reszei[e]]->prefetch(hasitok[e]);
            }
            if (k < elore)
                continue;
            i = hely(k - elore);
            if (i >= elso.load(std::memory_order_relaxed))
                break;
            const int p = reszei[i];
            if (latott[p]->mode() != mod[p]) {  // the index changed its hash on the way
                mod[p] = latott[p]->mode();
                for (std::size_t m = k - elore; m < db; ++m) {
                    if (reszei[hely(m)] == p)
                        hasitok[hely(m)] = latott[p]->hash(x[hely(m)]);
                }
            }
            if (volt(static_cast<int>(i)))
                return veget_er(i, nullptr);
        }
    } catch (...) {
        return veget_er(i, std::current_exception());
    }
    return {x.size(), nullptr};
}

// Searches part p of x: its entries from the first half, then from the
// second.
Veg keres_reszt(int p, std::array<IndexMode, 2> mod) {
    const auto& a = reszek[0][p];
    const auto& b = reszek[1][p];
    return keres_sorra(
        [&](std::size_t k) -> std::size_t { return k < a.size() ? a[k] : b[k - a.size()]; },
        a.size() + b.size(), mod);
}

// Batches of this many entries or more are searched on two threads: this
// one hashes the first half of the batch and searches part 0, the second
// hashes the second half and searches part 1. A smaller batch would spend
// more on handing over than it saves.
constexpr std::size_t parhuzamos = std::size_t{1} << 14;

// The second thread, started at the first large batch, and waiting between
// batches. Under `zar`: `atadva` counts the batches handed to it (-1 ends
// it), `hasitva` those whose first half this thread hashed; `tart` is where
// the second thread is: 2k - 1 once it hashed the second half of batch k, 2k
// once it searched its part 1. A mutex and a condition variable, not waits
// on atomics: MinGW's C++ library can lose such a wake-up, and the program
// then waits for ever.
std::thread masik;
std::mutex zar;
std::condition_variable jel;
int atadva = 0;
int hasitva = 0;
int tart = 0;
std::array<IndexMode, 2> masik_mod;
Veg masik_vege;

// Waits until `kesz` holds.
template <typename F>
void var(F kesz) {
    std::unique_lock<std::mutex> l(zar);
    jel.wait(l, kesz);
}

// Sets `a` to `ertek` and wakes the other thread.
void jelez(int& a, int ertek) {
    {
        const std::lock_guard<std::mutex> l(zar);
        a = ertek;
    }
    jel.notify_all();
}

void segit() {
    for (int k = 1;; ++k) {
        var([k] { return atadva != k - 1; });
        if (atadva < 0)
            return;
        hasit(1);
        jelez(tart, 2 * k - 1);
        var([k] { return hasitva >= k; });
        masik_vege = keres_reszt(1, masik_mod);
        jelez(tart, 2 * k);
    }
}

// Whether the second thread is there, started if need be: it only saves
// time, and without it this thread does all.
bool van_masik() {
    if (!masik.joinable()) {
        try {
            masik = std::thread(segit);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Ends the second thread, which waits between batches; a running thread
// must not outlive the program's end.
void leallit() {
    if (masik.joinable()) {
        jelez(atadva, -1);
        masik.join();
    }
}

// Searches the entries of x for the first that equals an earlier one, and
// keeps it. A small batch is searched here, in input order, so that a repeat
// near its start is found before either part has added many entries. On two
// threads, a part that failed before the other's first repeat ends the
// program as the search would have alone.
void keres() {
    hasitok.resize(x.size());
    reszei.resize(x.size());
    for (auto& fel : reszek) {
        for (auto& r : fel)
            r.resize(x.size() - x.size() / 2);
    }
    elso.store(x.size());
    const std::array<IndexMode, 2> mod = {latott[0]->mode(), latott[1]->mode()};
    Veg v;
    if (x.size() >= parhuzamos && van_masik()) {
        const int k = hasitva + 1;
        masik_mod = mod;
        jelez(atadva, k);
        hasit(0);
        jelez(hasitva, k);
        var([k] { return tart >= 2 * k - 1; });
        const Veg v0 = keres_reszt(0, mod);
        var([k] { return tart >= 2 * k; });
        v = masik_vege.hol < v0.hol ? masik_vege : v0;
    } else {
        hasit(0);
        hasit(1);
        v = keres_sorra([](std::size_t k) { return k; }, x.size(), mod);
    }
    if (v.hiba)
        std::rethrow_exception(v.hiba);
    if (v.hol < x.size())
        ismetlodo = x[v.hol];
    x.clear();
    helyek.clear();
}

// Searches what is left, and reports the first entry that equals an earlier
// one; writes nothing when no entry repeats.
void Feladat() {
    if (!ismetlodo && !x.empty())
        keres();
    if (ismetlodo)
        std::cout << "Volt ilyen, az " << *ismetlodo << " szamu\n";
}

// Sizes the index for the whole of a regular file, from its size and the
// lines of its first read. Only a hint: should the guess be wrong, the index
// grows, and memory that runs out then is reported.
void meretez(const Sorolvaso& olvaso, std::uint64_t meret) {
    const double sorok = static_cast<double>(n) * static_cast<double>(meret) /
                         static_cast<double>(std::max<std::uint64_t>(olvaso.olvasott(), 1));
    foglal(static_cast<std::size_t>(std::min(sorok * 17 / 16, double{INT_MAX})), helyek.front());
}

// Reads f and searches each read's lines as soon as they are complete, up to
// the first repeat; a read error before it ends the program with status 2.
// The text after the last line feed is an entry too, an empty one when the
// file ends with a line feed. A regular file is not kept in memory: an
// earlier line is read back from it when its hash matches.
void beolvas() {
    const std::optional<std::uint64_t> meret = platform::size_for_read_back(f);
    if (meret) {
        ablak = std::make_unique<Ablak>(f);
        tarolo = ablak.get();
    }
    indexel(meret ? static_cast<int>(std::bit_width(*meret)) + 1 : Tar::hely_bitek);
    Sorolvaso olvaso(f, *tarolo);
    while (!ismetlodo && olvaso.olvas(x)) {
        if (x.size() > static_cast<std::size_t>(INT_MAX - n))  // more than n can count
            throw std::bad_alloc();
        // One read's lines lie in one stretch of the buffer.
        const std::uint64_t alap = tarolo->hol(x.front().data());
        helyek.resize(x.size());
        std::transform(x.begin(), x.end(), helyek.begin(), [&](std::string_view e) {
            return alap + static_cast<std::uint64_t>(e.data() - x.front().data());
        });
        const bool elso = n == 0;
        n += static_cast<int>(x.size());
        if (elso && meret)
            meretez(olvaso, *meret);
        keres();
    }
    if (olvaso.hiba())
        throw ReadError();
    Feladat();
}

// Keyboard values are searched this many at a time, so that the index can
// fetch ahead among them.
constexpr std::size_t tetel = 64;

// Asks for the count and for each value, and searches the values as they
// come: nothing is kept after the first repeat but the values of its batch,
// and every value is still asked for.
void billentyuzet(std::string& ch) {
    std::cout << "hany szam volt?\n";
    if (int db = 0; std::cin >> db)
        n = db;
    indexel(Tar::hely_bitek);
    // Room for up to a million values at once, so that the index seldom
    // grows: its pages cost nothing until they are touched, and should
    // even that much not be had, it grows as it fills.
    foglal(static_cast<std::size_t>(std::clamp(n, 0, 1 << 20)), 0);
    for (int i = 0; i < n; ++i) {
        std::cout << "kerem a(z)" << i + 1 << ". szamot:\n";
        // A failed read leaves ch as it was: the value repeats the one before.
        std::cin >> ch;
        if (!ismetlodo) {
            x.push_back(tar.tarol(ch.c_str()));
            helyek.push_back(tar.hol(x.back().data()));
            if (x.size() == tetel)
                keres();
        }
    }
    Feladat();
}

}  // namespace

int main() {
    platform::guard_standard_streams();
    // Local, so that they outlive the streams' flush at exit.
    Bemenet bemenet;
    Kimenet kimenet;
    std::cout.rdbuf(&kimenet);
    std::cin.rdbuf(&bemenet);
    try {
        std::cin.tie(nullptr);  // the input flushes the output itself, before a wait
        // A word too long for memory must end the program, not pass for a failed read.
        std::cin.exceptions(std::ios::badbit);
        std::string ch;
        std::cout << "Fajlbol vagy Billenytuzetrol (f/b)\n";
        std::cin >> ch;
        if (ch == "f") {
            std::cout << "kerem a fajnevet";
            std::cin >> ch;
            nyit(ch);
            beolvas();
        } else {
            billentyuzet(ch);
        }
    } catch (const std::bad_alloc&) {
        std::cerr << "nincs eleg memoria" << std::endl;
        vege(1);
    } catch (const ReadError&) {
        std::cerr << "olvasasi hiba" << std::endl;
        vege(2);
    }
    vege(0);
}
