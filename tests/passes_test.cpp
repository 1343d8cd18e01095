// End-to-end tests of files whose index does not fit in the memory the
// program may take: under an address-space limit and under a memory
// control group's limit, the file is read again in passes and the report
// is the one a single pass gives. The passes are seen from outside, by the
// bytes the program read from the file, counted by a library preloaded
// only for the tests (tests/readcount.cpp), which can also cut the file
// while the program reads it.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace harness;
namespace fs = std::filesystem;

namespace {

#ifdef ISMETLES_READCOUNT

class LimitedMemory : public Ismetles {
protected:
    // `n` distinct lines of twelve digits, then copies: `elso` puts the
    // first line again on the second, `vegen` at the end.
    std::uintmax_t lines(std::size_t n, bool elso, bool vegen) {
        std::string content;
        content.reserve(13 * (n + 2));
        char line[16];
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%012llu\n",
                          static_cast<unsigned long long>((i * 7919 + 12345) % 1'000'000'000'000));
            content += line;
            if (i == 0 && elso)
                content += line;
        }
        if (vegen)
            content += content.substr(0, 13);
        file("adat.txt", content);
        return content.size();
    }

    // Runs the program with the counter preloaded: what it did, and the
    // bytes it read from the file.
    std::pair<Result, std::uint64_t> counted(Env env) {
        const std::string count = (root_ / "read").string();
        env.vars.emplace_back("LD_PRELOAD", ISMETLES_READCOUNT);
        env.vars.emplace_back("ISMETLES_READ_COUNT", count);
        const Result r = run(env);
        std::uint64_t read = 0;
        std::ifstream(count) >> read;
        return {r, read};
    }
};

const std::string first = "000000012345";

// 4,000,000 lines need some 35 MB of index, more than 40 MiB of address
// space leaves beside the program and a second thread's stack: several
// passes, the report at the end as from one. The same lines with the first
// repeated on the second: one short read.
TEST_F(LimitedMemory, MoreLinesThanTheIndexMayHold) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    const Env env{.in = "f adat.txt\n", .address_space = rlim_t{40} << 20};
    const std::uintmax_t size = lines(4'000'000, false, true);
    const auto [r, read] = counted(env);
    EXPECT_RUN(r, opened + report(first), "", 0);
    EXPECT_GT(read, 2 * size) << "more than one pass";
    EXPECT_LT(read, 8 * size) << "as many as the memory asks for";

    lines(4'000'000, true, false);
    const auto [early, early_read] = counted(env);
    EXPECT_RUN(early, opened + report(first), "", 0);
    EXPECT_LT(early_read, std::uint64_t{1} << 20) << "the first read only";
}

// Long lines first, from which the index is sized and the passes counted,
// then many short ones: the index outgrows the limit as it grows, on two
// threads, and the passes that follow start again in more, smaller ranges.
TEST_F(LimitedMemory, IndexOutgrowsTheLimitWhileItGrows) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    std::string content;
    const std::string pad(600, 'y');
    for (int i = 0; i < 120; ++i)
        content += std::to_string(i) + pad + '\n';
    for (int i = 0; i < 3'000'000; ++i)
        content += std::to_string(i) + '\n';
    content += "7" + pad;
    file("adat.txt", content);
    const auto [r, read] = counted({.in = "f adat.txt\n", .address_space = rlim_t{40} << 20});
    EXPECT_RUN(r, opened + report("7" + pad), "", 0);
    EXPECT_GT(read, 2 * content.size());
}

// 200,000 short lines, then a line longer than memory (a sparse tail: NUL
// bytes, no line feed). The first pass runs out of memory at the long line
// and sizes the passes from the file's size: in many ranges of which each
// holds but a few hundred lines. More passes cannot help then, so the second
// ends the run; one more for each halving of the index's share would read
// the file up to the long line seven times.
TEST_F(LimitedMemory, LineLongerThanMemory) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    constexpr std::uintmax_t size = std::uintmax_t{256} << 20;
    std::string content;
    for (int i = 0; i < 200'000; ++i)
        content += std::to_string(i) + '\n';
    file("adat.txt", content);
    fs::resize_file(dir_ / "adat.txt", size);
    const auto [r, read] = counted({.in = "f adat.txt\n", .address_space = rlim_t{40} << 20});
    EXPECT_RUN(r, opened, "nincs eleg memoria\n", 1);
    EXPECT_LT(read, size / 4) << "two passes, each up to where the line outgrew memory";
}

