// The floor under the search's own loop: the lines of FILE, hashed with
// the program's fast hash beforehand, put into one table of as many slots
// as the program's four tables hold in all for them, three quarters full
// at most, on one core, each slot and the cache line after it fetched 32
// lines before it is probed, as the search fetches them; nothing read
// back, nothing split or handed to other threads. Prints the seconds that
// loop took, and the repeat it met first, which must be the program's.
//
//   g++ -O2 -std=c++20 -I. -o floor bench/floor.cpp && ./floor FILE
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "index.hpp"
#include "mixhash.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: floor FILE\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        lines.emplace_back(bytes.data() + at, end - at);
        at = end + 1;
    }
    const ismetles::MixHash hash(0x243f6a8885a308d3, 0x13198a2e03707344);
    std::vector<std::uint64_t> hashes(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        hashes[i] = hash(lines[i]);

    // A slot: the line's place + 1 in the low 32 bits, 32 bits of its hash
    // above. On huge pages, as the program's tables are, zeroed before the
    // clock starts.
    const std::size_t size = lines.size() / 3 * 4 + 4;
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t table_bytes = (size * 8 + huge - 1) / huge * huge;
    auto* const slots = static_cast<std::uint64_t*>(std::aligned_alloc(huge, table_bytes));
    if (slots == nullptr) {
        std::fputs("floor: no memory for the table\n", stderr);
        return 1;
    }
    madvise(slots, table_bytes, MADV_HUGEPAGE);
    std::memset(slots, 0, table_bytes);
    constexpr std::size_t ahead = 32;
    std::size_t repeat = lines.size();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k + ahead < lines.size()) {
            const std::uint64_t* const at = slots + ismetles::first_slot(hashes[k + ahead], size);
            __builtin_prefetch(at);
            __builtin_prefetch(at + 8);
        }
        const std::uint64_t mark = hashes[k] & ~std::uint64_t{0xffffffff};
        std::size_t i = ismetles::first_slot(hashes[k], size);
        for (; slots[i] != 0; i = i + 1 == size ? 0 : i + 1) {
            if ((slots[i] & ~std::uint64_t{0xffffffff}) == mark &&
                lines[(slots[i] & 0xffffffff) - 1] == lines[k])
                break;
        }
        if (slots[i] != 0) {
            repeat = k;
            break;
        }
        slots[i] = mark | (k + 1);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f %s\n", took.count(),
                repeat < lines.size() ? std::string(lines[repeat]).c_str() : "");
    std::free(slots);
}
