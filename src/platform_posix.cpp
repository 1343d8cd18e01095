#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform.hpp"

namespace ismetles::platform {

// A closed standard descriptor would be handed to the input file, and a
// message meant for the terminal would then be written into the user's file.
// /dev/null takes its place, read-only, so that output to a closed stdout
// still fails and is reported.
void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // The lower ones are open by now, so open() takes fd itself.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDONLY);
    }
}

void end_on_interrupt() {}

// The file is read through a descriptor that holds no write end, so that a
// pipe or FIFO ends when its writer is done rather than waiting on the
// program itself.
int open_existing_writable(const std::string& name) {
    if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Sorveg file_line_ends() { return Sorveg::nyers; }

// The note's handlers restart a read they cut (SA_RESTART), and the program
// installs no others: no read returns EINTR.
long long read(int fd, char* p, std::size_t size) { return ::read(fd, p, size); }

long long write(int fd, const char* p, std::size_t size) { return ::write(fd, p, size); }

long long read_at(int fd, char* p, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, p, size, static_cast<off_t>(offset));
}

// Files under /proc and the like say 0 whatever they hold.
std::optional<std::uint64_t> size_for_read_back(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// SplitMix64's step: each word of its output depends on every bit of `x`.
std::uint64_t mixed(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

// Where the kernel's pool cannot be had (a kernel before 3.17 refuses
// getrandom, a filter may refuse the device too), a key from what differs
// from run to run: the clock to the nanosecond, the process, and where
// the system placed its stack and its code. Not secret from the machine's
// own users, but no two runs share it.
std::array<std::uint64_t, 4> key_from_the_run() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    timespec r{};
    clock_gettime(CLOCK_REALTIME, &r);
    int here = 0;
    std::uint64_t x = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 +
                      static_cast<std::uint64_t>(t.tv_nsec);
    std::array<std::uint64_t, 4> k{};
    const std::uint64_t parts[4] = {static_cast<std::uint64_t>(r.tv_sec) * 1'000'000'000 +
                                        static_cast<std::uint64_t>(r.tv_nsec),
                                    static_cast<std::uint64_t>(getpid()),
                                    reinterpret_cast<std::uintptr_t>(&here),
                                    reinterpret_cast<std::uintptr_t>(&key_from_the_run)};
    for (std::size_t i = 0; i < k.size(); ++i) {
        x = mixed(x ^ parts[i] ^ (0x9e3779b97f4a7c15 * (i + 1)));
        k[i] = x;
    }
    return k;
}

}  // namespace

// Up to 256 bytes come whole once the kernel's pool is ready; a kernel that
// has no getrandom has the device. A key that is still guessed leaves the
// index to bound its own work.
std::array<std::uint64_t, 4> random_key() {
    std::array<std::uint64_t, 4> k{};
    if (getrandom(k.data(), sizeof k, 0) == static_cast<ssize_t>(sizeof k))
        return k;
    if (std::FILE* f = std::fopen("/dev/urandom", "rbe")) {
        const bool whole = std::fread(k.data(), sizeof k, 1, f) == 1;
        std::fclose(f);
        if (whole)
            return k;
    }
    return key_from_the_run();
}

namespace {

// Paths and lines of the files read below, in buffers of their own: asking
// how much memory is left must not take any from the heap.
constexpr std::size_t line_max = 4096;

std::uint64_t less(std::uint64_t limit, std::uint64_t used) {
    return limit > used ? limit - used : 0;
}

// `a` and `b` one after the other in `out`; false when they do not fit.
bool join(char (&out)[line_max], const char* a, std::string_view b) {
    const int k = std::snprintf(out, sizeof out, "%s%.*s", a, static_cast<int>(b.size()), b.data());
    return k >= 0 && static_cast<std::size_t>(k) < sizeof out;
}

// The number after `key` on a line of a "key value" file (meminfo,
// memory.stat); with no key, the number the file starts with. Nothing for
// "max", a missing file or a missing key.
bool read_number(const char* path, std::string_view key, std::uint64_t& value) {
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr)
        return false;
    char line[line_max];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        const std::string_view l(line);
        if (!l.starts_with(key) ||
            (!key.empty() && l.size() > key.size() && l[key.size()] != ' ' && l[key.size()] != ':'))
            continue;
        const char* p = line + key.size();
        while (*p == ' ' || *p == ':' || *p == '\t')
            ++p;
        char* end = nullptr;
        value = std::strtoull(p, &end, 10);
        found = end != p;
        break;
    }
    std::fclose(f);
    return found;
}

