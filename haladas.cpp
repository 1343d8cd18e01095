/*
 * Turns a search's state into a short Hungarian progress text and supplies the display that shows
 * it. A known size gives a percentage, plus the pass when there are several; otherwise the text
 * counts bytes. The display passes text and old length on to the platform layer.
 */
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
    // Tenths are cut, not rounded: 1536 bytes give v = 1.5, tized = 15 and "1,5 KiB".
    const auto tized = static_cast<std::uint64_t>(v * 10);
    return std::to_string(tized / 10) + ',' + std::to_string(tized % 10) + ' ' + egysegek[e];
}

class Terminal final : public Kijelzo {
public:
    void ir(std::string_view szoveg, std::size_t eddig) override {
        platform::terminal_note(szoveg, eddig);
    }
};

}  // namespace

std::string haladas_szoveg(const Allas& a) {
    if (!a.meret)
        return ' ' + bajtok(a.olvasott) + " olvasva";
    // A file that grew since its size was taken is read whole all the same.
    const auto szazalek = static_cast<std::uint64_t>(
        std::min(static_cast<double>(a.olvasott) * 100 /
                     static_cast<double>(std::max<std::uint64_t>(*a.meret, 1)),
                 100.0));
    // The cast drops the fraction, so 999 of 1000 bytes still shows 99%.
    std::string s = ' ' + std::to_string(szazalek) + '%';
    if (a.menetek > 1)
        s += ", menet " + std::to_string(a.menet) + '/' + std::to_string(a.menetek);
    return s;
}

// Null unless standard error is a terminal; otherwise one static object shared by all callers,
// never to be deleted.
Kijelzo* terminal_kijelzo() {
    static Terminal terminal;
    return platform::standard_error_is_terminal() ? &terminal : nullptr;
}

}  // namespace ismetles
