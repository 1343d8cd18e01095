// Windows, through MinGW-w64's C runtime. Standard input is read in its
// text mode, which turns a carriage return and line feed into one line feed
// and ends the text at a Ctrl-Z, as every console program there reads it.
// A file is opened in binary mode and the reader applies the same rules, so
// that an offset in it leads back to a line.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier): asks stdlib.h for rand_s
#include <cstdlib>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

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

namespace {

// What Windows' own handler does, said outright: it is the last handler
// asked, after the note's, which erases the note.
BOOL WINAPI on_interrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return FALSE;
}

}  // namespace

void end_on_interrupt() { SetConsoleCtrlHandler(on_interrupt, TRUE); }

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

void* allocate_large(std::size_t size) { return std::calloc(size, 1); }

void free_large(void* p, std::size_t) { std::free(p); }

// Those it is bound to, and no more than a job's hard cap on its CPU rate
// (in hundredths of a percent of all the system's processors) gives it
// time for, as a container's processor limit sets it.
unsigned cores() {
    unsigned bound = std::max(std::thread::hardware_concurrency(), 1U);
    DWORD_PTR self = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &self, &system) && self != 0)
        bound = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(self)));
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    constexpr DWORD capped =
        JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                  nullptr) &&
        (rate.ControlFlags & capped) == capped && rate.CpuRate > 0) {
        const std::uint64_t all = std::popcount(static_cast<std::uint64_t>(system));
        const std::uint64_t time = (std::uint64_t{rate.CpuRate} * all + 9999) / 10000;
        bound = static_cast<unsigned>(std::min<std::uint64_t>(bound, time));
    }
    return std::max(bound, 1U);
}

void return_large_blocks() {}

// The note reads where the console's cursor stands, so the streams need
// not be followed.
TerminalStreams terminal_streams() { return {}; }

std::optional<std::uint64_t> input_ready() { return std::nullopt; }

namespace {

// The note's state, shared by the thread that writes notes and the thread
// the system starts for a console control handler.
std::mutex lock;
bool active = false;
// The cells the note covers, what they held before it, and what it shows.
SMALL_RECT place{0, 0, -1, 0};
std::array<CHAR_INFO, 64> under{};
std::string_view::size_type shown = 0;
std::array<char, 64> text_shown{};

int place_width() { return place.Right - place.Left + 1; }

// What the note's cells would hold with `text` in them.
std::array<CHAR_INFO, 64> cells_with(std::string_view text) {
    std::array<CHAR_INFO, 64> cells = under;
    for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(place_width()); ++i)
        cells[i].Char.AsciiChar = text[i];
    return cells;
}

// Whether the note's cells still hold what the note put there: the console
// may have scrolled, or reflowed its rows for a new width.
bool still_there(HANDLE h) {
    std::array<CHAR_INFO, 64> now{};
    SMALL_RECT from = place;
    if (!ReadConsoleOutputA(h, now.data(), {static_cast<SHORT>(place_width()), 1}, {0, 0}, &from))
        return false;
    const std::array<CHAR_INFO, 64> want =
        cells_with({text_shown.data(), static_cast<std::size_t>(shown)});
    for (int i = 0; i < place_width(); ++i)
        if (now[i].Char.AsciiChar != want[i].Char.AsciiChar)
            return false;
    return true;
}

void put(HANDLE h, std::string_view text) {
    std::array<CHAR_INFO, 64> cells = cells_with(text);
    SMALL_RECT to = place;
    WriteConsoleOutputA(h, cells.data(), {static_cast<SHORT>(place_width()), 1}, {0, 0}, &to);
}

// Puts back what the note covered, if its cells are still its own.
void erase_locked() {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (shown != 0 && still_there(h))
        put(h, {});
    shown = 0;
    place = {0, 0, -1, 0};
}

// The handler called next ends the process (end_on_interrupt); no note
// comes after.
BOOL WINAPI on_control(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        const std::lock_guard<std::mutex> held(lock);
        erase_locked();
        active = false;
    }
    return FALSE;
}

// The cells after the cursor, up to the row's last, which stays free.
int cells_after_cursor(HANDLE h, COORD& at) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(h, &info))
        return 0;
    at = info.dwCursorPosition;
    return std::clamp<int>(info.dwSize.X - at.X - 1, 0, static_cast<int>(under.size()));
}

}  // namespace

// The console, not a C runtime descriptor: _isatty also says yes for NUL.
bool notes_begin(std::optional<std::size_t>) {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) == 0)
        return false;
    const std::lock_guard<std::mutex> held(lock);
    shown = 0;
    place = {0, 0, -1, 0};
    active = SetConsoleCtrlHandler(on_control, TRUE) != 0;
    return active;
}

std::size_t note_room() {
    const std::lock_guard<std::mutex> held(lock);
    if (!active)
        return 0;
    if (shown != 0)
        return static_cast<std::size_t>(place_width());
    COORD at{};
    return static_cast<std::size_t>(cells_after_cursor(GetStdHandle(STD_ERROR_HANDLE), at));
}

// The console's own calls rather than VT sequences: they tell where the
// cursor stands and what the cells under the note hold, so that the note
// never moves the cursor, and its erasure puts back what was there,
// characters and colours; and they work in every console, whether or not
// VT processing was turned on, with nothing to turn back should the
// program be stopped.
void note(std::string_view text) {
    const std::lock_guard<std::mutex> held(lock);
    if (!active)
        return;
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (shown != 0 && !still_there(h)) {
        // Gone from where it was put: nothing is written where it may have been.
        shown = 0;
        place = {0, 0, -1, 0};
    }
    if (shown == 0 && !text.empty()) {
        COORD at{};
        const int width = cells_after_cursor(h, at);
        SMALL_RECT from{at.X, at.Y, static_cast<SHORT>(at.X + width - 1), at.Y};
        if (width <= 0 ||
            !ReadConsoleOutputA(h, under.data(), {static_cast<SHORT>(width), 1}, {0, 0}, &from))
            return;
        place = from;
    }
    if (text.size() > static_cast<std::size_t>(std::max(place_width(), 0)))
        text = {};
    if (text.empty()) {
        erase_locked();
        return;
    }
    if (std::string_view(text_shown.data(), shown) == text)
        return;
    put(h, text);
    std::copy(text.begin(), text.end(), text_shown.begin());
    shown = text.size();
}

void notes_end() {
    {
        const std::lock_guard<std::mutex> held(lock);
        erase_locked();
        active = false;
    }
    SetConsoleCtrlHandler(on_control, FALSE);
}

}  // namespace ismetles::platform
