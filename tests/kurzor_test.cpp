// Where the dialogue leaves the cursor of standard error's terminal, from
// its writes, its reads and the input ready around each write: the file
// dialogue as a person types it, typed ahead, while a prompt is written,
// with the streams elsewhere and with the terminal's modes that change the
// echo; and where it cannot be known.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kurzor.hpp"

namespace {

using ismetles::Kurzor;
using Reach = Kurzor::Terminal::Reach;

// A write, with the input ready before and after it, or a read.
struct Esemeny {
    bool ir;
    std::string bajtok;
    std::optional<std::uint64_t> elotte = 0;
    std::optional<std::uint64_t> utana = 0;
};

Esemeny W(std::string b, std::optional<std::uint64_t> elotte = 0,
          std::optional<std::uint64_t> utana = 0) {
    return {true, std::move(b), elotte, utana};
}
Esemeny R(std::string b) { return {false, std::move(b)}; }

const std::string Q = "Fajlbol vagy Billenytuzetrol (f/b)\n";
const std::string F = "kerem a fajnevet";
const std::string N = "sikeres nyitas";

// Standard output and input are the terminal, which echoes as a shell leaves it.
constexpr Kurzor::Terminal itt{Reach::here, Reach::here, true, true, true};

TEST(Cursor, WhereTheDialogueLeavesIt) {
    struct Case {
        const char* name;
        Kurzor::Terminal t;
        std::vector<Esemeny> esemenyek;
        std::optional<std::size_t> want;
    };
    const std::optional<std::size_t> ismeretlen;
    const Case cases[] = {
        {"nothing written yet: the shell's row", itt, {}, ismeretlen},
        {"each answer typed after its prompt",
         itt,
         {W(Q), R("f\n"), W(F), R("adat.txt\n"), W(N)},
         14},
        {"the name on the mode answer's line", itt, {W(Q), R("f adat.txt\n"), W(F), W(N)}, 30},
        // Two lines ready before the first prompt went out: both echoed before it.
        {"both lines typed ahead",
         itt,
         {W(Q, 11, 11), R("f\n"), W(F, 9, 9), R("adat.txt\n"), W(N)},
         30},
        {"the name typed while its prompt was written",
         itt,
         {W(Q), R("f\n"), W(F, 0, 9), R("adat.txt\n"), W(N)},
         ismeretlen},
        {"the input ready not known around the prompt",
         itt,
         {W(Q), R("f\n"), W(F, std::nullopt, std::nullopt), R("adat.txt\n"), W(N)},
         ismeretlen},
        {"empty lines before the name",
         itt,
         {W(Q), R("f\n"), W(F), R("\n"), R("adat.txt\n"), W(N)},
         14},
        // The empty line came before the prompt, the name after it.
        {"an empty line typed ahead, the name after the prompt",
         itt,
         {W(Q), R("f\n"), W(F, 1, 1), R("\n"), R("adat.txt\n"), W(N)},
         14},
        {"an empty line typed ahead, the row as it was",
         itt,
         {W(Q), R("f\n"), W(F, 1, 1), R("\n")},
         16},
        {"the name ended by the end of input (Ctrl-D), no line end echoed",
         itt,
         {W(Q), R("f\n"), W(F), R("adat.txt"), W(N)},
         ismeretlen},
        {"more typed after the line end, without a line end of its own",
         itt,
         {W(Q), R("f\n"), W(F), R("adat.txt\nxy"), W(N)},
         ismeretlen},
        {"an echoed line end on a row the program has not written", itt, {R("f\n")}, 0},
        {"standard output to a file: the echo alone",
         {Reach::none, Reach::here, true, true, true},
         {W(Q), R("f\n"), W(F), R("adat.txt\n"), W(N)},
         0},
        {"standard output to a file, the answers typed ahead",
         {Reach::none, Reach::here, true, true, true},
         {W(Q, 11, 11), R("f\n"), W(F, 9, 9), R("adat.txt\n"), W(N)},
         0},
        {"standard input from a pipe: no echo",
         {Reach::here, Reach::none, true, true, true},
         {W(Q), R("f\nadat.txt\n"), W(F), W(N)},
         30},
        {"the echo turned off (stty -echo)",
         {Reach::here, Reach::here, false, false, true},
         {W(Q), R("f\n"), W(F), R("adat.txt\n"), W(N)},
         30},
        {"line ends echoed alone (stty -echo echonl)",
         {Reach::here, Reach::here, false, true, true},
         {W(Q), R("f\n"), W(F), R("adat.txt"), R("\n"), W(N)},
         14},
        {"a line feed that does not return to the row's start (stty -onlcr)",
         {Reach::here, Reach::here, true, true, false},
         {W(Q), R("f\n"), W(F), R("adat.txt\n"), W(N)},
         ismeretlen},
        {"a line feed written that does not return to the row's start",
         {Reach::here, Reach::none, true, true, false},
         {W("abc\nde")},
         ismeretlen},
        {"standard output on a terminal that may be this one",
         {Reach::unknown, Reach::here, true, true, true},
         {W(Q), R("f\n"), W(F), R("adat.txt\n"), W(N)},
         ismeretlen},
        {"standard input on a terminal that may be this one",
         {Reach::here, Reach::unknown, true, true, true},
         {W(Q), R("f\n"), W(F), R("adat.txt\n"), W(N)},
         ismeretlen},
        {"a byte of unknown width, then a line end", itt, {W("a\tb"), W("c\nde")}, 2},
        {"a byte of unknown width after the last line end", itt, {W("a\nb\x80")}, ismeretlen},
        {"bytes after a line end in the same write", itt, {W("xyz\nab"), W("cd")}, 4},
    };
    for (const Case& c : cases) {
        Kurzor k(c.t);
        for (const Esemeny& e : c.esemenyek) {
            if (e.ir)
                k.irt(e.bajtok, e.elotte, e.utana);
            else
                k.olvasott(e.bajtok);
        }
        EXPECT_EQ(k.oszlop(), c.want) << c.name;
    }
}

// The input ready matters only where the echo shows on this terminal.
TEST(Cursor, AsksForTheInputReadyOnlyWhereItsEchoShows) {
    EXPECT_TRUE(Kurzor(itt).visszhangzik());
    EXPECT_TRUE(Kurzor({Reach::none, Reach::here, false, true, true}).visszhangzik());
    EXPECT_FALSE(Kurzor({Reach::here, Reach::here, false, false, true}).visszhangzik());
    EXPECT_FALSE(Kurzor({Reach::here, Reach::none, true, true, true}).visszhangzik());
    EXPECT_FALSE(Kurzor({Reach::here, Reach::unknown, true, true, true}).visszhangzik());
}

}  // namespace
