// A library for LD_PRELOAD, used only by the tests: counts the bytes that
// read, pread and pread64 hand out from descriptors above the standard
// three, and at exit writes the count to the file named by
// ISMETLES_READ_COUNT. When ISMETLES_SHRINK_PATH names a file, it is cut
// to ISMETLES_SHRINK_TO bytes once the count passes ISMETLES_SHRINK_AFTER
// (and, when ISMETLES_SHRINK_WHEN names a file, once that file exists):
// a file that shrinks while the program reads it again. When
// ISMETLES_READ_DELAY_US is set, each such read of a block (64 KiB or
// more; a read-back of a line is not one) waits that long first: a search
// that takes as long as a test needs, on any machine. At exit it writes
// the process's peak resident memory in KiB to the file named by
// ISMETLES_PEAK, and the threads it started to the one named by
// ISMETLES_THREADS. The program under test reads none of these.

#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long long> count{0};
std::atomic<unsigned long long> threads{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

unsigned long long number(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : 0;
}

void delay(int fd, size_t size) {
    static const unsigned long long us = number("ISMETLES_READ_DELAY_US");
    if (fd > 2 && size >= 65536 && us > 0)
        usleep(static_cast<useconds_t>(us));
}

// Counts what a read handed out, and cuts the file once, when asked to.
void counted(int fd, ssize_t got) {
    if (fd <= 2 || got <= 0)
        return;
    const unsigned long long before = count.fetch_add(static_cast<unsigned long long>(got));
    static const char* const path = std::getenv("ISMETLES_SHRINK_PATH");
    static const unsigned long long after = number("ISMETLES_SHRINK_AFTER");
    static const char* const when = std::getenv("ISMETLES_SHRINK_WHEN");
    static std::atomic<bool> cut{false};
    if (path == nullptr || cut || before + static_cast<unsigned long long>(got) <= after)
        return;
    if (when != nullptr ? access(when, F_OK) == 0 : before <= after) {
        cut = true;
        truncate(path, static_cast<off_t>(number("ISMETLES_SHRINK_TO")));
    }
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
        write_number("ISMETLES_THREADS", threads.load());
    }
} report;

}  // namespace

// glibc declares these with reserved names for their parameters.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    const int made = real(thread, attr, start, arg);
    threads += made == 0;
    return made;
}

ssize_t read(int fd, void* buf, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    delay(fd, size);
    const ssize_t got = real(fd, buf, size);
    counted(fd, got);
    return got;
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    delay(fd, size);
    const ssize_t got = real(fd, buf, size, offset);
    counted(fd, got);
    return got;
}

ssize_t pread64(int fd, void* buf, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    delay(fd, size);
    const ssize_t got = real(fd, buf, size, offset);
    counted(fd, got);
    return got;
}
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
