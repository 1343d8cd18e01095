// A fuzz target for the search of a regular file: the input's first byte
// chooses the number of passes (1 to 8), how many bytes a read may give at
// most, and whether lines end as the bytes stand or in Windows' text mode;
// the rest is the file's content, which the line reader, the window and its
// read-back and the engine see as a regular file. The answer must be the
// one a plain set of the lines gives; anything else aborts. Built with
// libFuzzer's entry point, for AFL++ or libFuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fajl.hpp"
#include "menetek.hpp"

namespace {

using namespace ismetles;

// The content in memory, read by offset, at most `most` bytes a read.
class Memoria final : public Fajl {
public:
    Memoria(std::string_view bajtok, std::size_t most) : bajtok_(bajtok), most_(most) {}

    long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
        if (hol >= bajtok_.size())
            return 0;
        const std::size_t k = std::min({db, most_, bajtok_.size() - static_cast<std::size_t>(hol)});
        std::memcpy(p, bajtok_.data() + hol, k);
        return static_cast<long long>(k);
    }

private:
    std::string_view bajtok_;
    std::size_t most_;
};

// The first line equal to an earlier one; the text after the last line
// feed is a line too. In text mode the text ends at a Ctrl-Z, and a line
// that a line feed ends loses a carriage return before it.
std::optional<Ismetles> modell(std::string_view bajtok, bool szoveg) {
    if (szoveg)
        bajtok = bajtok.substr(0, bajtok.find('\x1a'));
    std::set<std::string_view> volt;
    std::uint64_t sorszam = 0;
    for (std::size_t tol = 0;; ++sorszam) {
        const std::size_t lf = std::min(bajtok.find('\n', tol), bajtok.size());
        std::string_view sor = bajtok.substr(tol, lf - tol);
        if (szoveg && lf < bajtok.size() && sor.ends_with('\r'))
            sor.remove_suffix(1);
        if (!volt.insert(sor).second)
            return Ismetles{sorszam, std::string(sor)};
        if (lf == bajtok.size())
            return std::nullopt;
        tol = lf + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint64_t menetek = 1 + data[0] % 8;
    // Reads of 1 to 4 bytes, or of any size.
    const std::size_t most = (data[0] >> 3) % 4 == 0 ? 1 + (data[0] >> 5) % 4 : SIZE_MAX;
    const bool szoveg = (data[0] & 0x80) != 0;
    const std::string_view bajtok(reinterpret_cast<const char*>(data + 1), size - 1);
    Memoria fajl(bajtok, most);
    const Kereso::Kulcs kulcs = {data[0], 2, 3, 4};
    const std::optional<Ismetles> got =
        elso_ismetles(fajl, bajtok.size(), kulcs,
                      {.menetek = menetek, .sorveg = szoveg ? Sorveg::szoveg : Sorveg::nyers});
    const std::optional<Ismetles> want = modell(bajtok, szoveg);
    if (got.has_value() != want.has_value() ||
        (got && (got->sorszam != want->sorszam || got->sor != want->sor)))
        std::abort();
    return 0;
}
