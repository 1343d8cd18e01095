// The operating system, as the program needs it: a file opened by name,
// reads from it and from standard input, a secret key, the memory the
// process may still take, advice on large buffers, and a note on the
// terminal. One implementation for POSIX systems and one for Windows;
// nothing else in the program talks to the system directly.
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

// Asks for huge pages on a large buffer not touched yet; advice only.
void huge_pages(void* p, std::size_t size);

// Whether standard error is a terminal (on Windows, a console), which a
// person watches.
bool standard_error_is_terminal();

// A note on that terminal, after the cursor, on the cursor's line and never
// past its end: `text` in place of the `shown` characters put there before;
// an empty text erases them, and the line is as it was. The cursor is left
// where it was. Write errors are ignored: the note is for the eye only.
void terminal_note(std::string_view text, std::size_t shown);

// Large blocks go back to the system as soon as they are freed, so that the
// memory measured as left is what the process can still take.
void return_large_blocks();

}  // namespace ismetles::platform
