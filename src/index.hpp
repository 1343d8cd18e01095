// An index of byte strings: tells whether a string equal to a new one was
// added before. It keeps no copies: each string is known by a handle that
// grows with the adding order, and the source that holds the strings
// compares a handle's string with a key (`ugyanaz`) and lists them again in
// order (`bejar`), as the store and the file window do.
//
// Open addressing with linear probing, at most three quarters full. A slot
// is as many bytes as the handles and sixteen bits of hash need, no more
// than eight: the handle + 1 (0 is a free slot) in the low bits, and in the
// bits above it, bits of the string's hash, which settle nearly every probe
// without asking the source. A growing table is built anew from the source,
// after the old one is freed, so that no two tables are held at once. A
// table that could not be built again leaves the index lost: every later
// call throws what lost it, so that nothing is ever refilled from a guess.
//
// The tables of the indexes of one search may be held to an allowance of
// bytes: a table that would pass it is not made, and the index throws
// AllowanceExceeded, which a search that can start again in smaller parts
// takes as its signal to do so.
//
// The index counts its own work. The common path hashes with a fast seeded
// hash; should its probes pass a linear budget, the table is built again
// under SipHash with a secret key, and should those pass the budget too,
// whatever caused it, the strings move to a balanced tree, so that no input
// makes the work worse than O(n log n). The tree keeps copies of its
// strings, and takes their bytes, and its nodes', from the allowance too.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <memory_resource>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "keret.hpp"
#include "platform.hpp"

namespace ismetles {

// Which hash an index expects: it changes when the index moves on.
enum class IndexMode { fast, keyed, tree };

// A hash as a fraction of the table: the slot it probes first is this
// times the table's size, over 2^64, so that its order is the slots'
// order at any size. Bits 0 to 31 come first, the marks' bits 32 to 62
// after them, for tables of more than 2^32 slots; bit 63 is left out. The
// search splits its entries on their top bits, up to four of them, which
// only a table of more than 2^60 slots would tell apart.
inline std::uint64_t slot_order(std::uint64_t h) { return (h << 32) | ((h << 1) >> 32); }

// The slot that a hash probes first in a table of `size` slots.
inline std::size_t first_slot(std::uint64_t h, std::size_t size) {
    __extension__ using u128 = unsigned __int128;
    return static_cast<std::size_t>((u128{slot_order(h)} * size) >> 64);
}

template <typename Fast, typename Keyed, typename Source>
class Index {
public:
    // Handles below 2^handle_bits fit beside the hash bits; a larger one
    // widens them. The tables take from `allowance` when there is one.
    Index(Fast fast, Keyed keyed, Source& source, int handle_bits,
          TableAllowance* allowance = nullptr)
        : fast_(std::move(fast)), keyed_(std::move(keyed)), source_(source), allowance_(allowance) {
        set_handle_bits(handle_bits);
    }
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;
    ~Index() { drop(); }

    using Mode = IndexMode;
    Mode mode() const { return mode_; }
    std::uint64_t hash(std::string_view key) const {
        return mode_ == Mode::fast ? fast_(key) : keyed_(key);
    }

    // Makes room for `count` strings in all, so that adding that many
    // allocates nothing more. Builds the table again, from the source, up
    // to the string with handle `next`. Should the room not be had, the
    // table is built again at its old size, and the failure thrown; should
    // that fail too, the index is lost.
    void reserve(std::size_t count, std::uint64_t next) {
        check();
        if (mode_ == Mode::tree || count <= limit())
            return;
        const std::size_t before = size_;
        std::exception_ptr refused;
        try {
            rebuild(next, count / 3 * 4 + 4);
            return;
        } catch (const std::bad_alloc&) {
            refused = std::current_exception();
        }
        rebuild(next, before);
        std::rethrow_exception(refused);
    }

    // Starts fetching the slot that a string with hash h probes first, and
    // the cache line after its own: a slot is read as eight bytes, which
    // run into the next line for one slot in nine, and the probe runs on
    // through the slots after it, into the next line for most strings once
    // the table is half full. Fetched only when met, that line cost a
    // tenth of a large search's time.
    void prefetch(std::uint64_t h) const {
        if (slots_) {
            const unsigned char* const at = slots_.get() + first_slot(h, size_) * width_;
            __builtin_prefetch(at);
            __builtin_prefetch(at + 64);
        }
    }

