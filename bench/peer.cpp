// The search a user's engineer might write for a machine of many cores, as
// a peer to time ismetles against: the file mapped and split at line ends
// into one slice per processor the process may use; each slice's thread
// hashes its lines and scatters 16-byte entries (hash, offset and length)
// to one part per processor, in input order; then each part's thread runs
// an open-addressing table of 32-bit indices into its entries, hashes
// compared first, up to its first repeat. The earliest of the parts'
// repeats is the file's; its line goes to standard output. Every entry is
// held, and the file stays mapped.
//
//   peer FILE
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Entry {
    std::uint64_t hash;
    std::uint64_t place;  // offset << 24 | length, the length capped
};
constexpr std::uint64_t capped = (1U << 24) - 1;

std::uint64_t hash(const char* p, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15 ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94d049bb133111eb;
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9;
    return h ^ (h >> 32);
}

template <typename F>
void on_threads(unsigned n, F f) {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back(f, i);
    for (std::thread& t : threads)
        t.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: peer FILE\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0)
        return 0;
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        std::perror(argv[1]);
        return 1;
    }
    const char* const data = static_cast<const char*>(map);
    const char* const end = data + size;
    cpu_set_t cpus;
    const unsigned n = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                           ? static_cast<unsigned>(CPU_COUNT(&cpus))
                           : std::max(1U, std::thread::hardware_concurrency());

    // Slice i starts after the first line end at or past i/n of the file.
    std::vector<const char*> cut(n + 1, end);
    cut[0] = data;
    for (unsigned i = 1; i < n; ++i) {
        const char* at = std::max(cut[i - 1], data + size / n * i);
        const void* lf = at == data ? at - 1 : std::memchr(at - 1, '\n', end - at + 1);
        cut[i] = lf == nullptr ? end : static_cast<const char*>(lf) + 1;
    }
    const auto part_of = [n](std::uint64_t h) {
        return static_cast<unsigned>((h >> 32) * n >> 32);
    };
    std::vector<std::vector<std::vector<Entry>>> parts(n, std::vector<std::vector<Entry>>(n));
    on_threads(n, [&](unsigned s) {
        for (const char* p = cut[s]; p < cut[s + 1];) {
            const void* lf = std::memchr(p, '\n', cut[s + 1] - p);
            const char* e = lf == nullptr ? cut[s + 1] : static_cast<const char*>(lf);
            const std::uint64_t h = hash(p, e - p);
            const auto len = std::min<std::uint64_t>(e - p, capped);
            parts[s][part_of(h)].push_back({h, static_cast<std::uint64_t>(p - data) << 24 | len});
            p = e + 1;
        }
    });

    const auto line = [&](const Entry& e) {
        const char* p = data + (e.place >> 24);
        std::size_t len = e.place & capped;
        if (len == capped) {
            const void* lf = std::memchr(p, '\n', end - p);
            len = (lf == nullptr ? end : static_cast<const char*>(lf)) - p;
        }
        return std::pair{p, len};
    };
    std::vector<std::uint64_t> found(n, UINT64_MAX);  // each part's first repeat's entry's place
    on_threads(n, [&](unsigned part) {
        std::vector<std::size_t> base(n + 1, 0);  // the part's entries from each slice start here
        for (unsigned s = 0; s < n; ++s)
            base[s + 1] = base[s] + parts[s][part].size();
        const auto entry = [&](std::uint32_t k) -> const Entry& {
            unsigned s = 0;
            while (base[s + 1] <= k)
                ++s;
            return parts[s][part][k - base[s]];
        };
        const std::size_t mask = std::bit_ceil(base[n] * 2 + 2) - 1;
        std::vector<std::uint32_t> table(mask + 1, UINT32_MAX);
        std::uint32_t k = 0;
        for (unsigned s = 0; s < n; ++s) {
            for (const Entry& e : parts[s][part]) {
                const auto [p, len] = line(e);
                for (std::size_t slot = e.hash & mask;; slot = (slot + 1) & mask) {
                    if (table[slot] == UINT32_MAX) {
                        table[slot] = k++;
                        break;
                    }
                    const Entry& o = entry(table[slot]);
                    if (o.hash != e.hash)
                        continue;
                    const auto [q, qlen] = line(o);
                    if (qlen == len && std::memcmp(p, q, len) == 0) {
                        found[part] = e.place;
                        return;
                    }
                }
            }
        }
    });

    const std::uint64_t first = *std::min_element(found.begin(), found.end());
    if (first == UINT64_MAX)
        return 0;
    const auto [p, len] = line(Entry{0, first});
    std::fwrite(p, 1, len, stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
