// The operating system, as the program needs it: a file opened by name,
// reads from it and from standard input, a secret key, the memory the
// process may still take, advice on large buffers, and a note on the
// terminal, with what the standard streams show there. One implementation for POSIX systems and one
// for Windows; nothing else in the program talks to the system directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorveg.hpp"

namespace ismetles::platform {

// Makes sure the three standard descriptors are open, so that a file
// opened later never takes one of them.
void guard_standard_streams();

// An interrupt from the keyboard ends the program with the status the
// system gives an interrupted console program, whatever runs it: on POSIX
// systems by SIGINT's own action; on Windows STATUS_CONTROL_C_EXIT, which
// Wine, left to itself, reports as 0, a success.
void end_on_interrupt();

// Opens the named file for reading if it exists, is no directory and the
// user may write to it; -1 otherwise. Its bytes as they stand: where the
// system has a text mode, the reader applies its rules (file_line_ends).
int open_existing_writable(const std::string& name);

// How a line of a file ends on this system.
Sorveg file_line_ends();

// Reads at most `size` bytes; the count read, 0 at the end, -1 on an error.
long long read(int fd, char* p, std::size_t size);

// Writes at most `size` bytes; the count written, -1 on an error.
long long write(int fd, const char* p, std::size_t size);

// Reads at most `size` bytes from `offset` of a file, without moving its
// position; as read.
long long read_at(int fd, char* p, std::size_t size, std::uint64_t offset);

// The size of a file whose bytes can be read back by offset (a regular
// file whose size says what it holds); nothing for anything else.
std::optional<std::uint64_t> size_for_read_back(int fd);

// A key drawn from the system's source of randomness for this run.
std::array<std::uint64_t, 4> random_key();

// Bytes this process may still take before a limit the system sets on it
// is reached: its address-space and data limits, its control group's
// memory limit, the memory the system has available; on Windows the job's
// limit and the available physical memory. The tightest, less what the
// process holds by that measure now; UINT64_MAX when nothing is known.
std::uint64_t memory_allowance();

// A huge page, where the system gives them: x86-64's, and the largest
// alignment a large buffer is given.
inline constexpr std::size_t huge_page = std::size_t{2} << 20;

// Asks for huge pages on a large buffer not touched yet; advice only.
void huge_pages(void* p, std::size_t size);

// Zeroed memory for a large buffer, apart from the heap, on huge pages where
// the system gives them, placed to start on a huge page's boundary where it
// can be without taking more address space than its size, even for a
// moment; nullptr when it cannot be had. Given back with free_large().
void* allocate_large(std::size_t size);
void free_large(void* p, std::size_t size);

// Gives back what allocate_large() gave, of the size it holds.
struct FreeLarge {
    std::size_t size = 0;
    void operator()(void* p) const { free_large(p, size); }
};

// How the standard streams meet standard error's terminal, when it is one.
struct TerminalStreams {
    // Whether a stream is that terminal: no, yes, or another terminal
    // device, which may show on the same screen.
    enum class Reach { none, here, unknown };
    Reach output = Reach::unknown;
    Reach input = Reach::unknown;
    bool echo = false;               // input: typed characters are echoed
    bool echo_line_end = false;      // typed line ends are echoed
    bool line_end_to_start = false;  // a line feed written goes to the next row's first cell
};
TerminalStreams terminal_streams();

// Bytes standard input holds ready for a read (on a terminal in canonical
// mode, its whole lines); nothing when not known.
std::optional<std::uint64_t> input_ready();

// Notes on standard error's terminal, for a person who watches a long
// search: a short text after the cursor, on its row, that goes again
// before anything else is written.
//
// Starts them, where standard error is a terminal (on Windows, a console)
// that takes cursor control (on POSIX systems, where TERM is set and not
// "dumb"): `at_column` is where the cursor stands, in cells written on its row
// since the row's last line end, when known. While they run, a stop, an
// interrupt, a termination or a hangup erase the note before the signal
// takes its course, a resize is heeded, and nothing shows while the
// program is in the background. False, with nothing started, where no note
// can show.
bool notes_begin(std::optional<std::size_t> at_column);

// The cells a note may take now, after the cursor, never the row's last
// one; 0 where none may show: where the cursor's place is not known, or it
// stands at the right margin.
std::size_t note_room();

// Shows `text` at the cursor, in place of the note there; an empty text, or
// one that does not fit in note_room(), erases it. The cursor stays where
// it is. Write errors are ignored: the note is for the eye only.
void note(std::string_view text);

// Erases the note and ends notes, the signals' dispositions as they were.
void notes_end();

// The processors this process may use: those it is bound to, which may be
// fewer than the machine has, and no more than its CPU control groups'
// quotas give it time for (version 1's cpu.cfs_quota_us over
// cpu.cfs_period_us, version 2's cpu.max, rounded up); at least 1. The
// one figure that decides how many threads the search takes.
unsigned cores();

// The control-group walks behind memory_allowance() and cores(), on the
// group `below` in a hierarchy of version 1 or 2 mounted at `mount`: what
// the memory groups from there up to the mount leave, and the processors
// their CPU quotas leave (UINT64_MAX and UINT_MAX where none is set). For
// a test's own tree of such files; Linux only.
std::uint64_t group_memory_left(const std::string& mount, const std::string& below, bool v2);
unsigned group_cores(const std::string& mount, const std::string& below, bool v2);

// Large blocks go back to the system as soon as they are freed, no thread
// reserves a heap of its own, and a thread started later reserves a stack
// of `thread_stack` bytes, not the system's default (8 MiB on Linux), so
// that the memory measured as left is what the process can still take.
inline constexpr std::size_t thread_stack = std::size_t{2} << 20;
void return_large_blocks();

}  // namespace ismetles::platform
