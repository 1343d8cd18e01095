// A window over a regular file: holds only the latest reads, and finds an
// earlier line again by reading it back from the file, so that memory does
// not grow with the file. A handle is the offset where the line starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fajl.hpp"
#include "puffer.hpp"
#include "sorveg.hpp"

namespace ismetles {

class Ablak final : public Puffer {
public:
    // The size the window grows to, but for a longer line.
    static constexpr std::size_t szokasos = std::size_t{2} << 20;

    // Reads back from `fajl`, which the line reader reads from its start.
    // The window starts small, so that a repeat near the start is found
    // after a small read, and doubles up to `legfeljebb` as it moves on.
    // Lines end as `sorveg` says.
    explicit Ablak(Fajl& fajl, std::size_t legfeljebb = szokasos, Sorveg sorveg = Sorveg::nyers);

    char* hely(std::size_t kell, std::size_t visz) override;
    std::size_t maradek() const override { return maradek_; }
    void lefoglal(std::size_t db) override {
        szabad_ += db;
        maradek_ -= db;
    }

    std::uint64_t hol(const char* p) const override {
        return kezdet_ + static_cast<std::uint64_t>(p - puffer_.get());
    }
    bool ugyanaz(std::uint64_t hol, std::string_view kulcs) override;
    bool bejar(std::uint64_t vege, const Latogato& f) override;

private:
    Fajl& fajl_;
    std::unique_ptr<char[]> puffer_;
    std::size_t meret_;
    std::size_t legfeljebb_;
    Sorveg sorveg_;
    std::uint64_t kezdet_ = 0;  // the file offset of the window's first byte
    char* szabad_;
    std::size_t maradek_;
};

}  // namespace ismetles
