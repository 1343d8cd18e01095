/*
 * Gives out room at the end of the newest block and finds kept entries again by their place. Bytes
 * written at hely's pointer count as kept only once megtart has moved szabad_ past them; tarol
 * does both for a word. hol turns a pointer into a place, sor a place into its entry, and bejar
 * visits entries in order of place.
 */
#include "tar.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "platform.hpp"

namespace ismetles {

char* Tar::hely(std::size_t kell, std::size_t visz) {
    if (kell <= maradek_)
        return szabad_;
    auto k = static_cast<int>(blokkok_.size());
    // With two blocks held and 300000 bytes needed, k goes from 2 (262144 bytes) to 3; slot 2
    // stays null, so index and place still agree.
    while (k < blokk_max && meret(k) < kell)
        ++k;
    if (k == blokk_max)
        throw std::bad_alloc();
    auto uj = std::make_unique_for_overwrite<char[]>(meret(k));
    platform::huge_pages(uj.get(), meret(k));
    // Must come before the reset below, as the carried bytes lie in the old block.
    std::copy_n(szabad_, visz, uj.get());
    if (!blokkok_.empty()) {
        // Settled while szabad_ still points into the old block; tele() reads this count from then
        // on.
        tele_.back() = static_cast<std::size_t>(szabad_ - blokkok_.back().get());
        // A block that holds nothing but the carried bytes is not needed any more.
        if (tele_.back() == 0)
            blokkok_.back().reset();
    }
    blokkok_.resize(static_cast<std::size_t>(k));
    tele_.resize(static_cast<std::size_t>(k));
    blokkok_.push_back(std::move(uj));
    tele_.push_back(0);
    szabad_ = blokkok_.back().get();
    maradek_ = meret(k);
    return szabad_;
}

std::string_view Tar::tarol(std::string_view szo) {
    char* p = hely(szo.size() + 1, 0);
    std::copy(szo.begin(), szo.end(), p);
    p[szo.size()] = '\n';
    megtart(szo.size() + 1);
    return {p, szo.size()};
}

std::uint64_t Tar::hol(const char* p) const {
    // Newest first: most lookups are of it, and the blocks are few.
    const std::less<const char*> elott;
    for (auto k = static_cast<int>(blokkok_.size()) - 1; k >= 0; --k) {
        const char* b = blokkok_[static_cast<std::size_t>(k)].get();
        if (b != nullptr && !elott(p, b) && elott(p, b + meret(k)))
            return kezdet(k) + static_cast<std::uint64_t>(p - b);
    }
    std::abort();  // not a kept byte: a fault in the caller
}

std::string_view Tar::sor(std::uint64_t hol) const {
    // For place 200000, 200000 / 65536 + 1 is 4, three bits wide, so k is 2 and tol is 200000 -
    // 196608 = 3392.
    const auto k = static_cast<int>(std::bit_width(hol / elso + 1)) - 1;
    const std::size_t tol = hol - kezdet(k);
    const char* p = blokkok_[static_cast<std::size_t>(k)].get() + tol;
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', meret(k) - tol));
    return {p, static_cast<std::size_t>(sor_vege(p, lf, sorveg_) - p)};
}

std::size_t Tar::tele(std::size_t k) const {
    return k + 1 == blokkok_.size() ? static_cast<std::size_t>(szabad_ - blokkok_[k].get())
                                    : tele_[k];
}

// False only when f stopped the walk.
bool Tar::bejar(std::uint64_t vege, const Latogato& f) {
    for (std::size_t k = 0; k < blokkok_.size(); ++k) {
        const char* p = blokkok_[k].get();
        if (p == nullptr)
            continue;
        const char* const b = p;
        const char* const e = p + tele(k);
        while (p < e) {
            const std::uint64_t h = kezdet(static_cast<int>(k)) + static_cast<std::uint64_t>(p - b);
            if (h >= vege)
                return true;
            const auto* lf =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
            if (!f(h, {p, static_cast<std::size_t>(sor_vege(p, lf, sorveg_) - p)}))
                return false;
            // Steps on from the line feed itself, since in text mode the view may end at a
            // carriage return before it.
            p = lf + 1;
        }
    }
    return true;
}

}  // namespace ismetles
