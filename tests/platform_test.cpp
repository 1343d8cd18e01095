// What the platform layer says of the memory left: below an address-space
// or data limit set on the process, by about what the process holds.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "seccomp.hpp"
#endif

namespace {

using namespace ismetles;

TEST(Platform, MemoryAllowanceWithoutLimits) {
    const std::uint64_t left = platform::memory_allowance();
    EXPECT_GT(left, std::uint64_t{16} << 20) << "the machine has more memory than that";
}

#ifndef _WIN32
// A field of /proc/self/status, in bytes.
std::uint64_t status_bytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    const std::string key = std::string(field) + ": %llu";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, key.c_str(), &kib) == 1)
            break;
    }
    std::fclose(f);
    return kib * 1024;
}

// What the process holds by a resource limit's measure: its address
// space, or its data and stack.
std::uint64_t held(int resource) {
    return resource == RLIMIT_AS ? status_bytes("VmSize")
                                 : status_bytes("VmData") + status_bytes("VmStk");
}

struct Under {
    std::uint64_t held = 0;  // before the allowance was asked for
    std::uint64_t left = 0;  // what it said
    std::uint64_t limit = 0;
};

// In a child, which first maps 256 MiB, private and writable, untouched,
// so that what it holds is far from nothing: what it holds, and what the
// allowance says, under `resource` set to that and `room` more.
Under under_limit(int resource, std::uint64_t room) {
    int p[2];
    if (pipe(p) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        Under u;
        void* map = mmap(nullptr, std::size_t{256} << 20, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        u.held = held(resource);
        u.limit = u.held + room;
        const rlimit lim{u.limit, u.limit};
        if (map != MAP_FAILED && setrlimit(resource, &lim) == 0)
            u.left = platform::memory_allowance();
        _exit(write(p[1], &u, sizeof u) == sizeof u ? 0 : 1);
    }
    close(p[1]);
    Under u;
    if (read(p[0], &u, sizeof u) != sizeof u)
        u = {};
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return u;
}

// Only a regular file whose size says what it holds is read back by
// offset: not a file under /proc, which says 0 whatever it holds, nor a
// pipe, nor an empty file.
TEST(Platform, SizeForReadBack) {
    const std::string path = "/tmp/ismetles-platform-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1\n2\n", f);
    std::fclose(f);
    const int regular = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(platform::size_for_read_back(regular), std::optional<std::uint64_t>(4));
    close(regular);
    truncate(path.c_str(), 0);
    const int empty = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(platform::size_for_read_back(empty), std::nullopt);
    close(empty);
    unlink(path.c_str());
    const int proc = open("/proc/self/status", O_RDONLY);
    ASSERT_GE(proc, 0);
    EXPECT_EQ(platform::size_for_read_back(proc), std::nullopt);
    close(proc);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(platform::size_for_read_back(p[0]), std::nullopt);
    close(p[0]);
    close(p[1]);
}

// The process's address space, from the kernel's account, in KiB.
long address_space_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    }
    return -1;
}

// A thread that allocates a little reserves no heap of its own, which an
// address-space limit would count whole (64 MiB with glibc), and a stack
// of the size the plan counts: those are all it adds. Run alone in its process, as ctest
// runs it, the thread is the first to allocate but the main one.
TEST(Platform, ThreadsShareTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator is not the C library's";
#endif
    if (address_space_kib() < 0)
        GTEST_SKIP() << "no /proc/self/status";
    platform::return_large_blocks();
    const long before = address_space_kib();
    long during = 0;
    std::thread t([&] {
        const auto p = std::make_unique<char[]>(100);
        p[0] = 1;
        during = address_space_kib();
    });
    t.join();
    EXPECT_LT(during - before, static_cast<long>(platform::thread_stack / 1024) + 1024)
        << "KiB: the stack the plan counts and a little, not the system's 8 MiB, nor a heap";
}

