#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"

namespace ismetles::platform {

// A closed standard descriptor would be handed to the input file, and a
// message meant for the terminal would then be written into the user's file.
// /dev/null takes its place, read-only, so that output to a closed stdout
// still fails and is reported.
void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // The lower ones are open by now, so open() takes fd itself.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDONLY);
    }
}

// The file is read through a descriptor that holds no write end, so that a
// pipe or FIFO ends when its writer is done rather than waiting on the
// program itself.
int open_existing_writable(const std::string& name) {
    if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The program installs no signal handler, so no read returns EINTR: a stop
// and a continue restart it, and every other signal ends the program.
long long read(int fd, char* p, std::size_t size) { return ::read(fd, p, size); }

long long write(int fd, const char* p, std::size_t size) { return ::write(fd, p, size); }

long long read_at(int fd, char* p, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, p, size, static_cast<off_t>(offset));
}

// Files under /proc and the like say 0 whatever they hold.
std::optional<std::uint64_t> size_for_read_back(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Up to 256 bytes come whole once the kernel's pool is ready. Should the
// kernel refuse, the key stays fixed and the index still bounds its own work.
std::array<std::uint64_t, 4> random_key() {
    std::array<std::uint64_t, 4> k{};
    if (getrandom(k.data(), sizeof k, 0) != static_cast<ssize_t>(sizeof k))
        k = {};
    return k;
}

// A page fault costs microseconds on a virtual machine, and on large inputs
// the faults of 4 KiB pages take as long as all the rest of the work.
void huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t page = 4096;
    constexpr std::size_t huge = std::size_t{2} << 20;
    // madvise takes whole pages, so the advice starts at the first page boundary.
    const std::size_t before = (page - reinterpret_cast<std::uintptr_t>(p) % page) % page;
    if (size > before + huge)
        madvise(static_cast<char*>(p) + before, size - before, MADV_HUGEPAGE);
#endif
}

}  // namespace ismetles::platform
