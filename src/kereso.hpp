// The search: takes entries in batches, in input order, as views with their
// handles in the source that holds them, and tells where the first entry
// equal to an earlier one stands, or throws what ended it.
//
// Each entry goes into an index (index.hpp) under hashes keyed anew in
// every run, so one lookup stands for the comparison with every earlier
// entry. The entries are searched in parts, four to sixteen, split by the
// top bits of the fast hash, which the index's slots and marks leave
// unused: equal entries fall in the same part, so each part needs an index
// of its own, of its share's size, and a large batch is hashed in slices
// and its parts searched on up to one thread a part. Each slice's entries
// go to lists of their parts, so that a part's thread reads its own.
// Under the run's key no one can tell which part an entry falls in;
// should the parts still be uneven, the search only takes longer. A
// stretch of a file's lines can be given unsplit: the threads then find
// their slices' lines too, and a line's place is its slice's first line's
// and its rank within.
//
// A search can be held to one of several equal ranges of the fast hash:
// the entries outside it are passed over, neither found nor kept. Equal
// entries fall in the same range, so a file read once for each range finds
// each range's first repeat, and the earliest of them is the file's. And
// its indexes can be held to an allowance of bytes, past which the search
// throws AllowanceExceeded.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "forras.hpp"
#include "index.hpp"
#include "mixhash.hpp"
#include "platform.hpp"
#include "siphash.hpp"
#include "sorveg.hpp"
#include "terv.hpp"

namespace ismetles {

// Which of `db` equal ranges an entry whose fast hash is `g` falls in: the
// hash times an odd constant, which maps its values one to one, read as a
// fraction. The ranges are equal, and which one an entry falls in depends
// on all of its hash's bits, so within a range the slots, the marks and
// the parts, which take the hash's bits as they are, stay spread. Inline:
// every line of a pass held to a range is asked.
inline std::uint64_t tartomanya(std::uint64_t g, std::uint64_t db) {
    __extension__ using u128 = unsigned __int128;
    const std::uint64_t kevert = g * 0x9e3779b97f4a7c15;
    return static_cast<std::uint64_t>((u128{kevert} * db) >> 64);
}

// The range a search is held to: the `sorszam`-th of `db`.
struct Tartomany {
    std::uint64_t db = 1;
    std::uint64_t sorszam = 0;

    bool tartalmazza(std::uint64_t g) const { return db == 1 || tartomanya(g, db) == sorszam; }
};

class Kereso {
public:
    // Four words for the hashes: two seed the fast one, two key SipHash.
    using Kulcs = std::array<std::uint64_t, 4>;

    // Searches the entries that `forras` holds, known by handles below
    // 2^cim_bitek, in the range `tartomany`, in `reszek` parts, a power of
    // two from 2 to `legtobb`; the indexes take their tables from `keret` when
    // there is one.
    Kereso(Forras& forras, int cim_bitek, const Kulcs& kulcs, Tartomany tartomany = {},
           TableAllowance* keret = nullptr, int reszek = terv::reszek);
    Kereso(const Kereso&) = delete;
    Kereso& operator=(const Kereso&) = delete;
    ~Kereso();

    // The parts, and the part of an entry whose fast hash is `g`.
    static constexpr int legtobb = terv::legtobb_resz;
    int reszek() const { return reszek_; }
    int resze(std::uint64_t g) const { return static_cast<int>(g >> eltolas_); }
    // The same in a search of `reszek` parts.
    static int resze(std::uint64_t g, int reszek) {
        return static_cast<int>(g >> (64 - std::countr_zero(static_cast<unsigned>(reszek))));
    }

    // The fast hash, which also splits the entries into parts and ranges.
    const MixHash& gyors() const { return oszto_; }

    // Makes room for `db` entries in all, most of them to come, before the
    // entry with handle `kovetkezo`; only a hint, which the allowance, or
    // memory, may refuse. `tobb_szalon`: the batches to come are searched on
    // more threads than one, and each part's room is made on its own.
    void fenntart(std::size_t db, std::uint64_t kovetkezo, bool tobb_szalon = false);

    // How many entries the tables can hold within what is left of the
    // allowance, reserved at once; as many as memory holds without one.
    std::size_t befer() const;

