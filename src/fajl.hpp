// What the line reader and the window read from: a file's descriptor in the
// program, bytes in memory in the tests. A regular file is read by offset,
// so that it can be read again from its start and lines can be read back;
// anything else in order, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "platform.hpp"

namespace ismetles {

// A file that could not be read, or gave back less than it had given.
struct ReadError : std::runtime_error {
    ReadError() : std::runtime_error("read error") {}
};

class Fajl {
public:
    Fajl() = default;
    Fajl(const Fajl&) = delete;
    Fajl& operator=(const Fajl&) = delete;
    virtual ~Fajl() = default;

    // Reads at most `db` bytes, from offset `hol` of a file read by offset,
    // from where the last read ended otherwise: the count read, 0 at the
    // end, -1 on an error.
    virtual long long olvas(char* p, std::size_t db, std::uint64_t hol) = 0;
};

// A file the program opened.
class Leiro final : public Fajl {
public:
    Leiro(int fd, bool helyrol) : fd_(fd), helyrol_(helyrol) {}

    long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
        return helyrol_ ? platform::read_at(fd_, p, db, hol) : platform::read(fd_, p, db);
    }

private:
    int fd_;
    bool helyrol_;
};

}  // namespace ismetles
