// Huge pages for large buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace ismetles {

// Asks for huge pages on a large buffer that is not touched yet. A page fault
// costs microseconds on a virtual machine, and on large inputs the faults of
// 4 KiB pages take as long as all the rest of the work.
inline void nagy_lapok([[maybe_unused]] void* p, [[maybe_unused]] std::size_t hossz) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t lap = 4096;
    constexpr std::size_t nagy_lap = std::size_t{2} << 20;
    // madvise takes whole pages, so the advice starts at the first page boundary.
    const std::size_t elotte = (lap - reinterpret_cast<std::uintptr_t>(p) % lap) % lap;
    if (hossz > elotte + nagy_lap)  // advice only; a refusal changes nothing
        madvise(static_cast<char*>(p) + elotte, hossz - elotte, MADV_HUGEPAGE);
#endif
}

// Reserves room for `db` elements, with huge pages asked for before any is
// written.
template <typename T>
void elore_foglal(std::vector<T>& v, std::size_t db) {
    v.reserve(db);
    nagy_lapok(v.data(), v.capacity() * sizeof(T));
}

}  // namespace ismetles
