// The search: takes entries in batches, in input order, as views with their
// handles in the source that holds them, and tells where the first entry
// equal to an earlier one stands, or throws what ended it.
//
// Each entry goes into an index (index.hpp) under hashes keyed anew in
// every run, so one lookup stands for the comparison with every earlier
// entry. The entries are searched in two parts, split by the top bit of
// the fast hash, which the index's slots and marks leave unused: equal
// entries fall in the same part, so each part needs an index of its own,
// half the size, and a large batch searches one part on a second thread.
// Under the run's key no one can tell which part an entry falls in; should
// the parts still be uneven, the search only takes longer.
//
// A part whose table has grown past the reach of the machine's address
// translation takes a large batch's entries in the order of their slots,
// so that the table's pages are met in turn, not each at random; equal
// entries keep their input order there, so the answers are the same.
//
// A search can be held to one of several equal ranges of the fast hash:
// the entries outside it are passed over, neither found nor kept. Equal
// entries fall in the same range, so a file read once for each range finds
// each range's first repeat, and the earliest of them is the file's. And
// its indexes can be held to an allowance of bytes, past which the search
// throws AllowanceExceeded.
#pragma once

#include <array>
#include <atomic>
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
#include "siphash.hpp"
#include "terv.hpp"

namespace ismetles {

// Which of `db` equal ranges an entry whose fast hash is `g` falls in.
std::uint64_t tartomanya(std::uint64_t g, std::uint64_t db);

// The range a search is held to: the `sorszam`-th of `db`.
struct Tartomany {
    std::uint64_t db = 1;
    std::uint64_t sorszam = 0;

    bool tartalmazza(std::uint64_t g) const { return db == 1 || tartomanya(g, db) == sorszam; }
};

// An entry of a batch that a part takes in the order of its slots: its
// hash, its place in the batch, and its handle's distance from the first
// sorted entry's.
struct Bejegyzes {
    std::uint64_t hasito;
    std::uint32_t hanyadik;
    std::uint32_t tav;
};

// Sorts `be` on the top 24 bits of slot_order(), which are the order of the
// slots in a table of up to 2^24, and close to it in a larger one, in three
// stable passes of eight bits through `seged`: equal hashes keep their order.
void slotok_szerint(std::vector<Bejegyzes>& be, std::vector<Bejegyzes>& seged);

class Kereso {
public:
    // Four words for the hashes: two seed the fast one, two key SipHash.
    using Kulcs = std::array<std::uint64_t, 4>;

    // Searches the entries that `forras` holds, known by handles below
    // 2^cim_bitek, in the range `tartomany`; the indexes take their tables
    // from `keret` when there is one.
    Kereso(Forras& forras, int cim_bitek, const Kulcs& kulcs, Tartomany tartomany = {},
           TableAllowance* keret = nullptr);
    Kereso(const Kereso&) = delete;
    Kereso& operator=(const Kereso&) = delete;
    ~Kereso();

    // The fast hash, which also splits the entries into parts and ranges.
    const MixHash& gyors() const { return oszto_; }

    // Makes room for `db` entries in all, most of them to come, before the
    // entry with handle `kovetkezo`; only a hint, which the allowance, or
    // memory, may refuse. `ket_szalon`: the batches to come are searched on
    // two threads, and each part's room is made on its own.
    void fenntart(std::size_t db, std::uint64_t kovetkezo, bool ket_szalon = false);

    // How many entries the tables can hold within what is left of the
    // allowance, reserved at once; as many as memory holds without one.
    std::size_t befer() const;

    // A part whose table has reached `bajt` bytes takes each batch's
    // entries in the order of their slots, not of the input: the table is
    // then swept from its start to its end, and its pages come in turn, not
    // at random. The answers are the same. The batches should then be large
    // too, or a sweep meets each page once: a pass's plan decides both.
    // None does by default.
    void rendezve(std::size_t bajt) { rendez_tol_ = bajt; }

    // Whether batches of `terv::parhuzamos` entries or more are searched on
    // two threads, as they are by default.
    void ket_szal(bool igen) { ket_szal_ = igen; }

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

private:
    // Where a part's search ended: the place in x of its first repeat, or
    // of the entry it failed at, with why; x.size() when it got through.
    struct Veg {
        std::size_t hol = 0;
        std::exception_ptr hiba;
    };

    // One part's view of the source: its index, built again, sees the
    // part's own entries in the search's range only.
    class Resz {
    public:
        Resz(Forras& forras, MixHash oszto, Tartomany tartomany, int resz)
            : forras_(forras), oszto_(oszto), tartomany_(tartomany), resz_(resz) {}
        bool ugyanaz(std::uint64_t hol, std::string_view kulcs) {
            return forras_.ugyanaz(hol, kulcs);
        }
        template <typename F>
        bool bejar(std::uint64_t vege, F f) {
            return forras_.bejar(vege, [&](std::uint64_t hol, std::string_view e) {
                const std::uint64_t g = oszto_(e);
                return resze(g) != resz_ || !tartomany_.tartalmazza(g) || f(hol, e);
            });
        }