    // The threads that large batches are searched on, besides this one,
    // which then waits or reads: up to one a part, two by default.
    void szalak(int db) { szalak_ = std::clamp(db, 1, reszek_); }

    // The bytes of a part's table when room is made for `db` entries in all.
    std::size_t resz_tablaja(std::size_t db) const {
        return latott_[0]->reserved_bytes(reszre(db));
    }

    // The hash a part's index is under now: the fast one, until it spreads
    // too little.
    IndexMode modja(int resz) const { return latott_[resz]->mode(); }

    // Searches x, whose handles are `cimek`, after every entry searched
    // before: the place in x of the first entry equal to an earlier one, or
    // x.size(). Through x.size(), the entries are kept for later batches;
    // after a repeat, only those before it are sure to be. A failure
    // (memory, a read-back) on the way is thrown, unless a repeat comes
    // before the entry it struck.
    std::size_t keres(std::span<const std::string_view> x, std::span<const std::uint64_t> cimek);
    // The same for entries that lie in one stretch of the source's bytes,
    // the first at handle `alap`: the others' handles follow from where
    // they start.
    std::size_t keres(std::span<const std::string_view> x, std::uint64_t alap);

    // The same in two steps, so that the next batch can be read meanwhile:
    // indit() starts the search of x, on other threads where it is large,
    // and eredmeny() waits for it and gives or throws what keres() would.
    // x, its bytes and its handles must stay as they are until the search
    // is over: until eredmeny() returns, or bevar(), which waits for it
    // alone, throws nothing, and tells whether it got through x.
    // Where it waits at once, a batch is searched on other threads only
    // from `terv::parhuzamos` entries, as handing it over would cost more
    // than it saves; where this thread reads on meanwhile, from fewer.
    void indit(std::span<const std::string_view> x, std::span<const std::uint64_t> cimek);
    void indit(std::span<const std::string_view> x, std::uint64_t alap);
    std::size_t eredmeny();
    bool bevar();

    // The same for a stretch of whole lines, each with its line feed, as
    // the line reader's blokk() gives them, the first at handle `alap`,
    // their ends as `sorveg` has them, up to line `hatar`: the threads
    // that search them split them too, each its own slice at a line's
    // start, so that the first thread only reads. A line's place is its
    // slice's first line's and its rank in the slice.
    struct Talalat {
        std::size_t sorok = 0;  // the lines up to `hatar`
        std::size_t hol = 0;    // the first repeat's place, or `sorok`
        std::uint64_t cim = 0;  // its handle and length
        std::size_t hossz = 0;
    };
    void indit(std::string_view blokk, std::uint64_t alap, Sorveg sorveg,
               std::size_t hatar = SIZE_MAX);
    Talalat talalat();

private:
    // Where a part's search ended: the place in x of its first repeat, or
    // of the entry it failed at, with why; x.size() when it got through.
    struct Veg {
        std::size_t hol = 0;
        std::exception_ptr hiba;
        std::uint64_t cim = 0;  // a repeat's handle and length
        std::size_t hossz = 0;
    };

    // One part's view of the source: its index, built again, sees the
    // part's own entries in the search's range only.
    class Resz {
    public:
        Resz(Forras& forras, MixHash oszto, Tartomany tartomany, int eltolas, int resz)
            : forras_(forras),
              oszto_(oszto),
              tartomany_(tartomany),
              eltolas_(eltolas),
              resz_(resz) {}
        bool ugyanaz(std::uint64_t hol, std::string_view kulcs) {
            return forras_.ugyanaz(hol, kulcs);
        }
        template <typename F>
        bool bejar(std::uint64_t vege, F f) {
            return forras_.bejar(vege, [&](std::uint64_t hol, std::string_view e) {
                const std::uint64_t g = oszto_(e);
                return static_cast<int>(g >> eltolas_) != resz_ || !tartomany_.tartalmazza(g) ||
                       f(hol, e);
            });
        }

    private:
        Forras& forras_;
        MixHash oszto_;
        Tartomany tartomany_;
        int eltolas_;
        int resz_;
    };

    using Index_t = Index<MixHash, SipHash13, Resz>;
    using Modok = std::array<IndexMode, legtobb>;

