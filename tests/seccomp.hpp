// A kernel that refuses a system call, as an older or a confined one does:
// a seccomp filter, installed in the calling process (a child the test
// forked, or the program's child before it execs), makes the call fail
// with an error of the test's choosing, for every thread it starts after.
#pragma once

#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace seccomp {

// A call refused: system call `nr` fails with `error`, where its argument
// `arg` (0 to 5) is `value` (its low 32 bits), or whatever its arguments.
struct Refusal {
    int nr;
    int error;
    std::optional<int> arg = std::nullopt;
    std::uint32_t value = 0;
};

// Installs the refusals; false where the kernel takes no filter.
inline bool refuse(const std::vector<Refusal>& refusals) {
    std::vector<sock_filter> f;
    const auto load = [&](std::uint32_t at) {
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at));
    };
    load(offsetof(seccomp_data, arch));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const Refusal& r : refusals) {
        load(offsetof(seccomp_data, nr));
        const std::uint8_t skip = r.arg ? 3 : 1;  // past this refusal's own steps
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.nr), 0, skip));
        if (r.arg) {
            // The argument's low word, on a little-endian machine.
            load(static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                            static_cast<std::size_t>(*r.arg) * 8));
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, r.value, 0, 1));
        }
        f.push_back(
            BPF_STMT(BPF_RET | BPF_K,
                     SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(r.error) & SECCOMP_RET_DATA)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

}  // namespace seccomp
#endif
