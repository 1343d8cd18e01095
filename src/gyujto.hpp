// Where the line reader puts what it reads: the store keeps every line's
// bytes, the window over a regular file only the latest reads.
#pragma once

#include <cstddef>

namespace ismetles {

class Gyujto {
public:
    Gyujto() = default;
    Gyujto(const Gyujto&) = delete;
    Gyujto& operator=(const Gyujto&) = delete;
    virtual ~Gyujto() = default;

    // Free space of at least `kell` bytes; the first `visz` free bytes,
    // written but not kept yet, come along when it moves.
    virtual char* hely(std::size_t kell, std::size_t visz) = 0;
    virtual std::size_t maradek() const = 0;
    // Keeps the first `db` free bytes.
    virtual void megtart(std::size_t db) = 0;
};

}  // namespace ismetles
