#include "menetek.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <exception>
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

// A pass whose index outgrows its allowance while it holds fewer entries
// than this shows that memory is short for anything, not for the index:
// more passes would not help.
constexpr std::uint64_t legkisebb = std::uint64_t{1} << 12;

// The next lines are not read: the search of those before ended the pass.
struct Megallt {};

// A file from this size on is sampled where its lines are counted
// beforehand: `mintak` reads of `minta` bytes, spread over it.
constexpr std::uint64_t mintazott = std::uint64_t{8} << 20;
constexpr std::size_t mintak = 32;
constexpr std::size_t minta = 4096;

// The square root of x >= 0, by Newton's method: the C library's would
// link in the mathematics library, whose mapping costs the program's
// smallest address space 0.9 MiB.
double gyoke(double x) {
    if (x <= 0)
        return 0;
    // From at or above the root, each step comes down, until it cannot.
    for (double g = std::max(x, 1.0);;) {
        const double kovetkezo = (g + x / g) / 2;
        if (kovetkezo >= g)
            return g;
        g = kovetkezo;
    }
}

// A line's bytes, its break included, for sizing the indexes before the
// lines come: where a large file's samples spread over it, of those; else
// the first call's lines' `elso`. The first lines are no sample of the
// rest: a header of 200-byte lines before ten million short ones had the
// tables grow from the first lines' room, and be built again, on and on;
// numbers counted up start shorter than they go on, and had tables made
// for 1.6 times their lines. Too few lines cost more than too many, so the
// samples count for their lines a byte's mean and twice its standard
// error. Each sample lies at a place of its own within its step, by the
// golden ratio, so that lines whose lengths repeat with the steps do not
// meet every sample alike. A sample that cannot be read is left out; the
// search meets the error, if it comes before a repeat.
double sor_hossza(Fajl& fajl, std::uint64_t meret, double elso) {
    if (meret < mintazott)
        return elso;
    std::array<char, minta> b;
    const std::uint64_t lepes = meret / mintak;
    double osszeg = 0;     // the samples' lines a byte
    double negyzetek = 0;  // and their squares
    std::size_t db = 0;
    for (std::size_t j = 0; j < mintak; ++j) {
        // j times the golden ratio's fraction, modulo 1, in 64 bits.
        __extension__ using u128 = unsigned __int128;
        const std::uint64_t hanyad = j * std::uint64_t{0x9e3779b97f4a7c15};
        const std::uint64_t hol =
            lepes * j + static_cast<std::uint64_t>((u128{hanyad} * (lepes - minta)) >> 64);
        const long long k = fajl.olvas(b.data(), b.size(), hol);
        if (k <= 0)
            continue;
        const double suruseg =
            static_cast<double>(std::count(b.data(), b.data() + k, '\n')) / static_cast<double>(k);
        osszeg += suruseg;
        negyzetek += suruseg * suruseg;
        ++db;
    }
    if (db < 2)
        return elso;
    const double n = static_cast<double>(db);
    const double atlag = osszeg / n;
    const double szoras = gyoke(std::max(0.0, (negyzetek - n * atlag * atlag) / (n - 1)));
    const double legtobb = atlag + 2 * szoras / gyoke(n);
    return legtobb > 0 ? 1 / legtobb : elso;
}

// How a pass ended.
enum class Vege {
    hatar,      // at the line it was to stop before
    ismetles,   // at its range's first repeat
    fajl_vege,  // at the end of the file
    kinott,     // its index outgrew the allowance
    elfogyott,  // memory ran out before the allowance did
};

// Where a repeat stands: its place among the lines, and its handle and
// length in the source, from which its bytes are read once the search is
// over and its memory given back: a copy made while the tables and the
// window still live would be memory no allowance counted, as large as a
// line may be.
struct Hely {
    std::uint64_t sorszam = 0;
    std::uint64_t hol = 0;
    std::size_t hossz = 0;
};

struct Menet {
    Vege vege = Vege::hatar;
    std::uint64_t sorok = 0;   // lines searched
    std::uint64_t bajtok = 0;  // bytes read for them
    std::size_t befer = 0;     // entries the allowance held
    std::optional<Hely> ismetles;
};

// A pass's lines, a call at a time, with the first one's handle, up to line `meddig`.
// Two calls' lines are held: the latest, and the one before, which a search
// may still be reading while these are read.
class Tetelek {
public:
    Tetelek(Sorolvaso& olvaso, const Forras& forras, std::uint64_t meddig, Haladas* haladas)
        : olvaso_(olvaso), forras_(forras), meddig_(meddig), haladas_(haladas) {}

