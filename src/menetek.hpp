// The search of a file's lines for the first that equals an earlier one.
//
// A regular file is read through a window and its earlier lines are read
// back from it (ablak.hpp), so memory follows the number of lines, not
// their bytes. When the index of all of them would not fit in what the
// program may take, the file is split as a hash join splits its input into
// partitions that fit: pass k reads the file from its start and searches
// only the lines whose fast hash falls in the k-th of K equal ranges
// (kereso.hpp). Equal lines fall in the same range, so each pass finds its
// range's first repeat; each stops at the earliest repeat found so far, and
// the earliest of all is the one a single pass would have found.
//
// Each pass plans its reads, batches and memory after its first call's
// lines (terv.hpp). The first pass searches every range, as far as its
// allowance holds, so that a repeat near the start costs one pass. Should it outgrow the
// allowance, K follows from the lines it read; should a later pass outgrow
// it after all, K doubles and that pass starts again, its range split in
// two. A file that comes up shorter in a later pass than in an earlier one
// is a read error.
//
// Anything else (a pipe, a FIFO, a terminal) is read once, its lines kept
// in the store, and memory that runs out ends the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fajl.hpp"
#include "haladas.hpp"
#include "kereso.hpp"
#include "sorveg.hpp"
#include "terv.hpp"

namespace ismetles {

// The first line that equals an earlier one: its place in the file, from 0,
// and its bytes.
struct Ismetles {
    std::uint64_t sorszam = 0;
    std::string sor;
};

// How a file is searched.
struct Menetrend {
    // Bytes the search may take; UINT64_MAX when there is no limit.
    std::uint64_t keret = UINT64_MAX;
    // Passes, each over its range from the file's start; 0: as many as the
    // allowance asks for.
    std::uint64_t menetek = 0;
    // Asked for `keret` when a search first needs it, after the first
    // read's lines: a repeat among them costs no question.
    std::uint64_t (*kerdez)() = nullptr;
    // How its lines end.
    Sorveg sorveg = Sorveg::nyers;
    // Told of each pass and each read, when someone watches.
    Haladas* haladas = nullptr;
};

// The first line of the file that equals an earlier one, or nothing.
// `meret` is the size of a regular file, read by offset; nothing for
// anything else. Throws ReadError when the file cannot be read, or came up
// shorter, and std::bad_alloc when memory runs out.
std::optional<Ismetles> elso_ismetles(Fajl& fajl, std::optional<std::uint64_t> meret,
                                      const Kereso::Kulcs& kulcs, Menetrend rend = {});

// The same for the file open as `fd`, with a key drawn for this run, within
// the memory the system leaves the process; a terminal on standard error
// shows how far it has come, after the cursor, which stands `oszlop` cells
// into its row when that is known.
std::optional<Ismetles> keres_fajlban(int fd, std::optional<std::size_t> oszlop);

}  // namespace ismetles
