// Reads a file in blocks, from its start, and splits it into lines as they
// complete, in the store or in a window over the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fajl.hpp"
#include "gyujto.hpp"
#include "sorveg.hpp"
#include "terv.hpp"

namespace ismetles {

class Sorolvaso {
public:
    Sorolvaso(Fajl& fajl, Gyujto& gyujto, Sorveg sorveg = Sorveg::nyers)
        : fajl_(fajl), gyujto_(gyujto), sorveg_(sorveg) {}

    // Reads of up to `bajtok` bytes, and calls of up to `sorok` lines, from
    // now on, as the pass's plan shapes them: what the search keeps for
    // each line (its view, hash and places) follows the lines a call.
    void beallit(std::size_t sorok, std::size_t bajtok) {
        sorok_max_ = std::max<std::size_t>(sorok, 1);
        olvasas_max_ = bajtok;
    }

    // Reads on until at least one line is complete and puts the lines that
    // are, up to what beallit() set, into `sorok`, in order,
    // as views into the buffer, valid until the next call. All of them lie
    // in one stretch of the buffer. The text after the last line feed is a line too, and comes
    // with the end of the file (or, in text mode, of the text).
    // False, with `sorok` empty, at the end or when a read failed.
    bool olvas(std::vector<std::string_view>& sorok);

    // The same for a stretch of whole lines, unsplit: reads on until at
    // least one line is complete and gives the bytes of those that are,
    // each with its line feed, the last line's put after it; valid until
    // the next call. The threads that search them split them, each its
    // own slice.
    bool blokk(std::string_view& sorok);

    bool hiba() const { return hiba_; }
    // Bytes of the text read so far.
    std::uint64_t olvasott() const { return olvasott_; }

private:
    long long beolvas(char*& p);

    Fajl& fajl_;
    Gyujto& gyujto_;
    Sorveg sorveg_;
    std::size_t sorok_max_ = terv::szokasos.sorok;
    std::size_t olvasas_max_ = terv::szokasos.olvasas;
    // Bytes at the front of the free space: of an unfinished line, or,
    // when `tobb_`, lines left over from the last call's read too.
    std::size_t fel_ = 0;
    bool tobb_ = false;
    std::uint64_t olvasott_ = 0;
    bool vege_ = false;
    bool zarva_ = false;  // a Ctrl-Z ended the text
    bool hiba_ = false;
};

}  // namespace ismetles
