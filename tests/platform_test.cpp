// What the platform layer says of the memory left: below an address-space
// or data limit set on the process, by about what the process holds.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform.hpp"

#ifndef _WIN32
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
