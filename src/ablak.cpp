#include "ablak.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace ismetles {

namespace {

// Reads `db` bytes from `hol`, or as many as there are up to the end, and
// no fewer than `legalabb`: a file that has fewer now was shortened since
// its lines were read. The count read.
std::size_t olvas_vissza(Fajl& fajl, char* p, std::size_t db, std::size_t legalabb,
                         std::uint64_t hol) {
    std::size_t van = 0;
    while (van < db) {
        const long long k = fajl.olvas(p + van, db - van, hol + van);
        if (k < 0 || (k == 0 && van < legalabb))
            throw ReadError();
        if (k == 0)
            break;
        van += static_cast<std::size_t>(k);
    }
    return van;
}

// Whether the `van` bytes at p, which start a complete line, are the key
// and its line's break. In text mode a carriage return after the key is
// the break's only with a line feed after it; a complete line ends with a
// line feed, so the byte after a carriage return is there in a file as
// long as it was.
bool egyezik(const char* p, std::size_t van, std::string_view kulcs, Sorveg sorveg) {
    const std::size_t k = kulcs.size();
    if (std::memcmp(p, kulcs.data(), k) != 0)
        return false;
    if (sorveg == Sorveg::nyers)
        return p[k] == '\n';
    // The key's own last carriage return would belong to this break.
    if (p[k] == '\n')
        return k == 0 || kulcs.back() != '\r';
    if (p[k] != '\r')
        return false;
    if (van < k + 2)
        throw ReadError();
    return p[k + 1] == '\n';
}

}  // namespace

// Bytes taken for a buffer while it lives.
class Ablak::Foglalas {
public:
    explicit Foglalas(Ablak& ablak, std::size_t db = 0) : ablak_(ablak) { legyen(db); }
    Foglalas(const Foglalas&) = delete;
    Foglalas& operator=(const Foglalas&) = delete;
    ~Foglalas() { ablak_.ad(db_); }

    // Holds `db` bytes from now on.
    void legyen(std::size_t db) {
        if (db > db_)
            ablak_.kap(db - db_);
        else
            ablak_.ad(db_ - db);
        db_ = db;
    }

private:
    Ablak& ablak_;
    std::size_t db_ = 0;
};

Ablak::Puffer Ablak::uj_puffer(std::size_t db) {
    Puffer p(static_cast<char*>(platform::allocate_large(db)), {db});
    if (!p)
        throw std::bad_alloc();
    return p;
}

Ablak::Ablak(Fajl& fajl, std::size_t legfeljebb, Sorveg sorveg, TableAllowance* keret)
    : fajl_(fajl),
      puffer_(uj_puffer(std::size_t{1} << 16)),
      meret_(std::size_t{1} << 16),
      legfeljebb_(legfeljebb),
      sorveg_(sorveg),
      szabad_(puffer_.get()),
      maradek_(meret_),
      keret_(keret),
      hasznal_(meret_) {}

std::size_t Ablak::tart() const {
    const std::lock_guard<std::mutex> l(zar_);
    return hasznal_;
}

void Ablak::beallit(const terv::Alak& alak) {
    const std::lock_guard<std::mutex> l(zar_);
    legfeljebb_ = alak.ablak;
    tervezett_ = true;
    listazas_ = alak.listazas;
    alap_ = std::max(hasznal_, terv::puffereknek(alak));
}

void Ablak::kap(std::size_t db) {
    const std::lock_guard<std::mutex> l(zar_);
    const std::size_t tobb = tul(hasznal_ + db) - tul(hasznal_);
    if (tobb > 0 && keret_ != nullptr && !keret_->take(tobb))
        throw std::bad_alloc();
    hasznal_ += db;
}

void Ablak::ad(std::size_t db) {
    const std::lock_guard<std::mutex> l(zar_);
    const std::size_t vissza = tul(hasznal_) - tul(hasznal_ - db);
    hasznal_ -= db;
    if (vissza > 0 && keret_ != nullptr)
        keret_->give_back(vissza);
}

