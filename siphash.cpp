#include "siphash.hpp"

#include <cerrno>
#include <cstdint>

#include <sys/random.h>

namespace ismetles {

SipHash13 random_siphash() {
    std::uint64_t k[2] = {};
    // Should the kernel refuse, the key stays fixed and the index still
    // bounds its own work.
    while (getrandom(k, sizeof k, 0) < 0 && errno == EINTR) {
    }
    return {k[0], k[1]};
}

}  // namespace ismetles
