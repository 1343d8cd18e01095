// Windows, through MinGW-w64's C runtime. Standard input is read in its
// text mode, which turns a carriage return and line feed into one line feed
// and ends the text at a Ctrl-Z, as every console program there reads it.
// A file is opened in binary mode and the reader applies the same rules, so
// that an offset in it leads back to a line.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier): asks stdlib.h for rand_s
#include <cstdlib>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
// The process's memory counters from kernel32, not from a DLL of their own.
// (MinGW's C++ library already asks windows.h for no min and max macros.)
#define PSAPI_VERSION 2
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform.hpp"

namespace ismetles::platform {

// A closed standard handle gives the C runtime no descriptor to hand out
// again in its place.
void guard_standard_streams() {}

// The read-only attribute, or a directory, fails; so does any other reason
// the file cannot be opened.
int open_existing_writable(const std::string& name) {
    if (_access(name.c_str(), 2) != 0)
        return -1;
    const int fd = _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    struct _stati64 st {};
    if (fd >= 0 && (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFDIR) != 0)) {
        _close(fd);
        return -1;
    }
    return fd;
}

Sorveg file_line_ends() { return Sorveg::szoveg; }

long long read(int fd, char* p, std::size_t size) {
    return _read(fd, p, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

// Each line feed goes out as a carriage return and line feed.
long long write(int fd, const char* p, std::size_t size) {
    return _write(fd, p, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

// A read at an offset of its own on the file's handle, so that two threads
// can read back at once.
long long read_at(int fd, char* p, std::size_t size, std::uint64_t offset) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(h, p, static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)), &got, &at))
        return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::optional<std::uint64_t> size_for_read_back(int fd) {
    struct _stati64 st {};
    if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || st.st_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// rand_s draws from the system's generator (RtlGenRandom).
std::array<std::uint64_t, 4> random_key() {
    std::array<std::uint64_t, 4> k{};
    for (std::uint64_t& w : k) {
        unsigned hi = 0;
        unsigned lo = 0;
        if (rand_s(&hi) == 0 && rand_s(&lo) == 0)
            w = std::uint64_t{hi} << 32 | lo;
    }
    return k;
}

// A job's limit, on the process or on the whole job, less what the process
// has committed (what the job's other processes hold is not known here);
// and the physical memory available.
std::uint64_t memory_allowance() {
    std::uint64_t left = UINT64_MAX;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    PROCESS_MEMORY_COUNTERS_EX self{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr) &&
        GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&self),
                             sizeof self)) {
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        const auto less_used = [&](std::uint64_t limit) {
            return limit > self.PrivateUsage ? limit - self.PrivateUsage : 0;
        };
        if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0)
            left = std::min(left, less_used(job.ProcessMemoryLimit));
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0)
            left = std::min(left, less_used(job.JobMemoryLimit));
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        left = std::min<std::uint64_t>(left, status.ullAvailPhys);
    return left;
}

void huge_pages(void*, std::size_t) {}

void return_large_blocks() {}

// The console, not a C runtime descriptor: _isatty also says yes for NUL.
bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// The cells the note covers, and what they held before it; none when the
// console could not tell.
SMALL_RECT note{0, 0, -1, 0};
std::array<CHAR_INFO, 64> under{};

}  // namespace

// The console's own calls rather than VT sequences: they tell where the
// cursor stands and what the cells under the note hold, so that the note is
// cut at the end of the line, never moves the cursor, and its erasure puts
// back what was there, characters and colours; and they work in every
// console, whether or not VT processing was turned on, with nothing to turn
// back should the program be stopped.
void terminal_note(std::string_view text, std::size_t shown) {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (shown == 0) {
        note = {0, 0, -1, 0};
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(h, &info) || info.dwCursorPosition.X >= info.dwSize.X)
            return;
        const COORD at = info.dwCursorPosition;
        const int width = std::min<int>(info.dwSize.X - at.X, static_cast<int>(under.size()));
        SMALL_RECT from{at.X, at.Y, static_cast<SHORT>(at.X + width - 1), at.Y};
        if (!ReadConsoleOutputA(h, under.data(), {static_cast<SHORT>(width), 1}, {0, 0}, &from))
            return;
        note = from;
    }
    const int width = note.Right - note.Left + 1;
    if (width <= 0)
        return;
    std::array<CHAR_INFO, 64> cells = under;
    for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(width); ++i)
        cells[i].Char.AsciiChar = text[i];
    SMALL_RECT to = note;
    WriteConsoleOutputA(h, cells.data(), {static_cast<SHORT>(width), 1}, {0, 0}, &to);
}

}  // namespace ismetles::platform