// The window starts again at the carried bytes; what was before them is
// read back from the file from then on.
char* Ablak::hely(std::size_t kell, std::size_t visz) {
    if (kell <= maradek_)
        return szabad_;
    if (var_)
        var_();
    kiadott_ = 0;
    if (kell > meret_ || meret_ < legfeljebb_) {  // growing, or a line longer than the window
        // A line longer than the window makes it half as large again, not
        // just large enough for the next read: the copies of a long line
        // then add up to three times its size, not to its square.
        const std::size_t no = meret_ >= legfeljebb_ ? meret_ + meret_ / 2
                               : tervezett_          ? legfeljebb_
                                                     : std::min(2 * meret_, legfeljebb_);
        const std::size_t meret = std::max(kell, no);
        kap(meret);
        Puffer uj;
        try {
            uj = uj_puffer(meret);
        } catch (...) {
            ad(meret);
            throw;
        }
        std::copy_n(szabad_, visz, uj.get());
        kezdet_ = hol(szabad_);
        puffer_ = std::move(uj);
        ad(meret_);
        meret_ = meret;
    } else {
        kezdet_ = hol(szabad_);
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
    // The key, and a line feed or a carriage return and line feed.
    const std::size_t legalabb = kulcs.size() + 1;
    const std::size_t db = legalabb + (sorveg_ == Sorveg::szoveg ? 1 : 0);
    // While lines are read on another thread, only those handed out.
    const std::uint64_t kezdet = var_ ? kiadott_kezdet_ : kezdet_;
    const std::uint64_t tartva =
        var_ ? kiadott_ : static_cast<std::uint64_t>(szabad_ - puffer_.get());
    if (hol >= kezdet && hol - kezdet + legalabb <= tartva) {
        // Kept bytes end with a line feed: a carriage return is never the last.
        const std::size_t van = static_cast<std::size_t>(tartva - (hol - kezdet));
        return egyezik(puffer_.get() + (hol - kezdet), van, kulcs, sorveg_);
    }
    char rovid[256];
    if (db <= sizeof rovid)
        return egyezik(rovid, olvas_vissza(fajl_, rovid, db, legalabb, hol), kulcs, sorveg_);
    const Foglalas resze(*this, db);
    const auto hosszu = std::make_unique_for_overwrite<char[]>(db);
    return egyezik(hosszu.get(), olvas_vissza(fajl_, hosszu.get(), db, legalabb, hol), kulcs,
                   sorveg_);
}

// Reads the file again from its start, apart from the window, into a
// buffer made when there is something to read: an index sized before its
// first entry lists nothing, and zeroing a megabyte for it cost a repeat on
// the second line half its time. The buffer is no larger than what it
// lists: the parts' indexes, sized at a pass's start on their own threads,
// list the pass's first lines at once, each in a buffer of its own, within
// the one buffer's share.
bool Ablak::bejar(std::uint64_t vege, const Latogato& f) {
    // The buffer goes before its bytes are given back.
    Foglalas resze(*this);
    std::vector<char> b;
    std::uint64_t alap = 0;  // the file offset of b[0]
    std::size_t van = 0;
    while (alap < vege) {
        if (van == b.size()) {
            const std::size_t uj =
                b.empty() ? static_cast<std::size_t>(std::min<std::uint64_t>(listazas_, vege))
                          : std::max(2 * b.size(), listazas_);
            resze.legyen(b.size() + uj);  // both, while the bytes move
            b.resize(uj);
            resze.legyen(uj);
        }
        // `vege` starts a line, so every line before it ends before it.
        const std::uint64_t kell = std::min<std::uint64_t>(b.size() - van, vege - alap - van);
        const long long k = fajl_.olvas(b.data() + van, static_cast<std::size_t>(kell), alap + van);
        if (k <= 0)  // a line that started before `vege` must end in the file
            throw ReadError();
        van += static_cast<std::size_t>(k);
        std::size_t sor = 0;
        while (const void* lf = std::memchr(b.data() + sor, '\n', van - sor)) {
            const char* const eleje = b.data() + sor;
            const char* const lfp = static_cast<const char*>(lf);
            if (!f(alap + sor,
                   {eleje, static_cast<std::size_t>(sor_vege(eleje, lfp, sorveg_) - eleje)}))
                return false;
            sor = static_cast<std::size_t>(lfp - b.data()) + 1;
        }
        std::memmove(b.data(), b.data() + sor, van - sor);
        alap += sor;
        van -= sor;
    }
    return true;
}

}  // namespace ismetles