    // The other threads, started at the first large batch and waiting
    // between batches: the i-th hashes slice i of each and searches the
    // parts that fall to it, while the first thread reads the next batch.
    // What the threads tell each other is under one mutex: the jobs handed
    // over, a count, and how far the current one has come. A mutex and a
    // condition variable, not waits on atomics: MinGW's C++ library can
    // lose such a wake-up, and the program then waits for ever. A thread
    // about to wait watches a count of the changes first, for a tenth of a
    // millisecond, where every thread has a processor of its own: the
    // threads meet twice a batch, sooner than one put to sleep is woken.
    class Segitok {
    public:
        explicit Segitok(Kereso& kereso) : kereso_(kereso) {}
        Segitok(const Segitok&) = delete;
        Segitok& operator=(const Segitok&) = delete;
        ~Segitok();

        // Starts them until `db` are there: how many are, fewer where one
        // could not be started. They only save time; without them the
        // first thread does all.
        int van(int db);
        // Hands each the next batch, hashed under `mod`.
        void atad(Modok mod);
        // Thread i has hashed its slice: once every slice is, and where the
        // lines of each start is known, whether the parts may be searched,
        // as no thread has ended.
        bool hasitva(int i);
        // Waits until they searched their parts, and tells where the
        // earliest of those ended.
        Veg vege();
        // Hands each the room to make in its parts' indexes, as fenntart()
        // makes it; then waits until they have, and tells the first part
        // where that failed, if one did, with why.
        void fenntart(std::size_t db, std::uint64_t kovetkezo);
        Veg fenntartva();

    private:
        // How far a thread is with the current job, and whether it ended.
        struct Allapot {
            bool hasitott = false;
            bool kesz = false;
            bool vege = false;
        };

        void fut(int i, std::uint64_t tett);
        // Tells the waiting threads that a wait of theirs may be over.
        void jelez();
        // Waits, under `l`, until `kesz` holds.
        template <typename F>
        void var(std::unique_lock<std::mutex>& l, F kesz);
        bool mind(bool Allapot::*mi) const;
        Veg korabbi_vege(bool fenntartott);
        void hand(std::optional<std::pair<std::size_t, std::uint64_t>> fenntart, Modok mod);

        Kereso& kereso_;
        std::mutex zar_;
        std::condition_variable jel_;
        std::atomic<std::uint64_t> jelek_{0};  // changes told, read without the mutex
        static constexpr std::chrono::microseconds figyel{100};
        // The threads and the first one have a processor each: asked as
        // the first thread starts, as most searches start none.
        bool figyelhet_ = false;
        std::uint64_t atadva_ = 0;  // jobs handed over
        int szalak_db_ = 0;         // threads there when the current job was handed over
        std::array<Allapot, legtobb> allapot_{};
        bool leall_ = false;
        Modok mod_{};
        // Room to make, with the entries and the next handle, instead of a batch.
        std::optional<std::pair<std::size_t, std::uint64_t>> fenntart_;
        std::array<Veg, legtobb> vegek_;  // where each thread's job ended
        std::exception_ptr elakadt_;      // what ended a thread, for every job after
        std::vector<std::thread> szalak_;
    };

    // The entries a part makes room for, of `db` in all.
    std::size_t reszre(std::size_t db) const;
    static Veg korabbi(Veg a, Veg b) { return b.hol < a.hol ? std::move(b) : std::move(a); }

