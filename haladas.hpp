// How far a long search of a file has come, for a person who watches it: a
// short text after the dialogue's last words, shown once the search has run
// a second, renewed a few times a second at most, and erased before
// anything else is written. Only a terminal on standard error shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ismetles {

// Where a search stands.
struct Allas {
    std::uint64_t olvasott = 0;          // bytes read in this pass
    std::optional<std::uint64_t> meret;  // a regular file's size
    std::uint64_t menet = 1;             // this pass, from 1
    std::uint64_t menetek = 1;           // passes, as many as known now
};

// The text, with a blank before it: " 45%", " 45%, menet 2/5" or, for
// anything but a regular file, " 12 MiB olvasva".
std::string haladas_szoveg(const Allas& a);

// Where the text goes.
class Kijelzo {
public:
    Kijelzo() = default;
    Kijelzo(const Kijelzo&) = delete;
    Kijelzo& operator=(const Kijelzo&) = delete;
    virtual ~Kijelzo() = default;

    // Puts `szoveg` in place of the `eddig` characters shown before it; an
    // empty text erases them.
    virtual void ir(std::string_view szoveg, std::size_t eddig) = 0;
};

// Standard error, when it is a terminal; nothing otherwise.
Kijelzo* terminal_kijelzo();

class Haladas {
public:
    using Ora = std::chrono::steady_clock;
    // Nothing shows before the search has run this long.
    static constexpr Ora::duration elso = std::chrono::seconds(1);
    // Nor more often than this.
    static constexpr Ora::duration kozt = std::chrono::milliseconds(250);

    // A search of a file of `meret` bytes, if it is a regular file, starts
    // now, by the clock `ora`.
    Haladas(Kijelzo& kijelzo, std::optional<std::uint64_t> meret,
            Ora::time_point (*ora)() = &Ora::now)
        : kijelzo_(kijelzo), ora_(ora), kezdet_(ora()) {
        allas_.meret = meret;
    }
    Haladas(const Haladas&) = delete;
    Haladas& operator=(const Haladas&) = delete;
    ~Haladas() { torol(); }

    // Pass `k` of `db` starts, from the file's start.
    void menet(std::uint64_t k, std::uint64_t db) {
        allas_.menet = k;
        allas_.menetek = db;
        allas_.olvasott = 0;
    }

    // This pass has read `bajtok` bytes: told once per read of the file,
    // never per line, as it reads the clock.
    void olvasott(std::uint64_t bajtok) {
        allas_.olvasott = bajtok;
        const Ora::time_point most = ora_();
        if (most - kezdet_ < elso || (!mutatott_.empty() && most - utolso_ < kozt))
            return;
        std::string szoveg = haladas_szoveg(allas_);
        if (szoveg == mutatott_)
            return;
        utolso_ = most;
        kijelzo_.ir(szoveg, mutatott_.size());
        mutatott_ = std::move(szoveg);
    }

    // Erases what shows, if anything does.
    void torol() {
        if (mutatott_.empty())
            return;
        kijelzo_.ir({}, mutatott_.size());
        mutatott_.clear();
    }

private:
    Kijelzo& kijelzo_;
    Ora::time_point (*ora_)();
    Ora::time_point kezdet_;
    Ora::time_point utolso_;
    Allas allas_;
    std::string mutatott_;
};

}  // namespace ismetles
