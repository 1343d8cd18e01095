// A window over a regular file: holds only the latest reads, and finds an
// earlier line again by reading it back from the file, so that memory does
// not grow with the file. A handle is the offset where the line starts.
//
// Its buffers (the window, a listing's, a long line's read-back) have a
// share of their own, which a pass sets aside beside its indexes (terv.hpp);
// a long line that takes them past it takes the rest from the pass's
// allowance, and where that cannot give it, memory has run out: under a
// control group's limit a buffer beyond both would end the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "fajl.hpp"
#include "forras.hpp"
#include "gyujto.hpp"
#include "keret.hpp"
#include "platform.hpp"
#include "sorveg.hpp"
#include "terv.hpp"

namespace ismetles {

class Ablak final : public Gyujto, public Forras {
public:
    // Reads back from `fajl`, which the line reader reads from its start.
    // The window starts small, so that a repeat near the start is found
    // after a small read, and doubles up to `legfeljebb` as it moves on;
    // once a plan has shaped it, it grows at once to the plan's largest:
    // each size on the way would be new pages to fault in. Before a plan,
    // the memory the plan may find short is not known.
    // Lines end as `sorveg` says. Buffers past their share take from
    // `keret`, when there is one.
    explicit Ablak(Fajl& fajl, std::size_t legfeljebb = terv::szokasos.ablak,
                   Sorveg sorveg = Sorveg::nyers, TableAllowance* keret = nullptr);

    char* hely(std::size_t kell, std::size_t visz) override;
    std::size_t maradek() const override { return maradek_; }
    void megtart(std::size_t db) override {
        szabad_ += db;
        maradek_ -= db;
    }

    std::uint64_t hol(const char* p) const override {
        return kezdet_ + static_cast<std::uint64_t>(p - puffer_.get());
    }
    bool ugyanaz(std::uint64_t hol, std::string_view kulcs) override;
    bool bejar(std::uint64_t vege, const Latogato& f) override;

    // The lines kept so far go to a search on other threads, which reads
    // them back from here while the next ones are read: they stay where
    // they are until `var`, which waits for that search, has returned,
    // the one call before the window would move them. Read-backs find in
    // the window only the lines kept as of the last call.
    void kiad() {
        kiadott_kezdet_ = kezdet_;
        kiadott_ = static_cast<std::size_t>(szabad_ - puffer_.get());
    }
    void var_elotte(std::function<void()> var) { var_ = std::move(var); }

    // The bytes its buffers hold now.
    std::size_t tart() const;
    // Grows up to the plan's window and lists in its buffer from now on;
    // the buffers' share is what the plan set aside for them, or what they
    // hold now, whichever is more: that was measured with the rest of the
    // process when the plan was made.
    void beallit(const terv::Alak& alak);

private:
    class Foglalas;

    // Takes `db` bytes for a buffer, or throws std::bad_alloc; gives them back.
    void kap(std::size_t db);
    void ad(std::size_t db);
    std::size_t tul(std::size_t db) const { return db > alap_ ? db - alap_ : 0; }

    // On huge pages once large, from a boundary of one: each small page
    // would cost a fault of its own as the reads fill it.
    using Puffer = std::unique_ptr<char[], platform::FreeLarge>;
    static Puffer uj_puffer(std::size_t db);

    Fajl& fajl_;
    Puffer puffer_;
    std::size_t meret_;
    std::size_t legfeljebb_;
    bool tervezett_ = false;  // beallit() has set the largest
    std::size_t listazas_ = terv::szokasos.listazas;
    Sorveg sorveg_;
    std::uint64_t kezdet_ = 0;  // the file offset of the window's first byte
    char* szabad_;
    std::size_t maradek_;
    // The bytes the read-backs may find in the window: from the file
    // offset at its start, as it was at kiad().
    std::uint64_t kiadott_kezdet_ = 0;
    std::size_t kiadott_ = 0;
    std::function<void()> var_;
    // The buffers' bytes, and the share of them that takes nothing from
    // `keret_`; two searches may read back at once.
    TableAllowance* keret_;
    mutable std::mutex zar_;
    std::size_t hasznal_ = 0;
    std::size_t alap_ = terv::puffereknek(terv::szokasos);
};

}  // namespace ismetles