    private:
        Forras& forras_;
        MixHash oszto_;
        Tartomany tartomany_;
        int resz_;
    };

    using Index_t = Index<MixHash, SipHash13, Resz>;
    using Modok = std::array<IndexMode, 2>;

    // The second thread, started at the first large batch and waiting
    // between batches. What the two threads tell each other is under one
    // mutex: the batches handed over, a count, and how far the current one
    // has come, a phase. A mutex and a condition variable, not waits on
    // atomics: MinGW's C++ library can lose such a wake-up, and the program
    // then waits for ever.
    class Segito {
    public:
        explicit Segito(Kereso& kereso) : kereso_(kereso) {}
        Segito(const Segito&) = delete;
        Segito& operator=(const Segito&) = delete;
        ~Segito();

        // Whether the thread is there, started if need be: it only saves
        // time, and without it the first thread does all.
        bool van();
        // Hands it the next batch, hashed under `mod`: it hashes the second
        // half and searches part 1.
        void atad(Modok mod);
        // Hands it the room to make in part 1's index, as fenntart() makes
        // it; then waits until it has, and tells what failed there.
        void fenntart(std::size_t db, std::uint64_t kovetkezo);
        std::exception_ptr fenntartva();
        // Tells it that the first half is hashed, once the second is.
        void hasitva();
        // Waits until it searched part 1, and tells where that ended.
        Veg vege();

    private:
        // A batch's phases, in the order they come.
        enum class Fazis {
            atadva,           // handed over: a batch, whose halves each thread hashes, or room to make
            masodik_hasitva,  // the second thread hashed its half
            hasitva,          // both halves hashed; each thread searches its part
            kesz,             // the second thread searched part 1, or made its room
        };

        void fut();
        // Waits until `kesz` holds, or the thread has ended.
        template <typename F>
        void var(F kesz);
        void jelez(Fazis fazis);

        Kereso& kereso_;
        std::mutex zar_;
        std::condition_variable jel_;
        std::uint64_t atadva_ = 0;  // batches handed over
        Fazis fazis_ = Fazis::kesz;
        bool leall_ = false;
        Modok mod_{};
        std::optional<std::pair<std::size_t, std::uint64_t>> fenntart_;  // entries, next handle
        Veg vege_;
        std::exception_ptr elakadt_;  // what ended the thread, for every batch after
        std::thread szal_;
    };

    static int resze(std::uint64_t g) { return static_cast<int>(g >> 63); }
    // The entries a part makes room for, of `db` in all.
    static std::size_t reszre(std::size_t db);

    std::exception_ptr fenntart_reszt(int p, std::size_t db, std::uint64_t kovetkezo);
    void hasit(int fel);
    Veg veget_er(std::size_t i, std::exception_ptr hiba);
    Veg kinott(std::size_t i);
    Veg keres_sorra(std::span<const std::uint32_t> sorok, Modok mod);
    std::size_t sorszama(int lista, std::size_t k) const;
    std::size_t hossza(int lista) const;
    template <typename F>
    Veg hibaval(int lista, F keres);
    Veg keres_reszt(int p, Modok mod);
    Veg keres_mindet(Modok mod);
    Veg keres_sorban(int lista, Modok mod, std::size_t tol = 0, std::size_t ig = SIZE_MAX);
    Veg keres_rendezve(int p, Modok mod);

    MixHash oszto_;
    Tartomany tartomany_;
    TableAllowance* keret_;
    std::optional<Resz> forrasok_[2];
    std::optional<Index_t> latott_[2];

    // The batch being searched, and the hashes of its entries, each under its
    // part's hash of the moment, and their parts.
    std::span<const std::string_view> x_;
    std::span<const std::uint64_t> cimek_;
    std::vector<std::uint64_t> hasitok_;
    std::vector<unsigned char> reszei_;
    // The places in x of each half's entries in the range: of part 0, of
    // part 1, and of both in input order.
    std::vector<std::uint32_t> listak_[2][3];
    // A part's entries of the batch in the order of their slots, and the
    // buffer that sorts them, for each part.
    std::vector<Bejegyzes> rendezett_[2][2];
    std::size_t rendez_tol_ = SIZE_MAX;
    bool ket_szal_ = true;
    // The earliest end either part has found in x: the search as a whole
    // ends there, so neither part searches past it.
    std::atomic<std::size_t> elso_{0};

    // Last, so that it ends before what it works on goes.
    Segito segito_{*this};
};

}  // namespace ismetles
