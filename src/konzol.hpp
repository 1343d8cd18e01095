// Standard input and output as the dialogue needs them: input in large
// reads, with standard output flushed before each read, that is whenever
// the program may wait for its user, and only then; output through a
// buffer that needs no allocation, so that a shortage of memory can still
// be reported after the prompts. Both tell where they leave the cursor of
// standard error's terminal (kurzor.hpp).
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>

namespace ismetles {

class Bemenet : public std::streambuf {
public:
    // Reads a word into `szo` as `be >> szo` does, `be` reading from this
    // buffer: whitespace skipped, then the bytes up to the next whitespace;
    // false, with `szo` as it was and `be` failed, where none comes before
    // the input's end. Without the stream's general paths, as the dialogue
    // reads a word for every value.
    bool szo(std::istream& be, std::string& szo);

protected:
    int_type underflow() override;

private:
    char puffer_[std::size_t{1} << 16];
};

class Kimenet : public std::streambuf {
public:
    Kimenet() { setp(puffer_, puffer_ + sizeof puffer_); }

protected:
    int_type overflow(int_type c) override;
    // Writes what is buffered; -1 when it cannot all be written.
    int sync() override;

private:
    char puffer_[std::size_t{1} << 16];
};

// Where the dialogue's reads and writes so far leave the cursor of standard
// error's terminal: the cells written on its row since the row's last line
// end; nothing when that is not known.
std::optional<std::size_t> kurzor_oszlopa();

}  // namespace ismetles
