// The store that keeps the entries' bytes for the whole run: keyboard values,
// and the lines of anything that cannot be read back (a pipe, a FIFO, a
// terminal).
//
// Bytes live in blocks that never move, so views into them stay valid while
// the store grows. Block k holds `elso << k` bytes and stands at offset
// `elso * (2^k - 1)` of one address space, so a kept byte has a fixed place
// (a number below 2^48), its handle, from which its block is found by
// arithmetic alone. Every kept entry is followed by a line feed, which no
// entry holds, so a place alone is enough to find an entry's bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "forras.hpp"
#include "gyujto.hpp"
#include "sorveg.hpp"

namespace ismetles {

class Tar final : public Gyujto, public Forras {
public:
    // The places of the first 4 GiB kept take this many bits; the index
    // widens its slots when a place needs more.
    static constexpr int cim_bitek = 32;

    // Lines kept from a file end as `sorveg` says; words, at the line feed.
    explicit Tar(Sorveg sorveg = Sorveg::nyers) : sorveg_(sorveg) {}

    char* hely(std::size_t kell, std::size_t visz) override;
    std::size_t maradek() const override { return maradek_; }
    void megtart(std::size_t db) override {
        szabad_ += db;
        maradek_ -= db;
    }

    std::uint64_t hol(const char* p) const override;
    bool ugyanaz(std::uint64_t hol, std::string_view kulcs) override { return sor(hol) == kulcs; }
    bool bejar(std::uint64_t vege, const Latogato& f) override;

    // Keeps a copy of a word, with a line feed after it.
    std::string_view tarol(std::string_view szo);
    // The entry kept at a place.
    std::string_view sor(std::uint64_t hol) const;

private:
    static constexpr std::size_t elso = std::size_t{1} << 16;
    static constexpr int blokk_max = 32;  // 2^48 bytes in all

    static std::size_t meret(int k) { return elso << k; }
    static std::uint64_t kezdet(int k) { return elso * ((std::uint64_t{1} << k) - 1); }
    // Bytes kept in block k.
    std::size_t tele(std::size_t k) const;

    // Indexed by k; empty where a block was skipped or given back.
    std::vector<std::unique_ptr<char[]>> blokkok_;
    std::vector<std::size_t> tele_;  // bytes kept in each block but the newest
    Sorveg sorveg_;
    char* szabad_ = nullptr;
    std::size_t maradek_ = 0;
};

}  // namespace ismetles
