// ismetles: reads a list of values from the keyboard or from a file and
// reports the first one that equals an earlier one.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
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
// Their hashes, taken before the search so that it can fetch ahead.
std::vector<std::uint64_t> hasitok;

// The number of entries so far.
int n = 0;

// The entries searched so far, under hashes keyed anew in every run.
using Index_t = Index<MixHash, SipHash13, Puffer>;
std::optional<Index_t> latott;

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

// Ends the program with `status`. Output lost on the way (a full disk, a
// closed descriptor) is a failure too, and makes a success a failure.
[[noreturn]] void vege(int status) {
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
    latott.emplace(MixHash(k[0], k[1]), SipHash13(k[2], k[3]), *tarolo, hely_bitek);
}

// volt fetches the slot of the entry this many places ahead, so that its
// cache miss overlaps the lookups in between.
constexpr std::size_t elore = 32;

// Tells whether an entry before x[i], in x or searched earlier, equals it.
// Each entry asked for is added to the index, so a single lookup stands for
// the comparison with every earlier entry.
bool volt(int i) {
    const auto j = static_cast<std::size_t>(i);
    if (j + elore < x.size())
        latott->prefetch(hasitok[j + elore]);
    return latott->add(x[j], hasitok[j], helyek[j]);
}

// Hashes the entries of x from `tol` on, under the index's hash of the moment.
Index_t::Mode hasit(std::size_t tol) {
    hasitok.resize(x.size());
    std::transform(x.begin() + static_cast<std::ptrdiff_t>(tol), x.end(),
                   hasitok.begin() + static_cast<std::ptrdiff_t>(tol),
                   [](std::string_view e) { return latott->hash(e); });
    for (std::size_t j = tol; j < std::min(tol + elore, x.size()); ++j)
        latott->prefetch(hasitok[j]);
    return latott->mode();
}

// Searches the entries of x for the first that equals an earlier one, and
// keeps it.
void keres() {
    auto mod = hasit(0);
    bool l = false;
    int i = 0;
    const auto db = static_cast<int>(x.size());
    while (!l && i < db) {
        if (latott->mode() != mod)  // the index changed its hash on the way
            mod = hasit(static_cast<std::size_t>(i));
        l = volt(i);
        ++i;
    }
    if (l)
        ismetlodo = x[static_cast<std::size_t>(i - 1)];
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
    try {
        latott->reserve(static_cast<std::size_t>(std::min(sorok * 17 / 16, double{INT_MAX})),
                        helyek.front());
    } catch (const std::bad_alloc&) {
    }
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
    try {
        latott->reserve(static_cast<std::size_t>(std::clamp(n, 0, 1 << 20)), 0);
    } catch (const std::bad_alloc&) {
    }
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
