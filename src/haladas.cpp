#include "haladas.hpp"

#include <algorithm>
#include <array>

#include "platform.hpp"

namespace ismetles {

namespace {

// Bytes in binary units, with one decimal, Hungarian style, below ten.
std::string bajtok(std::uint64_t db) {
    if (db < 1024)
        return std::to_string(db) + " B";
    static constexpr std::array<const char*, 6> egysegek = {"KiB", "MiB", "GiB",
                                                            "TiB", "PiB", "EiB"};
    std::size_t e = 0;
    double v = static_cast<double>(db) / 1024;
    while (v >= 1024 && e + 1 < egysegek.size()) {
        v /= 1024;
        ++e;
    }
    if (v >= 10)
        return std::to_string(static_cast<std::uint64_t>(v)) + ' ' + egysegek[e];
    const auto tized = static_cast<std::uint64_t>(v * 10);
    return std::to_string(tized / 10) + ',' + std::to_string(tized % 10) + ' ' + egysegek[e];
}

// `s`, or the first `rovid` characters of it, whichever fits in `hely`
// cells; empty where neither does.
std::string ami_elfer(std::string s, std::size_t rovid, std::size_t hely) {
    if (s.size() > hely)
        s.resize(rovid <= hely ? rovid : 0);
    return s;
}

}  // namespace

std::string haladas_szoveg(const Allas& a, std::size_t hely) {
    if (!a.meret) {
        const std::string s = ' ' + bajtok(a.olvasott);
        return ami_elfer(s + " olvasva", s.size(), hely);
    }
    // A file that grew since its size was taken is read whole all the same.
    const double meret = static_cast<double>(*a.meret);
    const double kesz =
        static_cast<double>(a.elozo) + std::min(static_cast<double>(a.olvasott), meret);
    const double mind = static_cast<double>(a.elozo) +
                        static_cast<double>(a.menetek - std::min(a.menet, a.menetek) + 1) * meret;
    const auto szazalek =
        static_cast<std::uint64_t>(mind > 0 ? std::min(kesz * 100 / mind, 100.0) : 100.0);
    const std::string s = ' ' + std::to_string(szazalek) + '%';
    if (a.menetek == 1)
        return ami_elfer(s, s.size(), hely);
    return ami_elfer(s + ", menet " + std::to_string(a.menet) + '/' + std::to_string(a.menetek),
                     s.size(), hely);
}

Terminal::Terminal(std::optional<std::size_t> oszlop) : mukodik_(platform::notes_begin(oszlop)) {}

Terminal::~Terminal() {
    if (mukodik_)
        platform::notes_end();
}

std::size_t Terminal::hely() { return platform::note_room(); }

void Terminal::ir(std::string_view szoveg) { platform::note(szoveg); }

}  // namespace ismetles
