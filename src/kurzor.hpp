// Where the cursor of standard error's terminal stands on its row, as far
// as the program can know it: the cells written on the row since its last
// line end, from what standard output wrote there and what the terminal
// echoed of what standard input read. An echo comes when a person types,
// not when the program reads, so a typed line end counts only where the
// input ready before and after each write places it; where it cannot be
// placed, or a byte's width is not known, the column is not known either,
// until the next line end that is. Whatever is not known is said so: the
// note that asks never writes where it might cover what it did not write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform.hpp"

namespace ismetles {

class Kurzor {
public:
    using Terminal = platform::TerminalStreams;

    // The column is not known at the start: the shell wrote the row.
    explicit Kurzor(Terminal t) : t_(t) {}

    // Standard output wrote `bajtok`. `kesz_elotte` and `kesz_utana`: the
    // bytes standard input held ready to read just before and just after
    // the write (echoed by then); nothing where not known.
    void irt(std::string_view bajtok, std::optional<std::uint64_t> kesz_elotte,
             std::optional<std::uint64_t> kesz_utana);

    // Standard input gave `bajtok` to a read.
    void olvasott(std::string_view bajtok);

    // Whether the input ready around a write can place an echo.
    bool visszhangzik() const {
        return t_.input == Terminal::Reach::here && (t_.echo || t_.echo_line_end);
    }

    // Cells written on the row since its last line end; nothing when not known.
    std::optional<std::size_t> oszlop() const { return oszlop_; }

private:
    // A line end echoed once the input's first `hol` bytes had come.
    void sorveg(std::uint64_t hol);

    Terminal t_;
    std::optional<std::size_t> oszlop_;
    // Bytes standard input gave so far: the input's bytes are counted from
    // its start, as the echoes come in the same order.
    std::uint64_t olvasva_ = 0;
    // Whether the row holds writes since its line end, and the input that
    // had come, echoed, before its first write and by the end of its last:
    // a line end echoed within the first comes before all of them, one past
    // the second after all of them.
    bool irt_ = false;
    std::uint64_t elso_ = 0;
    std::uint64_t utolso_ = 0;
};

}  // namespace ismetles
