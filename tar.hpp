// The store that keeps the entries' bytes for the whole run.
//
// Bytes live in blocks that never move, so views into them stay valid while
// the store grows. Block k holds `elso << k` bytes and stands at offset
// `elso * (2^k - 1)` of one address space, so a kept byte has a fixed place
// (a number below 2^48) from which its block is found by arithmetic alone.
// Every kept entry is followed by a line feed, which no entry holds, so a
// place alone is enough to find an entry's bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace ismetles {

class Tar {
public:
    // Free space of at least `kell` bytes. When it takes a new block, the
    // first `visz` free bytes (written, but not kept yet) move to its front.
    char* hely(std::size_t kell, std::size_t visz = 0);
    std::size_t maradek() const { return maradek_; }
    // Keeps the first `db` free bytes.
    void lefoglal(std::size_t db) {
        szabad_ += db;
        maradek_ -= db;
    }

    // Keeps a copy of a word, with a line feed after it.
    std::string_view tarol(std::string_view szo);

    // The place of a kept byte, and the entry kept at a place.
    std::uint64_t hol(const char* p) const {
        // Newest first: most lookups are of it, and the blocks are few.
        const std::less<const char*> elott;
        for (auto k = static_cast<int>(blokkok_.size()) - 1; k >= 0; --k) {
            const char* b = blokkok_[static_cast<std::size_t>(k)].get();
            if (b != nullptr && !elott(p, b) && elott(p, b + meret(k)))
                return kezdet(k) + static_cast<std::uint64_t>(p - b);
        }
        std::abort();  // not a kept byte: a fault in the caller
    }
    std::string_view sor(std::uint64_t hol) const;

private:
    static constexpr std::size_t elso = std::size_t{1} << 16;
    static constexpr int blokk_max = 32;  // 2^48 bytes in all

    static std::size_t meret(int k) { return elso << k; }
    static std::uint64_t kezdet(int k) { return elso * ((std::uint64_t{1} << k) - 1); }

    // Indexed by k; empty where a block was skipped or given back.
    std::vector<std::unique_ptr<char[]>> blokkok_;
    char* szabad_ = nullptr;
    std::size_t maradek_ = 0;
};

}  // namespace ismetles
