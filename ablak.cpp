#include "ablak.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ismetles {

namespace {

// Reads exactly `db` bytes from `hol`; a file that has fewer now was
// shortened since its lines were read.
void olvas_pontosan(Fajl& fajl, char* p, std::size_t db, std::uint64_t hol) {
    while (db > 0) {
        const long long k = fajl.olvas(p, db, hol);
        if (k <= 0)
            throw ReadError();
        p += k;
        db -= static_cast<std::size_t>(k);
        hol += static_cast<std::uint64_t>(k);
    }
}

// Whether the bytes at p are the key and a line feed.
bool egyezik(const char* p, std::string_view kulcs) {
    return p[kulcs.size()] == '\n' && std::memcmp(p, kulcs.data(), kulcs.size()) == 0;
}

}  // namespace

Ablak::Ablak(Fajl& fajl, std::size_t legfeljebb)
    : fajl_(fajl),
      puffer_(std::make_unique_for_overwrite<char[]>(std::size_t{1} << 16)),
      meret_(std::size_t{1} << 16),
      legfeljebb_(legfeljebb),
      szabad_(puffer_.get()),
      maradek_(meret_) {}

// The window starts again at the carried bytes; what was before them is
// read back from the file from then on.
char* Ablak::hely(std::size_t kell, std::size_t visz) {
    if (kell <= maradek_)
        return szabad_;
    kezdet_ = hol(szabad_);
    if (kell > meret_ || meret_ < legfeljebb_) {  // growing, or a line longer than the window
        meret_ = std::max(kell, std::min(2 * meret_, std::max(legfeljebb_, meret_)));
        auto uj = std::make_unique_for_overwrite<char[]>(meret_);
        std::copy_n(szabad_, visz, uj.get());
        puffer_ = std::move(uj);
    } else {
        std::memmove(puffer_.get(), szabad_, visz);
    }
    szabad_ = puffer_.get();
    maradek_ = meret_;
    return szabad_;
}

// An earlier line equals the key when the key's length of bytes from its
// start, and a line feed, are there; the whole line needs no reading. A line
// is read back into a buffer of the call's own, so that two searches can ask
// at once while the window stands still.
bool Ablak::ugyanaz(std::uint64_t hol, std::string_view kulcs) {
    const std::size_t db = kulcs.size() + 1;
    const std::uint64_t tartva = static_cast<std::uint64_t>(szabad_ - puffer_.get());
    if (hol >= kezdet_ && hol - kezdet_ + db <= tartva)
        return egyezik(puffer_.get() + (hol - kezdet_), kulcs);
    char rovid[256];
    if (db <= sizeof rovid) {
        olvas_pontosan(fajl_, rovid, db, hol);
        return egyezik(rovid, kulcs);
    }
    const auto hosszu = std::make_unique_for_overwrite<char[]>(db);
    olvas_pontosan(fajl_, hosszu.get(), db, hol);
    return egyezik(hosszu.get(), kulcs);
}

// Reads the file again from its start, apart from the window, into a
// buffer made when there is something to read: an index sized before its
// first entry lists nothing, and zeroing a megabyte for it cost a repeat on
// the second line half its time.
bool Ablak::bejar(std::uint64_t vege, const Latogato& f) {
    std::vector<char> b;
    std::uint64_t alap = 0;  // the file offset of b[0]
    std::size_t van = 0;
    while (alap < vege) {
        if (van == b.size())
            b.resize(std::max(2 * b.size(), std::size_t{1} << 20));
        // `vege` starts a line, so every line before it ends before it.
        const std::uint64_t kell = std::min<std::uint64_t>(b.size() - van, vege - alap - van);
        const long long k = fajl_.olvas(b.data() + van, static_cast<std::size_t>(kell), alap + van);
        if (k <= 0)  // a line that started before `vege` must end in the file
            throw ReadError();
        van += static_cast<std::size_t>(k);
        std::size_t sor = 0;
        while (const void* lf = std::memchr(b.data() + sor, '\n', van - sor)) {
            if (alap + sor >= vege)
                return true;
            const std::size_t hossz =
                static_cast<std::size_t>(static_cast<const char*>(lf) - b.data()) - sor;
            if (!f(alap + sor, {b.data() + sor, hossz}))
                return false;
            sor += hossz + 1;
        }
        std::memmove(b.data(), b.data() + sor, van - sor);
        alap += sor;
        van -= sor;
    }
    return true;
}

}  // namespace ismetles
