#include "konzol.hpp"

#include <algorithm>
#include <iostream>
#include <new>
#include <string_view>

#include "kurzor.hpp"
#include "platform.hpp"

namespace ismetles {

namespace {

// Made at the first read or write, and never destroyed: the streams are
// flushed once more when the program ends, after every static object is
// gone.
Kurzor& kurzor() {
    alignas(Kurzor) static unsigned char hely[sizeof(Kurzor)];
    static Kurzor* const k = new (hely) Kurzor(platform::terminal_streams());
    return *k;
}

// The input ready, where an echo of it may stand on the terminal.
std::optional<std::uint64_t> kesz() {
    return kurzor().visszhangzik() ? platform::input_ready() : std::nullopt;
}

}  // namespace

// Answers that are already there cost no write.
Bemenet::int_type Bemenet::underflow() {
    std::cout.flush();
    const long long db = platform::read(0, puffer_, sizeof puffer_);
    if (db <= 0)  // a read error ends the input, as the end of a file does
        return traits_type::eof();
    kurzor().olvasott({puffer_, static_cast<std::size_t>(db)});
    setg(puffer_, puffer_, puffer_ + db);
    return traits_type::to_int_type(*gptr());
}

namespace {

// Whitespace in the classic locale, which the streams keep.
bool ter(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool Bemenet::szo(std::istream& be, std::string& szo) {
    if (!be.good()) {
        be.setstate(std::ios::failbit);
        return false;
    }
    const auto vege = [this] {
        return gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof());
    };
    for (;;) {
        if (vege()) {
            be.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        const char* p = std::find_if_not(gptr(), egptr(), ter);
        gbump(static_cast<int>(p - gptr()));
        if (p < egptr())
            break;
    }
    szo.clear();
    for (;;) {
        const char* p = std::find_if(gptr(), egptr(), ter);
        szo.append(gptr(), static_cast<std::size_t>(p - gptr()));
        gbump(static_cast<int>(p - gptr()));
        if (p < egptr())
            return true;
        if (vege()) {
            be.setstate(std::ios::eofbit);
            return true;
        }
    }
}

Kimenet::int_type Kimenet::overflow(int_type c) {
    if (sync() != 0)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

int Kimenet::sync() {
    if (pptr() == pbase())
        return 0;
    const std::optional<std::uint64_t> elotte = kesz();
    const char* p = pbase();
    int hiba = 0;
    while (p < pptr()) {
        const long long db = platform::write(1, p, static_cast<std::size_t>(pptr() - p));
        if (db <= 0) {
            hiba = -1;
            break;
        }
        p += db;
    }
    kurzor().irt({pbase(), static_cast<std::size_t>(p - pbase())}, elotte, kesz());
    if (hiba == 0)
        setp(puffer_, puffer_ + sizeof puffer_);
    return hiba;
}

std::optional<std::size_t> kurzor_oszlopa() { return kurzor().oszlop(); }

}  // namespace ismetles