// Cut to half while a pass reads it after one that read it whole: a read
// error, as a line that cannot be read back is. (The first pass stops where
// its index outgrows the limit, so the second reads the whole file.)
TEST_F(LimitedMemory, ShorterInALaterPass) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    const std::uintmax_t size = lines(4'000'000, false, true);
    const std::string path = (dir_ / "adat.txt").string();
    const auto [r, read] =
        counted({.in = "f adat.txt\n",
                 .address_space = rlim_t{40} << 20,
                 .vars = {{"ISMETLES_SHRINK_PATH", path},
                          {"ISMETLES_SHRINK_AFTER", std::to_string(2 * size + (1 << 20))},
                          {"ISMETLES_SHRINK_TO", std::to_string(size / 2)}}});
    EXPECT_RUN(r, opened, "olvasasi hiba\n", 2);
    EXPECT_GT(read, 2 * size);
}

// A memory control group made for the run, with its limit, or why none
// could be made: version 1's memory hierarchy, or version 2's.
std::optional<fs::path> memory_cgroup(rlim_t limit, std::string& why) {
    std::ifstream groups("/proc/self/cgroup");
    std::string v1;
    std::string v2;
    for (std::string line; std::getline(groups, line);) {
        const auto c = line.find(':');
        const auto p = line.find(':', c + 1);
        const std::string controllers = line.substr(c + 1, p - c - 1);
        if (("," + controllers + ",").find(",memory,") != std::string::npos)
            v1 = "/sys/fs/cgroup/memory" + line.substr(p + 1);
        else if (line.starts_with("0::"))
            v2 = "/sys/fs/cgroup" + line.substr(3);
    }
    for (const auto& [parent, limit_file] :
         {std::pair{v1, "memory.limit_in_bytes"}, std::pair{v2, "memory.max"}}) {
        if (parent.empty())
            continue;
        const fs::path g = fs::path(parent) / ("ismetles-test-" + std::to_string(getpid()));
        std::error_code ec;
        fs::create_directory(g, ec);
        if (ec) {
            why = "cannot make a control group under " + parent + ": " + ec.message();
            continue;
        }
        if (std::ofstream(g / limit_file) << limit << std::flush)
            return g;
        why = "cannot set " + (g / limit_file).string();
        fs::remove(g, ec);
    }
    if (why.empty())
        why = "no memory control group";
    return std::nullopt;
}

// 6,000,000 lines need about 50 MB of index, more than a control group of
// 40 MiB holds; without passes the kernel would end the program there.
TEST_F(LimitedMemory, UnderAMemoryControlGroup) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the group's limit");
    std::string why;
    const auto group = memory_cgroup(rlim_t{40} << 20, why);
    if (!group)
        GTEST_SKIP() << why;
    const std::uintmax_t size = lines(6'000'000, false, true);
    const auto [r, read] = counted({.in = "f adat.txt\n", .cgroup = group->string()});
    std::error_code ec;
    fs::remove(*group, ec);
    EXPECT_RUN(r, opened + report(first), "", 0);
    EXPECT_GT(read, 2 * size) << "more than one pass";
}

