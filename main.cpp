// ismetles: reads a list of values from the keyboard or from a file and
// reports the first one that equals an earlier one.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The input file; attached by nyit, closed when the program ends.
std::fstream f;

// The bytes of the entries, in blocks that never move, so that the views in x
// stay valid while the list grows, and one allocation serves many entries.
std::vector<std::unique_ptr<char[]>> blokkok;
// The free tail of the newest block: its start and its length.
char* szabad = nullptr;
std::size_t maradek = 0;

// The entries in input order, as views into the blocks.
std::vector<std::string_view> x;

// The number of entries to search.
int n = 0;

// Slots of an open-addressing hash index over the entries volt has seen, 0
// for a free slot. The low bits, poz_maszk, hold an entry's position + 1; the
// bits that n leaves free above them hold bits of the entry's hash, which
// settle most probes without reading the entry itself.
std::vector<std::uint32_t> latott;
std::uint32_t poz_maszk = 0;

constexpr std::size_t blokk_meret = std::size_t{1} << 20;
// A file read asks for at least this much, so that a file of unknown size
// takes few reads.
constexpr std::size_t olvasas_min = std::size_t{1} << 16;

// Asks for huge pages on a large buffer that is not touched yet. A page fault
// costs microseconds on a virtual machine, and on large inputs the faults of
// 4 KiB pages take as long as all the rest of the work.
void nagy_lapok([[maybe_unused]] void* p, [[maybe_unused]] std::size_t hossz) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t lap = 4096;
    constexpr std::size_t nagy_lap = std::size_t{2} << 20;
    // madvise takes whole pages, so the advice starts at the first page boundary.
    const std::size_t elotte = (lap - reinterpret_cast<std::uintptr_t>(p) % lap) % lap;
    if (hossz > elotte + nagy_lap)  // advice only; a refusal changes nothing
        madvise(static_cast<char*>(p) + elotte, hossz - elotte, MADV_HUGEPAGE);
#endif
}

// Reserves room for `db` elements, with huge pages asked for before any is
// written.
template <typename T>
void elore_foglal(std::vector<T>& v, std::size_t db) {
    v.reserve(db);
    nagy_lapok(v.data(), v.capacity() * sizeof(T));
}

// A closed standard descriptor would be handed to the input file, and a
// message meant for the terminal would then be written into the user's file.
// Park /dev/null there instead, opened read-only so that output to a closed
// stdout still fails and is reported.
void alapfajlok() {
    for (int fd = 0; fd <= 2; ++fd) {
        // The lower ones are open by now, so open() takes fd itself.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDONLY);
    }
}

// Returns free space of at least `kell` bytes in the store. When a new block
// is needed, the first `visz` free bytes (filled but not yet marked as used)
// move to its front.
char* hely(std::size_t kell, std::size_t visz) {
    if (kell <= maradek)
        return szabad;
    const std::size_t meret = std::max(blokk_meret, 2 * kell);
    auto uj = std::make_unique_for_overwrite<char[]>(meret);
    nagy_lapok(uj.get(), meret);
    std::copy_n(szabad, visz, uj.get());
    // A block that holds nothing but the carried bytes is not needed any more.
    if (!blokkok.empty() && szabad == blokkok.back().get())
        blokkok.back() = std::move(uj);
    else
        blokkok.push_back(std::move(uj));
    szabad = blokkok.back().get();
    maradek = meret;
    return szabad;
}

// Marks the first `db` free bytes of the store as used.
void lefoglal(std::size_t db) {
    szabad += db;
    maradek -= db;
}

// Keeps a copy of a word in the store.
std::string_view tarol(std::string_view szo) {
    char* p = hely(szo.size(), 0);
    std::copy(szo.begin(), szo.end(), p);
    lefoglal(szo.size());
    return {p, szo.size()};
}

// Opens the named file for reading and writing, without creating or
// truncating it; the program ends with status 2 when that fails.
void nyit(const std::string& fname) {
    f.open(fname, std::ios::in | std::ios::out);
    if (!f.is_open()) {
        std::cerr << "hibas fajlnev" << std::endl;
        std::exit(2);
    }
    std::cout << "sikeres nyitas";
}

