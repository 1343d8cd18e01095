// Buffers mapped ahead on threads of their own: every chunk of each, and
// none once a buffer is stopped, which it must be before it is freed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform.hpp"
#include "prefault.hpp"

namespace {

using namespace ismetles;
using namespace std::chrono_literals;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Waits, for half a minute at most, until `done` holds: asking again at
// once where `spin`, else each millisecond.
template <typename F>
bool within_half_a_minute(F done, bool spin = false) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (spin)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

// How many of the buffer's pages are in memory; -1 where that cannot be told.
long resident(const void* p, std::size_t size) {
#ifdef __linux__
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((size + page - 1) / page);
    if (mincore(const_cast<void*>(p), size, in.data()) != 0)
        return -1;
    long n = 0;
    for (const unsigned char c : in)
        n += c & 1;
    return n;
#else
    static_cast<void>(p);
    static_cast<void>(size);
    return -1;
#endif
}

// Buffers of whole chunks of 4 MiB and of a part of one, on none, one or
// several threads: each chunk mapped once, and the buffer's whole pages in
// memory where the system can tell, still zero.
TEST(Prefaulter, MapsEachBufferWhole) {
    if (!platform::maps_ahead())
        GTEST_SKIP() << "the system maps no page ahead of its use";
    struct Case {
        const char* name;
        int threads;
        std::vector<std::size_t> sizes;
        std::size_t chunks;
    };
    const Case cases[] = {
        {"no threads", 0, {24 * MiB}, 0},
        {"one thread", 1, {24 * MiB}, 6},
        {"three threads, two buffers", 3, {24 * MiB, 10 * MiB + 12'345}, 6 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prefaulter f;
        f.threads(c.threads);
        std::vector<void*> buffers;
        for (const std::size_t size : c.sizes) {
            buffers.push_back(platform::allocate_large(size));
            ASSERT_NE(buffers.back(), nullptr);
            f.start(buffers.back(), size);
        }
        if (c.chunks == 0) {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(f.chunks_mapped(), 0U);
            EXPECT_EQ(f.buffers_held(), 0U);
        } else {
            EXPECT_TRUE(within_half_a_minute([&] { return f.chunks_mapped() == c.chunks; }))
                << f.chunks_mapped() << " chunks mapped";
            EXPECT_EQ(f.buffers_held(), c.sizes.size());
        }
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            const long in = resident(buffers[i], c.sizes[i]);
            const long pages = static_cast<long>(c.sizes[i] / 4096);  // its whole pages
            if (in >= 0) {
                EXPECT_EQ(in, c.chunks == 0 ? 0 : pages) << "buffer " << i;
            }
            const auto* bytes = static_cast<const unsigned char*>(buffers[i]);
            EXPECT_EQ(bytes[0] | bytes[c.sizes[i] / 2] | bytes[c.sizes[i] - 1], 0);
            f.stop(buffers[i]);
            platform::free_large(buffers[i], c.sizes[i]);
        }
        EXPECT_EQ(f.buffers_held(), 0U);
    }
}

// Buffers are mapped in turn, a chunk of each, so that the tables of a
// search's parts, which fill at once, are all ahead of their entries: on
// one thread, once a second buffer of 512 MiB is started beside a first
// as large, the next 40 chunks split between them.
TEST(Prefaulter, MapsTheBuffersInTurn) {
    if (!platform::maps_ahead())
        GTEST_SKIP() << "the system maps no page ahead of its use";
    constexpr std::size_t size = 512 * MiB;
    Prefaulter f;
    f.threads(1);
    void* const a = platform::allocate_large(size);
    void* const b = platform::allocate_large(size);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    f.start(a, size);
    f.start(b, size);
    const std::size_t from = f.chunks_mapped();
    ASSERT_TRUE(within_half_a_minute([&] { return f.chunks_mapped() >= from + 40; }, true));
    f.stop(a);
    f.stop(b);
    const long in_a = resident(a, size);
    const long in_b = resident(b, size);
    if (in_a >= 0) {
        const long chunk_pages = static_cast<long>(4 * MiB / 4096);
        EXPECT_GE(in_b, 15 * chunk_pages) << "the second buffer waited for the first";
        EXPECT_LT(in_a, 64 * chunk_pages) << "the first buffer mapped whole before the second";
    }
    platform::free_large(a, size);
    platform::free_large(b, size);
}

// A buffer stopped while threads map it is mapped no more once stop()
// returns: no chunk of it is counted after, and it can be freed. A pointer
// never started returns at once.
TEST(Prefaulter, StopsABufferBeforeItIsFreed) {
    if (!platform::maps_ahead())
        GTEST_SKIP() << "the system maps no page ahead of its use";
    Prefaulter f;
    f.threads(4);
    int unfinished = 0;
    for (int round = 0; round < 20; ++round) {
        const std::size_t size = 256 * MiB;
        void* const p = platform::allocate_large(size);
        ASSERT_NE(p, nullptr);
        const std::size_t before = f.chunks_mapped();
        f.start(p, size);
        ASSERT_TRUE(within_half_a_minute([&] { return f.chunks_mapped() > before; }, true));
        f.stop(p);
        const std::size_t at_stop = f.chunks_mapped();
        unfinished += at_stop - before < size / (4 * MiB);
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(f.chunks_mapped(), at_stop) << "round " << round;
        EXPECT_EQ(f.buffers_held(), 0U);
        platform::free_large(p, size);
    }
    EXPECT_GT(unfinished, 0) << "every buffer was mapped whole before it was stopped";
    int never = 0;
    f.stop(&never);
}

}  // namespace
