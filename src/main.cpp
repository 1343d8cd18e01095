// ismetles: reads a list of values from the keyboard or from a file and
// reports the first one that equals an earlier one.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kereso.hpp"
#include "konzol.hpp"
#include "menetek.hpp"
#include "platform.hpp"
#include "tar.hpp"

namespace {

using namespace ismetles;

// The input file's descriptor; opened by nyit, closed when the program ends.
int f = -1;

// Keyboard values, kept in the store for the whole run.
Tar tar;

// The keyboard values not searched yet, in input order, as views into the
// store, and their places there.
std::vector<std::string_view> x;
std::vector<std::uint64_t> cimek;

// The number of values the user said there are.
int n = 0;

// The first value that equals an earlier one, once found.
std::optional<std::string> ismetlodo;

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

// Tells whether a value in x equals an earlier one, in x or searched
// before, and keeps the first such; x is then empty.
bool volt(Kereso& kereso) {
    const std::size_t i = kereso.keres(x, cimek);
    if (i < x.size())
        ismetlodo = x[i];
    x.clear();
    cimek.clear();
    return ismetlodo.has_value();
}

// Reports the first value that equals an earlier one; writes nothing when
// no value repeats.
void Feladat() {
    if (ismetlodo)
        std::cout << "Volt ilyen, az " << *ismetlodo << " szamu\n";
}

// Searches the lines of f, as they are read, up to the first repeat; a
// read error before it ends the program with status 2. The text after the
// last line feed is a value too, an empty one when the file ends with a
// line feed. A long search shows how far it has come after the dialogue's
// last words, where the terminal's row has room.
void beolvas() {
    if (auto e = keres_fajlban(f, kurzor_oszlopa()))
        ismetlodo = std::move(e->sor);
    Feladat();
}

// Keyboard values are searched this many at a time, so that the index can
// fetch ahead among them.
constexpr std::size_t tetel = 64;

// Once this many values have come, they come in bulk, from a pipe or a file.
constexpr int tomeges = 1 << 16;

// Asks for value `k`, as `<<` would, without the stream's number formatting,
// which would cost more than the value's search.
void kerdes(int k) {
    constexpr std::string_view eleje = "kerem a(z)";
    constexpr std::string_view vege = ". szamot:\n";
    std::array<char, eleje.size() + 11 + vege.size()> s{};
    std::copy(eleje.begin(), eleje.end(), s.begin());
    char* p = std::to_chars(s.data() + eleje.size(), s.data() + s.size(), k).ptr;
    p = std::copy(vege.begin(), vege.end(), p);
    std::cout.write(s.data(), p - s.data());
}

// Asks for the count and for each value, and searches the values as they
// come: nothing is kept after the first repeat but the values of its batch,
// and every value is still asked for.
void billentyuzet(std::string& ch, Bemenet& be) {
    std::cout << "hany szam volt?\n";
    if (int db = 0; std::cin >> db)
        n = db;
    Kereso kereso(tar, Tar::cim_bitek, platform::random_key());
    for (int i = 0; i < n; ++i) {
        kerdes(i + 1);
        // A failed read leaves ch as it was: the value repeats the one before.
        be.szo(std::cin, ch);
        if (!ismetlodo) {
            x.push_back(tar.tarol(ch.c_str()));
            cimek.push_back(tar.hol(x.back().data()));
            if (x.size() == tetel) {
                // The index grows with the values; values that come in bulk
                // get room for up to a million of them at once, so that it
                // seldom grows. A count alone, which anyone can type, gets
                // no room: its pages would be touched by the few values that
                // come. Should that much not be had, it grows as it fills.
                if (i + 1 == tomeges)
                    kereso.fenntart(static_cast<std::size_t>(std::min(n, 1 << 20)), cimek.front());
                volt(kereso);
            }
        }
    }
    if (!x.empty())
        volt(kereso);
    Feladat();
}

}  // namespace

int main() {
    platform::guard_standard_streams();
    platform::end_on_interrupt();
    platform::return_large_blocks();
    // Never destroyed, so that they outlive the streams' flush at exit; in
    // static storage, not on the stack, where their 128 KiB could not grow
    // under a tight address-space limit once the program runs.
    alignas(Bemenet) static unsigned char bemenet[sizeof(Bemenet)];
    alignas(Kimenet) static unsigned char kimenet[sizeof(Kimenet)];
    Bemenet* const be = new (bemenet) Bemenet;
    std::cin.rdbuf(be);
    std::cout.rdbuf(new (kimenet) Kimenet);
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
            billentyuzet(ch, *be);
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