// Sets the group's limit, below what it holds too: version 1 then
// reclaims first and refuses, busy, where it could not reclaim enough at
// once, as seen once while other tests ran beside this one. Asked again
// for two seconds at most.
bool lower_limit(const fs::path& group, rlim_t limit) {
    const fs::path f =
        group / (fs::exists(group / "memory.max") ? "memory.max" : "memory.limit_in_bytes");
    for (int k = 0; k < 200; ++k) {
        if (std::ofstream(f) << limit << std::flush)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The floor: the smallest limit, in steps of 64 KiB, under which a file of
// three lines is answered; 2 MiB above it, a file of a million lines is
// answered too, in as many passes as it takes, under an address-space
// limit, a data limit and a memory control group's limit; and one of
// 20,000 lines of 200 bytes, whose first lines grow the window before the
// plan is made.
TEST_F(LimitedMemory, AnyFileTwoMebibytesAboveTheFloor) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the limits");
    enum class Kind { address_space, data, cgroup };
    constexpr rlim_t step = rlim_t{64} << 10;
    constexpr rlim_t two = rlim_t{2} << 20;
    for (const Kind kind : {Kind::address_space, Kind::data, Kind::cgroup}) {
        SCOPED_TRACE(kind == Kind::address_space ? "address space"
                     : kind == Kind::data        ? "data"
                                                 : "control group");
        std::optional<fs::path> group;
        if (kind == Kind::cgroup) {
            std::string why;
            group = memory_cgroup(rlim_t{64} << 20, why);
            if (!group) {
                std::cout << "not under a control group: " << why << '\n';
                continue;
            }
        }
        const auto under = [&](rlim_t limit) {
            Env env{.in = "f adat.txt\n"};
            if (kind == Kind::address_space)
                env.address_space = limit;
            else if (kind == Kind::data)
                env.data = limit;
            else if (!lower_limit(*group, limit))
                ADD_FAILURE() << "cannot set the group's limit";
            if (group)
                env.cgroup = group->string();
            return run(env);
        };
        file("adat.txt", "a\nb\nc\n");
        // Answered at the top, not at the bottom.
        rlim_t lo = rlim_t{256} << 10;
        rlim_t hi = rlim_t{32} << 20;
        ASSERT_EQ(under(hi).status, 0);
        while (hi - lo > step) {
            const rlim_t mid = (lo + hi) / 2 / step * step;
            const Result r = under(mid);
            (r.status == 0 && r.out == opened && r.err.empty() ? hi : lo) = mid;
        }
        std::cout << "three lines from " << (hi >> 10) << " KiB\n";
        lines(1'000'000, false, true);
        const auto r = under(hi + two);
        std::string hosszu;
        for (int i = 0; i < 20'000; ++i)
            hosszu += std::to_string(i) + std::string(193, 'h') + '\n';
        file("adat.txt", hosszu + hosszu.substr(0, hosszu.find('\n') + 1));
        const auto r_hosszu = under(hi + two);
        if (group) {
            std::error_code ec;
            fs::remove(*group, ec);
        }
        EXPECT_RUN(r, opened + report(first), "", 0);
        EXPECT_RUN(r_hosszu, opened + report(hosszu.substr(0, hosszu.find('\n'))), "", 0);
    }
}

// The bytes of the page cache a control group holds (v1's total_cache,
// v2's file).
std::uint64_t group_cache(const fs::path& group) {
    std::ifstream stat(group / "memory.stat");
    for (std::string key; stat >> key;) {
        std::uint64_t value = 0;
        stat >> value;
        if (key == "total_cache" || key == "file")
            return value;
    }
    return 0;
}

// A program that first writes a file of 96 MiB and reads it with cat, in
// the group it runs in, so that the group's page cache is full, then runs
// ismetles.
const char* const fill_then_run =
    "#!/bin/sh\n"
    "head -c 100663296 /dev/zero >fill && cat fill >/dev/null && exec \"$ISMETLES\"\n";

// The group's page cache full of a file that cat just read there: cache
// the kernel takes back is no memory in use, and a file whose index needs
// some 9 MB of a 64 MiB group is searched in one pass, not refused.
TEST_F(LimitedMemory, PageCacheIsNoMemoryInUse) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the group's limit");
    std::string why;
    const auto group = memory_cgroup(rlim_t{64} << 20, why);
    if (!group)
        GTEST_SKIP() << why;
    const std::uintmax_t size = lines(1'000'000, false, true);
    const fs::path script = file("fill.sh", fill_then_run);
    fs::permissions(script, fs::perms::owner_all);
    const auto [r, read] = counted({.in = "f adat.txt\n",
                                    .cgroup = group->string(),
                                    .program = script.string(),
                                    .vars = {{"ISMETLES", ISMETLES_BIN}}});
    const std::uint64_t cache = group_cache(*group);
    std::error_code ec;
    fs::remove(*group, ec);
    EXPECT_RUN(r, opened + report(first), "", 0);
    EXPECT_LT(read, 2 * size) << "one pass";
    EXPECT_GT(cache, std::uint64_t{32} << 20) << "the group's cache was not filled";
}

// The file on tmpfs, copied there from inside the group, as a container's
// in-memory volume or /dev/shm holds it: the group's cache holds its 52
// MB, which no reclaim frees without swap. Counted as free, they had the
// search take an index the group could not hold, and the kernel ended it
// (SIGKILL, 137); counted as in use, the search runs in passes.
TEST_F(LimitedMemory, FileOnTmpfsInTheGroup) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the group's limit");
    struct statfs shm {};
    if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "needs a tmpfs at /dev/shm";
    std::string why;
    const auto group = memory_cgroup(rlim_t{80} << 20, why);
    if (!group)
        GTEST_SKIP() << why;
    const std::uintmax_t size = lines(4'000'000, false, true);
    const fs::path shm_dir = "/dev/shm/ismetles-test-" + std::to_string(getpid());
    fs::create_directory(shm_dir);
    const fs::path script =
        file("copy.sh", "#!/bin/sh\ncp adat.txt \"$SHM\" && exec \"$ISMETLES\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const auto [r, read] =
        counted({.in = "f " + (shm_dir / "adat.txt").string() + "\n",
                 .cgroup = group->string(),
                 .program = script.string(),
                 .vars = {{"ISMETLES", ISMETLES_BIN}, {"SHM", (shm_dir / "adat.txt").string()}}});
    std::error_code ec;
    fs::remove_all(shm_dir, ec);
    fs::remove(*group, ec);
    EXPECT_RUN(r, opened + report(first), "", 0);
    EXPECT_GT(read, 2 * size) << "more than one pass";
}

// Memory near a control group's limit, which ends a process that goes
// past it: a line of 3 MiB, longer than the window, where the index of
// 64-byte lines has nearly filled what the group leaves it, and the same
// line again at the end, the repeat, whose bytes the report needs while
// the window holds it too; and lines that
// grow short after the first read, so that a read holds many more of them
// than the first read promised. The window's growth, its listing and the
// read's lines must come out of the index's share, and the search ends
// with its report.
TEST_F(LimitedMemory, NearTheGroupsLimit) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the group's limit");
    struct Case {
        const char* name;
        rlim_t limit;
        std::string content;
        std::string repeat;
    };
    std::vector<Case> cases;
    std::string content;
    char line[80];
    const std::string pad(51, 'x');
    for (int i = 0; i < 800'000; ++i) {
        if (i == 700'000)
            content += std::string(std::size_t{3} << 20, 'L') + '\n';
        std::snprintf(line, sizeof line, "%012lld%s\n", (i * 7919LL + 12345) % 1'000'000,
                      pad.c_str());
        content += line;
    }
    cases.push_back(
        {"a long line", rlim_t{12} << 20, content + content.substr(0, 64), "000000012345" + pad});
    const std::string long_line(std::size_t{3} << 20, 'L');
    cases.push_back(
        {"a long line repeated last", rlim_t{12} << 20, content + long_line + '\n', long_line});
    content.clear();
    const std::string wide(200, 'y');
    for (int i = 0; i < 400; ++i)
        content += std::to_string(i) + wide + '\n';
    for (int i = 0; i < 3'000'000; ++i)
        content += std::to_string(i * 7919LL % 10'000'019) + '\n';
    cases.push_back({"shorter lines", rlim_t{16} << 20, content + "0" + wide, "0" + wide});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto group = memory_cgroup(c.limit, why);
        if (!group)
            GTEST_SKIP() << why;
        file("adat.txt", c.content);
        c.content.clear();
        const Result r = run({.in = "f adat.txt\n", .cgroup = group->string()});
        std::error_code ec;
        fs::remove(*group, ec);
        EXPECT_RUN(r, opened + report(c.repeat), "", 0);
    }
}