// The statm field `i` of this process, in bytes.
std::uint64_t statm_bytes(int i) {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (f == nullptr)
        return 0;
    unsigned long long pages[7] = {};
    const int got = std::fscanf(f, "%llu %llu %llu %llu %llu %llu %llu", &pages[0], &pages[1],
                                &pages[2], &pages[3], &pages[4], &pages[5], &pages[6]);
    std::fclose(f);
    return got == 7 ? pages[i] * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// What a resource limit leaves, measured by statm field `i`.
std::uint64_t rlimit_left(int resource, int i) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return less(r.rlim_cur, statm_bytes(i));
}

// The file `name` in the group directory `dir`, in `path`.
const char* in_group(char (&path)[line_max], const char* dir, std::string_view name) {
    char in_dir[line_max];
    if (!join(in_dir, dir, "/") || !join(path, in_dir, name))
        path[0] = '\0';
    return path;
}

// Calls `f` with the group directory `dir` and each above it, up to the
// hierarchy's mount point, `mount_len` bytes of it.
template <typename F>
void walk_up(char* dir, std::size_t mount_len, F f) {
    for (;;) {
        f(static_cast<const char*>(dir));
        char* slash = std::strrchr(dir, '/');
        if (slash == nullptr || static_cast<std::size_t>(slash - dir) < mount_len)
            return;
        *slash = '\0';
    }
}

// A memory group's limit less what its processes hold, apart from the file
// pages on the kernel's lists of file pages, which it gives back under
// pressure: not shared memory or tmpfs files, which it counts among its
// cache too but cannot take back without swap, nor the file pages mapped
// into processes, such as this program's own code, which would be read
// again at once. The tightest of the group and those above it.
std::uint64_t memory_left(char* dir, std::size_t mount_len, bool v2) {
    std::uint64_t left = UINT64_MAX;
    walk_up(dir, mount_len, [&](const char* d) {
        char path[line_max];
        std::uint64_t limit = 0;
        std::uint64_t used = 0;
        // A v1 group without a limit says 2^63 less a page.
        if (!read_number(in_group(path, d, v2 ? "memory.max" : "memory.limit_in_bytes"), "",
                         limit) ||
            limit >= (std::uint64_t{1} << 62) ||
            !read_number(in_group(path, d, v2 ? "memory.current" : "memory.usage_in_bytes"), "",
                         used))
            return;
        std::uint64_t active = 0;
        std::uint64_t inactive = 0;
        std::uint64_t mapped = 0;
        in_group(path, d, "memory.stat");
        if (!read_number(path, v2 ? "active_file" : "total_active_file", active) ||
            !read_number(path, v2 ? "inactive_file" : "total_inactive_file", inactive))
            active = inactive = 0;
        read_number(path, v2 ? "file_mapped" : "total_mapped_file", mapped);
        left = std::min(left, less(limit, less(used, less(active + inactive, mapped))));
    });
    return left;
}

// The first line of a file; false where it cannot be read.
bool first_line(const char* path, char (&line)[line_max]) {
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr)
        return false;
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read;
}