    std::exception_ptr fenntart_reszt(int p, std::size_t db, std::uint64_t kovetkezo);
    Veg fenntart_szalon(int szal, int szalak, std::size_t db, std::uint64_t kovetkezo);
    std::array<bool, legtobb> gyorsak() const;
    void hasit(int szelet, int szeletek);
    void hasit_blokk(int szelet, int szeletek);
    void megszamolva();
    Veg veget_er(std::size_t i, std::exception_ptr hiba);
    Veg kinott(std::size_t i);
    // An entry of a list: its hash, its bytes and its place in the batch.
    struct Bejegyzes {
        std::uint64_t hasito;
        const char* adat;
        std::uint32_t hely;
        std::uint32_t hossz;  // hosszu: the view's own, which is longer
    };
    static constexpr std::uint32_t hosszu = UINT32_MAX;
    std::string_view kulcsa(const Bejegyzes& b) const {
        return {b.adat, b.hossz != hosszu ? b.hossz : hossza(b)};
    }
    std::size_t hossza(const Bejegyzes& b) const;
    std::uint64_t cime(const Bejegyzes& b) const {
        if (blokkban_)
            return alap_ + static_cast<std::uint64_t>(b.adat - blokk_.data());
        return cimek_.empty() ? alap_ + static_cast<std::uint64_t>(b.adat - x_[0].data())
                              : cimek_[b.hely];
    }
    Veg keres_sorra(std::span<Bejegyzes> sorok, int lista, std::size_t alap, Modok mod);
    std::size_t sorszama(int lista, std::size_t k) const;
    std::size_t hossza(int lista) const;
    template <typename F>
    Veg hibaval(int lista, F keres);
    Veg keres_reszt(int p, Modok mod);
    void indit(std::span<const std::string_view> x, std::span<const std::uint64_t> cimek,
               std::uint64_t alap, std::size_t tobb_szalon);
    Veg keres_szalon(int szal, int szalak, Modok mod);
    Veg keres_mindet(Modok mod);
    Veg keres_sorban(int lista, Modok mod);

    MixHash oszto_;
    int reszek_;
    int eltolas_;  // a fast hash's bits below those of its part
    Tartomany tartomany_;
    TableAllowance* keret_;
    std::optional<Resz> forrasok_[legtobb];
    std::optional<Index_t> latott_[legtobb];

    // The batch being searched, and the hashes of its entries, each under its
    // part's hash of the moment, and their parts.
    std::span<const std::string_view> x_;
    // Their handles: one for each, or, where there are none, `alap_` for
    // the first and the bytes from its start for the others.
    std::span<const std::uint64_t> cimek_;
    std::uint64_t alap_ = 0;
    std::vector<std::uint64_t> hasitok_;
    // Each entry's part, with `kivul` set where it is outside the range.
    std::vector<unsigned char> reszei_;
    static constexpr unsigned char kivul = 0x80;
    // The entries in the range, a list for each slice and part, or, of a
    // batch hashed in one slice, one list in input order: where each list
    // starts among them, and how many it holds; the slices the batch was
    // hashed in. A part's thread then reads its own lists' entries, one
    // after the other, not places in the batch that every thread reads.
    std::vector<Bejegyzes> bejegyzesek_;
    std::size_t kezdetek_[legtobb][legtobb + 1] = {};
    std::size_t hosszak_[legtobb][legtobb + 1] = {};
    int szeletek_ = 1;
    std::span<Bejegyzes> listaja(int szelet, int lista) {
        Bejegyzes* const b = blokkban_ ? blokk_listak_[szelet][lista].data()
                                       : bejegyzesek_.data() + kezdetek_[szelet][lista];
        return {b, hosszak_[szelet][lista]};
    }
    std::span<const Bejegyzes> listaja(int szelet, int lista) const {
        const Bejegyzes* const b = blokkban_ ? blokk_listak_[szelet][lista].data()
                                             : bejegyzesek_.data() + kezdetek_[szelet][lista];
        return {b, hosszak_[szelet][lista]};
    }

    // A stretch of lines being searched, split by the threads: each
    // slice's lists of entries, which only grow, from batch to batch; the
    // lines of each slice, and the place of its first; where its split
    // stopped short, for want of memory; and the lines of all.
    bool blokkban_ = false;
    std::string_view blokk_;
    Sorveg sorveg_ = Sorveg::nyers;
    std::vector<Bejegyzes> blokk_listak_[legtobb][legtobb];
    std::size_t szelet_sorai_[legtobb] = {};
    std::size_t szelet_alapja_[legtobb] = {};
    std::exception_ptr szelet_hibaja_[legtobb];
    std::size_t n_ = 0;
    std::size_t hatar_ = SIZE_MAX;
    Veg hasitas_{SIZE_MAX, nullptr};  // where a split stopped short first, with why
    int szalak_ = 2;
    // The earliest end any part has found in x: the search as a whole ends
    // there, so no part searches past it.
    std::atomic<std::size_t> elso_{0};
    // The batch on the other threads, and where the last one ended.
    bool fut_ = false;
    Veg eredmeny_;

    // Last, so that it ends before what it works on goes.
    Segitok segitok_{*this};
};

}  // namespace ismetles
