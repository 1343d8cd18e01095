// Reads a file in blocks, from its start, and splits it into lines as they
// complete, in the store or in a window over the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fajl.hpp"
#include "puffer.hpp"

namespace ismetles {

class Sorolvaso {
public:
    Sorolvaso(Fajl& fajl, Puffer& puffer) : fajl_(fajl), puffer_(puffer) {}

    // Reads on until at least one line is complete and puts the lines that
    // are into `sorok`, in order, as views into the buffer, valid until the
    // next read. All of them lie in one stretch of the buffer. The text after
    // the last line feed is a line too, and comes with the end of the file.
    // False, with `sorok` empty, at the end or when a read failed.
    bool olvas(std::vector<std::string_view>& sorok);

    bool hiba() const { return hiba_; }
    // Bytes read so far.
    std::uint64_t olvasott() const { return olvasott_; }

private:
    Fajl& fajl_;
    Puffer& puffer_;
    std::size_t fel_ = 0;  // bytes of an unfinished line at the front of the free space
    std::uint64_t olvasott_ = 0;
    bool vege_ = false;
    bool hiba_ = false;
};

}  // namespace ismetles