// A CPU control group made for the run, with a quota of `processors`
// processors' time, or why none could be made: version 1's cpu hierarchy,
// or version 2's cpu controller.
std::optional<fs::path> cpu_cgroup(int processors, std::string& why) {
    std::ifstream groups("/proc/self/cgroup");
    std::string v1;
    std::string v2;
    for (std::string line; std::getline(groups, line);) {
        const auto c = line.find(':');
        const auto p = line.find(':', c + 1);
        const std::string controllers = "," + line.substr(c + 1, p - c - 1) + ",";
        if (controllers.find(",cpu,") != std::string::npos)
            v1 = line.substr(c + 1, p - c - 1) + line.substr(p + 1);
        else if (line.starts_with("0::"))
            v2 = line.substr(3);
    }
    const std::string quota = std::to_string(processors * 100'000);
    for (const auto& [parent, files] :
         {std::pair{v1.empty() ? "" : "/sys/fs/cgroup/" + v1,
                    std::vector<std::pair<std::string, std::string>>{
                        {"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", quota}}},
          std::pair{"/sys/fs/cgroup" + v2, std::vector<std::pair<std::string, std::string>>{
                                               {"cpu.max", quota + " 100000"}}}}) {
        if (parent.empty() || !fs::exists(parent))
            continue;
        const fs::path g = fs::path(parent) / ("ismetles-cpu-" + std::to_string(getpid()));
        std::error_code ec;
        fs::create_directory(g, ec);
        if (ec) {
            why = "cannot make a control group under " + parent + ": " + ec.message();
            continue;
        }
        bool set = true;
        for (const auto& [file, value] : files)
            set = set && static_cast<bool>(std::ofstream(g / file) << value << std::flush);
        if (set)
            return g;
        why = "cannot set the quota of " + g.string();
        fs::remove(g, ec);
    }
    if (why.empty())
        why = "no CPU control group";
    return std::nullopt;
}

// The CPU quota of the test's own group, version 1's or 2's; empty where
// none is set.
std::string own_cpu_quota() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const auto c = line.find(':');
        const auto p = line.find(':', c + 1);
        const std::string controllers = line.substr(c + 1, p - c - 1);
        std::string quota;
        if (("," + controllers + ",").find(",cpu,") != std::string::npos)
            std::ifstream("/sys/fs/cgroup/" + controllers + line.substr(p + 1) +
                          "/cpu.cfs_quota_us") >>
                quota;
        else if (line.starts_with("0::"))
            std::getline(std::ifstream("/sys/fs/cgroup" + line.substr(3) + "/cpu.max"), quota);
        if (!quota.empty() && quota != "-1" && !quota.starts_with("max"))
            return quota;
    }
    return "";
}