    struct Adag {
        std::vector<std::string_view> x;
        std::uint64_t alap = 0;    // the first line's handle; the others follow
        std::uint64_t bajtok = 0;  // bytes read when they were
    };

    // The next call's lines, which become the latest; false, with how the
    // pass ended, at the file's end or at line `meddig`.
    bool olvas(Menet& m) {
        if (adott_ >= meddig_) {
            m.vege = Vege::hatar;
            return false;
        }
        Adag& a = adagok_[uj_ ^ 1];
        if (!olvaso_.olvas(a.x)) {
            if (olvaso_.hiba())
                throw ReadError();
            m.vege = Vege::fajl_vege;
            m.bajtok = olvaso_.olvasott();
            return false;
        }
        uj_ ^= 1;
        a.bajtok = olvaso_.olvasott();
        if (haladas_ != nullptr)
            haladas_->olvasott(a.bajtok);
        if (a.x.size() > meddig_ - adott_)
            a.x.resize(static_cast<std::size_t>(meddig_ - adott_));
        adott_ += a.x.size();
        // One call's lines lie in one stretch of the buffer.
        a.alap = forras_.hol(a.x.front().data());
        return true;
    }

    const Adag& utolso() const { return adagok_[uj_]; }

    // Searches the latest lines after the lines before: true at a repeat,
    // which m then holds.
    bool keres(Menet& m, Kereso& kereso) {
        const Adag& a = utolso();
        return kereste(m, a, kereso.keres(a.x, a.alap));
    }

    // Counts the lines of `a` as searched up to place i, where the search
    // of them ended: true at a repeat, which m then holds.
    static bool kereste(Menet& m, const Adag& a, std::size_t i) {
        if (i < a.x.size()) {
            m.ismetles = Hely{m.sorok + i,
                              a.alap + static_cast<std::uint64_t>(a.x[i].data() - a.x[0].data()),
                              a.x[i].size()};
            m.sorok += i + 1;
            m.vege = Vege::ismetles;
            return true;
        }
        m.sorok += a.x.size();
        m.bajtok = a.bajtok;
        return false;
    }

private:
    Sorolvaso& olvaso_;
    const Forras& forras_;
    std::uint64_t meddig_;
    Haladas* haladas_;
    Adag adagok_[2];
    int uj_ = 0;
    std::uint64_t adott_ = 0;  // lines given
};

// The rest of a pass, in stretches of whole lines that the threads that
// search them split: each is searched while the next is read, and a
// failure to read it counts only once the lines before are through.
Menet& blokkonkent(Menet& m, Sorolvaso& olvaso, Ablak& ablak, Kereso& kereso, const Menetrend& rend,
                   std::uint64_t meddig) {
    const auto olvas = [&](std::string_view& b) {
        if (olvaso.blokk(b)) {
            if (rend.haladas != nullptr)
                rend.haladas->olvasott(olvaso.olvasott());
            return true;
        }
        if (olvaso.hiba())
            throw ReadError();
        return false;
    };
    std::string_view blokk;
    if (m.sorok >= meddig) {
        m.vege = Vege::hatar;
        return m;
    }
    if (!olvas(blokk)) {
        m.vege = Vege::fajl_vege;
        m.bajtok = olvaso.olvasott();
        return m;
    }
    for (;;) {
        const std::uint64_t bajtok = olvaso.olvasott();
        ablak.kiad();
        kereso.indit(blokk, ablak.hol(blokk.data()), rend.sorveg,
                     static_cast<std::size_t>(std::min<std::uint64_t>(meddig - m.sorok, SIZE_MAX)));
        std::string_view kovetkezo;
        bool van = false;
        std::exception_ptr hiba;
        try {
            van = olvas(kovetkezo);
        } catch (...) {
            hiba = std::current_exception();
        }
        const Kereso::Talalat t = kereso.talalat();
        if (t.hol < t.sorok) {
            m.ismetles = Hely{m.sorok + t.hol, t.cim, t.hossz};
            m.sorok += t.hol + 1;
            m.vege = Vege::ismetles;
            return m;
        }
        m.sorok += t.sorok;
        m.bajtok = bajtok;
        if (m.sorok >= meddig) {
            m.vege = Vege::hatar;
            return m;
        }
        if (hiba)
            std::rethrow_exception(hiba);
        if (!van) {
            m.vege = Vege::fajl_vege;
            m.bajtok = olvaso.olvasott();
            return m;
        }
        blokk = kovetkezo;
    }
}

