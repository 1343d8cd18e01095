// What the platform layer says of the memory left: below an address-space
// or data limit set on the process, by about what the process holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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
#endif

}  // namespace