    // Whether a string equal to `key`, whose hash under mode() is h, was
    // added before; if not, adds it under `handle`, which is larger than
    // every handle added before.
    // The common case, a table with room for it, is inline: it is the
    // search's inner loop.
    bool add(std::string_view key, std::uint64_t h, std::uint64_t handle) {
        ++ops_;
        if (mode_ == Mode::tree || handle + 1 > handle_mask_ || count_ + 1 > limit()) [[unlikely]]
            return add_after_growing(key, h, handle);
        return add_with_room(key, h, handle);
    }

    // The table's bytes, as allocated.
    std::size_t table_bytes() const { return bytes_; }

    // Probes and comparisons so far, in all modes.
    std::uint64_t work() const { return spent_ + work_; }

    // The table's bytes for `count` strings, reserved.
    std::size_t reserved_bytes(std::size_t count) const { return (count / 3 * 4 + 4) * width_ + 8; }

private:
    static constexpr std::size_t first_size = 1024;
    // A table past this size takes whole huge pages.
    static constexpr std::size_t whole_huge_pages = std::size_t{16} << 20;

    // What a probe did with a string.
    enum class Placed { added, seen, over_budget };

    // A lost index throws what lost it.
    void check() const {
        if (lost_)
            std::rethrow_exception(lost_);
    }

    static constexpr int min_mark_bits = 16;

    using Slots = std::unique_ptr<unsigned char[], platform::FreeLarge>;

    // A slot is read as eight bytes, of which the low ones are its own.
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t slot(std::size_t i) const {
        std::uint64_t s;
        std::memcpy(&s, slots_.get() + i * width_, sizeof s);
        return s & slot_mask_;
    }
    // Written as eight bytes too, the neighbours' as they were: a copy of
    // `width_` bytes would be a call.
    void set_slot(std::size_t i, std::uint64_t s) {
        unsigned char* const at = slots_.get() + i * width_;
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        w = (w & ~slot_mask_) | s;
        std::memcpy(at, &w, sizeof w);
    }

    // Tree comparisons count as work too.
    struct Less {
        std::uint64_t* work;
        bool operator()(std::string_view a, std::string_view b) const {
            ++*work;
            return a < b;
        }
    };
    using Tree = std::pmr::set<std::string_view, Less>;

    // The tree's memory, its nodes and its copies of the strings, taken
    // from the allowance as a table's bytes are.
    class TreeMemory final : public std::pmr::memory_resource {
    public:
        explicit TreeMemory(TableAllowance* allowance) : allowance_(allowance) {}

    private:
        void* do_allocate(std::size_t bytes, std::size_t align) override {
            if (allowance_ != nullptr && !allowance_->take_table(bytes))
                throw AllowanceExceeded();
            try {
                return std::pmr::new_delete_resource()->allocate(bytes, align);
            } catch (...) {
                if (allowance_ != nullptr)
                    allowance_->give_back_table(bytes);
                throw;
            }
        }
        void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
            std::pmr::new_delete_resource()->deallocate(p, bytes, align);
            if (allowance_ != nullptr)
                allowance_->give_back_table(bytes);
        }
        bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
            return this == &o;
        }

