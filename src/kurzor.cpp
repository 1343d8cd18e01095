#include "kurzor.hpp"

#include <algorithm>

namespace ismetles {

namespace {

// A character one cell wide whatever the terminal's character set.
bool egy_cella(char c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

void Kurzor::irt(std::string_view bajtok, std::optional<std::uint64_t> kesz_elotte,
                 std::optional<std::uint64_t> kesz_utana) {
    if (t_.output == Terminal::Reach::none || bajtok.empty())
        return;
    // Known only where the bytes are: every line end starts a row, every
    // other byte takes a cell.
    bool ismert = t_.output == Terminal::Reach::here;
    std::string_view farok = bajtok;
    if (const std::size_t lf = bajtok.rfind('\n'); lf != std::string_view::npos) {
        ismert = ismert && t_.line_end_to_start;
        if (ismert) {
            oszlop_ = 0;
            irt_ = false;
            farok = bajtok.substr(lf + 1);
            // A line end written last leaves a row that any echo after it starts afresh.
            if (farok.empty())
                return;
        }
    }
    if (!irt_) {
        irt_ = true;
        elso_ = kesz_elotte ? olvasva_ + *kesz_elotte : 0;
    }
    utolso_ = kesz_utana ? olvasva_ + *kesz_utana : UINT64_MAX;
    ismert = ismert && std::all_of(farok.begin(), farok.end(), egy_cella);
    if (!ismert)
        oszlop_.reset();
    else if (oszlop_)
        *oszlop_ += farok.size();
}

void Kurzor::olvasott(std::string_view bajtok) {
    olvasva_ += bajtok.size();
    if (bajtok.empty() || t_.input == Terminal::Reach::none)
        return;
    if (t_.input == Terminal::Reach::unknown) {
        oszlop_.reset();
        return;
    }
    const std::size_t lf = bajtok.rfind('\n');
    if (lf != std::string_view::npos && (t_.echo || t_.echo_line_end))
        sorveg(olvasva_ - (bajtok.size() - lf - 1));
    // What was typed after the last line end stands on the row.
    const bool utana = lf == std::string_view::npos || lf + 1 < bajtok.size();
    if (t_.echo && utana)
        oszlop_.reset();
}

void Kurzor::sorveg(std::uint64_t hol) {
    if (t_.line_end_to_start && (!irt_ || hol > utolso_)) {
        oszlop_ = 0;
        irt_ = false;
    } else if (!t_.line_end_to_start || hol > elso_) {
        // Typed while the row was being written: before or after any part of it.
        oszlop_.reset();
    }
    // Otherwise it came before the row's first write, which started the row afresh.
}

}  // namespace ismetles
