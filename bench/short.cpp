// Writes N distinct lines of four bytes, then the first line again, fast
// enough for files of billions of lines. Each line is a number below 224^4,
// in base 224 with the digits 0x20 to 0xff, so no line holds a line end or
// a control character; the numbers are i times an odd constant prime to 7,
// which visits them all in a scattered order.
//
//   short N FILE

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: short N FILE\n", stderr);
        return 2;
    }
    constexpr std::uint64_t base = 224;
    constexpr std::uint64_t values = base * base * base * base;
    const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
    if (n > values) {
        std::fputs("short: at most 224^4 lines\n", stderr);
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<unsigned char> buf(std::size_t{5} << 20);
    std::size_t used = 0;
    const auto line = [&](std::uint64_t i) {
        std::uint64_t v = i * 2654435761 % values;
        for (int d = 0; d < 4; ++d, v /= base)
            buf[used++] = static_cast<unsigned char>(0x20 + v % base);
        buf[used++] = '\n';
        if (used == buf.size()) {
            std::fwrite(buf.data(), 1, used, out);
            used = 0;
        }
    };
    for (std::uint64_t i = 0; i < n; ++i)
        line(i);
    line(0);
    std::fwrite(buf.data(), 1, used, out);
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