// The threads a search starts, counted from outside, follow the processors
// the process may use, not the machine's: none besides the first on one
// processor, by affinity or by a CPU group's quota; one a part on two or
// more, eight parts up to 17 processors. A file of
// 2,000,000 lines, whose reads pay for more threads, and one of
// 10,000,000, whose tables pass 16 MiB.
TEST_F(LimitedMemory, ThreadsForTheProcessorsItMayUse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime must come before the library that counts threads";
#endif
    SKIP_IF_WRAPPED("the wrapper starts threads of its own");
    if (const std::string q = own_cpu_quota(); !q.empty())
        GTEST_SKIP() << "the test itself runs under a CPU quota (" << q
                     << "), which its bound processors do not pass";
    lines(2'000'000, false, true);
    const auto threads_of = [&](Env env, const std::string& repeat) {
        const std::string count = (root_ / "threads").string();
        env.in = "f adat.txt\n";
        env.vars.emplace_back("LD_PRELOAD", ISMETLES_READCOUNT);
        env.vars.emplace_back("ISMETLES_THREADS", count);
        const Result r = run(env);
        EXPECT_RUN(r, opened + report(repeat), "", 0);
        std::uint64_t n = 99;
        std::ifstream(count) >> n;
        return n;
    };
    const auto threads = [&](const Env& env) { return threads_of(env, first); };
    const unsigned here = std::thread::hardware_concurrency();
    for (const auto& [cpus, want] : {std::pair{1, 0U}, {2, 8U}, {4, 8U}, {10, 8U}}) {
        SCOPED_TRACE(std::to_string(cpus) + " processors");
        cpu_set_t had;
        ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
        if (CPU_COUNT(&had) < cpus) {
            std::cout << "not on " << cpus << " processors: the test may use " << CPU_COUNT(&had)
                      << " of " << here << '\n';
            continue;
        }
        EXPECT_EQ(threads({.cpus = cpus}), want);
    }
    // Ten million lines, whose parts' tables pass 8 MiB, on ten processors
    // or as many as the test may use: the threads that search, and no more.
    cpu_set_t had;
    ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
    const int cpus = std::min(CPU_COUNT(&had), 10);
    if (cpus >= 2) {
        std::string content;
        content.reserve(80'000'008);
        char line[16];
        for (std::uint64_t i = 0; i < 10'000'000; ++i) {
            std::snprintf(line, sizeof line, "%07llu\n",
                          static_cast<unsigned long long>(i * 7919 % 10'000'000));
            content += line;
        }
        file("adat.txt", content + "0000000\n");
        content.clear();
        EXPECT_EQ(threads_of({.cpus = cpus}, "0000000"), 8U) << "on " << cpus << " processors";
        lines(2'000'000, false, true);
    }
    std::string why;
    const auto group = cpu_cgroup(1, why);
    if (!group)
        GTEST_SKIP() << "not under a CPU quota: " << why;
    const std::uint64_t quoted = threads({.cpu_cgroup = group->string()});
    std::error_code ec;
    fs::remove(*group, ec);
    EXPECT_EQ(quoted, 0U) << "under a quota of one processor";
}

#endif

}  // namespace
