// The bytes that a pass over a file may take beyond what it set aside at
// its start: the tables of its indexes, up to a share of their own, and the
// window's buffers past theirs, so that a long line costs the indexes, not
// memory past a limit, which under a control group ends the process. The
// indexes of a search's four parts take from it at once, and read-backs on
// the threads that search them. What the pass sets aside, and so what is
// left here, is reckoned in terv.hpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace ismetles {

class TableAllowance {
public:
    explicit TableAllowance(std::size_t bytes) : left_(bytes) {}

    // Takes `bytes` for a buffer; false, taking nothing, when fewer are
    // left or once the allowance is closed.
    bool take(std::size_t bytes) {
        if (closed_.load())
            return false;
        for (std::size_t left = left_.load(); left >= bytes;) {
            if (left_.compare_exchange_weak(left, left - bytes))
                return true;
        }
        return false;
    }
    void give_back(std::size_t bytes) { left_ += bytes; }

    // The same for a table, which the tables' share must hold too.
    bool take_table(std::size_t bytes) {
        for (std::size_t held = tables_.load(); held <= table_cap_ && bytes <= table_cap_ - held;) {
            if (tables_.compare_exchange_weak(held, held + bytes)) {
                if (take(bytes))
                    return true;
                tables_ -= bytes;
                return false;
            }
        }
        return false;
    }
    void give_back_table(std::size_t bytes) {
        tables_ -= bytes;
        give_back(bytes);
    }

    // Whether each of the tables that take from it at once could still take
    // `bytes` more: a table may then take a little more than it needs.
    bool ample(std::size_t bytes) const { return left_for_tables() / tables_at_once >= bytes; }

    std::size_t left() const { return left_.load(); }
    // What more tables may take.
    std::size_t left_for_tables() const {
        const std::size_t held = tables_.load();
        return std::min(left(), held < table_cap_ ? table_cap_ - held : 0);
    }

    // From now on `bytes` more may be taken, of which the tables may hold
    // `tables` in all. Called while nothing takes from it.
    void set(std::size_t bytes, std::size_t tables) {
        left_.store(bytes);
        table_cap_ = tables;
    }

    // Nothing more is given: a search that outgrew it ends, and what its
    // table gave back must not let the other part grow on.
    void close() { closed_.store(true); }

private:
    static constexpr std::size_t tables_at_once = 4;

    std::atomic<std::size_t> left_;
    std::atomic<std::size_t> tables_{0};
    std::size_t table_cap_ = SIZE_MAX;
    std::atomic<bool> closed_{false};
};

// A table that the allowance could not give.
struct AllowanceExceeded : std::bad_alloc {
    const char* what() const noexcept override { return "index allowance exceeded"; }
};

}  // namespace ismetles
