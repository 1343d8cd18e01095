#include "sorolvaso.hpp"

#include <algorithm>
#include <cstring>

namespace ismetles {

namespace {

// A read asks for at least this much, and at most what the plan says, so
// that the lines of one read are searched while they are still in the cache.
constexpr std::size_t olvasas_min = std::size_t{1} << 15;

}  // namespace

// The next read, after the unfinished line, with one byte more than it
// reads, so that the last line gets a line feed after it: its bytes, 0 at
// the end or -1 at a failure. In text mode a Ctrl-Z ends the text.
long long Sorolvaso::beolvas(char*& p) {
    p = gyujto_.hely(fel_ + olvasas_min + 1, fel_);
    const std::size_t kerni = std::min(gyujto_.maradek() - fel_ - 1, olvasas_max_);
    long long db = zarva_ ? 0 : fajl_.olvas(p + fel_, kerni, olvasott_);
    if (sorveg_ == Sorveg::szoveg && db > 0) {
        if (const void* z = std::memchr(p + fel_, ctrl_z, static_cast<std::size_t>(db))) {
            db = static_cast<const char*>(z) - (p + fel_);
            zarva_ = true;
        }
    }
    return db;
}

// The views are written through a pointer of their own, into room made
// before: the vector's end would be stored and loaded again at each line,
// and the first thread, which reads and splits every line of a pass, is
// what a pass held to a range waits for. The room doubles as the lines
// need it, up to a call's, as the vector's own would, and is kept from
// call to call, so a call's views are seldom zeroed first.
bool Sorolvaso::olvas(std::vector<std::string_view>& sorok) {
    std::string_view* elso = sorok.data();
    std::string_view* ki = elso;
    std::string_view* ig = elso + std::min(sorok.size(), sorok_max_);
    // More room, once the views have filled what there is.
    const auto bovit = [&] {
        const auto db = static_cast<std::size_t>(ki - elso);
        sorok.resize(std::min(sorok_max_, std::max(2 * db, std::size_t{1} << 10)));
        elso = sorok.data();
        ki = elso + db;
        ig = elso + sorok.size();
    };
    // Room for a line at least: until one is written, every read starts there.
    if (ki == ig)
        bovit();
    while (ki == elso && !vege_) {
        char* p = nullptr;
        const char* keres = nullptr;  // where a line feed may come first
        long long db = 0;
        if (tobb_) {
            // The lines the last call left: no read until they are given.
            p = gyujto_.hely(fel_, fel_);
            keres = p;
            tobb_ = false;
        } else {
            db = beolvas(p);
            if (db < 0) {
                hiba_ = vege_ = true;
                break;
            }
            if (db == 0) {
                // The last line keeps a carriage return at its end: no line
                // feed follows it.
                vege_ = true;
                p[fel_] = '\n';
                gyujto_.megtart(fel_ + 1);
                *ki++ = {p, fel_};
                break;
            }
            olvasott_ += static_cast<std::uint64_t>(db);
            // The unfinished line holds no line feed, so the search starts after it.
            keres = p + fel_;
        }
        const char* sor = p;
        const char* const vege = p + fel_ + db;
        Lfek lfek(keres, vege);
        while (const char* const sorvege = lfek.kovetkezo()) {
            *ki++ = {sor, static_cast<std::size_t>(sor_vege(sor, sorvege, sorveg_) - sor)};
            sor = sorvege + 1;
            if (ki == ig) {
                if (static_cast<std::size_t>(ki - elso) == sorok_max_) {
                    tobb_ = true;
                    break;
                }
                bovit();
            }
        }
        gyujto_.megtart(static_cast<std::size_t>(sor - p));
        fel_ = static_cast<std::size_t>(vege - sor);
    }
    sorok.resize(static_cast<std::size_t>(ki - elso));
    return ki != elso;
}

bool Sorolvaso::blokk(std::string_view& sorok) {
    sorok = {};
    while (!vege_) {
        char* p = nullptr;
        long long db = 0;
        std::size_t lf_nelkul = fel_;  // the unfinished line's bytes, which hold no line feed
        if (tobb_) {
            // The lines a call of olvas() left.
            p = gyujto_.hely(fel_, fel_);
            lf_nelkul = 0;
            tobb_ = false;
        } else {
            db = beolvas(p);
            if (db < 0) {
                hiba_ = vege_ = true;
                return false;
            }
            if (db == 0) {
                vege_ = true;
                p[fel_] = '\n';
                gyujto_.megtart(fel_ + 1);
                sorok = {p, fel_ + 1};
                return true;
            }
            olvasott_ += static_cast<std::uint64_t>(db);
        }
        const std::size_t van = fel_ + static_cast<std::size_t>(db);
        // The last line feed: the unfinished line after it waits for the next read.
        std::size_t ig = van;
        while (ig > lf_nelkul && p[ig - 1] != '\n')
            --ig;
        if (ig == lf_nelkul)
            ig = 0;
        gyujto_.megtart(ig);
        fel_ = van - ig;
        if (ig > 0) {
            sorok = {p, ig};
            return true;
        }
    }
    return false;
}

}  // namespace ismetles
