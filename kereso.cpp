#include "kereso.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <utility>

namespace ismetles {

namespace {

__extension__ using u128 = unsigned __int128;

// The search fetches the slot of an entry this many places before it asks
// for it, so that the cache misses overlap.
constexpr std::size_t elore = 32;

// The lists of a half: part 0's, part 1's, and both parts' in input order.
constexpr int sorban = 2;

}  // namespace

// The hash times an odd constant, which maps its values one to one, read as a
// fraction: the ranges are equal, and which one an entry falls in depends
// on all of its hash's bits, so within a range the slots, the marks and
// the parts, which take the hash's bits as they are, stay spread.
std::uint64_t tartomanya(std::uint64_t g, std::uint64_t db) {
    const std::uint64_t kevert = g * 0x9e3779b97f4a7c15;
    return static_cast<std::uint64_t>((u128{kevert} * db) >> 64);
}

Kereso::Kereso(Forras& forras, int cim_bitek, const Kulcs& kulcs, Tartomany tartomany,
               TableAllowance* keret)
    : oszto_(kulcs[0], kulcs[1]), tartomany_(tartomany), keret_(keret) {
    for (int p = 0; p < 2; ++p) {
        forrasok_[p].emplace(forras, oszto_, tartomany_, p);
        latott_[p].emplace(oszto_, SipHash13(kulcs[2], kulcs[3]), *forrasok_[p], cim_bitek, keret_);
    }
}

Kereso::~Kereso() = default;

// Each part takes half of the entries, and a little more, as the halves
// are seldom even: a sixty-fourth of them, but in a large search, where
// that would be far more than the halves ever differ by (some square
// roots), a thousandth, or 2^18 entries, whichever is more.
std::size_t Kereso::reszre(std::size_t db) {
    return db / 2 + std::max(db / 1024, std::min(db / 64, std::size_t{1} << 18));
}

// Room refused leaves a table as it was, or, should even that not be had
// again, lost: its part's search then fails at its next entry. Anything
// else that failed is the result.
std::exception_ptr Kereso::fenntart_reszt(int p, std::size_t db, std::uint64_t kovetkezo) {
    try {
        latott_[p]->reserve(reszre(db), kovetkezo);
    } catch (const std::bad_alloc&) {
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// On two threads, each part's table is made, zeroed by the kernel as the
// entries before `kovetkezo` are placed again, on the thread that searches
// it: a sixth of a large search's time, on one thread, was this.
void Kereso::fenntart(std::size_t db, std::uint64_t kovetkezo, bool ket_szalon) {
    if (ket_szalon && ket_szal_ && segito_.van()) {
        segito_.fenntart(db, kovetkezo);
        const std::exception_ptr hiba0 = fenntart_reszt(0, db, kovetkezo);
        const std::exception_ptr hiba1 = segito_.fenntartva();
        if (hiba0)
            std::rethrow_exception(hiba0);
        if (hiba1)
            std::rethrow_exception(hiba1);
        return;
    }
    for (int p = 0; p < 2; ++p) {
        if (const std::exception_ptr hiba = fenntart_reszt(p, db, kovetkezo))
            std::rethrow_exception(hiba);
    }
}

std::size_t Kereso::befer() const {
    if (keret_ == nullptr)
        return std::numeric_limits<std::size_t>::max();
    // What reserving for c entries in a part takes grows in steps of three;
    // fenntart gives each part at most a thirty-second more than half.
    const std::size_t resznek = keret_->left_for_tables() / 2;
    const std::size_t alap = latott_[0]->reserved_bytes(0);
    if (resznek <= alap)
        return 0;
    const std::size_t harmas = latott_[0]->reserved_bytes(3) - alap;
    const std::size_t resz = (resznek - alap) / harmas * 3;
    return resz / 33 * 64;
}

// Allocates nothing, as it runs on either thread. Each place is written to
// all three lists, and counted in its own part's and the input order's:
// that costs less than guessing the part. The indexes keep their hashes
// while batches are hashed, and what the loop reads is held in locals: its
// stores of bytes could otherwise be any of it, read again each time.
void Kereso::hasit(int fel) {
    const std::size_t n = x_.size();
    const std::size_t tol = fel == 0 ? 0 : n / 2;
    const std::size_t ig = fel == 0 ? n / 2 : n;
    auto& l = listak_[fel];
    std::uint32_t* hova0 = l[0].data();
    std::uint32_t* hova1 = l[1].data();
    std::uint32_t* hova = l[sorban].data();
    const MixHash oszto = oszto_;
    const Tartomany tartomany = tartomany_;
    const bool gyors[2] = {latott_[0]->mode() == IndexMode::fast,
                           latott_[1]->mode() == IndexMode::fast};
    const std::string_view* const x = x_.data();
    std::uint64_t* const hasitok = hasitok_.data();
    unsigned char* const reszei = reszei_.data();
    for (std::size_t j = tol; j < ig; ++j) {
        const std::uint64_t g = oszto(x[j]);
        const int p = resze(g);
        hasitok[j] = gyors[p] ? g : latott_[p]->hash(x[j]);
        reszei[j] = static_cast<unsigned char>(p);
        *hova0 = *hova1 = *hova = static_cast<std::uint32_t>(j);
        const bool benne = tartomany.tartalmazza(g);
        hova0 += benne && p == 0;
        hova1 += benne && p == 1;
        hova += benne;
    }
    l[0].resize(static_cast<std::size_t>(hova0 - l[0].data()));
    l[1].resize(static_cast<std::size_t>(hova1 - l[1].data()));
    l[sorban].resize(static_cast<std::size_t>(hova - l[sorban].data()));
}

// Lowers `elso_` to i, and tells where the part ended.
Kereso::Veg Kereso::veget_er(std::size_t i, std::exception_ptr hiba) {
    for (auto e = elso_.load(); i < e && !elso_.compare_exchange_weak(e, i);) {
    }
    return {i, std::move(hiba)};
}

// A table that outgrew the allowance ends the pass at place i: what it gave
// back is not for the other part, which would take it only to list every
// line again.
Kereso::Veg Kereso::kinott(std::size_t i) {
    if (keret_ != nullptr)
        keret_->close();
    return veget_er(i, std::current_exception());
}

// Searches the entries of x at the places `sorok`, in that order, each in
// its part's index, up to the first repeat or up to `elso_`. `mod` is the
// hash each part's entries were hashed under; only the parts met are asked
// for theirs, as the other thread may be changing the other part's.
Kereso::Veg Kereso::keres_sorra(std::span<const std::uint32_t> sorok, Modok mod) {
    const std::size_t db = sorok.size();
    std::size_t i = 0;
    try {
        // Step k fetches the slot of place k and searches place k - elore.
        // The fetch is written out here: in a function or a lambda of its
        // own, g++ 12 at -O3 left the prefetch out.
        for (std::size_t k = 0; k < db + elore; ++k) {
            if (k < db) {
                const std::size_t e = sorok[k];
                latott_[reszei_[e]]->prefetch(hasitok_[e]);
            }
            if (k < elore)
                continue;
            i = sorok[k - elore];
            if (i >= elso_.load(std::memory_order_relaxed))
                break;
            const int p = reszei_[i];
            if (latott_[p]->mode() != mod[p]) {  // the index changed its hash on the way
                mod[p] = latott_[p]->mode();
                for (std::size_t m = k - elore; m < db; ++m) {
                    if (reszei_[sorok[m]] == p)
                        hasitok_[sorok[m]] = latott_[p]->hash(x_[sorok[m]]);
                }
            }
            if (latott_[p]->add(x_[i], hasitok_[i], cimek_[i]))
                return veget_er(i, nullptr);
        }
    } catch (const AllowanceExceeded&) {
        return kinott(i);
    } catch (...) {
        return veget_er(i, std::current_exception());
    }
    return {x_.size(), nullptr};
}

// The k-th place of list `lista`: from the first half, then from the second.
std::size_t Kereso::sorszama(int lista, std::size_t k) const {
    const auto& a = listak_[0][lista];
    return k < a.size() ? a[k] : listak_[1][lista][k - a.size()];
}

std::size_t Kereso::hossza(int lista) const {
    return listak_[0][lista].size() + listak_[1][lista].size();
}

// Every failure of a list's search is its result, as nothing may leave the
// second thread, and the first must wait for the second before it leaves.
template <typename F>
Kereso::Veg Kereso::hibaval(int lista, F keres) {
    try {
        return keres();
    } catch (...) {
        return veget_er(hossza(lista) == 0 ? x_.size() : sorszama(lista, 0),
                        std::current_exception());
    }
}

// Part p's places: in the order of their slots once its table is large,
// else from the first half, then from the second.
Kereso::Veg Kereso::keres_reszt(int p, Modok mod) {
    return hibaval(p, [&] {
        return latott_[p]->table_bytes() >= rendez_tol_ ? keres_rendezve(p, mod)
                                                        : keres_sorban(p, mod);
    });
}

// Both parts' places in input order.
Kereso::Veg Kereso::keres_mindet(Modok mod) {
    return hibaval(sorban, [&] { return keres_sorban(sorban, mod); });
}

// Each half's places are searched as they lie: the search's inner loop
// then reads one list, not two. An index that changes its hash in the
// first half is met again in the second, whose entries are then hashed again.
Kereso::Veg Kereso::keres_sorban(int lista, Modok mod, std::size_t tol, std::size_t ig) {
    for (const auto& fel : listak_) {
        const std::span<const std::uint32_t> sorok = fel[lista];
        const std::size_t vege = std::min(ig, sorok.size());
        if (tol < vege) {
            Veg v = keres_sorra(sorok.subspan(tol, vege - tol), mod);
            if (v.hol < x_.size())
                return v;
        }
        tol -= std::min(tol, sorok.size());
        ig -= std::min(ig, sorok.size());
    }
    return {x_.size(), nullptr};
}

void slotok_szerint(std::vector<Bejegyzes>& be, std::vector<Bejegyzes>& seged) {
    seged.resize(be.size());
    const auto jegy = [](const Bejegyzes& e, int m) {
        return static_cast<std::size_t>((slot_order(e.hasito) >> (40 + 8 * m)) & 0xff);
    };
    // The counts of all three digits in one read of the entries.
    std::array<std::array<std::size_t, 257>, 3> hova{};
    for (const Bejegyzes& e : be) {
        for (int m = 0; m < 3; ++m)
            ++hova[m][jegy(e, m) + 1];
    }
    for (int m = 0; m < 3; ++m) {
        std::partial_sum(hova[m].begin(), hova[m].end(), hova[m].begin());
        for (const Bejegyzes& e : be)
            seged[hova[m][jegy(e, m)]++] = e;
        be.swap(seged);
    }
}

// Part p's entries in the order of their slots, equal entries in their
// input order: the first of them is added first and the others are its
// repeats, as in input order. Every repeat is found, and the earliest is
// the part's. The entries up to where the table fills are taken in input
// order, so that the table grows where input order grows it, and a failure
// to grow ends the search where input order's would. Where the table would
// have to widen or change its hash on the way, or a read-back fails, or the
// work passes the budget, the entries it added are taken out again and the
// batch is searched in input order, which ends where it would alone.
Kereso::Veg Kereso::keres_rendezve(int p, Modok mod) {
    const std::size_t db = hossza(p);
    if (db == 0)
        return {x_.size(), nullptr};
    const auto hanyadik = [&](std::size_t k) { return sorszama(p, k); };
    Index_t& ix = *latott_[p];
    // The entries from `tol` on are sorted: all, or those past the room.
    const std::size_t tol = ix.room() >= db ? 0 : ix.room();
    if (tol > 0) {
        Veg v = keres_sorban(p, mod, 0, tol);
        if (v.hol < x_.size())
            return v;
    }
    const std::size_t elso = hanyadik(tol);
    if (elso >= elso_.load(std::memory_order_relaxed))
        return {x_.size(), nullptr};
    const std::uint64_t alap = cimek_[elso];
    const std::uint64_t utolso = cimek_[hanyadik(db - 1)];
    try {
        if (utolso - alap > std::numeric_limits<std::uint32_t>::max() ||
            !ix.room_for(db - tol, alap, utolso) || ix.mode() != mod[p])
            return keres_sorban(p, mod, tol);
    } catch (const AllowanceExceeded&) {
        return kinott(elso);
    } catch (...) {
        return veget_er(elso, std::current_exception());
    }

    auto& t = rendezett_[p][0];
    try {
        t.resize(db - tol);
        rendezett_[p][1].resize(db - tol);
        ix.begin_sorted(db - tol);
    } catch (const std::bad_alloc&) {
        return keres_sorban(p, mod, tol);
    }
    for (std::size_t k = tol; k < db; ++k) {
        const std::size_t e = hanyadik(k);
        t[k - tol] = {hasitok_[e], static_cast<std::uint32_t>(e),
                      static_cast<std::uint32_t>(cimek_[e] - alap)};
    }
    slotok_szerint(t, rendezett_[p][1]);  // its buffer is as large already

    std::size_t legjobb = x_.size();
    bool vissza = false;  // the entries added taken out, and the rest searched in input order
    try {
        for (std::size_t k = 0; k < t.size() + elore; ++k) {
            if (k < t.size())
                ix.prefetch(t[k].hasito);
            if (k < elore)
                continue;
            const Bejegyzes& e = t[k - elore];
            if (e.hanyadik >= legjobb || e.hanyadik >= elso_.load(std::memory_order_relaxed))
                continue;
            const auto lett = ix.add_sorted([&] { return x_[e.hanyadik]; }, e.hasito, alap + e.tav);
            if (lett == Index_t::Placed::seen) {
                legjobb = e.hanyadik;
            } else if (lett == Index_t::Placed::over_budget) {
                vissza = true;
                break;
            }
        }
    } catch (...) {
        vissza = true;
    }
    if (vissza) {
        ix.undo();
        return keres_sorban(p, mod, tol);
    }
    return legjobb < x_.size() ? veget_er(legjobb, nullptr) : Veg{x_.size(), nullptr};
}

// A small batch is searched on this thread, in input order, so that a
// repeat near its start is found before either part has added many
// entries. On two threads, a part that failed before the other's first
// repeat ends the search as it would have alone.
std::size_t Kereso::keres(std::span<const std::string_view> x,
                          std::span<const std::uint64_t> cimek) {
    x_ = x;
    cimek_ = cimek;
    const std::size_t n = x.size();
    hasitok_.resize(n);
    reszei_.resize(n);
    for (auto& fel : listak_) {
        for (auto& l : fel)
            l.resize(n - n / 2);
    }
    elso_.store(n);
    const Modok mod = {latott_[0]->mode(), latott_[1]->mode()};
    Veg v;
    // On two threads, this one hashes the first half of the batch and
    // searches part 0, the second hashes the second half and searches part 1.
    if (ket_szal_ && n >= terv::parhuzamos && segito_.van()) {
        segito_.atad(mod);
        hasit(0);
        segito_.hasitva();
        // A part's failure is its result, never thrown: the second thread is
        // through with x before this one leaves.
        Veg v0 = keres_reszt(0, mod);
        Veg v1 = segito_.vege();
        v = std::move(v1.hol < v0.hol ? v1 : v0);
    } else {
        hasit(0);
        hasit(1);
        v = keres_mindet(mod);
    }
    if (v.hiba)
        std::rethrow_exception(v.hiba);
    return v.hol;
}

// A running thread must not outlive the search.
Kereso::Segito::~Segito() {
    if (szal_.joinable()) {
        {
            const std::lock_guard<std::mutex> l(zar_);
            leall_ = true;
        }
        jel_.notify_all();
        szal_.join();
    }
}

bool Kereso::Segito::van() {
    if (!szal_.joinable()) {
        try {
            szal_ = std::thread([this] { fut(); });
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

template <typename F>
void Kereso::Segito::var(F kesz) {
    std::unique_lock<std::mutex> l(zar_);
    jel_.wait(l, [&] { return elakadt_ != nullptr || kesz(); });
}

void Kereso::Segito::jelez(Fazis fazis) {
    {
        const std::lock_guard<std::mutex> l(zar_);
        fazis_ = fazis;
    }
    jel_.notify_all();
}

void Kereso::Segito::atad(Modok mod) {
    {
        const std::lock_guard<std::mutex> l(zar_);
        mod_ = mod;
        fenntart_.reset();
        ++atadva_;
        fazis_ = Fazis::atadva;
    }
    jel_.notify_all();
}

void Kereso::Segito::fenntart(std::size_t db, std::uint64_t kovetkezo) {
    {
        const std::lock_guard<std::mutex> l(zar_);
        fenntart_ = {db, kovetkezo};
        ++atadva_;
        fazis_ = Fazis::atadva;
    }
    jel_.notify_all();
}

std::exception_ptr Kereso::Segito::fenntartva() {
    Veg v = vege();
    return std::move(v.hiba);
}

void Kereso::Segito::hasitva() {
    var([&] { return fazis_ == Fazis::masodik_hasitva; });
    jelez(Fazis::hasitva);
}

Kereso::Veg Kereso::Segito::vege() {
    std::exception_ptr elakadt;
    var([&] { return fazis_ == Fazis::kesz; });
    {
        const std::lock_guard<std::mutex> l(zar_);
        elakadt = elakadt_;
    }
    if (elakadt)
        return {0, elakadt};
    return std::move(vege_);
}

// A part's search gives every failure as its result; should the handshake
// itself fail, the thread ends, and tells so for every batch after.
void Kereso::Segito::fut() {
    try {
        for (std::uint64_t k = 1;; ++k) {
            bool leall = false;
            {
                std::unique_lock<std::mutex> l(zar_);
                jel_.wait(l, [&] { return leall_ || atadva_ == k; });
                leall = leall_;
            }
            if (leall)
                return;
            if (fenntart_) {
                vege_ = {0, kereso_.fenntart_reszt(1, fenntart_->first, fenntart_->second)};
                jelez(Fazis::kesz);
                continue;
            }
            kereso_.hasit(1);
            jelez(Fazis::masodik_hasitva);
            var([&] { return fazis_ == Fazis::hasitva; });
            vege_ = kereso_.keres_reszt(1, mod_);
            jelez(Fazis::kesz);
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> l(zar_);
            elakadt_ = std::current_exception();
        }
        jel_.notify_all();
    }
}

}  // namespace ismetles
