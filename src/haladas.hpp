// How far a long search of a file has come, for a person who watches it: a
// short text after the dialogue's last words, shown once the search has run
// a second, renewed a few times a second at most, shortened or left out
// where the row has no room for it, and erased before anything else is
// written. Only a terminal on standard error shows it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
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
    std::uint64_t elozo = 0;             // bytes the passes before this one read
};

// The text, with a blank before it, in the longest form that fits in
// `hely` cells: " 45%, menet 2/5", then " 45%"; for anything but a regular
// file " 12 MiB olvasva", then " 12 MiB"; empty where none fits. The
// percentage is of the whole search: of what the earlier passes read and
// of the file once for this pass and each pass after it. So it never goes
// back but where the passes grow in number.
std::string haladas_szoveg(const Allas& a, std::size_t hely = SIZE_MAX);

// Where the text goes.
class Kijelzo {
public:
    Kijelzo() = default;
    Kijelzo(const Kijelzo&) = delete;
    Kijelzo& operator=(const Kijelzo&) = delete;
    virtual ~Kijelzo() = default;

    // The cells a text may take now; 0 where none may show.
    virtual std::size_t hely() = 0;

    // Shows `szoveg` in place of what shows; an empty text erases it.
    virtual void ir(std::string_view szoveg) = 0;
};

// Standard error's terminal, while it takes notes: from where the dialogue
// left the cursor, `oszlop` cells into its row when known, to the end of
// the object's life.
class Terminal final : public Kijelzo {
public:
    explicit Terminal(std::optional<std::size_t> oszlop);
    ~Terminal() override;

    // Whether it takes notes: standard error is a terminal with cursor control.
    bool mukodik() const { return mukodik_; }

    std::size_t hely() override;
    void ir(std::string_view szoveg) override;

private:
    bool mukodik_;
};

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
        allas_.elozo += std::min(allas_.olvasott, allas_.meret.value_or(0));
        allas_.menet = k;
        allas_.menetek = db;
        allas_.olvasott = 0;
    }

    // This pass has read `bajtok` bytes: told once per read of the file,
    // never per line, as it reads the clock. The text is told again when
    // it has not changed: a stop or a resize may have taken it down, and
    // the terminal writes only what differs from what shows.
    void olvasott(std::uint64_t bajtok) {
        allas_.olvasott = bajtok;
        const Ora::time_point most = ora_();
        if (most - kezdet_ < elso || (mutatott_ && most - utolso_ < kozt))
            return;
        utolso_ = most;
        mutatott_ = true;
        kijelzo_.ir(haladas_szoveg(allas_, kijelzo_.hely()));
    }

    // Erases what shows, if anything does.
    void torol() {
        if (!mutatott_)
            return;
        kijelzo_.ir({});
        mutatott_ = false;
    }

private:
    Kijelzo& kijelzo_;
    Ora::time_point (*ora_)();
    Ora::time_point kezdet_;
    Ora::time_point utolso_;
    Allas allas_;
    bool mutatott_ = false;  // a text was told since the last erasure
};

}  // namespace ismetles