// The processors a CPU group's quota of time leaves, rounded up: the
// tightest of the group and those above it; UINT_MAX where none is set.
// Version 2 says "max 100000" or "150000 100000" (the quota and its
// period, in microseconds), version 1 the two in files of their own, the
// quota -1 where there is none.
unsigned quota_cores(char* dir, std::size_t mount_len, bool v2) {
    unsigned cores = UINT_MAX;
    walk_up(dir, mount_len, [&](const char* d) {
        char path[line_max];
        char line[line_max];
        long long quota = -1;
        long long period = 0;
        if (v2) {
            if (!first_line(in_group(path, d, "cpu.max"), line) ||
                std::sscanf(line, "%lld %lld", &quota, &period) != 2)
                return;
        } else {
            if (!first_line(in_group(path, d, "cpu.cfs_quota_us"), line) ||
                std::sscanf(line, "%lld", &quota) != 1 ||
                !first_line(in_group(path, d, "cpu.cfs_period_us"), line) ||
                std::sscanf(line, "%lld", &period) != 1)
                return;
        }
        if (quota <= 0 || period <= 0)
            return;
        const long long whole = (quota + period - 1) / period;
        cores = std::min(cores, static_cast<unsigned>(std::min<long long>(whole, UINT_MAX)));
    });
    return cores;
}

// Whether a comma-separated list holds `name`.
bool lists(std::string_view list, std::string_view name) {
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (list.substr(at, comma - at) == name)
            return true;
        at = comma + 1;
    }
    return false;
}

// The path of this process's control group, of version 2 or of the version
// 1 hierarchy that holds `controller`, from /proc/self/cgroup
// ("hierarchy:controllers:path" lines); false if none.
bool group_of(bool v2, std::string_view controller, char (&group)[line_max]) {
    std::FILE* f = std::fopen("/proc/self/cgroup", "re");
    if (f == nullptr)
        return false;
    bool found = false;
    char line[line_max];
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        const char* c = std::strchr(line, ':');
        const char* p = c != nullptr ? std::strchr(c + 1, ':') : nullptr;
        if (p == nullptr)
            continue;
        const std::string_view controllers(c + 1, static_cast<std::size_t>(p - c - 1));
        if (v2 ? std::strncmp(line, "0::", 3) == 0 : lists(controllers, controller))
            found = join(group, "", std::string_view(p + 1, std::strcspn(p + 1, "\n")));
    }
    std::fclose(f);
    return found;
}

// The directory of this process's control group, of version 2 or of the
// version 1 hierarchy that holds `controller`, and the length of its
// hierarchy's mount point, from /proc/self/mountinfo ("id parent device
// root mount-point options ... - type source super-options" lines); false
// if none.
bool group_dir(bool v2, std::string_view controller, char (&dir)[line_max],
               std::size_t& mount_len) {
    char group[line_max];
    if (!group_of(v2, controller, group))
        return false;
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr)
        return false;
    bool found = false;
    char line[line_max];
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        char root[line_max];
        char mount[line_max];
        char type[64];
        char super[line_max];
        const char* dash = std::strstr(line, " - ");
        if (dash == nullptr || std::sscanf(line, "%*s %*s %*s %4095s %4095s", root, mount) != 2 ||
            std::sscanf(dash, " - %63s %*s %4095s", type, super) != 2)
            continue;
        if (v2 ? std::string_view(type) != "cgroup2"
               : std::string_view(type) != "cgroup" || !lists(super, controller))
            continue;
        // The group's path as the mount's root sees it.
        const std::string_view g(group);
        const std::string_view r(root);
        const std::string_view below = r != "/" && g.starts_with(r) ? g.substr(r.size()) : g;
        mount_len = std::strlen(mount);
        found = join(dir, mount, below);
        break;
    }
    std::fclose(f);
    return found;
}

// What the memory control group of version 1 or 2 leaves.
std::uint64_t cgroup_left(bool v2) {
    char dir[line_max];
    std::size_t mount_len = 0;
    return group_dir(v2, "memory", dir, mount_len) ? memory_left(dir, mount_len, v2) : UINT64_MAX;
}

// The processors the CPU control group of version 1 or 2 leaves.
unsigned cgroup_cores(bool v2) {
    char dir[line_max];
    std::size_t mount_len = 0;
    return group_dir(v2, "cpu", dir, mount_len) ? quota_cores(dir, mount_len, v2) : UINT_MAX;
}

