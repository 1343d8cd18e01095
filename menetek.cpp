#include "menetek.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "ablak.hpp"
#include "platform.hpp"
#include "sorolvaso.hpp"
#include "tar.hpp"

namespace ismetles {

namespace {

// Where a part's table is large enough to take its entries in the order
// of their slots, a read gives up to this many lines, from reads of up to
// `nagy_olvasas` bytes: the more entries a sweep takes, the closer they lie.
constexpr std::size_t nagy_tetel = std::size_t{1} << 20;
constexpr std::size_t nagy_olvasas = std::size_t{8} << 20;

// A pass whose index outgrows its allowance while it holds fewer entries
// than this shows that memory is short for anything, not for the index:
// more passes would not help.
constexpr std::uint64_t legkisebb = std::uint64_t{1} << 12;

// How a pass ended.
struct Menet {
    std::uint64_t sorok = 0;   // lines searched
    std::uint64_t bajtok = 0;  // bytes read for them
    bool vegig = false;        // up to the end of the file
    bool kinott = false;       // its index outgrew the allowance
    bool elfogyott = false;    // memory ran out before the allowance did
    std::size_t befer = 0;     // entries the allowance held
    std::optional<Ismetles> ismetles;
};

// Searches the lines that `olvaso` gives, into `m`, up to the first repeat
// or up to line `meddig`. The index has room for the first read's lines
// alone, so that a repeat among them costs no more; `meretez` sizes it for
// the rest, with the lines and bytes read so far, before the second read's
// lines are searched.
template <typename Meretez>
void vegigolvas(Menet& m, Sorolvaso& olvaso, const Puffer& puffer, Kereso& kereso,
                std::uint64_t meddig, Haladas* haladas, Meretez meretez) {
    std::vector<std::string_view> x;
    std::vector<std::uint64_t> helyek;
    for (std::uint64_t olvasas = 0; m.sorok < meddig; ++olvasas) {
        if (!olvaso.olvas(x)) {
            if (olvaso.hiba())
                throw ReadError();
            m.vegig = true;
            m.bajtok = olvaso.olvasott();
            return;
        }
        if (haladas != nullptr)
            haladas->olvasott(olvaso.olvasott());
        if (x.size() > meddig - m.sorok)
            x.resize(static_cast<std::size_t>(meddig - m.sorok));
        // One read's lines lie in one stretch of the buffer.
        const std::uint64_t alap = puffer.hol(x.front().data());
        helyek.resize(x.size());
        std::transform(x.begin(), x.end(), helyek.begin(), [&](std::string_view e) {
            return alap + static_cast<std::uint64_t>(e.data() - x.front().data());
        });
        if (olvasas == 0)
            kereso.foglal(x.size(), helyek.front());
        else if (olvasas == 1)
            meretez(m.sorok, m.bajtok, helyek.front());
        const std::size_t i = kereso.keres(x, helyek);
        if (i < x.size()) {
            m.ismetles = Ismetles{m.sorok + i, std::string(x[i])};
            m.sorok += i + 1;
            return;
        }
        m.sorok += x.size();
        m.bajtok = olvaso.olvasott();
    }
}

}  // namespace

// What the window's buffers do not hold yet of their share, and with large
// batches, what a window of twice their read adds to it; a read's lines,
// up to 1 MiB of the file or the large read, and as many as the reader
// gives at once, each with its view, handle, hash and places in the lists,
// 45 bytes, in vectors that may have twice the room, and with large
// batches 40 bytes more to sort them and to log their slots; and where a read holds enough lines
// to be searched on two threads, the second thread's stack.
std::uint64_t tartalek(std::uint64_t meret, double hossz, std::size_t tartva, bool nagy) {
    const std::uint64_t olvasas = nagy ? nagy_olvasas : std::uint64_t{1} << 20;
    const double sorok =
        std::min(static_cast<double>(std::min(meret, olvasas)) / std::max(hossz, 1.0),
                 static_cast<double>(nagy ? nagy_tetel : Sorolvaso::sorok_max));
    const bool ket_szal = sorok >= static_cast<double>(std::uint64_t{1} << 14);
    return (Ablak::sajat - std::min(tartva, Ablak::sajat)) +
           (nagy ? 2 * nagy_olvasas - Ablak::szokasos : 0) +
           static_cast<std::uint64_t>(sorok * (nagy ? 136 : 96)) +
           (ket_szal ? std::uint64_t{8} << 20 : 0);
}

namespace {

// One pass over a regular file of `meret` bytes, in range `t`, up to line
// `meddig`, with `rend.keret` bytes for the whole search, asked for when
// the pass first needs them, of which the indexes take what the rest of
// the pass leaves, halved `felez` times. `becsles` is the number of lines
// an earlier pass estimated, 0 if none did; the index is sized from it, or
// from the file's size and the first read's lines.
Menet menet(Fajl& fajl, std::uint64_t meret, const Kereso::Kulcs& kulcs, Tartomany t,
            Menetrend& rend, int felez, std::uint64_t meddig, std::uint64_t becsles) {
    std::optional<TableAllowance> index_kerete;
    if (rend.keret != UINT64_MAX || rend.kerdez != nullptr)
        index_kerete.emplace(
            static_cast<std::size_t>(std::min<std::uint64_t>(rend.keret, SIZE_MAX)));
    Ablak ablak(fajl, Ablak::szokasos, rend.sorveg, index_kerete ? &*index_kerete : nullptr);
    Kereso kereso(ablak, static_cast<int>(std::bit_width(meret)) + 1, kulcs, t,
                  index_kerete ? &*index_kerete : nullptr);
    kereso.rendezve(rend.rendezve_tol);
    Sorolvaso olvaso(fajl, ablak, rend.sorveg);
    Menet m;
    const auto meretez = [&](std::uint64_t sorok, std::uint64_t olvasott, std::uint64_t kovetkezo) {
        const double hossz = static_cast<double>(std::max<std::uint64_t>(olvasott, 1)) /
                             static_cast<double>(std::max<std::uint64_t>(sorok, 1));
        if (rend.kerdez != nullptr) {
            rend.keret = rend.kerdez();
            rend.kerdez = nullptr;
        }
        const double sorai =
            becsles != 0 ? static_cast<double>(becsles) : static_cast<double>(meret) / hossz;
        const double db = sorai / static_cast<double>(t.db) * 17 / 16;
        const bool nagy = kereso.rendezne(
            static_cast<std::size_t>(std::min(db, static_cast<double>(SIZE_MAX / 2))));
        if (index_kerete && rend.keret != UINT64_MAX) {
            ablak.rogzit();
            const std::uint64_t mas = tartalek(meret, hossz, ablak.tart(), nagy);
            const std::uint64_t osszes = rend.keret > mas ? rend.keret - mas : 0;
            const std::size_t van = index_kerete->left();
            index_kerete->take(van > osszes ? van - static_cast<std::size_t>(osszes) : 0);
            // What is halved away from the indexes is left for a long line.
            index_kerete->cap_tables(static_cast<std::size_t>(osszes >> felez));
        }
        m.befer = kereso.befer();
        kereso.foglal(
            static_cast<std::size_t>(std::min(db, static_cast<double>(std::min<std::size_t>(
                                                      m.befer, std::numeric_limits<int>::max())))),
            kovetkezo);
        if (nagy && kereso.rendez()) {
            olvaso.nagyobb(nagy_tetel, nagy_olvasas);
            ablak.legfeljebb(2 * nagy_olvasas);
        }
    };
    try {
        vegigolvas(m, olvaso, ablak, kereso, meddig, rend.haladas, meretez);
    } catch (const AllowanceExceeded&) {
        m.kinott = true;
    } catch (const std::bad_alloc&) {
        m.kinott = m.elfogyott = true;
    }
    if (m.kinott && m.sorok / t.db < legkisebb)
        throw std::bad_alloc();
    return m;
}

// A pipe, a FIFO or a terminal, once, its lines kept in the store.
std::optional<Ismetles> egyszer(Fajl& fajl, const Kereso::Kulcs& kulcs, const Menetrend& rend) {
    Tar tar(rend.sorveg);
    Kereso kereso(tar, Tar::hely_bitek, kulcs);
    Sorolvaso olvaso(fajl, tar, rend.sorveg);
    Menet m;
    vegigolvas(m, olvaso, tar, kereso, UINT64_MAX, rend.haladas,
               [](std::uint64_t, std::uint64_t, std::uint64_t) {});
    return std::move(m.ismetles);
}

}  // namespace

std::optional<Ismetles> elso_ismetles(Fajl& fajl, std::optional<std::uint64_t> meret,
                                      const Kereso::Kulcs& kulcs, Menetrend rend) {
    if (!meret)
        return egyszer(fajl, kulcs, rend);
    std::optional<Ismetles> elso;     // the earliest repeat found so far
    std::uint64_t vege = UINT64_MAX;  // the file's lines, once a pass read them all
    std::uint64_t latott = 0;         // the most bytes a pass has read
    std::uint64_t becsles = 0;        // the file's lines, as the first pass estimated them
    int felez = 0;                    // times the indexes' share was halved
    std::uint64_t futott = 0;         // passes started
    Tartomany t{std::max<std::uint64_t>(rend.menetek, 1), 0};
    while (t.sorszam < t.db) {
        const std::uint64_t meddig = elso ? std::min(elso->sorszam, vege) : vege;
        ++futott;
        if (rend.haladas != nullptr)
            rend.haladas->menet(futott, futott + (t.db - t.sorszam) - 1);
        Menet m = menet(fajl, *meret, kulcs, t, rend, felez, meddig, becsles);
        if (m.vegig && m.bajtok < latott)  // shortened since an earlier pass
            throw ReadError();
        latott = std::max(latott, m.bajtok);
        if (!m.kinott) {
            if (m.ismetles && (!elso || m.ismetles->sorszam < elso->sorszam))
                elso = std::move(m.ismetles);
            if (m.vegig)
                vege = std::min(vege, m.sorok);
            ++t.sorszam;
            continue;
        }
        // Memory that ran out before the allowance did: it was too large.
        std::size_t befer = m.befer;
        if (m.elfogyott) {
            ++felez;
            befer = befer == std::numeric_limits<std::size_t>::max() ? m.sorok / t.db : befer / 2;
        }
        if (befer < legkisebb)
            throw std::bad_alloc();
        if (t.db > 1) {
            t = {t.db * 2, t.sorszam * 2};
            continue;
        }
        // The file's lines at the density read so far, against what an
        // index may hold, with room for ranges that come out uneven.
        becsles =
            static_cast<std::uint64_t>(static_cast<double>(m.sorok) * static_cast<double>(*meret) /
                                       static_cast<double>(std::max<std::uint64_t>(m.bajtok, 1)));
        const double kell = std::ceil(static_cast<double>(becsles) * 9 / 8 /
                                      static_cast<double>(std::max<std::size_t>(befer, 1)));
        t = {std::max<std::uint64_t>(static_cast<std::uint64_t>(kell), 2), 0};
    }
    return elso;
}

std::optional<Ismetles> keres_fajlban(int fd) {
    const std::optional<std::uint64_t> meret = platform::size_for_read_back(fd);
    Leiro leiro(fd, meret.has_value());
    // Gone, when the search ends, before its report or its failure is written.
    std::optional<Haladas> haladas;
    if (Kijelzo* kijelzo = terminal_kijelzo())
        haladas.emplace(*kijelzo, meret);
    return elso_ismetles(leiro, meret, platform::random_key(),
                         {.kerdez = meret ? platform::memory_allowance : nullptr,
                          .sorveg = platform::file_line_ends(),
                          .haladas = haladas ? &*haladas : nullptr});
}

}  // namespace ismetles
