// A library for LD_PRELOAD, used only by the tests: the allocation numbered
// ISMETLES_FAIL_AT (counting from 1) fails as if memory had run out, and at
// exit the number of allocations made is written to the file named by
// ISMETLES_ALLOC_COUNT. The program under test reads neither. Anonymous
// mappings the program asks for itself count as allocations too; the C
// library's own mappings, for its heap and its threads' stacks, do not
// come through here.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>

// glibc's own allocator, under its own names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

unsigned long count = 0;
unsigned long fail_at = 0;
bool read_env = false;

// True when this allocation is the one to fail.
bool fails() {
    if (!read_env) {
        read_env = true;
        const char* at = std::getenv("ISMETLES_FAIL_AT");
        fail_at = at != nullptr ? std::strtoul(at, nullptr, 10) : 0;
    }
    if (++count != fail_at)
        return false;
    errno = ENOMEM;
    return true;
}

struct Report {
    ~Report() {
        if (const char* path = std::getenv("ISMETLES_ALLOC_COUNT")) {
            if (std::FILE* f = std::fopen(path, "w")) {
                std::fprintf(f, "%lu\n", count);
                std::fclose(f);
            }
        }
    }
} report;

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return fails() ? nullptr : __libc_malloc(size); }

// The parameters are named as glibc's declarations name them.
void* calloc(std::size_t nmemb, std::size_t size) {
    return fails() ? nullptr : __libc_calloc(nmemb, size);
}

void* realloc(void* ptr, std::size_t size) { return fails() ? nullptr : __libc_realloc(ptr, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}

// The C library's own under its other name: its mmap would come back here.
// The parameters are named as the manual names them; glibc's names are
// reserved ones.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
    if ((flags & MAP_ANONYMOUS) != 0 && fails())
        return MAP_FAILED;
    return mmap64(addr, length, prot, flags, fd, offset);
}

int posix_memalign(void** memptr, std::size_t alignment, std::size_t size) {
    if (fails())
        return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *memptr = p;
    return 0;
}
}