// `below` under `mount`, in `dir`.
bool group_at(char (&dir)[line_max], const std::string& mount, const std::string& below) {
    return join(dir, mount.c_str(), below);
}

}  // namespace

// The address space counts what is reserved (VmSize), the data limit the
// private writable mappings (statm's data).
std::uint64_t memory_allowance() {
    std::uint64_t left = std::min(rlimit_left(RLIMIT_AS, 0), rlimit_left(RLIMIT_DATA, 5));
    left = std::min({left, cgroup_left(false), cgroup_left(true)});
    std::uint64_t available_kib = 0;
    if (read_number("/proc/meminfo", "MemAvailable", available_kib))
        left = std::min(left, available_kib * 1024);
    return left;
}

std::uint64_t group_memory_left(const std::string& mount, const std::string& below, bool v2) {
    char dir[line_max];
    return group_at(dir, mount, below) ? memory_left(dir, mount.size(), v2) : UINT64_MAX;
}

unsigned group_cores(const std::string& mount, const std::string& below, bool v2) {
    char dir[line_max];
    return group_at(dir, mount, below) ? quota_cores(dir, mount.size(), v2) : UINT_MAX;
}

namespace {

constexpr std::size_t page = 4096;

// The bytes from p to the first page boundary at or after it: madvise
// takes whole pages.
std::size_t to_page(const void* p) {
    return (page - reinterpret_cast<std::uintptr_t>(p) % page) % page;
}

}  // namespace

// On large inputs the faults of 4 KiB pages, one as each is first touched,
// weigh as much as the rest of the work (DESIGN.md, the mechanisms' table).
void huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t huge = huge_page;
    const std::size_t before = to_page(p);
    if (size >= before + huge)
        madvise(static_cast<char*>(p) + before, size - before, MADV_HUGEPAGE);
#endif
}

