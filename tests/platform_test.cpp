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
// In a child, under `resource` set to `limit`: what the allowance says.
std::uint64_t under_limit(int resource, rlim_t limit) {
    int p[2];
    if (pipe(p) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit lim{limit, limit};
        std::uint64_t left = UINT64_MAX;
        if (setrlimit(resource, &lim) == 0)
            left = platform::memory_allowance();
        _exit(write(p[1], &left, sizeof left) == sizeof left ? 0 : 1);
    }
    close(p[1]);
    std::uint64_t left = 0;
    if (read(p[0], &left, sizeof left) != sizeof left)
        left = 0;
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return left;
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

TEST(Platform, MemoryAllowanceUnderLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory: no address-space limit fits";
#endif
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        SCOPED_TRACE(resource == RLIMIT_AS ? "address space" : "data");
        rlimit now{};
        ASSERT_EQ(getrlimit(resource, &now), 0);
        // What the test program itself holds now, with some room.
        const rlim_t limit = std::uint64_t{1} << 30;
        const std::uint64_t left = under_limit(resource, limit);
        EXPECT_LT(left, limit);
        EXPECT_GT(left, limit / 2);
        const std::uint64_t tighter = under_limit(resource, limit / 2);
        EXPECT_NEAR(static_cast<double>(left - tighter), static_cast<double>(limit) / 2, 1 << 20);
    }
}
#endif

}  // namespace
