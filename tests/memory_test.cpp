// Memory bounds seen from outside: the program's peak resident memory, as
// the kernel counts it for the child, over its own peak on a file of three
// lines, against what the design promises with a small margin; each bound
// fails when the memory it bounds doubles. And a reservation that cannot be
// had, under an address-space limit, while the values themselves fit.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

using namespace harness;

namespace {

#ifdef ISMETLES_READCOUNT

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr long mib = 1024;  // in KiB

// The peak is the program's own, written at its exit by the library that
// counts its reads (tests/readcount.cpp).
class MemoryBound : public Ismetles {
protected:
    void SetUp() override {
        if (sanitized)
            GTEST_SKIP() << "a sanitizer's shadow memory counts in the peak";
        SKIP_IF_WRAPPED("the wrapper's own memory counts in the peak");
        Ismetles::SetUp();
        file("harom.txt", "4\n9\n4\n");
        own_ = grown({.in = "f harom.txt\n"}, opened + report("4"));
        ASSERT_GT(own_, 0);
    }

    Env measured(Env env) {
        env.vars.emplace_back("LD_PRELOAD", ISMETLES_READCOUNT);
        env.vars.emplace_back("ISMETLES_PEAK", (root_ / "peak").string());
        return env;
    }
    long peak() {
        long kib = 0;
        std::ifstream(root_ / "peak") >> kib;
        return kib - own_;
    }

    // The peak over the program's own, in KiB, of a run that must give
    // `want` with status 0.
    long grown(const Env& env, const std::string& want) {
        EXPECT_RUN(run(measured(env)), want, "", 0);
        return peak();
    }

    long own_ = 0;
};

// `n` distinct lines of seven digits, one a line, then the first again.
std::string short_lines(std::size_t n) {
    std::string content;
    content.reserve(8 * (n + 1));
    char line[16];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "%07zu\n", i * 7919 % 10'000'000);
        content += line;
    }
    return content + "0000000\n";
}

// About 11 bytes a line for the index, and a fixed 8 MiB for a read's
// lines, the window and the listing: a doubled index or a table kept while
// the next is made passes 9 MiB and 12 bytes a line.
TEST_F(MemoryBound, ManyShortLines) {
    constexpr std::size_t n = 2'000'000;
    file("adat.txt", short_lines(n));
    const long kib = grown({.in = "f adat.txt\n"}, opened + report("0000000"));
    EXPECT_LE(kib, 9 * mib + static_cast<long>(12 * n / 1024));
}

// Numbers counted up from 1, whose first lines are shorter than the rest
// (4.4 bytes a line in the first call, 7.9 over the file): the index is
// sized from samples spread over the file, for its 3 million lines, within
// the same 12 bytes a line; sized from the first lines, for 5 million, it
// passes that.
TEST_F(MemoryBound, NumbersCountedUp) {
    constexpr std::size_t n = 3'000'000;
    std::string content;
    content.reserve(8 * n);
    for (std::size_t i = 1; i <= n; ++i)
        (content += std::to_string(i)) += '\n';
    file("adat.txt", content + "1\n");
    const long kib = grown({.in = "f adat.txt\n"}, opened + report("1"));
    EXPECT_LE(kib, 9 * mib + static_cast<long>(12 * n / 1024));
}

// The same lines after a megabyte of long ones: the index, sized from the
// first read, is rebuilt from the window again and again as the short lines
// come, each part with its own entries, one table at a time.
TEST_F(MemoryBound, IndexRebuiltAsLinesCome) {
    constexpr std::size_t n = 2'000'000;
    std::string content;
    for (int i = 0; i < 2000; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%06d", i);
        for (int k = 0; k < 160; ++k)
            content += head;
        content += '\n';
    }
    file("adat.txt", content + short_lines(n));
    const long kib = grown({.in = "f adat.txt\n"}, opened + report("0000000"));
    EXPECT_LE(kib, 9 * mib + static_cast<long>(12 * (n + 2000) / 1024));
}

// A line of 24 MiB through a pipe, kept in the store: the blocks it
// outgrew, which held nothing but its start, are given back; at most the
// last two are held at once, 16 and 24 MiB touched.
TEST_F(MemoryBound, LongLineThroughAPipe) {
    const std::string line((std::size_t{24} << 20) + 5, 'p');
    EXPECT_RUN(run_piped(line + "\nx\nx", measured({})), opened + report("x"), "", 0);
    EXPECT_LE(peak(), static_cast<long>(line.size() / 1024 * 2));
}

// A count of 20 million, which anyone can type, and then fewer values, after
// which the input ends; every prompt is still written, into an output that
// takes none. 3,000 values: the index holds the values that came, within a
// megabyte, not room for the count. 70,000, which come in bulk: room for a
// million values, some 8.3 MB, within 12 MiB, not for the count.
TEST_F(MemoryBound, CountFarAboveTheValues) {
    for (const auto& [values, bound] : {std::pair{3'000, mib}, std::pair{70'000, 12 * mib}}) {
        SCOPED_TRACE(std::to_string(values) + " values");
        std::string in = "b 20000000";
        for (int i = 0; i < values; ++i)
            in += ' ' + std::to_string(i * 7919);
        const Result r = run(measured({.in = in, .out_full = true}));
        EXPECT_EQ(r.err, "irasi hiba\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_LE(peak(), bound + values * 64L / 1024);
    }
}

#endif

// Under an address-space limit, which counts what is reserved, touched or
// not: a limit this much above the least the program starts in, on a small
// dialogue.
class AddressSpace : public Ismetles {
protected:
    void SetUp() override {
        SKIP_UNDER_SANITIZER();
        SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
        SKIP_ON_WINDOWS("no address-space limit");
        Ismetles::SetUp();
        file("harom.txt", "4\n9\n4\n");
        for (rlim_t l = rlim_t{4} << 20; l <= (rlim_t{64} << 20); l += rlim_t{256} << 10) {
            if (run({.in = "f harom.txt\n", .address_space = l}).status == 0) {
                least_ = l;
                return;
            }
        }
        FAIL() << "no address-space limit up to 64 MiB lets the program start";
    }

    rlim_t least_ = 0;
};

// Once 65,536 keyboard values have come, the index is reserved for up to
// a million at once, some 8 MB; where that cannot be had, it grows as the
// values come: with 4 MiB, a count of 1,000,000 whose 70,001st value
// repeats the first gets its report.
TEST_F(AddressSpace, ReservationThatCannotBeHad) {
    std::string in = "b 1000000";
    for (int i = 0; i < 70'000; ++i)
        in += ' ' + std::to_string(i * 7919 + 1);
    EXPECT_RUN(run({.in = in + " 1", .address_space = least_ + (rlim_t{4} << 20)}),
               Q + H + kerem(1'000'000) + report("1"), "", 0);
}

// A line of 17 MiB, longer than the window, repeated: the window grows by
// half at a time, to 23 MiB, and the first line is read back into a buffer
// of its size, 40 MiB in all; a window that doubled would take 48.
TEST_F(AddressSpace, LineLongerThanTheWindow) {
    const std::string line((std::size_t{17} << 20) + 5, 'a');
    file("adat.txt", line + "\nx\n" + line + "\n");
    EXPECT_RUN(run({.in = "f adat.txt\n", .address_space = least_ + (rlim_t{44} << 20)}),
               opened + report(line), "", 0);
}

}  // namespace