#ifdef __linux__
// The key for the hashes comes from the kernel's pool, through getrandom
// or, where the kernel has none (a filter refuses it here), through its
// device; where the device cannot be opened either, from what differs
// from run to run. Never all zeros, which anyone could craft lines
// against, and never the same in two processes.
TEST(Platform, KeyWhereTheKernelsPoolIsRefused) {
    struct Case {
        const char* name;
        std::vector<seccomp::Refusal> refused;
    };
    const Case cases[] = {
        {"getrandom", {{SYS_getrandom, ENOSYS}}},
        {"getrandom and every open", {{SYS_getrandom, ENOSYS}, {SYS_openat, EACCES}}},
    };
    using Key = std::array<std::uint64_t, 4>;
    struct Drawn {
        bool filtered = false;
        Key key{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Key> keys;
        for (int run = 0; run < 2; ++run) {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                Drawn d;
                d.filtered = seccomp::refuse(c.refused);
                if (d.filtered)
                    d.key = platform::random_key();
                _exit(write(p[1], &d, sizeof d) == sizeof d ? 0 : 1);
            }
            close(p[1]);
            Drawn d;
            const bool got = read(p[0], &d, sizeof d) == sizeof d;
            close(p[0]);
            waitpid(pid, nullptr, 0);
            ASSERT_TRUE(got);
            if (!d.filtered)
                GTEST_SKIP() << "needs a kernel that takes a seccomp filter";
            keys.push_back(d.key);
        }
        EXPECT_NE(keys[0], Key{});
        EXPECT_NE(keys[1], Key{});
        EXPECT_NE(keys[0], keys[1]);
    }
}

// Whether the kernel may give huge pages to the mapping that holds `p`, as
// /proc/self/smaps says.
bool huge_eligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool here = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2)
            here = from <= at && at < to;
        else if (here && line.rfind("THPeligible:", 0) == 0)
            return line.find('1') != std::string::npos;
    }
    return false;
}

// Whether the system gives huge pages to mappings that ask for them.
bool huge_pages_given() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(f, mode);
    return !mode.empty() && mode.find("[never]") == std::string::npos;
}
#endif

// A large buffer is zeroed and writable, and holds no more address space
// than its pages, not even while it is placed: it is had under a limit
// that leaves it no more. From a huge page on, it starts on a huge page's
// boundary, as a place there is free below where the kernel puts a mapping
// in a new process, and may have huge pages throughout.
TEST(Platform, LargeBuffers) {
#ifndef __linux__
    GTEST_SKIP() << "Windows has no huge pages for a process to ask for";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory: no address-space limit fits";
#endif
    constexpr std::size_t page = 4096;
    constexpr std::size_t huge = platform::huge_page;
    struct Got {
        bool had = false;
        bool zero = false;
        bool aligned = false;
        bool eligible = false;
        std::uint64_t grew = 0;  // the address space's growth
    };
    for (const std::size_t size : {std::size_t{1000}, std::size_t{100'000}, huge, 3 * huge + 5,
                                   (std::size_t{20} << 20) + 12'345}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::uint64_t pages = (size + page - 1) / page * page;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            Got got;
            const std::uint64_t before = held(RLIMIT_AS);
            const rlimit tight{before + pages + page, RLIM_INFINITY};
            const rlimit loose{RLIM_INFINITY, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &tight) == 0) {
                auto* const b = static_cast<unsigned char*>(platform::allocate_large(size));
                got.grew = held(RLIMIT_AS) - before;
                setrlimit(RLIMIT_AS, &loose);
                if (b != nullptr) {
                    got.had = true;
                    got.zero = true;
                    for (std::size_t i = 0; i < size; i += 997)
                        got.zero = got.zero && b[i] == 0 && b[size - 1] == 0;
                    b[0] = b[size - 1] = 1;
                    got.aligned = reinterpret_cast<std::uintptr_t>(b) % huge == 0;
                    got.eligible = huge_eligible(b);
                    platform::free_large(b, size);
                }
            }
            _exit(write(p[1], &got, sizeof got) == sizeof got ? 0 : 1);
        }
        close(p[1]);
        Got got;
        const bool read_all = read(p[0], &got, sizeof got) == sizeof got;
        close(p[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(got.had) << "under a limit that leaves room for its pages alone";
        EXPECT_TRUE(got.zero);
        EXPECT_EQ(got.grew, pages);
        if (size >= huge) {
            EXPECT_TRUE(got.aligned);
            if (huge_pages_given()) {
                EXPECT_TRUE(got.eligible);
            }
        }
    }
#endif
}

// The processors counted are those the process is bound to, as taskset
// binds it, not the machine's.
TEST(Platform, CoresAsBound) {
    EXPECT_GE(platform::cores(), 1U);
#ifdef __linux__
    cpu_set_t had;
    ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
    for (const int db : {1, 2}) {
        if (CPU_COUNT(&had) < db)
            continue;
        cpu_set_t bound;
        CPU_ZERO(&bound);
        for (int cpu = 0, kept = 0; kept < db; ++cpu) {
            if (CPU_ISSET(cpu, &had)) {
                CPU_SET(cpu, &bound);
                ++kept;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof bound, &bound), 0);
        EXPECT_EQ(platform::cores(), static_cast<unsigned>(db));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof had, &had), 0);
    EXPECT_EQ(platform::cores(), static_cast<unsigned>(CPU_COUNT(&had)));
#endif
}

// The limit less what the process holds by the limit's own measure,
// within a megabyte: a page size wrong in that sum is off by a hundred.
TEST(Platform, MemoryAllowanceUnderLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory: no address-space limit fits";
#endif
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        SCOPED_TRACE(resource == RLIMIT_AS ? "address space" : "data");
        const std::uint64_t room = std::uint64_t{1} << 30;
        const Under u = under_limit(resource, room);
        ASSERT_GT(u.held, std::uint64_t{256} << 20);
        EXPECT_NEAR(static_cast<double>(u.left), static_cast<double>(room), 1 << 20)
            << "limit " << u.limit << ", held " << u.held;
    }
}