// One pass over a regular file of `meret` bytes, in range `t`, up to line
// `meddig`, with `rend.keret` bytes for the whole search, asked for after
// the pass's first call, of which the indexes take what the rest of the
// pass leaves, halved `felez` times. `becsles` is the number of lines an
// earlier pass estimated, 0 if none did; the plan counts on it, or on the
// file's size and the first call's lines.
Menet menet(Fajl& fajl, std::uint64_t meret, const Kereso::Kulcs& kulcs, Tartomany t,
            Menetrend& rend, int felez, std::uint64_t meddig, std::uint64_t becsles) {
    std::optional<TableAllowance> keret;
    if (rend.keret != UINT64_MAX || rend.kerdez != nullptr)
        keret.emplace(static_cast<std::size_t>(std::min<std::uint64_t>(rend.keret, SIZE_MAX)));
    TableAllowance* const k = keret ? &*keret : nullptr;
    Ablak ablak(fajl, terv::szokasos.ablak, rend.sorveg, k);
    const unsigned magok = platform::cores();
    Kereso kereso(ablak, static_cast<int>(std::bit_width(meret)) + 1, kulcs, t, k,
                  terv::reszei(magok));
    Sorolvaso olvaso(fajl, ablak, rend.sorveg);
    olvaso.beallit(terv::elso_sorok, terv::szokasos.olvasas);
    Tetelek tetelek(olvaso, ablak, meddig, rend.haladas);
    Menet m;
    try {
        // The first call's lines, with room for them alone: a repeat among
        // them costs no more.
        if (!tetelek.olvas(m))
            return m;
        kereso.fenntart(tetelek.utolso().x.size(), tetelek.utolso().alap);
        const std::uint64_t eleje = tetelek.utolso().alap;
        if (tetelek.keres(m, kereso) || !tetelek.olvas(m))
            return m;

        // The plan, before the second call's lines are searched, from the
        // first call's, and from samples of the rest.
        if (rend.kerdez != nullptr) {
            rend.keret = rend.kerdez();
            rend.kerdez = nullptr;
        }
        const double elso =
            static_cast<double>(tetelek.utolso().alap - eleje) / static_cast<double>(m.sorok);
        const double hossz = becsles != 0 ? elso : sor_hossza(fajl, meret, elso);
        const double sorai =
            (becsles != 0 ? static_cast<double>(becsles) : static_cast<double>(meret) / hossz) /
            static_cast<double>(t.db);
        const terv::Becsles b{.meret = meret,
                              .hossz = hossz,
                              .sorai = sorai,
                              .keret = rend.keret,
                              .tartva = ablak.tart(),
                              .resz_tablaja = kereso.resz_tablaja(terv::bejegyzesei(sorai)),
                              .felez = felez,
                              .magok = magok,
                              .reszek = kereso.reszek()};
        const terv::Terv p = terv::tervez(b);
        if (k != nullptr)
            k->set(static_cast<std::size_t>(std::min<std::uint64_t>(p.keret, SIZE_MAX)),
                   static_cast<std::size_t>(std::min<std::uint64_t>(p.tablak, SIZE_MAX)));
        ablak.beallit(p.alak);
        olvaso.beallit(p.alak.sorok, p.alak.olvasas);
        kereso.szalak(p.szalak);
        m.befer = kereso.befer();
        kereso.fenntart(std::min({p.bejegyzes, m.befer,
                                  static_cast<std::size_t>(std::numeric_limits<int>::max())}),
                        tetelek.utolso().alap, p.szalak > 1);

        // The window moves the lines searched only once their search got
        // through them; else the pass ends, and what it found is in them.
        ablak.var_elotte([&] {
            if (!kereso.bevar())
                throw Megallt();
        });
        if (p.blokk) {
            if (tetelek.keres(m, kereso))
                return m;
            return blokkonkent(m, olvaso, ablak, kereso, rend, meddig);
        }
        // Each call's lines are searched while the next call's are read. A
        // failure to read them counts only once the lines before are
        // through: a repeat among those is the pass's answer.
        for (;;) {
            const Tetelek::Adag& a = tetelek.utolso();
            ablak.kiad();
            kereso.indit(a.x, a.alap);
            Menet tovabb;
            bool van = false;
            std::exception_ptr hiba;
            try {
                van = tetelek.olvas(tovabb);
            } catch (...) {
                hiba = std::current_exception();
            }
            if (Tetelek::kereste(m, a, kereso.eredmeny()))
                return m;
            if (hiba)
                std::rethrow_exception(hiba);
            if (!van) {
                m.vege = tovabb.vege;
                if (m.vege == Vege::fajl_vege)
                    m.bajtok = tovabb.bajtok;
                return m;
            }
        }
    } catch (const AllowanceExceeded&) {
        m.vege = Vege::kinott;
    } catch (const std::bad_alloc&) {
        m.vege = Vege::elfogyott;
    }
    // What it held is the lines it searched, but for a batch that its
    // tables outgrew on the way: a plan's first batch may hold all the
    // lines they have room for, and more, so the room the plan found for
    // them counts too. Memory that ran out otherwise, as for a long line,
    // says nothing of their room.
    const std::uint64_t hitt =
        m.vege == Vege::kinott ? std::max<std::uint64_t>(m.sorok / t.db, m.befer) : m.sorok / t.db;
    if ((m.vege == Vege::kinott || m.vege == Vege::elfogyott) && hitt < legkisebb)
        throw std::bad_alloc();
    return m;
}

