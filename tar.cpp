#include "tar.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "nagy_lapok.hpp"

namespace ismetles {

char* Tar::hely(std::size_t kell, std::size_t visz) {
    if (kell <= maradek_)
        return szabad_;
    auto k = static_cast<int>(blokkok_.size());
    while (k < blokk_max && meret(k) < kell)
        ++k;
    if (k == blokk_max)
        throw std::bad_alloc();
    auto uj = std::make_unique_for_overwrite<char[]>(meret(k));
    nagy_lapok(uj.get(), meret(k));
    std::copy_n(szabad_, visz, uj.get());
    // A block that holds nothing but the carried bytes is not needed any more.
    if (!blokkok_.empty() && szabad_ == blokkok_.back().get())
        blokkok_.back().reset();
    blokkok_.resize(static_cast<std::size_t>(k));
    blokkok_.push_back(std::move(uj));
    szabad_ = blokkok_.back().get();
    maradek_ = meret(k);
    return szabad_;
}

std::string_view Tar::tarol(std::string_view szo) {
    char* p = hely(szo.size() + 1);
    std::copy(szo.begin(), szo.end(), p);
    p[szo.size()] = '\n';
    lefoglal(szo.size() + 1);
    return {p, szo.size()};
}

std::string_view Tar::sor(std::uint64_t hol) const {
    const auto k = static_cast<int>(std::bit_width(hol / elso + 1)) - 1;
    const std::size_t tol = hol - kezdet(k);
    const char* p = blokkok_[static_cast<std::size_t>(k)].get() + tol;
    const void* lf = std::memchr(p, '\n', meret(k) - tol);
    return {p, static_cast<std::size_t>(static_cast<const char*>(lf) - p)};
}

}  // namespace ismetles
