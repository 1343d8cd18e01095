// Writes N distinct lines of 12 digits picked so that their standard-library
// hashes fall into one small region of a power-of-two table sized for N, as
// an index addressed by the low bits of an unkeyed hash would be; then the
// first line again. With OUT_ORDINARY, also writes N distinct random lines
// of 12 digits and a repeat, to time against.
//
//   crafted N CRAFTED_OUT ORDINARY_OUT

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: crafted N CRAFTED_OUT ORDINARY_OUT\n");
        return 2;
    }
    const auto n = std::strtoull(argv[1], nullptr, 10);
    const std::uint64_t slots = std::bit_ceil(n * 3 / 2);
    // One sixty-fourth of the table takes every line.
    const std::uint64_t region = slots / 64;
    std::mt19937_64 rng(20261215);
    std::uniform_int_distribution<std::uint64_t> digits(100'000'000'000, 999'999'999'999);
    for (const bool crafted : {true, false}) {
        std::ofstream out(argv[crafted ? 2 : 3], std::ios::binary);
        std::unordered_set<std::uint64_t> seen;
        std::string first;
        while (seen.size() < n) {
            const std::uint64_t v = digits(rng);
            const std::string s = std::to_string(v);
            if (crafted && (std::hash<std::string_view>{}(s) & (slots - 1)) >= region)
                continue;
            if (!seen.insert(v).second)
                continue;
            if (first.empty())
                first = s;
            out << s << '\n';
        }
        out << first << '\n';
    }
    return 0;
}
