// An index of byte strings: tells whether a string equal to a new one was
// added before. It keeps no copies: each string is known by a handle, a
// number that the `Bytes` function turns back into its bytes.
//
// Open addressing with linear probing, at most two thirds full. A slot is
// four bytes, so that as much of the table as can be stays in the cache: the
// string's number in adding order + 1 (0 is a free slot), and in the bits
// the numbers leave free, bits of the string's hash, which settle most
// probes without reading the string. The handles stand in a list by number.
// The index counts its own work; should probing pass a linear budget,
// whatever the hash did to cause it, the strings move to a balanced tree, so
// that no input makes the work worse than O(n log n).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "nagy_lapok.hpp"

namespace ismetles {

template <typename Hash, typename Bytes>
class Index {
public:
    Index(Hash hash, Bytes bytes) : hash_(std::move(hash)), bytes_(std::move(bytes)) {}

    std::uint64_t hash(std::string_view key) const { return hash_(key); }

    // Makes room for `count` strings in all, so that adding that many
    // allocates nothing more.
    void reserve(std::size_t count) {
        if (tree_ || count <= limit())
            return;
        elore_foglal(handles_, count);
        rehash(count + count / 2 + 1);
    }

    // Starts fetching the slot that a string with hash h probes first.
    void prefetch(std::uint64_t h) const {
#if defined(__GNUC__)
        if (size_ != 0)
            __builtin_prefetch(&slots_[first_slot(h, size_)]);
#endif
    }

    // Whether a string equal to `key`, whose hash is h, was added before; if
    // not, adds it under `handle`.
    bool add(std::string_view key, std::uint64_t h, std::uint64_t handle) {
        ++ops_;
        if (!tree_ && handles_.size() + 1 > limit())
            rehash(size_ == 0 ? first_size : 2 * size_);
        if (tree_)  // before, or because of, the rehash
            return !tree_->insert(bytes_(handle)).second;
        const std::uint32_t mark = mark_of(h);
        for (std::size_t i = first_slot(h, size_);; i = next(i, size_)) {
            ++work_;
            const std::uint32_t s = slots_[i];
            if (s == 0) {
                handles_.push_back(handle);
                slots_[i] = mark | static_cast<std::uint32_t>(handles_.size());
                if (over_budget())
                    to_tree();
                return false;
            }
            if ((s & ~number_mask_) == mark && bytes_(handles_[(s & number_mask_) - 1]) == key)
                return true;
        }
    }

    // Probes and comparisons so far.
    std::uint64_t work() const { return work_; }
    // Whether the strings have moved to the tree.
    bool ordered() const { return tree_ != nullptr; }

private:
    static constexpr std::size_t first_size = 1024;

    struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    using Slots = std::unique_ptr<std::uint32_t[], Free>;

    // Tree comparisons count as work too.
    struct Less {
        std::uint64_t* work;
        bool operator()(std::string_view a, std::string_view b) const {
            ++*work;
            return a < b;
        }
    };
    using Tree = std::pmr::set<std::string_view, Less>;

    std::size_t limit() const { return size_ / 3 * 2; }

    // The low 32 bits of the hash as a fraction of the table, so that the
    // table can have any size; the mark comes from the high bits.
    static std::size_t first_slot(std::uint64_t h, std::size_t size) {
        return static_cast<std::size_t>(((h & 0xffffffff) * size) >> 32);
    }
    static std::size_t next(std::size_t i, std::size_t size) { return i + 1 == size ? 0 : i + 1; }
    std::uint32_t mark_of(std::uint64_t h) const {
        return static_cast<std::uint32_t>(h >> 32) & ~number_mask_;
    }

    // Linear probing at two thirds full averages under three probes a
    // string; eight a string, and rehashing, is far beyond what a hash that
    // spreads its input ever needs.
    bool over_budget() const { return work_ > 8 * ops_ + 1024; }

    // Zeroed memory from calloc: the pages are mapped as they are touched,
    // so a large table costs nothing until it fills.
    static Slots allocate(std::size_t size) {
        Slots s(static_cast<std::uint32_t*>(std::calloc(size, sizeof(std::uint32_t))));
        if (!s)
            throw std::bad_alloc();
        nagy_lapok(s.get(), size * sizeof(std::uint32_t));
        return s;
    }

    void rehash(std::size_t size) {
        // Numbers up to the new limit must fit in a slot beside a mark.
        if (size / 3 * 2 >= (std::size_t{1} << 31))
            throw std::bad_alloc();
        const std::uint32_t numbers =
            std::bit_ceil(static_cast<std::uint32_t>(size / 3 * 2) + 1) - 1;
        Slots fresh = allocate(size);
        for (std::size_t j = 0; j < size_; ++j) {
            const std::uint32_t number = slots_[j] & number_mask_;
            if (number == 0)
                continue;
            const std::uint64_t h = hash_(bytes_(handles_[number - 1]));
            std::size_t i = first_slot(h, size);
            for (++work_; fresh[i] != 0; ++work_)
                i = next(i, size);
            fresh[i] = (static_cast<std::uint32_t>(h >> 32) & ~numbers) | number;
            ++ops_;
            if (over_budget()) {
                to_tree();
                return;
            }
        }
        slots_ = std::move(fresh);
        size_ = size;
        number_mask_ = numbers;
    }

    void to_tree() {
        tree_ = std::make_unique<Tree>(Less{&work_}, &pool_);
        for (const std::uint64_t handle : handles_)
            tree_->insert(bytes_(handle));
        slots_.reset();
        size_ = 0;
        handles_ = {};
    }

    Hash hash_;
    Bytes bytes_;
    Slots slots_;
    std::size_t size_ = 0;  // slots
    std::uint32_t number_mask_ = 0;
    std::vector<std::uint64_t> handles_;  // by number - 1
    std::uint64_t work_ = 0;
    std::uint64_t ops_ = 0;  // calls of add, and strings moved by a rehash
    std::pmr::monotonic_buffer_resource pool_;
    std::unique_ptr<Tree> tree_;
};

}  // namespace ismetles
