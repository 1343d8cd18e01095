// ismetles: reads a list of values from the keyboard or from a file and
// reports the first one that equals an earlier one.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "index.hpp"
#include "nagy_lapok.hpp"
#include "siphash.hpp"
#include "sorolvaso.hpp"
#include "tar.hpp"

namespace {

using namespace ismetles;

// The input file's descriptor; opened by nyit, closed when the program ends.
int f = -1;

// The bytes of every entry read, for the whole run.
Tar tar;

// The entries not searched yet, in input order, as views into the store: in
// keyboard mode all of them, in file mode the lines of the latest read.
std::vector<std::string_view> x;
// Their hashes, taken before the search so that it can fetch ahead.
std::vector<std::uint64_t> hasitok;

// The number of entries so far.
int n = 0;

// The entries searched so far, by a hash keyed anew in every run, so that
// no input prepared in advance can aim at it.
const auto bajtok = [](std::uint64_t hol) { return tar.sor(hol); };
Index<SipHash13, decltype(bajtok)> latott{random_siphash(), bajtok};

// Standard input in large reads. Standard output is flushed before each
// read, that is whenever the program may wait for its user, and only then:
// answers that are already there cost no write.
class Bemenet : public std::streambuf {
protected:
    int_type underflow() override {
        std::cout.flush();
        ssize_t db = 0;
        do {
            db = read(0, puffer_, sizeof puffer_);
        } while (db < 0 && errno == EINTR);
        if (db <= 0)  // a read error ends the input, as the end of a file does
            return traits_type::eof();
        setg(puffer_, puffer_, puffer_ + db);
        return traits_type::to_int_type(*gptr());
    }

private:
    char puffer_[std::size_t{1} << 16];
};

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
// program ends with status 2 when it is not. The file is read through a
// descriptor that holds no write end, so that a pipe or FIFO ends when its
// writer is done rather than waiting on the program itself.
void nyit(const std::string& fname) {
    std::cout.flush();  // opening a FIFO waits for its writer
    struct stat st {};
    if (faccessat(AT_FDCWD, fname.c_str(), W_OK, AT_EACCESS) != 0 ||
        (f = open(fname.c_str(), O_RDONLY | O_CLOEXEC)) < 0 || fstat(f, &st) != 0 ||
        S_ISDIR(st.st_mode)) {
        std::cerr << "hibas fajlnev" << std::endl;
        vege(2);
    }
    // The first read of a pipe or a terminal may wait.
    std::cout << "sikeres nyitas" << std::flush;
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
        latott.prefetch(hasitok[j + elore]);
    return latott.add(x[j], hasitok[j], tar.hol(x[j].data()));
}

// Reports the first entry of x that equals an earlier one, and tells whether
// it did; writes nothing when no entry repeats.
bool Feladat() {
    hasitok.resize(x.size());
    std::transform(x.begin(), x.end(), hasitok.begin(),
                   [](std::string_view e) { return latott.hash(e); });
    bool l = false;
    int i = 0;
    const auto db = static_cast<int>(x.size());
    while (!l && i < db) {
        l = volt(i);
        ++i;
    }
    if (l)
        std::cout << "Volt ilyen, az " << x[static_cast<std::size_t>(i - 1)] << " szamu\n";
    return l;
}

// Sizes the index for the whole of a regular file, from its size and the
// lines in what has been read of it. Only a hint: should the guess be wrong,
// the index grows, and memory that runs out then is reported.
void meretez(const Sorolvaso& olvaso) {
    struct stat st {};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || olvaso.olvasott() == 0)
        return;
    const double sorok = static_cast<double>(n) * static_cast<double>(st.st_size) /
                         static_cast<double>(olvaso.olvasott());
    try {
        latott.reserve(static_cast<std::size_t>(std::min(sorok * 17 / 16, double{INT_MAX})));
    } catch (const std::bad_alloc&) {
    }
}

// Reads f and searches each read's lines as soon as they are complete, up to
// the first repeat; a read error before it ends the program with status 2.
// The text after the last line feed is an entry too, an empty one when the
// file ends with a line feed.
void beolvas() {
    Sorolvaso olvaso(f, tar);
    while (olvaso.olvas(x)) {
        if (x.size() > static_cast<std::size_t>(INT_MAX - n))  // more than n can count
            throw std::bad_alloc();
        const bool elso = n == 0;
        n += static_cast<int>(x.size());
        if (Feladat())
            return;
        if (elso)
            meretez(olvaso);
    }
    if (olvaso.hiba()) {
        std::cerr << "olvasasi hiba" << std::endl;
        vege(2);
    }
}

}  // namespace

int main() {
    alapfajlok();
    std::ios::sync_with_stdio(false);
    Bemenet bemenet;
    std::cin.rdbuf(&bemenet);
    std::cin.tie(nullptr);  // the input flushes the output itself, before a wait
    // A word too long for memory must end the program, not pass for a failed read.
    std::cin.exceptions(std::ios::badbit);
    try {
        std::string ch;
        std::cout << "Fajlbol vagy Billenytuzetrol (f/b)\n";
        std::cin >> ch;
        if (ch == "f") {
            std::cout << "kerem a fajnevet";
            std::cin >> ch;
            nyit(ch);
            beolvas();
        } else {
            std::cout << "hany szam volt?\n";
            if (int db = 0; std::cin >> db)
                n = db;
            if (n > 0)
                elore_foglal(x, static_cast<std::size_t>(n));
            std::string_view e;
            for (int i = 0; i < n; ++i) {
                std::cout << "kerem a(z)" << i + 1 << ". szamot:\n";
                // A failed read leaves ch as it was, so after the first pass the
                // entry repeats the one kept last and need not be kept again.
                if (std::cin >> ch || i == 0)
                    e = tar.tarol(ch.c_str());
                x.push_back(e);
            }
            latott.reserve(x.size());
            Feladat();
        }
    } catch (const std::bad_alloc&) {
        std::cerr << "nincs eleg memoria" << std::endl;
        vege(1);
    }
    vege(0);
}
