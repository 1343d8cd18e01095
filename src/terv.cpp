#include "terv.hpp"

#include <algorithm>
#include <bit>

namespace ismetles::terv {

int reszei(unsigned magok) {
    const unsigned fele = std::bit_ceil(std::max(magok / 2, 1U));
    return static_cast<int>(std::clamp(fele, static_cast<unsigned>(legkevesebb_resz),
                                       static_cast<unsigned>(legtobb_resz)));
}

std::size_t bejegyzesei(double sorai) {
    return static_cast<std::size_t>(std::min(sorai * 17 / 16, static_cast<double>(SIZE_MAX / 2)));
}

namespace {

// A call's lines: a read's, up to the call's cap.
double sorai(const Alak& a, const Becsles& b) {
    return std::min(
        static_cast<double>(std::min<std::uint64_t>(b.meret, a.olvasas)) / std::max(b.hossz, 1.0),
        static_cast<double>(a.sorok));
}

// What the rest of a pass of shape `a` takes on `szalak` threads besides
// the first, which reads while they search.
std::uint64_t mellek_szalakkal(const Alak& a, const Becsles& b, int szalak) {
    const double sorok = sorai(a, b);
    const std::size_t sajat = puffereknek(a);
    return (sajat - std::min(b.tartva, sajat)) +
           static_cast<std::uint64_t>(sorok * static_cast<double>(soronkent)) +
           (szalak > 1 ? static_cast<std::uint64_t>(szalak) * verem : 0);
}

// Whether every part's table fits whole in what `mellek` bytes besides
// them leave of the allowance.
bool egeszen_fer(const Becsles& b, std::uint64_t mellek) {
    const double tablak = static_cast<double>(b.resz_tablaja) * b.reszek;
    return b.keret > mellek && static_cast<double>(b.keret - mellek) >= tablak;
}

}  // namespace

int szalai(const Alak& a, const Becsles& b) {
    if (!a.ket_szal || b.magok <= 1 || sorai(a, b) < static_cast<double>(parhuzamos))
        return 1;
    return egeszen_fer(b, mellek_szalakkal(a, b, b.reszek)) ? b.reszek : 2;
}

std::uint64_t mellek(const Alak& a, const Becsles& b) {
    return mellek_szalakkal(a, b, szalai(a, b));
}

// A shape is weighed on as few threads as it takes: more are taken only
// where the tables still fit whole besides their stacks, so they cannot
// cost the shape.
Terv tervez(const Becsles& b) {
    const bool korlatos = b.keret != UINT64_MAX;
    const auto legkevesebb = [&](const Alak& a) {
        return mellek_szalakkal(a, b, std::min(szalai(a, b), 2));
    };
    const auto marad = [&](std::uint64_t m) { return b.keret > m ? b.keret - m : 0; };
    Alak alak = kicsi;
    if (!korlatos || marad(legkevesebb(szokasos)) >= legkevesebb(szokasos))
        alak = b.sorai >= szeles_tol && szalai(szeles, b) == b.reszek ? szeles : szokasos;
    const int szalak = szalai(alak, b);
    const bool blokk = szalak > 1 && egeszen_fer(b, mellek(alak, b) + blokk_bajtjai(alak));
    const std::uint64_t rest = mellek(alak, b) + (blokk ? blokk_bajtjai(alak) : 0);
    const std::uint64_t keret = korlatos ? marad(rest) : UINT64_MAX;
    return {
        alak, bejegyzesei(b.sorai), rest, keret, korlatos ? keret >> b.felez : UINT64_MAX, szalak,
        blokk};
}

}  // namespace ismetles::terv