// Where a buffer starts off a huge page's boundary, its first and last
// pages up to the boundaries are small ones, and each costs a page fault
// of its own, as long as hundreds of a table's updates take. The kernel places a mapping below the
// last one made, where the boundary just below is usually free too; it is
// taken only if it is, so that the buffer never holds more than its size.
// One large buffer at a time: another's mapping would take that place.
void* allocate_large(std::size_t size) {
    constexpr std::size_t huge = huge_page;
    const std::size_t bytes = (size + page - 1) / page * page;
    if (bytes == 0 || bytes < size)
        return nullptr;
    constexpr int prot = PROT_READ | PROT_WRITE;
    constexpr int anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
    static std::mutex one_at_a_time;
    std::unique_lock<std::mutex> l(one_at_a_time, std::defer_lock);
    if (bytes >= huge)
        l.lock();
    void* m = mmap(nullptr, bytes, prot, anonymous, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
#ifdef MAP_FIXED_NOREPLACE
    if (const auto at = reinterpret_cast<std::uintptr_t>(m); bytes >= huge && at % huge != 0) {
        void* const below = static_cast<char*>(m) - at % huge;
        munmap(m, bytes);
        m = mmap(below, bytes, prot, anonymous | MAP_FIXED_NOREPLACE, -1, 0);
        // Taken, or a kernel that read the address as a hint.
        if (m != MAP_FAILED && m != below) {
            munmap(m, bytes);
            m = MAP_FAILED;
        }
        if (m == MAP_FAILED)
            m = mmap(nullptr, bytes, prot, anonymous, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
    }
#endif
    huge_pages(m, bytes);
    return m;
}

void free_large(void* p, std::size_t size) {
    if (p != nullptr)
        munmap(p, (size + page - 1) / page * page);
}

// Those it is bound to, and no more than its CPU groups' quotas give it
// time for.
unsigned cores() {
    unsigned bound = std::max(std::thread::hardware_concurrency(), 1U);
#ifdef __linux__
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
        bound = static_cast<unsigned>(CPU_COUNT(&mask));
#endif
    return std::max(std::min({bound, cgroup_cores(false), cgroup_cores(true)}), 1U);
}

// glibc raises its threshold for mapping a block of its own to the size of
// each mapped block freed, up to 32 MiB, and keeps freed blocks below it:
// after a pass's tables go, the next pass's buffers and tables would come
// from a heap that holds on to them. A fixed threshold ends that. And it
// gives each thread that allocates a heap of its own, 64 MiB of address
// space reserved at once, which an address-space limit counts: the
// search's threads allocate seldom, so they share the one heap. Their
// stacks, reserved whole too, are the size the plan counts.
void return_large_blocks() {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
#ifdef __GLIBC__
    pthread_attr_t a;
    if (pthread_attr_init(&a) == 0) {
        if (pthread_attr_setstacksize(&a, thread_stack) == 0)
            pthread_setattr_default_np(&a);
        pthread_attr_destroy(&a);
    }
#endif
}

namespace {

// Whether `fd` is standard error's terminal, `err`, or may show there: a
// pipe or a socket may lead to a program that writes on it.
TerminalStreams::Reach reach(int fd, const struct stat& err, bool pipes_show) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return TerminalStreams::Reach::unknown;
    if (isatty(fd) == 1)
        return st.st_rdev == err.st_rdev ? TerminalStreams::Reach::here
                                         : TerminalStreams::Reach::unknown;
    const bool pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    return pipe && pipes_show ? TerminalStreams::Reach::unknown : TerminalStreams::Reach::none;
}

}  // namespace

// Standard input through a pipe is taken to echo nothing: what writes into
// it may be a person's typing, echoed by a terminal, but such an echo can
// only end the row sooner than the program counts.
TerminalStreams terminal_streams() {
    TerminalStreams t;
    struct stat err {};
    termios modes{};
    if (isatty(2) != 1 || fstat(2, &err) != 0 || tcgetattr(2, &modes) != 0)
        return t;
    t.output = reach(1, err, true);
    t.input = reach(0, err, false);
    t.echo = (modes.c_lflag & ECHO) != 0;
    t.echo_line_end = t.echo || ((modes.c_lflag & ECHONL) != 0 && (modes.c_lflag & ICANON) != 0);
    t.line_end_to_start = (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
    return t;
}

std::optional<std::uint64_t> input_ready() {
    int n = 0;
    if (ioctl(0, FIONREAD, &n) != 0 || n < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

namespace {

// The note's state. The handlers run on the thread that writes notes: any
// other thread passes their signals on to it, and it holds them off while
// it writes or reads this state, so plain flags do.
constexpr std::array<int, 6> note_signals = {SIGTSTP, SIGINT, SIGTERM, SIGHUP, SIGCONT, SIGWINCH};
std::array<struct sigaction, note_signals.size()> dispositions{};
std::array<bool, note_signals.size()> handled{};
pthread_t writer;
// The cells the note takes at the cursor.
volatile sig_atomic_t shown = 0;
// The cursor's column on its row, in cells since the row's last line end; -1: not known.
volatile sig_atomic_t column = -1;
// The terminal changed its size: since its width was read, and since the
// note was written, as a terminal that reflows its rows may have moved part
// of it to the row below.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t moved = 0;
// The last resize left the cursor's column a whole number of rows of the
// new width: a terminal that reflows its rows has carried the note whole
// to the start of the next row, where the cursor is too.
volatile sig_atomic_t at_margin = 0;
// The process stopped itself, the note erased, for a stop from the keyboard.
volatile sig_atomic_t stopped = 0;
// The writer's alone.
int width = 0;
bool watch_input = false;
std::optional<std::uint64_t> ready_at_start;
std::array<char, 64> text_shown{};

// VT100's own sequences, which every terminal with cursor control knows.
constexpr std::string_view save = "\0337";
constexpr std::string_view restore = "\0338";
constexpr std::string_view erase_row = "\033[K";
constexpr std::string_view erase_below = "\033[J";
constexpr std::string_view no_wrap = "\033[?7l";
constexpr std::string_view wrap = "\033[?7h";

// Emacs's shell buffer and other consoles without cursor control say "dumb".
bool speaks_cursor_control() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int terminal_width() {
    winsize ws{};
    return ioctl(2, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

// A job in the background must leave the terminal to the shell.
bool in_foreground() { return tcgetpgrp(2) == getpgrp(); }

// Whether the terminal takes output now: a person may have held it (Ctrl-S).
bool writable() {
    pollfd p{2, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// Writes the pieces in one write, from the stack: a note takes no memory
// the search may need, and a handler may write too. An error ends it.
void put(std::initializer_list<std::string_view> pieces) {
    std::array<char, 128> b{};
    std::size_t n = 0;
    for (std::string_view s : pieces) {
        s = s.substr(0, b.size() - n);
        std::memcpy(b.data() + n, s.data(), s.size());
        n += s.size();
    }
    for (std::size_t at = 0; at < n;) {
        const ssize_t w = ::write(2, b.data() + at, n - at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        at += static_cast<std::size_t>(w);
    }
}

// "ESC [ n X", which erases n cells from the cursor on its row, without a
// call a handler may not make.
std::string_view erase_cells(std::array<char, 16>& b, int n) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && k < 11);
    std::size_t i = 0;
    b[i++] = '\033';
    b[i++] = '[';
    while (k > 0)
        b[i++] = digits[--k];
    b[i++] = 'X';
    return {b.data(), i};
}

// Erases the note from the cursor, where it stands, or from the cursor
// down after a resize, and leaves the margin wrapping. Where a resize left
// the cursor at the start of the row the note was carried to, its cells
// alone are erased, never a whole row at once, and the rows below where it
// is longer: tmux takes an erasure of a whole row, or of the rest of the
// screen, from a row's start as the end of the row above, and what follows
// would no longer continue it. On a terminal that does not reflow, the
// cursor stands on the row's last cell then, which the next write takes.
void erase() {
    if (moved != 0 && at_margin != 0 && width > 1) {
        std::array<char, 16> most{};
        std::array<char, 16> one{};
        const int k = std::min(static_cast<int>(shown), width);
        const bool whole = k == width;
        put({whole ? save : "", whole ? "\033[C" : "", erase_cells(most, whole ? k - 1 : k),
             whole ? restore : "", whole ? erase_cells(one, 1) : "",
             shown > width ? std::string_view("\0337\033[B\033[J\0338") : "", wrap});
    } else {
        put({moved != 0 ? erase_below : erase_row, wrap});
    }
    shown = 0;
    moved = 0;
}

// In a handler: a terminal that takes no output now is not waited for.
void erase_at_once() {
    if (shown != 0 && writable())
        erase();
    shown = 0;
}

sigset_t note_set() {
    sigset_t s;
    sigemptyset(&s);
    for (const int sig : note_signals)
        sigaddset(&s, sig);
    return s;
}

// Stops the process as the default action would, the note erased first.
void stop() {
    erase_at_once();
    stopped = 1;
    struct sigaction ours {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued; SIGCONT's handler runs once this one returns.
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
}

// Ends the process by `sig`, as it would have ended, the note erased first.
void end(int sig, const struct sigaction& before) {
    erase_at_once();
    sigaction(sig, &before, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

// Only what is safe in a handler: flags, write, poll, sigaction, raise.
void on_signal(int sig) {
    const int saved = errno;
    if (pthread_equal(pthread_self(), writer) == 0) {
        pthread_kill(writer, sig);
    } else if (sig == SIGWINCH) {
        resized = 1;
        moved = 1;
    } else if (sig == SIGCONT) {
        // After its own stop the shell that brought it back has ended its
        // line (`fg`); after any other, where the cursor went is not known.
        column = stopped != 0 ? 0 : -1;
        stopped = 0;
    } else if (sig == SIGTSTP) {
        stop();
    } else {
        for (std::size_t i = 0; i < note_signals.size(); ++i)
            if (note_signals[i] == sig)
                end(sig, dispositions[i]);
    }
    errno = saved;
}

// What changed since the last note: the width, or a line typed, which the
// terminal echoed where the cursor stood.
void catch_up() {
    if (resized != 0) {
        const int w = terminal_width();
        at_margin = column > 0 && w > 0 && column % w == 0;
        // A row that wrapped, or would wrap now, stands where the
        // terminal put it: reflowed or cut, either way not known.
        if (column >= 0 && (column >= width || column >= w))
            column = -1;
        width = w;
        resized = 0;
    }
    if (watch_input && input_ready() != ready_at_start)
        column = -1;
}

std::size_t room() {
    if (column < 0 || width <= 0)
        return 0;
    const int at = column % width;
    // At the margin the cursor waits on the row's last cell, which a
    // character would cover.
    if (column > 0 && at == 0)
        return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(width - at - 1), text_shown.size());
}

// Holds the note's signals off the calling thread while it lives.
class Held {
public:
    Held() {
        const sigset_t s = note_set();
        pthread_sigmask(SIG_BLOCK, &s, &before_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

}  // namespace

bool notes_begin(std::optional<std::size_t> at_column) {
    if (isatty(2) != 1 || !speaks_cursor_control())
        return false;
    const Held held;
    writer = pthread_self();
    column = at_column && *at_column < static_cast<std::size_t>(INT_MAX)
                 ? static_cast<int>(*at_column)
                 : -1;
    width = terminal_width();
    shown = 0;
    resized = 0;
    moved = 0;
    at_margin = 0;
    stopped = 0;
    const TerminalStreams t = terminal_streams();
    watch_input = t.input == TerminalStreams::Reach::here && t.echo_line_end;
    ready_at_start = watch_input ? input_ready() : std::nullopt;
    struct sigaction ours {};
    ours.sa_handler = on_signal;
    ours.sa_mask = note_set();
    // No read of the file, nor of the dialogue, is cut short.
    ours.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < note_signals.size(); ++i) {
        const int sig = note_signals[i];
        handled[i] = sigaction(sig, nullptr, &dispositions[i]) == 0;
        // A signal the parent set to be ignored stays ignored (nohup).
        const bool ends = sig != SIGCONT && sig != SIGWINCH;
        if (handled[i] && ends && dispositions[i].sa_handler == SIG_IGN)
            handled[i] = false;
        if (handled[i])
            handled[i] = sigaction(sig, &ours, nullptr) == 0;
    }
    return true;
}

std::size_t note_room() {
    const Held held;
    catch_up();
    return in_foreground() ? room() : 0;
}

// The cursor is saved and put back in the same write, so no place saved
// before a stop or a resize is used after it; the note goes where the
// cursor stands, after the dialogue's last character. The margin stops
// wrapping while the note is written, so that a resize between the room's
// reckoning and the write cuts it rather than scroll the screen. Written at
// once.
void note(std::string_view text) {
    const Held held;
    catch_up();
    if (!in_foreground())
        return;
    if (text.size() > room())
        text = {};
    if (text.empty()) {
        // Held output is waited for at the next note, or at the end.
        if (shown != 0 && writable())
            erase();
        return;
    }
    const std::string_view before(text_shown.data(), static_cast<std::size_t>(shown));
    if ((shown != 0 && moved == 0 && before == text) || !writable())
        return;
    put({save, no_wrap, moved != 0 ? erase_below : erase_row, text, wrap, restore});
    std::memcpy(text_shown.data(), text.data(), text.size());
    shown = static_cast<int>(text.size());
    moved = 0;
}

// The dispositions go back with the signals held, so that one that comes
// meanwhile takes its own course after.
void notes_end() {
    const Held held;
    catch_up();
    if (shown != 0 && in_foreground())
        erase();
    shown = 0;
    for (std::size_t i = 0; i < note_signals.size(); ++i)
        if (handled[i])
            sigaction(note_signals[i], &dispositions[i], nullptr);
    handled = {};
}

}  // namespace ismetles::platform