// A pipe, a FIFO or a terminal, once, its lines kept in the store.
std::optional<Ismetles> egyszer(Fajl& fajl, const Kereso::Kulcs& kulcs, const Menetrend& rend) {
    Tar tar(rend.sorveg);
    Kereso kereso(tar, Tar::cim_bitek, kulcs);
    kereso.szalak(platform::cores() > 1 ? 2 : 1);
    Sorolvaso olvaso(fajl, tar, rend.sorveg);
    Tetelek tetelek(olvaso, tar, UINT64_MAX, rend.haladas);
    Menet m;
    while (tetelek.olvas(m)) {
        if (tetelek.keres(m, kereso))
            break;
    }
    if (!m.ismetles)
        return std::nullopt;
    return Ismetles{m.ismetles->sorszam, std::string(tar.sor(m.ismetles->hol))};
}

// The bytes of the repeat at `h`, read back from the file.
Ismetles kiolvas(Fajl& fajl, const Hely& h) {
    Ismetles e{h.sorszam, std::string(h.hossz, '\0')};
    for (std::size_t van = 0; van < h.hossz;) {
        const long long k = fajl.olvas(e.sor.data() + van, h.hossz - van, h.hol + van);
        if (k <= 0)  // shortened since the search read it
            throw ReadError();
        van += static_cast<std::size_t>(k);
    }
    return e;
}

}  // namespace

std::optional<Ismetles> elso_ismetles(Fajl& fajl, std::optional<std::uint64_t> meret,
                                      const Kereso::Kulcs& kulcs, Menetrend rend) {
    if (!meret)
        return egyszer(fajl, kulcs, rend);
    std::optional<Hely> elso;         // the earliest repeat found so far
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
        if (m.vege == Vege::fajl_vege && m.bajtok < latott)  // shortened since an earlier pass
            throw ReadError();
        latott = std::max(latott, m.bajtok);
        if (m.vege != Vege::kinott && m.vege != Vege::elfogyott) {
            if (m.ismetles && (!elso || m.ismetles->sorszam < elso->sorszam))
                elso = m.ismetles;
            if (m.vege == Vege::fajl_vege)
                vege = std::min(vege, m.sorok);
            ++t.sorszam;
            continue;
        }
        // Memory that ran out before the allowance did: it was too large.
        std::size_t befer = m.befer;
        if (m.vege == Vege::elfogyott) {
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
    if (!elso)
        return std::nullopt;
    return kiolvas(fajl, *elso);
}

std::optional<Ismetles> keres_fajlban(int fd, std::optional<std::size_t> oszlop) {
    const std::optional<std::uint64_t> meret = platform::size_for_read_back(fd);
    Leiro leiro(fd, meret.has_value());
    // Gone, when the search ends, before its report or its failure is written.
    Terminal terminal(oszlop);
    std::optional<Haladas> haladas;
    if (terminal.mukodik())
        haladas.emplace(terminal, meret);
    return elso_ismetles(leiro, meret, platform::random_key(),
                         {.kerdez = meret ? platform::memory_allowance : nullptr,
                          .sorveg = platform::file_line_ends(),
                          .haladas = haladas ? &*haladas : nullptr});
}

}  // namespace ismetles