// Reads f to its end, one entry per line. The text after the last line feed
// is an entry too, an empty one when the file ends with a line feed. A read
// error ends the program with status 2, as an unreadable file would.
void beolvas() {
    // The whole file goes into one block, so that the lines can be counted
    // before the list is made; a regular file tells its size up front, and
    // then the block is allocated once and filled by one read.
    const std::streamsize hatra = f.rdbuf()->in_avail();
    std::size_t hossz = 0;
    hely(static_cast<std::size_t>(std::max<std::streamsize>(hatra, 0)) + 1, 0);
    while (f) {
        char* const p = hely(hossz + olvasas_min, hossz);
        f.read(p + hossz, static_cast<std::streamsize>(maradek - hossz));
        hossz += static_cast<std::size_t>(f.gcount());
    }
    if (f.bad()) {
        std::cerr << "olvasasi hiba" << std::endl;
        std::exit(2);
    }
    const char* sor = szabad;
    const char* const vege = szabad + hossz;
    lefoglal(hossz);

    const auto sorok = static_cast<std::size_t>(std::count(sor, vege, '\n')) + 1;
    if (sorok > INT_MAX)  // more than n can count; their views alone would fill 32 GiB
        throw std::bad_alloc();
    elore_foglal(x, sorok);
    while (const void* lf = std::memchr(sor, '\n', static_cast<std::size_t>(vege - sor))) {
        const char* const sorvege = static_cast<const char*>(lf);
        x.emplace_back(sor, static_cast<std::size_t>(sorvege - sor));
        sor = sorvege + 1;
    }
    x.emplace_back(sor, static_cast<std::size_t>(vege - sor));
}

// volt fetches the slot of the entry this many positions ahead, so that its
// cache miss overlaps the lookups in between; hashing an entry twice costs
// less than the wait.
constexpr int elore = 16;

void elohoz([[maybe_unused]] const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#endif
}

// Tells whether an entry before position i equals entry i. Feladat asks for
// positions 0, 1, 2, ... in turn, and each one asked is put in the index, so
// a single lookup stands for the comparison with every earlier entry.
bool volt(int i) {
    const std::string_view e = x[static_cast<std::size_t>(i)];
    const std::size_t h = std::hash<std::string_view>{}(e);
    // The slot is chosen by the low bits of the hash, the mark by the high ones.
    const auto jel = static_cast<std::uint32_t>(std::uint64_t{h} >> 32) & ~poz_maszk;
    const std::size_t maszk = latott.size() - 1;
    if (elore < n - i) {
        const std::size_t kesobbi =
            std::hash<std::string_view>{}(x[static_cast<std::size_t>(i) + elore]);
        elohoz(&latott[kesobbi & maszk]);
    }
    for (std::size_t k = h;; ++k) {
        std::uint32_t& rekesz = latott[k & maszk];
        if (rekesz == 0) {
            rekesz = jel | (static_cast<std::uint32_t>(i) + 1);
            return false;
        }
        if ((rekesz & ~poz_maszk) == jel && x[(rekesz & poz_maszk) - 1] == e)
            return true;
    }
}

// Reports the first entry that equals an earlier one; writes nothing when no
// entry repeats.
void Feladat() {
    if (n > 0) {  // at most two thirds of the slots in use keeps the probes short
        const std::size_t rekeszek = std::bit_ceil(static_cast<std::size_t>(n) * 3 / 2);
        elore_foglal(latott, rekeszek);
        latott.resize(rekeszek);
        poz_maszk = (std::uint32_t{1} << std::bit_width(static_cast<std::uint32_t>(n))) - 1;
    }
    bool l = false;
    int i = 0;
    while (!l && i < n) {
        l = volt(i);
        ++i;
    }
    if (l)
        std::cout << "Volt ilyen, az " << x[static_cast<std::size_t>(i - 1)] << " szamu"
                  << std::endl;
}

}  // namespace

int main() {
    alapfajlok();
    // A word too long for memory must end the program, not pass for a failed read.
    std::cin.exceptions(std::ios::badbit);
    try {
        std::string ch;
        std::cout << "Fajlbol vagy Billenytuzetrol (f/b)" << std::endl;
        std::cin >> ch;
        if (ch == "f") {
            std::cout << "kerem a fajnevet";
            std::cin >> ch;
            nyit(ch);
            beolvas();
            n = static_cast<int>(x.size());
        } else {
            std::cout << "hany szam volt?" << std::endl;
            if (int db = 0; std::cin >> db)
                n = db;
            if (n > 0)
                elore_foglal(x, static_cast<std::size_t>(n));
            std::string_view e;
            for (int i = 0; i < n; ++i) {
                std::cout << "kerem a(z)" << i + 1 << ". szamot:" << std::endl;
                // A failed read leaves ch as it was, so after the first pass the
                // entry repeats the one kept last and need not be kept again.
                if (std::cin >> ch || i == 0)
                    e = tarol(ch.c_str());
                x.push_back(e);
            }
        }
        Feladat();
    } catch (const std::bad_alloc&) {
        std::cerr << "nincs eleg memoria" << std::endl;
        return 1;
    }
    // Output lost on the way (a full disk, a closed descriptor) is a failure.
    if (!std::cout.flush()) {
        std::cerr << "irasi hiba" << std::endl;
        return 1;
    }
    return 0;
}