        TableAllowance* allowance_;
    };

    std::size_t limit() const { return size_ / 4 * 3; }

    static std::size_t next(std::size_t i, std::size_t size) { return i + 1 == size ? 0 : i + 1; }
    // The high bits of the hash, right above the handle.
    std::uint64_t mark_of(std::uint64_t h) const {
        return ((h >> 32) << handle_bits_) & slot_mask_ & ~handle_mask_;
    }

    void set_handle_bits(int bits) {
        if (bits > 64 - min_mark_bits)
            throw std::bad_alloc();
        handle_bits_ = bits;
        handle_mask_ = (std::uint64_t{1} << bits) - 1;
        width_ = static_cast<std::size_t>(bits + min_mark_bits + 7) / 8;
        slot_mask_ = width_ == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width_)) - 1;
    }

    // Linear probing at three quarters full averages under three probes a
    // string, in a cache line or two; eight a string, rebuilds included,
    // is far beyond what a hash that spreads its input ever needs.
    bool over_budget() const { return work_ > 8 * ops_ + 1024; }

    // The next mode, with a fresh budget.
    void next_mode() {
        mode_ = mode_ == Mode::fast ? Mode::keyed : Mode::tree;
        spent_ += work_;
        work_ = ops_ = 0;
    }

    // Builds the table again from the strings before handle `next`, in the
    // next mode.
    void escalate(std::uint64_t next) {
        next_mode();
        rebuild(next, size_);
    }

    bool add_with_room(std::string_view key, std::uint64_t h, std::uint64_t handle) {
        std::size_t at = 0;
        switch (probe([key] { return key; }, h, handle, at)) {
            case Placed::added:
                return false;
            case Placed::seen:
                return true;
            case Placed::over_budget:
                return add_escalated(key, handle);
        }
        return false;
    }

    // A key past the budget comes after the rebuilt ones.
    [[gnu::noinline]] bool add_escalated(std::string_view key, std::uint64_t handle) {
        escalate(handle);
        return add(key, hash(key), handle);
    }

    [[gnu::noinline]] bool add_after_growing(std::string_view key, std::uint64_t h,
                                             std::uint64_t handle) {
        if (mode_ == Mode::tree) {
            check();
            return !insert_copy(key);
        }
        check();
        const Mode before = mode_;
        if (handle + 1 > handle_mask_)
            set_handle_bits(static_cast<int>(std::bit_width(handle + 1)) + 1);
        rebuild(handle, count_ + 1 > limit() ? 2 * size_ : size_);
        if (mode_ != before)  // built under another hash, or as a tree
            return add(key, hash(key), handle);
        return add_with_room(key, h, handle);
    }

    // Looks for the key from its first slot on: the slot it was added at,
    // or that it was seen, or that the work passed the budget before it was
    // added. A free slot is always met: add() grows the table before it is
    // full.
    template <typename Key>
    Placed probe(Key key, std::uint64_t h, std::uint64_t handle, std::size_t& at) {
        const std::uint64_t mark = mark_of(h);
        for (std::size_t i = first_slot(h, size_);; i = next(i, size_)) {
            ++work_;
            const std::uint64_t s = slot(i);
            if (s == 0) {
                if (over_budget())
                    return Placed::over_budget;
                set_slot(i, mark | (handle + 1));
                ++count_;
                at = i;
                return Placed::added;
            }
            if ((s & ~handle_mask_) == mark && source_.ugyanaz((s & handle_mask_) - 1, key()))
                return Placed::seen;
        }
    }

    // Zeroed memory, on huge pages from a boundary of one where it can be,
    // mapped as it is touched, so that a table reserved for more strings
    // than come costs only what they fill. A large one
    // (`whole_huge_pages`) takes whole huge pages, the slots
    // past its size spare, where the allowance is ample: the small pages
    // at its end would each cost a fault, and all are touched by its first
    // few thousand strings. Where the allowance is tight, the plan counts
    // on every byte of it. The last slot is read as eight bytes too. The
    // allowance counts what is reserved.
    [[gnu::cold]] void allocate(std::size_t size) {
        constexpr std::size_t huge = platform::huge_page;
        if (size > (SIZE_MAX - 8 - huge) / width_)
            throw std::bad_alloc();
        std::size_t bytes = size * width_ + 8;
        if (const std::size_t whole = (bytes + huge - 1) / huge * huge;
            bytes > whole_huge_pages && (allowance_ == nullptr || allowance_->ample(whole))) {
            size = (whole - 8) / width_;
            bytes = whole;
        }
        if (allowance_ != nullptr && !allowance_->take_table(bytes))
            throw AllowanceExceeded();
        slots_ = Slots(static_cast<unsigned char*>(platform::allocate_large(bytes)), {bytes});
        if (!slots_) {
            if (allowance_ != nullptr)
                allowance_->give_back_table(bytes);
            throw std::bad_alloc();
        }
        size_ = size;
        bytes_ = bytes;
    }

    // Frees the table, and only then gives its bytes back: another part's
    // table, taken from them meanwhile, would find them still mapped.
    void drop() {
        const bool held = slots_ != nullptr;
        slots_.reset();
        if (held && allowance_ != nullptr)
            allowance_->give_back_table(bytes_);
        size_ = count_ = bytes_ = 0;
    }

    // Builds the table, of `size` slots and at least enough for the
    // strings it holds now, or the tree, from the strings that the source
    // holds before handle `next`. The old table goes first. On a failure
    // the index is lost.
    void rebuild(std::uint64_t next, std::size_t size) {
        size = std::max({size, first_size, (count_ + 2) / 3 * 4});
        drop();
        lost_ = nullptr;
        try {
            while (mode_ != Mode::tree) {
                allocate(size);
                if (refill(next))
                    return;
                drop();
                next_mode();
            }
            tree_ = std::make_unique<Tree>(Less{&work_}, &pool_);
            source_.bejar(next, [this](std::uint64_t, std::string_view s) {
                ++ops_;
                insert_copy(s);
                return true;
            });
        } catch (...) {
            drop();
            tree_.reset();
            pool_.release();
            lost_ = std::current_exception();
            throw;
        }
    }

    // Places the strings before handle `next`, each some places after its
    // slot was fetched, so that the cache misses overlap; false once the
    // work passes the budget.
    bool refill(std::uint64_t next) {
        constexpr std::size_t ahead = 32;
        std::pair<std::uint64_t, std::uint64_t> waiting[ahead];  // hash, handle
        std::size_t seen = 0;
        const bool whole = source_.bejar(next, [&](std::uint64_t handle, std::string_view s) {
            const std::uint64_t h = hash(s);
            prefetch(h);
            auto& w = waiting[seen++ % ahead];
            if (seen > ahead && !place(w.first, w.second))
                return false;
            w = {h, handle};
            return true;
        });
        if (!whole)
            return false;
        for (std::size_t k = seen > ahead ? seen - ahead : 0; k < seen; ++k) {
            if (!place(waiting[k % ahead].first, waiting[k % ahead].second))
                return false;
        }
        return true;
    }

    // Puts a string known to be new, with hash h, into the table; false
    // once the work passes the budget, or should the source hold more than
    // the table takes.
    bool place(std::uint64_t h, std::uint64_t handle) {
        if (count_ + 1 > limit())
            return false;
        std::size_t i = first_slot(h, size_);
        for (++work_; slot(i) != 0; ++work_)
            i = next(i, size_);
        set_slot(i, mark_of(h) | (handle + 1));
        ++count_;
        ++ops_;
        return !over_budget();
    }

    // Adds a copy of the string to the tree; false if it was there.
    bool insert_copy(std::string_view s) {
        const auto at = tree_->lower_bound(s);
        if (at != tree_->end() && *at == s)
            return false;
        char* p = static_cast<char*>(pool_.allocate(std::max<std::size_t>(s.size(), 1), 1));
        std::copy(s.begin(), s.end(), p);
        tree_->emplace_hint(at, p, s.size());
        return true;
    }

    Fast fast_;
    Keyed keyed_;
    Source& source_;
    TableAllowance* allowance_;
    Mode mode_ = Mode::fast;
    Slots slots_;
    std::size_t bytes_ = 0;  // the table's, as allocated
    std::size_t size_ = 0;   // slots
    std::size_t count_ = 0;  // strings in the table
    int handle_bits_ = 0;
    std::uint64_t handle_mask_ = 0;
    std::size_t width_ = 8;  // bytes a slot
    std::uint64_t slot_mask_ = 0;
    std::uint64_t work_ = 0;   // in this mode
    std::uint64_t ops_ = 0;    // calls of add and strings placed, in this mode
    std::uint64_t spent_ = 0;  // work in earlier modes
    TreeMemory tree_memory_{allowance_};
    std::pmr::monotonic_buffer_resource pool_{&tree_memory_};
    std::unique_ptr<Tree> tree_;
    std::exception_ptr lost_;  // what lost the table, if anything did
};

}  // namespace ismetles
