#include "kereso.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

namespace ismetles {

namespace {

// The search fetches the slot of an entry this many places before it asks
// for it, so that the cache misses overlap.
constexpr std::size_t elore = 32;

// The lists of a slice: each part's, and all parts' in input order.
constexpr int sorban = Kereso::legtobb;

}  // namespace

Kereso::Kereso(Forras& forras, int cim_bitek, const Kulcs& kulcs, Tartomany tartomany,
               TableAllowance* keret, int reszek)
    : oszto_(kulcs[0], kulcs[1]),
      reszek_(static_cast<int>(std::clamp(std::bit_floor(static_cast<unsigned>(reszek)), 2U,
                                          static_cast<unsigned>(legtobb)))),
      eltolas_(64 - std::countr_zero(static_cast<unsigned>(reszek_))),
      tartomany_(tartomany),
      keret_(keret) {
    for (int p = 0; p < reszek_; ++p) {
        forrasok_[p].emplace(forras, oszto_, tartomany_, eltolas_, p);
        latott_[p].emplace(oszto_, SipHash13(kulcs[2], kulcs[3]), *forrasok_[p], cim_bitek, keret_);
    }
}

// No batch is searched past its lines.
Kereso::~Kereso() { bevar(); }

// Each part takes its share of the entries, and a little more, as the
// shares are seldom even: a thirty-second more, but in a large search,
// where that would be far more than the shares ever differ by (some square
// roots), a 512th, or 2^17 entries, whichever is more: 2^19 in all. A share
// is never less than one: room made before any entry of a part comes
// builds its table then, from nothing, not later from every line before.
std::size_t Kereso::reszre(std::size_t db) const {
    const auto reszek = static_cast<std::size_t>(reszek_);
    const std::size_t resze = (db + reszek - 1) / reszek;
    return resze + std::max(resze / 512, std::min(resze / 32, (std::size_t{1} << 19) / reszek));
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

// The room of the parts that fall to thread `szal` of `szalak`: the first
// of them where it failed, with why, or reszek().
Kereso::Veg Kereso::fenntart_szalon(int szal, int szalak, std::size_t db, std::uint64_t kovetkezo) {
    for (int p = szal; p < reszek_; p += szalak) {
        if (std::exception_ptr hiba = fenntart_reszt(p, db, kovetkezo))
            return {static_cast<std::size_t>(p), std::move(hiba)};
    }
    return {static_cast<std::size_t>(reszek_), nullptr};
}

// On several threads, each part's table is made, zeroed by the kernel as
// the entries before `kovetkezo` are placed again, on the thread that
// searches it: a sixth of a large search's time, on one thread, was this.
// What failed is thrown as it would have been on one: the first part's.
void Kereso::fenntart(std::size_t db, std::uint64_t kovetkezo, bool tobb_szalon) {
    bevar();
    const int szalak = tobb_szalon && szalak_ > 1 ? segitok_.van(szalak_) : 0;
    Veg v;
    if (szalak > 1) {
        segitok_.fenntart(db, kovetkezo);
        v = segitok_.fenntartva();
    } else {
        v = fenntart_szalon(0, 1, db, kovetkezo);
    }
    if (v.hiba)
        std::rethrow_exception(v.hiba);
}

std::size_t Kereso::befer() const {
    if (keret_ == nullptr)
        return std::numeric_limits<std::size_t>::max();
    // What reserving for c entries in a part takes grows in steps of three;
    // fenntart gives each part at most a thirty-second more than its share.
    const auto reszek = static_cast<std::size_t>(reszek_);
    const std::size_t resznek = keret_->left_for_tables() / reszek;
    const std::size_t alap = latott_[0]->reserved_bytes(0);
    if (resznek <= alap)
        return 0;
    const std::size_t harmas = latott_[0]->reserved_bytes(3) - alap;
    const std::size_t resz = (resznek - alap) / harmas * 3;
    return resz / 33 * 32 * reszek;
}

// Slice `szelet` of `szeletek`. Allocates nothing, as it runs on any
// thread. The entries are hashed first, and each part's counted; then
// each goes to its list: on one thread, the one in input order; on more,
// its own part's, which the part picks, not a test that would be guessed
// wrong for most entries, and one outside the range to a place that is
// written over. The indexes keep their hashes while batches are hashed,
// and what the loops read is held in locals: their stores could otherwise
// be any of it, read again each time.
void Kereso::hasit(int szelet, int szeletek) {
    const std::size_t n = x_.size();
    const auto hatar = [&](int k) {
        return n * static_cast<std::size_t>(k) / static_cast<std::size_t>(szeletek);
    };
    const std::size_t tol = hatar(szelet);
    const std::size_t ig = hatar(szelet + 1);
    const bool egy = szeletek == 1;
    const MixHash oszto = oszto_;
    const Tartomany tartomany = tartomany_;
    const int eltolas = eltolas_;
    const std::array<bool, legtobb> gyors = gyorsak();
    const std::string_view* const x = x_.data();
    std::uint64_t* const hasitok = hasitok_.data();
    unsigned char* const reszei = reszei_.data();
    std::array<std::size_t, legtobb> db{};
    for (std::size_t j = tol; j < ig; ++j) {
        const std::uint64_t g = oszto(x[j]);
        const int p = static_cast<int>(g >> eltolas);
        hasitok[j] = gyors[p] ? g : latott_[p]->hash(x[j]);
        const bool benne = tartomany.tartalmazza(g);
        reszei[j] = static_cast<unsigned char>(p | (benne ? 0 : kivul));
        db[p] += benne;
    }
    std::array<Bejegyzes*, legtobb + 1> hova{};
    std::size_t hol = tol;
    for (int k = egy ? sorban : 0; k < (egy ? sorban + 1 : reszek_); ++k) {
        const std::size_t van =
            egy ? static_cast<std::size_t>(std::accumulate(db.begin(), db.end(), std::size_t{0}))
                : db[k];
        kezdetek_[szelet][k] = hol;
        hosszak_[szelet][k] = van;
        hova[k] = bejegyzesek_.data() + hol;
        hol += van;
    }
    Bejegyzes szemet{};
    for (std::size_t j = tol; j < ig; ++j) {
        const unsigned r = reszei[j];
        const int k = egy ? sorban : static_cast<int>(r & ~unsigned{kivul});
        const bool benne = (r & kivul) == 0;
        Bejegyzes* const ide = benne ? hova[k] : &szemet;
        const std::size_t hossz = x[j].size();
        *ide = {hasitok[j], x[j].data(), static_cast<std::uint32_t>(j),
                hossz < hosszu ? static_cast<std::uint32_t>(hossz) : hosszu};
        hova[k] += benne;
    }
}

// Slice `szelet` of `szeletek` of a stretch of lines: from the first
// line that starts in its share of the bytes, up to the next slice's.
// Each line goes to its part's list at once, as its place is its rank; a
// list that must grow and cannot ends the slice there.
void Kereso::hasit_blokk(int szelet, int szeletek) {
    const char* const eleje = blokk_.data();
    const char* const vege = eleje + blokk_.size();
    // The first line that starts at or after byte t: the stretch ends with
    // a line feed, so there is one.
    const auto hatar = [&](int k) -> const char* {
        if (k == szeletek)
            return vege;
        const std::size_t t =
            blokk_.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(szeletek);
        if (t == 0)
            return eleje;
        const void* lf = std::memchr(eleje + t - 1, '\n', blokk_.size() - t + 1);
        return static_cast<const char*>(lf) + 1;
    };
    const char* const tol = hatar(szelet);
    const char* const ig = hatar(szelet + 1);
    const MixHash oszto = oszto_;
    const Tartomany tartomany = tartomany_;
    const int eltolas = eltolas_;
    const Sorveg sorveg = sorveg_;
    const std::array<bool, legtobb> gyors = gyorsak();
    auto& listak = blokk_listak_[szelet];
    std::array<Bejegyzes*, legtobb> hova{};
    std::array<Bejegyzes*, legtobb> tele{};
    for (int p = 0; p < reszek_; ++p) {
        hova[p] = listak[p].data();
        tele[p] = hova[p] + listak[p].size();
    }
    std::uint32_t sorszam = 0;
    szelet_hibaja_[szelet] = nullptr;
    try {
        Lfek lfek(tol, ig);
        for (const char* sor = tol; const char* const lf = lfek.kovetkezo(); sor = lf + 1) {
            const std::string_view kulcs(sor,
                                         static_cast<std::size_t>(sor_vege(sor, lf, sorveg) - sor));
            const std::uint64_t g = oszto(kulcs);
            const int p = static_cast<int>(g >> eltolas);
            if (hova[p] == tele[p]) {
                // A quarter more: the lists keep their room from batch to
                // batch, so it soon holds what a batch brings.
                const auto db = static_cast<std::size_t>(hova[p] - listak[p].data());
                listak[p].resize(std::max<std::size_t>(db + db / 4, 256));
                hova[p] = listak[p].data() + db;
                tele[p] = listak[p].data() + listak[p].size();
            }
            *hova[p] = {gyors[p] ? g : latott_[p]->hash(kulcs), sor, sorszam,
                        kulcs.size() < hosszu ? static_cast<std::uint32_t>(kulcs.size()) : hosszu};
            hova[p] += tartomany.tartalmazza(g);
            ++sorszam;
        }
    } catch (...) {
        szelet_hibaja_[szelet] = std::current_exception();
    }
    for (int p = 0; p < reszek_; ++p)
        hosszak_[szelet][p] = static_cast<std::size_t>(hova[p] - listak[p].data());
    szelet_sorai_[szelet] = sorszam;
}

// Once every slice is split: where each one's lines start, how many
// there are up to the limit, and where the first slice that stopped
// short did, which ends the search there.
void Kereso::megszamolva() {
    std::size_t db = 0;
    hasitas_ = {SIZE_MAX, nullptr};
    for (int sz = 0; sz < szeletek_; ++sz) {
        szelet_alapja_[sz] = db;
        db += szelet_sorai_[sz];
        if (szelet_hibaja_[sz] && db < hatar_ && hasitas_.hol == SIZE_MAX)
            hasitas_ = veget_er(db, szelet_hibaja_[sz]);
    }
    n_ = std::min(db, hatar_);
    if (hasitas_.hol == SIZE_MAX)
        hasitas_.hol = n_;
}

std::size_t Kereso::hossza(const Bejegyzes& b) const {
    if (!blokkban_)
        return x_[b.hely].size();
    const auto* const lf = static_cast<const char*>(std::memchr(
        b.adat, '\n', static_cast<std::size_t>(blokk_.data() + blokk_.size() - b.adat)));
    return static_cast<std::size_t>(sor_vege(b.adat, lf, sorveg_) - b.adat);
}

// Which parts' indexes take the fast hash as it is: the others' hashes
// are taken again under their own.
std::array<bool, Kereso::legtobb> Kereso::gyorsak() const {
    std::array<bool, legtobb> gyors{};
    for (int p = 0; p < reszek_; ++p)
        gyors[p] = latott_[p]->mode() == IndexMode::fast;
    return gyors;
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

// Searches the entries `sorok` of list `lista`, in that order, each in
// its part's index, up to the first repeat or up to `elso_`. `mod` is the
// hash each part's entries were hashed under; only the parts met are asked
// for theirs, as another thread may be changing another part's.
Kereso::Veg Kereso::keres_sorra(std::span<Bejegyzes> sorok, int lista, std::size_t alap,
                                Modok mod) {
    const std::size_t db = sorok.size();
    const bool sorrend = lista == sorban;
    const auto resze = [&](const Bejegyzes& b) {
        return sorrend ? static_cast<int>(reszei_[b.hely] & ~unsigned{kivul}) : lista;
    };
    std::size_t i = 0;
    try {
        // Step k fetches the slot of entry k and searches entry k - elore.
        // The fetch is written out here: in a function or a lambda of its
        // own, g++ 12 at -O3 left the prefetch out.
        for (std::size_t k = 0; k < db + elore; ++k) {
            if (k < db)
                latott_[resze(sorok[k])]->prefetch(sorok[k].hasito);
            if (k < elore)
                continue;
            Bejegyzes& b = sorok[k - elore];
            i = alap + b.hely;
            if (i >= elso_.load(std::memory_order_relaxed))
                break;
            const int p = resze(b);
            if (latott_[p]->mode() != mod[p]) {  // the index changed its hash on the way
                mod[p] = latott_[p]->mode();
                for (std::size_t m = k - elore; m < db; ++m) {
                    if (resze(sorok[m]) == p)
                        sorok[m].hasito = latott_[p]->hash(kulcsa(sorok[m]));
                }
            }
            const std::string_view kulcs = kulcsa(b);
            if (latott_[p]->add(kulcs, b.hasito, cime(b))) {
                Veg v = veget_er(i, nullptr);
                v.cim = cime(b);
                v.hossz = kulcs.size();
                return v;
            }
        }
    } catch (const AllowanceExceeded&) {
        return kinott(i);
    } catch (...) {
        return veget_er(i, std::current_exception());
    }
    return {n_, nullptr};
}

// The k-th place of list `lista`: from the first slice, then from the next.
std::size_t Kereso::sorszama(int lista, std::size_t k) const {
    for (int sz = 0;; ++sz) {
        const std::span<const Bejegyzes> a = listaja(sz, lista);
        if (k < a.size() || sz + 1 == szeletek_)
            return (blokkban_ ? szelet_alapja_[sz] : 0) + a[k].hely;
        k -= a.size();
    }
}

std::size_t Kereso::hossza(int lista) const {
    std::size_t db = 0;
    for (int sz = 0; sz < szeletek_; ++sz)
        db += hosszak_[sz][lista];
    return db;
}

// Every failure of a list's search is its result, as nothing may leave the
// second thread, and the first must wait for the second before it leaves.
template <typename F>
Kereso::Veg Kereso::hibaval(int lista, F keres) {
    try {
        return keres();
    } catch (...) {
        return veget_er(hossza(lista) == 0 ? n_ : sorszama(lista, 0), std::current_exception());
    }
}

// Part p's places, from the first slice, then from the next.
Kereso::Veg Kereso::keres_reszt(int p, Modok mod) {
    return hibaval(p, [&] { return keres_sorban(p, mod); });
}

// The parts that fall to thread `szal` of `szalak`, one after the other:
// where the earliest of them ended.
Kereso::Veg Kereso::keres_szalon(int szal, int szalak, Modok mod) {
    Veg v{n_, nullptr};
    for (int p = szal; p < reszek_; p += szalak)
        v = korabbi(std::move(v), keres_reszt(p, mod));
    return v;
}

// Every part's places in input order.
Kereso::Veg Kereso::keres_mindet(Modok mod) {
    return hibaval(sorban, [&] { return keres_sorban(sorban, mod); });
}

// Each slice's places are searched as they lie: the search's inner loop
// then reads one list, not several. An index that changes its hash in one
// slice is met again in the next, whose entries are then hashed again.
Kereso::Veg Kereso::keres_sorban(int lista, Modok mod) {
    for (int sz = 0; sz < szeletek_; ++sz) {
        Veg v = keres_sorra(listaja(sz, lista), lista, blokkban_ ? szelet_alapja_[sz] : 0, mod);
        if (v.hol < n_)
            return v;
    }
    return {n_, nullptr};
}

// A batch of `tobb_szalon` entries or more goes to the other threads, which
// hash a slice of it each and search the parts that fall to them; a smaller
// one is searched on this thread, in input order. A part that failed
// before another's first repeat ends the search as it would have alone.
void Kereso::indit(std::span<const std::string_view> x, std::span<const std::uint64_t> cimek) {
    indit(x, cimek, 0, terv::atadhato);
}

void Kereso::indit(std::span<const std::string_view> x, std::uint64_t alap) {
    indit(x, {}, alap, terv::atadhato);
}

void Kereso::indit(std::span<const std::string_view> x, std::span<const std::uint64_t> cimek,
                   std::uint64_t alap, std::size_t tobb_szalon) {
    bevar();
    blokkban_ = false;
    x_ = x;
    cimek_ = cimek;
    alap_ = alap;
    const std::size_t n = x.size();
    n_ = n;
    const int szalak = szalak_ > 1 && n >= tobb_szalon ? segitok_.van(szalak_) : 0;
    const int szeletek = std::max(szalak, 1);
    hasitok_.resize(n);
    reszei_.resize(n);
    szeletek_ = szeletek;
    // The lists' entries only grow: what they hold past a batch is left as
    // it was, not zeroed again.
    bejegyzesek_.resize(std::max(bejegyzesek_.size(), n));
    elso_.store(n);
    Modok mod{};
    for (int p = 0; p < reszek_; ++p)
        mod[p] = latott_[p]->mode();
    if (szalak > 1) {
        segitok_.atad(mod);
        fut_ = true;
    } else {
        hasit(0, 1);
        eredmeny_ = keres_mindet(mod);
    }
}

void Kereso::indit(std::string_view blokk, std::uint64_t alap, Sorveg sorveg, std::size_t hatar) {
    bevar();
    blokkban_ = true;
    blokk_ = blokk;
    alap_ = alap;
    sorveg_ = sorveg;
    hatar_ = hatar;
    x_ = {};
    cimek_ = {};
    n_ = SIZE_MAX;
    elso_.store(hatar);
    Modok mod{};
    for (int p = 0; p < reszek_; ++p)
        mod[p] = latott_[p]->mode();
    const int szalak = szalak_ > 1 ? segitok_.van(szalak_) : 0;
    szeletek_ = std::max(szalak, 1);
    if (szalak > 1) {
        segitok_.atad(mod);
        fut_ = true;
    } else {
        hasit_blokk(0, 1);
        megszamolva();
        eredmeny_ = korabbi(keres_szalon(0, 1, mod), std::move(hasitas_));
    }
}

Kereso::Talalat Kereso::talalat() {
    bevar();
    Veg v = std::exchange(eredmeny_, Veg{n_, nullptr});
    if (v.hiba)
        std::rethrow_exception(v.hiba);
    return {n_, v.hol, v.cim, v.hossz};
}

bool Kereso::bevar() {
    if (fut_) {
        eredmeny_ = segitok_.vege();
        if (blokkban_)
            eredmeny_ = korabbi(std::move(eredmeny_), std::move(hasitas_));
        fut_ = false;
    }
    return eredmeny_.hol == n_ && !eredmeny_.hiba;
}

std::size_t Kereso::eredmeny() {
    bevar();
    Veg v = std::exchange(eredmeny_, Veg{n_, nullptr});
    if (v.hiba)
        std::rethrow_exception(v.hiba);
    return v.hol;
}

std::size_t Kereso::keres(std::span<const std::string_view> x,
                          std::span<const std::uint64_t> cimek) {
    indit(x, cimek, 0, terv::parhuzamos);
    return eredmeny();
}

std::size_t Kereso::keres(std::span<const std::string_view> x, std::uint64_t alap) {
    indit(x, {}, alap, terv::parhuzamos);
    return eredmeny();
}

// A running thread must not outlive the search.
Kereso::Segitok::~Segitok() {
    {
        const std::lock_guard<std::mutex> l(zar_);
        leall_ = true;
    }
    jelez();
    for (std::thread& t : szalak_)
        t.join();
}

// Started between jobs, a thread takes the next one handed over; every
// thread there takes each job.
int Kereso::Segitok::van(int db) {
    if (szalak_.empty())
        figyelhet_ = platform::cores() > static_cast<unsigned>(db);
    while (static_cast<int>(szalak_.size()) < db) {
        const int i = static_cast<int>(szalak_.size());
        try {
            szalak_.reserve(legtobb);
            szalak_.emplace_back([this, i, tett = atadva_] { fut(i, tett); });
        } catch (const std::exception&) {
            break;
        }
    }
    return static_cast<int>(szalak_.size());
}

void Kereso::Segitok::jelez() {
    jelek_.fetch_add(1, std::memory_order_release);
    jel_.notify_all();
}

// The lock is let go while the count of changes is watched; at each
// change, `kesz` is asked again under it. Past the watch, the thread sleeps
// until it is told. A thread whose waits outlast their watch, as the
// search's threads do where the reading is slower than they are, watches
// the next ones for less: half as long for each in a row, and in full
// again once one ends while it watches.
template <typename F>
void Kereso::Segitok::var(std::unique_lock<std::mutex>& l, F kesz) {
    if (figyelhet_ && !kesz()) {
        thread_local unsigned tul = 0;  // waits in a row that outlasted their watch
        const auto meddig = std::chrono::steady_clock::now() + figyel / (1U << std::min(tul, 6U));
        for (bool ido = true; ido && !kesz();) {
            const std::uint64_t volt = jelek_.load(std::memory_order_acquire);
            l.unlock();
            for (unsigned k = 1; ido && jelek_.load(std::memory_order_acquire) == volt; ++k) {
                if (k % 256 == 0)
                    ido = std::chrono::steady_clock::now() < meddig;
            }
            l.lock();
            ido = ido && std::chrono::steady_clock::now() < meddig;
        }
        tul = kesz() ? 0 : tul + 1;
    }
    jel_.wait(l, kesz);
}

// Whether every thread the current job went to is past `mi`, or ended.
bool Kereso::Segitok::mind(bool Allapot::*mi) const {
    for (int i = 0; i < szalak_db_; ++i) {
        const Allapot& a = allapot_[static_cast<std::size_t>(i)];
        if (!(a.*mi) && !a.vege)
            return false;
    }
    return true;
}

void Kereso::Segitok::hand(std::optional<std::pair<std::size_t, std::uint64_t>> fenntart,
                           Modok mod) {
    {
        const std::lock_guard<std::mutex> l(zar_);
        szalak_db_ = static_cast<int>(szalak_.size());
        mod_ = mod;
        fenntart_ = fenntart;
        for (Allapot& a : allapot_)
            a.hasitott = a.kesz = false;
        ++atadva_;
    }
    jelez();
}

void Kereso::Segitok::atad(Modok mod) { hand(std::nullopt, mod); }

void Kereso::Segitok::fenntart(std::size_t db, std::uint64_t kovetkezo) {
    hand(std::pair{db, kovetkezo}, {});
}

// Only the last slice hashed, or the last part searched, ends a wait: the
// others tell no one, as every thread woken would only sleep again, and a
// wake-up across processors costs far more than the check (DESIGN.md,
// the mechanisms' table).
bool Kereso::Segitok::hasitva(int i) {
    std::unique_lock<std::mutex> l(zar_);
    allapot_[static_cast<std::size_t>(i)].hasitott = true;
    if (mind(&Allapot::hasitott)) {
        if (kereso_.blokkban_ && elakadt_ == nullptr)
            kereso_.megszamolva();
        l.unlock();
        jelez();
        l.lock();
    }
    var(l, [&] { return mind(&Allapot::hasitott); });
    return elakadt_ == nullptr;
}

// Once every thread is through with the job: the earliest of their ends,
// or, where none came before it, the parts' count after room was made,
// the batch's lines after a search, which the threads that split a
// stretch of lines count.
Kereso::Veg Kereso::Segitok::korabbi_vege(bool fenntartott) {
    std::unique_lock<std::mutex> l(zar_);
    var(l, [&] { return mind(&Allapot::kesz); });
    if (elakadt_)
        return {0, elakadt_};
    Veg v{fenntartott ? static_cast<std::size_t>(kereso_.reszek_) : kereso_.n_, nullptr};
    for (int i = 0; i < szalak_db_; ++i)
        v = korabbi(std::move(v), std::move(vegek_[static_cast<std::size_t>(i)]));
    return v;
}

Kereso::Veg Kereso::Segitok::vege() { return korabbi_vege(false); }

Kereso::Veg Kereso::Segitok::fenntartva() { return korabbi_vege(true); }

// Thread i of the search. A part's search gives every failure as its
// result; should the handshake itself fail, the thread ends, and tells so
// for every job after: the others wait for it no more, and no batch after
// is searched.
void Kereso::Segitok::fut(int i, std::uint64_t tett) {
    try {
        for (;;) {
            int szalak = 0;
            Modok mod{};
            std::optional<std::pair<std::size_t, std::uint64_t>> fenntart;
            {
                std::unique_lock<std::mutex> l(zar_);
                var(l, [&] { return leall_ || atadva_ > tett; });
                if (leall_)
                    return;
                tett = atadva_;
                szalak = szalak_db_;
                mod = mod_;
                fenntart = fenntart_;
            }
            Veg v;
            if (fenntart) {
                v = kereso_.fenntart_szalon(i, szalak, fenntart->first, fenntart->second);
            } else {
                if (kereso_.blokkban_)
                    kereso_.hasit_blokk(i, szalak);
                else
                    kereso_.hasit(i, szalak);
                // A slice another thread never hashed holds nothing to search.
                v = hasitva(i) ? kereso_.keres_szalon(i, szalak, mod) : Veg{kereso_.n_, nullptr};
            }
            bool utolso = false;
            {
                const std::lock_guard<std::mutex> l(zar_);
                vegek_[static_cast<std::size_t>(i)] = std::move(v);
                allapot_[static_cast<std::size_t>(i)].kesz = true;
                utolso = mind(&Allapot::kesz);
            }
            if (utolso)
                jelez();
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> l(zar_);
            elakadt_ = std::current_exception();
            allapot_[static_cast<std::size_t>(i)].vege = true;
        }
        jelez();
    }
}

}  // namespace ismetles
