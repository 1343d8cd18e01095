// Where the line reader puts what it reads, and where the index finds an
// entry again: the store keeps the bytes of every entry, the window over a
// regular file keeps only the latest reads and reads the rest back from the
// file. An entry is known by its handle, a number that grows with the
// input's order; every kept entry but the input's last is followed by a
// line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace ismetles {

// A file that could not be read, or gave back less than it had given.
struct ReadError : std::runtime_error {
    ReadError() : std::runtime_error("read error") {}
};

class Puffer {
public:
    Puffer() = default;
    Puffer(const Puffer&) = delete;
    Puffer& operator=(const Puffer&) = delete;
    virtual ~Puffer() = default;

    // Free space of at least `kell` bytes; the first `visz` free bytes,
    // written but not kept yet, come along when it moves.
    virtual char* hely(std::size_t kell, std::size_t visz) = 0;
    virtual std::size_t maradek() const = 0;
    // Keeps the first `db` free bytes.
    virtual void lefoglal(std::size_t db) = 0;

    // The handle of the entry that starts at a kept byte.
    virtual std::uint64_t hol(const char* p) const = 0;
    // Whether the entry at `hol` holds exactly `kulcs`. Throws ReadError
    // when it cannot be read back.
    virtual bool ugyanaz(std::uint64_t hol, std::string_view kulcs) = 0;
    // Calls `f` with the handle and bytes of each entry that starts before
    // `vege`, in order, while it returns true; false if it stopped `f`.
    using Latogato = std::function<bool(std::uint64_t, std::string_view)>;
    virtual bool bejar(std::uint64_t vege, const Latogato& f) = 0;
};

}  // namespace ismetles
