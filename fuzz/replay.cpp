// Runs a libFuzzer-style target on the files given, or on every file of the
// directories given, so that the seeds and any crash kept from a fuzzing run
// are checked by the ordinary tests, without a fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int futtat(const std::filesystem::path& nev) {
    std::ifstream be(nev, std::ios::binary);
    if (!be) {
        std::fprintf(stderr, "%s: cannot open\n", nev.string().c_str());
        return 1;
    }
    const std::string bajtok{std::istreambuf_iterator<char>(be), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bajtok.data()), bajtok.size());
    std::printf("%s: ok\n", nev.string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> nevek;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i]))
                nevek.push_back(e.path());
        } else {
            nevek.emplace_back(argv[i]);
        }
    }
    if (nevek.empty()) {
        std::fprintf(stderr, "usage: %s FILE|DIRECTORY...\n", argv[0]);
        return 2;
    }
    int hibak = 0;
    for (const auto& nev : nevek)
        hibak += futtat(nev);
    return hibak == 0 ? 0 : 1;
}
