// A library for LD_PRELOAD, used only by the tests: counts the bytes that
// read, pread and pread64 hand out from descriptors above the standard
// three, and at exit writes the count to the file named by
// ISMETLES_READ_COUNT. When ISMETLES_SHRINK_PATH names a file, it is cut
// to ISMETLES_SHRINK_TO bytes once the count passes ISMETLES_SHRINK_AFTER:
// a file that shrinks while the program reads it again. At exit it writes
// the process's peak resident memory in KiB to the file named by
// ISMETLES_PEAK. The program under test reads none of these.

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long long> count{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

unsigned long long number(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : 0;
}

// Counts what a read handed out, and cuts the file once, when asked to.
void counted(int fd, ssize_t got) {
    if (fd <= 2 || got <= 0)
        return;
    const unsigned long long before = count.fetch_add(static_cast<unsigned long long>(got));
    static const char* const path = std::getenv("ISMETLES_SHRINK_PATH");
    static const unsigned long long after = number("ISMETLES_SHRINK_AFTER");
    if (path != nullptr && before <= after && before + static_cast<unsigned long long>(got) > after)
        truncate(path, static_cast<off_t>(number("ISMETLES_SHRINK_TO")));
}

// The process's peak resident memory since it started the program, in
// KiB: what the kernel counts for the child would include the test's own
// memory, which the child shares until it starts the program.
unsigned long long peak_kib() {
    unsigned long long kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "VmHWM: %llu", &kib) == 1)
                break;
        }
        std::fclose(f);
    }
    return kib;
}

void write_number(const char* variable, unsigned long long n) {
    if (const char* path = std::getenv(variable)) {
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%llu\n", n);
            std::fclose(f);
        }
    }
}

struct Report {
    ~Report() {
        write_number("ISMETLES_READ_COUNT", count.load());
        if (std::getenv("ISMETLES_PEAK") != nullptr)
            write_number("ISMETLES_PEAK", peak_kib());
    }
} report;

}  // namespace

// glibc declares these with reserved names for their parameters.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t read(int fd, void* buf, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t got = real(fd, buf, size);
    counted(fd, got);
    return got;
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    const ssize_t got = real(fd, buf, size, offset);
    counted(fd, got);
    return got;
}

ssize_t pread64(int fd, void* buf, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    const ssize_t got = real(fd, buf, size, offset);
    counted(fd, got);
    return got;
}
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