// The process's group in the version-1 hierarchy that holds `controller`,
// as the hierarchy sees it, and where that hierarchy is mounted (from
// /proc/self/mountinfo); nothing where there is none.
std::optional<std::pair<std::string, std::string>> hierarchy(const std::string& controller) {
    const auto holds = [&](const std::string& list) {
        return ("," + list + ",").find("," + controller + ",") != std::string::npos;
    };
    std::string own;
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const auto c = line.find(':');
        const auto p = line.find(':', c + 1);
        if (c != std::string::npos && p != std::string::npos &&
            holds(line.substr(c + 1, p - c - 1)))
            own = line.substr(p + 1);
    }
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; !own.empty() && std::getline(mounts, line);) {
        std::istringstream in(line);
        std::string id, parent, device, root, mount, word;
        in >> id >> parent >> device >> root >> mount;
        while (in >> word && word != "-") {
        }
        std::string type, source, super;
        in >> type >> source >> super;
        if (type == "cgroup" && holds(super) && root == "/")
            return std::pair{own, mount};
    }
    return std::nullopt;
}

// Groups made for a test under the process's own, removed after it, the
// innermost first.
class Groups {
public:
    explicit Groups(const std::string& controller = "memory") {
        const auto h = hierarchy(controller);
        if (!h) {
            why_ = "no version-1 " + controller + " hierarchy";
            return;
        }
        own_ = h->first;
        mount_ = h->second;
    }
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;
    ~Groups() {
        for (auto g = made_.rbegin(); g != made_.rend(); ++g) {
            std::error_code ec;
            std::filesystem::remove(mount_ + *g, ec);
        }
    }

    // Makes group `name` below the last one made (or the process's own),
    // with `limit` bytes, 0 for none: its path in the hierarchy.
    std::optional<std::string> make(const std::string& name, std::uint64_t limit) {
        return make(name, limit == 0 ? std::vector<std::pair<std::string, std::string>>{}
                                     : std::vector<std::pair<std::string, std::string>>{
                                           {"memory.limit_in_bytes", std::to_string(limit)}});
    }
    // The same with its files set to the values given.
    std::optional<std::string> make(const std::string& name,
                                    const std::vector<std::pair<std::string, std::string>>& set) {
        const std::string g = (made_.empty() ? own_ : made_.back()) + "/" + name;
        std::error_code ec;
        if (!why_.empty() || !std::filesystem::create_directory(mount_ + g, ec)) {
            if (why_.empty())
                why_ = "cannot make " + mount_ + g + ": " + ec.message();
            return std::nullopt;
        }
        made_.push_back(g);
        for (const auto& [file, value] : set) {
            const std::string path = mount_ + g + '/' += file;
            if (!(std::ofstream(path) << value << std::flush)) {
                why_ = "cannot set " + path;
                return std::nullopt;
            }
        }
        return g;
    }

    const std::string& mount() const { return mount_; }
    const std::string& why() const { return why_; }

private:
    std::string own_, mount_, why_;
    std::vector<std::string> made_;
};

