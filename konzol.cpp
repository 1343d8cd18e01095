#include "konzol.hpp"

#include <iostream>

#include "platform.hpp"

namespace ismetles {

// Answers that are already there cost no write.
Bemenet::int_type Bemenet::underflow() {
    std::cout.flush();
    const long long db = platform::read(0, puffer_, sizeof puffer_);
    if (db <= 0)  // a read error ends the input, as the end of a file does
        return traits_type::eof();
    setg(puffer_, puffer_, puffer_ + db);
    return traits_type::to_int_type(*gptr());
}

Kimenet::int_type Kimenet::overflow(int_type c) {
    if (sync() != 0)
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

int Kimenet::sync() {
    for (const char* p = pbase(); p < pptr();) {
        const long long db = platform::write(1, p, static_cast<std::size_t>(pptr() - p));
        if (db <= 0)
            return -1;
        p += db;
    }
    setp(puffer_, puffer_ + sizeof puffer_);
    return 0;
}

}  // namespace ismetles
