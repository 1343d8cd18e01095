// What a pass over a regular file takes of memory, and how it is shaped to
// fit: the one place to change how much the indexes may take. A pass takes
// its tables, whose share is the rest, and besides them:
// - the window's buffers: the window at its largest, half as much again
//   while it grows, and a listing's buffer (ablak.hpp);
// - a batch's vectors: for each line its view and handle, twice, as the
//   next batch is read while one is searched, its hash, part and places in
//   the lists (kereso.hpp);
// - the stacks of the threads that search, where there are more than one:
//   the first thread then reads.
// A pass plans itself after its first read: two shapes, the usual one and
// the smallest memory's, the usual one wide where processors are to spare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.hpp"

namespace ismetles::terv {

// The first call of a pass gives at most this many lines, so that the
// plan, which follows it, is made before much is spent on them.
inline constexpr std::size_t elso_sorok = std::size_t{1} << 11;

// A batch's bytes a line, in vectors that may have twice the room they hold.
inline constexpr std::size_t soronkent = 144;

// Batches of this many lines or more are searched on other threads: fewer
// would spend more on handing over than they save.
inline constexpr std::size_t parhuzamos = std::size_t{1} << 14;
// And where the first thread reads the next batch meanwhile.
inline constexpr std::size_t atadhato = std::size_t{1} << 10;
// The search's parts, each with a table of its own, and the most threads
// it searches them on, one part or more each: four where nothing else is
// said, as for a pipe's lines; a file's search takes from eight to
// sixteen, by the processors.
inline constexpr int reszek = 4;
inline constexpr int legkevesebb_resz = 8;
inline constexpr int legtobb_resz = 16;

// The parts of a file's search on `magok` processors: one for every two,
// rounded up to a power of two, eight at least. The threads that search
// them leave the others to the first thread and the system: on 15
// processors, 16 parts on 16 threads took a fifth longer than 8 on 8. On
// one and two, 8 took as long as 4, and 2.5 MiB less at 10M lines: each
// of four tables passed the 16 MiB from which a table takes whole huge
// pages (DESIGN.md).
int reszei(unsigned magok);

// The stack a thread is given, which an address-space limit counts whole.
inline constexpr std::size_t verem = platform::thread_stack;

// The shape of a pass: reads, batches, window, threads.
struct Alak {
    std::size_t olvasas;   // bytes a read asks for at most
    std::size_t sorok;     // lines a call gives at most
    std::size_t ablak;     // the window's largest size
    std::size_t listazas;  // the largest buffer a listing grows
    bool ket_szal;         // batches of `parhuzamos` lines or more on more threads than one
};

// Where the first read leaves the reader and the window: 1 MiB reads,
// 16K-line calls, a 2 MiB window, a listing in 1 MiB.
inline constexpr Alak szokasos{
    .olvasas = std::size_t{1} << 20,
    .sorok = std::size_t{1} << 14,
    .ablak = std::size_t{2} << 20,
    .listazas = std::size_t{1} << 20,
    .ket_szal = true,
};
// Where the process may use two processors or more, a pass of many lines
// takes calls of 64K lines: a quarter of the hand-overs between the
// threads, and of the times a part left last to finish leaves the other
// processors idle (DESIGN.md, the mechanisms' table).
inline constexpr Alak szeles{
    .olvasas = szokasos.olvasas,
    .sorok = std::size_t{1} << 16,
    .ablak = szokasos.ablak,
    .listazas = szokasos.listazas,
    .ket_szal = true,
};
// The lines in a pass's range from which it takes wide calls: 64 calls or
// more. A hundred thousand lines took a fifth longer in calls of 32K, as
// the first thread then reads while the others wait.
inline constexpr double szeles_tol = double{1 << 22};
// Memory too short for the usual shape: the smallest reads and batches,
// one thread, the window no larger than it starts.
inline constexpr Alak kicsi{
    .olvasas = std::size_t{1} << 15,
    .sorok = std::size_t{1} << 11,
    .ablak = std::size_t{1} << 16,
    .listazas = std::size_t{1} << 16,
    .ket_szal = false,
};

// The window's buffers at most: the window, and as much again as it had
// while it grows into a new one, and a listing's buffer.
constexpr std::size_t puffereknek(const Alak& a) { return a.ablak + a.ablak / 2 + a.listazas; }

// What a pass knows when it plans, after its first read.
struct Becsles {
    std::uint64_t meret = 0;           // the file's bytes
    double hossz = 1;                  // a line's bytes, its break included
    double sorai = 0;                  // lines in the pass's range, estimated
    std::uint64_t keret = UINT64_MAX;  // bytes the search may take; UINT64_MAX: no limit
    std::size_t tartva = 0;            // bytes the window's buffers hold, measured with the rest
    std::size_t resz_tablaja = 0;      // a part's table for the range's lines, in bytes
    int felez = 0;                     // times memory ran out before the allowance did
    unsigned magok = 2;                // processors the process may use (platform::cores)
    int reszek = terv::reszek;         // the search's parts
};

struct Terv {
    Alak alak;
    std::size_t bejegyzes;  // entries to make room for: the range's, and a sixteenth
    std::uint64_t mellek;   // bytes besides the tables
    // What the pass may take past what it holds: the tables, and buffers
    // past their share, such as a long line's; and of that the tables' cap.
    // UINT64_MAX: no limit.
    std::uint64_t keret;
    std::uint64_t tablak;
    int szalak;  // the threads a call is searched on
    // Reads whole lines at a time, which the threads that search them
    // split, each its slice: where they are more than one, and the lists
    // of a read's lines, at the most a read can hold, still leave every
    // part's table whole. Else each call's lines are split as they are read.
    bool blokk;
};

// A read's lines' entries at the most, split by the threads: a line a
// byte and the line it finished, 24 bytes each, in lists that may have a
// quarter more room than they hold, and 256 entries each at least.
constexpr std::uint64_t blokk_bajtjai(const Alak& a) { return (a.olvasas + 1) * 32; }

// The entries to make room for when `sorai` lines are expected: a
// sixteenth more, for a range that comes out above its share.
std::size_t bejegyzesei(double sorai);

// The threads a pass of shape `a` searches its calls on: one on one
// processor, or where a read's lines are too few to pay for more; one a
// part where what their stacks take leaves every part's table whole, on
// two processors too, where they share them: a part left to finish alone
// leaves less of a processor idle; else two.
int szalai(const Alak& a, const Becsles& b);

// Bytes a pass of shape `a` takes besides its tables.
std::uint64_t mellek(const Alak& a, const Becsles& b);

// The pass's plan: the usual shape where it leaves the tables as much as
// the rest takes, wide where the process may use two processors or more,
// the range's lines are many and the tables still fit whole on every
// thread; the smallest else. The tables take what the rest leaves, halved
// `felez` times.
Terv tervez(const Becsles& b);

}  // namespace ismetles::terv
