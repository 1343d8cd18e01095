// Where the index finds an entry again: the store keeps the bytes of every
// entry, the window over a regular file reads the earlier ones back from
// the file. An entry is known by its handle, a number that grows with the
// input's order; every kept entry but the input's last is followed by a
// line feed.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace ismetles {

class Forras {
public:
    Forras() = default;
    Forras(const Forras&) = delete;
    Forras& operator=(const Forras&) = delete;
    virtual ~Forras() = default;

    // The handle of the entry that starts at a kept byte.
    virtual std::uint64_t hol(const char* p) const = 0;
    // Whether the entry at `hol` holds exactly `kulcs`. Throws ReadError
    // (fajl.hpp) when it cannot be read back.
    virtual bool ugyanaz(std::uint64_t hol, std::string_view kulcs) = 0;
    // Calls `f` with the handle and bytes of each entry that starts before
    // `vege`, in order, while it returns true; false if it stopped `f`.
    using Latogato = std::function<bool(std::uint64_t, std::string_view)>;
    virtual bool bejar(std::uint64_t vege, const Latogato& f) = 0;
};

}  // namespace ismetles