// What `ask` says in a child process that `join` puts in its group first;
// 0 where it could not.
template <typename T, typename Ask>
T in_child(const std::function<bool()>& join, Ask ask) {
    int p[2];
    if (pipe(p) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        const T value = join() ? ask() : T{0};
        const bool wrote = write(p[1], &value, sizeof value) == sizeof value;
        _exit(wrote ? 0 : 1);
    }
    close(p[1]);
    T value = 0;
    if (pid < 0 || read(p[0], &value, sizeof value) != sizeof value)
        value = 0;
    close(p[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return value;
}

std::uint64_t allowance_in_child(const std::function<bool()>& join) {
    return in_child<std::uint64_t>(join, [] { return platform::memory_allowance(); });
}

bool join_group(const std::string& dir) {
    std::ofstream procs(dir + "/cgroup.procs");
    return static_cast<bool>(procs << getpid() << std::flush);
}

constexpr std::uint64_t group_limit = std::uint64_t{48} << 20;

// A limit on a group above the process's own, which has none: the walk up
// the groups meets it. Needs root and a version-1 memory hierarchy the
// process's group can be divided in, as CI's machine has.
TEST(PlatformGroups, LimitOfAGroupAbove) {
    Groups groups;
    const auto above = groups.make("ismetles-above-" + std::to_string(getpid()), group_limit);
    const auto own = above ? groups.make("own", 0) : std::nullopt;
    if (!own)
        GTEST_SKIP() << "needs root and a version-1 memory hierarchy: " << groups.why();
    const std::uint64_t left =
        allowance_in_child([&] { return join_group(groups.mount() + *own); });
    EXPECT_GT(left, 0U);
    EXPECT_LE(left, group_limit);
}

// A file on tmpfs (or shared memory) that a process of the group wrote is
// charged to the group, and counted in its cache, but the kernel cannot
// take it back without swap: no free memory. 32 MiB of it in a group of
// 64 MiB leaves less than 32. Needs root, a version-1 memory hierarchy and
// a tmpfs at /dev/shm.
TEST(PlatformGroups, TmpfsFilesAreNoFreeMemory) {
    struct statfs shm {};
    if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "needs a tmpfs at /dev/shm";
    Groups groups;
    const auto own = groups.make("ismetles-tmpfs-" + std::to_string(getpid()), 64 << 20);
    if (!own)
        GTEST_SKIP() << "needs root and a version-1 memory hierarchy: " << groups.why();
    const std::string path = "/dev/shm/ismetles-test-" + std::to_string(getpid());
    const std::uint64_t left = allowance_in_child([&] {
        if (!join_group(groups.mount() + *own))
            return false;
        std::ofstream f(path, std::ios::binary);
        const std::string mib(1 << 20, 'x');
        for (int i = 0; i < 32; ++i)
            f << mib;
        return static_cast<bool>(f.flush());
    });
    std::filesystem::remove(path);
    ASSERT_GT(left, 0U) << "the child could not join the group or write its file";
    EXPECT_LT(left, std::uint64_t{32} << 20);
}

// The processors a CPU group's quota gives time for, rounded up, and the
// tighter of its own and the group above: a quota of one and a half
// processors is two, one of a half below it is one. Needs root and a
// version-1 cpu hierarchy, as CI's machine has.
TEST(PlatformGroups, CoresUnderAQuota) {
    struct Case {
        const char* name;
        long long above;  // the quotas in microseconds of 100,000; -1: none
        long long own;
        unsigned cores;
    };
    const Case cases[] = {
        {"one and a half processors", -1, 150'000, 2},
        {"one", -1, 100'000, 1},
        {"a half below three", 300'000, 50'000, 1},
        {"one above none", 100'000, -1, 1},
    };
    const unsigned bound = platform::cores();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Groups groups("cpu");
        const auto quota = [](long long q) {
            return std::vector<std::pair<std::string, std::string>>{
                {"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", std::to_string(q)}};
        };
        const auto above = groups.make("ismetles-cpu-" + std::to_string(getpid()), quota(c.above));
        const auto own = above ? groups.make("own", quota(c.own)) : std::nullopt;
        if (!own)
            GTEST_SKIP() << "needs root and a version-1 cpu hierarchy: " << groups.why();
        const unsigned got = in_child<unsigned>([&] { return join_group(groups.mount() + *own); },
                                                [] { return platform::cores(); });
        EXPECT_EQ(got, std::min(c.cores, bound));
    }
}

// The walks over a tree of the test's own, laid out as each version lays
// its files out: what a memory group leaves of its limit (the file pages
// on the kernel's lists of them count as free, not the shared memory that
// its cache also holds, nor the file pages mapped into processes: 100 MiB
// less 80 held but 15 of file pages, 4 of them mapped, leaves 31), the
// tighter of a group and one above, and the processors the CPU quotas
// leave. Version 2's memory and cpu controllers
// are not on every machine (not on CI's), so the files stand in for them.
TEST(PlatformGroups, WalksTheirFiles) {
    constexpr std::uint64_t M = std::uint64_t{1} << 20;
    struct Case {
        const char* name;
        bool v2;
        std::vector<std::pair<std::string, std::string>> files;  // under the mount
        std::uint64_t memory;
        unsigned cores;
    };
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const std::string v2_stat = "anon " + n(40 * M) + "\nfile " + n(40 * M) + "\nactive_file " +
                                n(10 * M) + "\ninactive_file " + n(5 * M) + "\nshmem " + n(25 * M) +
                                "\nfile_mapped " + n(4 * M) + "\n";
    const std::string v1_stat = "cache " + n(40 * M) + "\ntotal_cache " + n(40 * M) +
                                "\ntotal_shmem " + n(25 * M) + "\ntotal_active_file " + n(10 * M) +
                                "\ntotal_inactive_file " + n(5 * M) + "\ntotal_mapped_file " +
                                n(4 * M) + "\n";
    const Case cases[] = {
        {"version 2, shared memory in the cache",
         true,
         {{"a/memory.max", n(100 * M)},
          {"a/memory.current", n(80 * M)},
          {"a/memory.stat", v2_stat},
          {"a/b/memory.max", "max"},
          {"a/b/memory.current", n(80 * M)},
          {"a/b/memory.stat", v2_stat}},
         31 * M,
         UINT_MAX},
        {"version 2, a tighter group below",
         true,
         {{"a/memory.max", n(100 * M)},
          {"a/memory.current", n(80 * M)},
          {"a/memory.stat", v2_stat},
          {"a/b/memory.max", n(70 * M)},
          {"a/b/memory.current", n(60 * M)},
          {"a/b/memory.stat", v2_stat}},
         21 * M,
         UINT_MAX},
        {"version 1, shared memory in the cache",
         false,
         {{"a/memory.limit_in_bytes", n(100 * M)},
          {"a/memory.usage_in_bytes", n(80 * M)},
          {"a/memory.stat", v1_stat},
          {"a/b/memory.limit_in_bytes", "9223372036854771712"},
          {"a/b/memory.usage_in_bytes", n(80 * M)},
          {"a/b/memory.stat", v1_stat}},
         31 * M,
         UINT_MAX},
        {"version 2, quotas",
         true,
         {{"a/cpu.max", "250000 100000"}, {"a/b/cpu.max", "max 100000"}},
         UINT64_MAX,
         3},
        {"version 2, a tighter quota below",
         true,
         {{"a/cpu.max", "250000 100000"}, {"a/b/cpu.max", "50000 100000"}},
         UINT64_MAX,
         1},
        {"version 1, quotas",
         false,
         {{"a/cpu.cfs_quota_us", "150000"},
          {"a/cpu.cfs_period_us", "100000"},
          {"a/b/cpu.cfs_quota_us", "-1"},
          {"a/b/cpu.cfs_period_us", "100000"}},
         UINT64_MAX,
         2},
        {"nothing set", true, {{"a/b/cgroup.procs", ""}}, UINT64_MAX, UINT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path mount = std::filesystem::temp_directory_path() /
                                            ("ismetles-groups-" + std::to_string(getpid()));
        for (const auto& [file, value] : c.files) {
            std::filesystem::create_directories((mount / file).parent_path());
            std::ofstream(mount / file) << value << '\n';
        }
        EXPECT_EQ(platform::group_memory_left(mount.string(), "/a/b", c.v2), c.memory);
        EXPECT_EQ(platform::group_cores(mount.string(), "/a/b", c.v2), c.cores);
        std::filesystem::remove_all(mount);
    }
}

// The hierarchy mounted from a group, not from its root, as in a container:
// /proc/self/cgroup names the group from the hierarchy's root, and the
// path under the mount point must drop the part that the mount's root
// already is. The limit is on the process's own group, below the mounted
// one, which has none. Needs root, a version-1 memory hierarchy, and a
// mount namespace of the process's own.
TEST(PlatformGroups, MountedFromAGroup) {
    Groups groups;
    const auto root = groups.make("ismetles-root-" + std::to_string(getpid()), 0);
    const auto own = root ? groups.make("own", group_limit) : std::nullopt;
    if (!own)
        GTEST_SKIP() << "needs root and a version-1 memory hierarchy: " << groups.why();
    const std::string mount = groups.mount();
    const std::string from = mount + *root;
    const std::uint64_t left = allowance_in_child([&] {
        const std::string staged = "/tmp/ismetles-group-" + std::to_string(getpid());
        if (unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mkdir(staged.c_str(), 0700) != 0 ||
            ::mount(from.c_str(), staged.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            umount2(mount.c_str(), MNT_DETACH) != 0 ||
            ::mount(staged.c_str(), mount.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            rmdir(staged.c_str());
            return false;
        }
        rmdir(staged.c_str());
        return join_group(mount + "/own");
    });
    if (left == 0)
        GTEST_SKIP() << "needs a mount namespace of its own";
    EXPECT_LE(left, group_limit);
}
#endif

}  // namespace
