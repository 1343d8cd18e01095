// What a random update of an 8-byte slot costs as the table grows, with
// the next slot fetched 32 updates ahead as the search fetches them, and
// what it costs when each batch of updates is sorted first: the figures
// from which the search's sorted batches and their threshold were chosen.
//
//   g++ -O2 -std=c++20 -o reach bench/reach.cpp && ./reach [MiB ...]
//
// Each table is on transparent huge pages where the system gives them,
// zeroed before the clock starts. Takes a table of each size in turn, up
// to 8 GiB by default.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

// Nanoseconds an update, over `n` updates at slots drawn from a fixed
// sequence, each batch of `tetel` sorted first (0: none); the sorting is
// not counted.
double meres(std::uint64_t* t, std::size_t slots, std::size_t n, std::size_t tetel) {
    std::vector<std::uint64_t> hol(n);
    for (std::size_t i = 0; i < n; ++i)
        hol[i] = ((mix(i) & 0xffffffff) * slots) >> 32;
    for (std::size_t b = 0; tetel != 0 && b < n; b += tetel)
        std::sort(hol.begin() + static_cast<std::ptrdiff_t>(b),
                  hol.begin() + static_cast<std::ptrdiff_t>(std::min(n, b + tetel)));
    const auto kezd = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 32 < n)
            __builtin_prefetch(t + hol[k + 32]);
        t[hol[k]] += k;
    }
    const std::chrono::duration<double> ido = std::chrono::steady_clock::now() - kezd;
    return ido.count() * 1e9 / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> meretek;
    for (int i = 1; i < argc; ++i)
        meretek.push_back(std::stoull(argv[i]));
    if (meretek.empty())
        meretek = {16, 128, 1024, 4096, 8192};
    constexpr std::size_t n = 50'000'000;
    std::printf("%10s %12s %12s %12s %12s\n", "MiB", "random ns", "sorted 32K", "sorted 1M",
                "sorted 8M");
    for (const std::size_t mib : meretek) {
        const std::size_t bytes = mib << 20;
        auto* t = static_cast<std::uint64_t*>(std::aligned_alloc(std::size_t{2} << 20, bytes));
        if (t == nullptr) {
            std::printf("%10zu: no memory\n", mib);
            continue;
        }
        madvise(t, bytes, MADV_HUGEPAGE);
        std::memset(t, 0, bytes);
        const std::size_t slots = bytes / 8;
        std::printf("%10zu", mib);
        for (const std::size_t tetel :
             {std::size_t{0}, std::size_t{1} << 15, std::size_t{1} << 20, std::size_t{1} << 23})
            std::printf(" %12.1f", meres(t, slots, n, tetel));
        std::printf("\n");
        std::free(t);
    }
}
