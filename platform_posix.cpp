#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The program installs no signal handler, so no read returns EINTR: a stop
// and a continue restart it, and every other signal ends the program.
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

// Up to 256 bytes come whole once the kernel's pool is ready. Should the
// kernel refuse, the key stays fixed and the index still bounds its own work.
std::array<std::uint64_t, 4> random_key() {
    std::array<std::uint64_t, 4> k{};
    if (getrandom(k.data(), sizeof k, 0) != static_cast<ssize_t>(sizeof k))
        k = {};
    return k;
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

// A control group's limit less what its processes hold, apart from the
// file cache, which the kernel gives back under pressure; the tightest of
// the group in `dir` and the groups above it up to the mount point.
std::uint64_t group_left(char* dir, std::size_t mount_len, bool v2) {
    std::uint64_t left = UINT64_MAX;
    char path[line_max];
    for (;;) {
        std::uint64_t limit = 0;
        std::uint64_t used = 0;
        std::uint64_t cache = 0;
        const auto file = [&](std::string_view name) {
            char in_dir[line_max];
            if (!join(in_dir, dir, "/") || !join(path, in_dir, name))
                path[0] = '\0';
            return path;
        };
        // A v1 group without a limit says 2^63 less a page.
        if (read_number(file(v2 ? "memory.max" : "memory.limit_in_bytes"), "", limit) &&
            limit < (std::uint64_t{1} << 62) &&
            read_number(file(v2 ? "memory.current" : "memory.usage_in_bytes"), "", used)) {
            read_number(file("memory.stat"), v2 ? "file" : "total_cache", cache);
            left = std::min(left, less(limit, less(used, cache)));
        }
        char* slash = std::strrchr(dir, '/');
        if (slash == nullptr || static_cast<std::size_t>(slash - dir) < mount_len)
            return left;
        *slash = '\0';
    }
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

// The path of this process's memory control group, version 1 or 2, from
// /proc/self/cgroup ("hierarchy:controllers:path" lines); false if none.
bool group_of(bool v2, char (&group)[line_max]) {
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
        if (v2 ? std::strncmp(line, "0::", 3) == 0 : lists(controllers, "memory"))
            found = join(group, "", std::string_view(p + 1, std::strcspn(p + 1, "\n")));
    }
    std::fclose(f);
    return found;
}

// What the memory control group of version 1 or 2 leaves: the group's path
// under its hierarchy's mount point, from /proc/self/mountinfo ("id parent
// device root mount-point options ... - type source super-options" lines).
std::uint64_t cgroup_left(bool v2) {
    char group[line_max];
    if (!group_of(v2, group))
        return UINT64_MAX;
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr)
        return UINT64_MAX;
    std::uint64_t left = UINT64_MAX;
    char line[line_max];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char root[line_max];
        char mount[line_max];
        char type[64];
        char super[line_max];
        const char* dash = std::strstr(line, " - ");
        if (dash == nullptr || std::sscanf(line, "%*s %*s %*s %4095s %4095s", root, mount) != 2 ||
            std::sscanf(dash, " - %63s %*s %4095s", type, super) != 2)
            continue;
        if (v2 ? std::string_view(type) != "cgroup2"
               : std::string_view(type) != "cgroup" || !lists(super, "memory"))
            continue;
        // The group's path as the mount's root sees it.
        const std::string_view g(group);
        const std::string_view r(root);
        const std::string_view below = r != "/" && g.starts_with(r) ? g.substr(r.size()) : g;
        char dir[line_max];
        if (join(dir, mount, below))
            left = group_left(dir, std::strlen(mount), v2);
        break;
    }
    std::fclose(f);
    return left;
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

// A page fault costs microseconds on a virtual machine, and on large inputs
// the faults of 4 KiB pages take as long as all the rest of the work.
void huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t page = 4096;
    constexpr std::size_t huge = std::size_t{2} << 20;
    // madvise takes whole pages, so the advice starts at the first page boundary.
    const std::size_t before = (page - reinterpret_cast<std::uintptr_t>(p) % page) % page;
    if (size > before + huge)
        madvise(static_cast<char*>(p) + before, size - before, MADV_HUGEPAGE);
#endif
}

// glibc raises its threshold for mapping a block of its own to the size of
// each mapped block freed, up to 32 MiB, and keeps freed blocks below it:
// after a pass's tables go, the next pass's buffers and tables would come
// from a heap that holds on to them. A fixed threshold ends that.
void return_large_blocks() {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool standard_error_is_terminal() { return isatty(2) == 1; }

// VT100's own sequences, which every terminal in use knows: the cursor
// saved before the first note and put back after each; the line erased from
// there on, so that its cells are as empty as they were, not blanks; and the
// margin kept from wrapping while a note is written, so that a note longer
// than the rest of the line is cut there rather than wrap and scroll the
// screen from under the saved cursor. The terminal's type is not asked for:
// the program reads no environment.
void terminal_note(std::string_view text, std::size_t shown) {
    constexpr std::string_view save = "\0337";
    constexpr std::string_view restore = "\0338";
    constexpr std::string_view erase = "\033[K";
    constexpr std::string_view no_wrap = "\033[?7l";
    constexpr std::string_view wrap = "\033[?7h";
    // Written at once, from the stack: a note takes no memory the search may need.
    char b[128];
    std::size_t n = 0;
    const auto put = [&](std::string_view s) {
        s = s.substr(0, sizeof b - n);
        std::memcpy(b + n, s.data(), s.size());
        n += s.size();
    };
    put(shown == 0 ? save : restore);
    put(erase);
    if (!text.empty()) {
        put(no_wrap);
        put(text.substr(0, 64));
        put(wrap);
        put(restore);
    }
    for (std::size_t at = 0; at < n;) {
        const ssize_t w = ::write(2, b + at, n - at);
        if (w <= 0)
            return;
        at += static_cast<std::size_t>(w);
    }
}

}  // namespace ismetles::platform
