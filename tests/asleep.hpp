// Waits until a process sleeps, as one that waits for its terminal's input
// does: what a test types then comes after what the process wrote before.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// Until `pid` sleeps, or two seconds have passed.
inline void wait_asleep(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 2000; ++i) {
        std::string s;
        if (std::FILE* f = std::fopen(stat.c_str(), "re")) {
            char b[512];
            s.assign(b, std::fread(b, 1, sizeof b, f));
            std::fclose(f);
        }
        // The state follows the command's closing parenthesis.
        const std::size_t paren = s.rfind(')');
        if (paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
