// The note on a terminal, byte for byte: each case runs in a child process
// whose standard streams and controlling terminal are a pseudo-terminal of
// its own, and the bytes the terminal received are compared with what the
// note must write. The room a row gives, an unchanged note that writes
// nothing, a resize, the background, a line typed while the note shows,
// and the signals that end the program, which erase the note first, also
// when they come to another thread, and leave alone what the parent set to
// be ignored. Where standard error is no terminal, or TERM says it takes no
// cursor control, no note starts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "konzol.hpp"
#include "platform.hpp"

#ifndef _WIN32
#include "asleep.hpp"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#endif

namespace {

using namespace ismetles;

#ifndef _WIN32

// What a pseudo-terminal received from a child, and how the child ended.
struct Ended {
    std::string bytes;
    int status = -1;
};

// The bytes a note writes: the cursor saved, the margin kept from
// wrapping, the row erased from the cursor (or the screen, after a
// resize), the text, the margin wrapping again, the cursor put back.
std::string shown(std::string_view text, bool resized = false) {
    return std::string("\0337\033[?7l") + (resized ? "\033[J" : "\033[K") + std::string(text) +
           "\033[?7h\0338";
}
const std::string erased = "\033[K\033[?7h";

// What a person types once the terminal has received a text: at once,
// where it is empty, before the child starts.
struct Typing {
    std::string when;
    std::string typed;
};

// Runs `body` in a child whose standard streams are a new pseudo-terminal
// of `width` columns, its controlling terminal, with TERM set to `term`
// (unset where null); its return is the child's status.
Ended in_terminal(unsigned short width, const char* term, const std::function<int()>& body,
                  std::vector<Typing> typing = {}) {
    Ended e;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return e;
    }
    winsize ws{};
    ws.ws_row = 20;
    ws.ws_col = width;
    ioctl(master, TIOCSWINSZ, &ws);
    const std::string slave = ptsname(master);
    // The terminal echoes what is typed as it comes, with its modes as a
    // new terminal has them: canonical, echoing, a line feed to the next row's start.
    const auto type = [&](const std::string& text) {
        if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "could not type";
    };
    const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);  // the terminal kept open meanwhile
    std::size_t next = 0;
    for (; next < typing.size() && typing[next].when.empty(); ++next)
        type(typing[next].typed);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int s = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
        for (int fd = 0; fd <= 2; ++fd)
            dup2(s, fd);
        if (s > 2)
            close(s);
        close(master);
        close(keep);
        if (term != nullptr)
            setenv("TERM", term, 1);
        else
            unsetenv("TERM");
        _exit(body());
    }
    // Read until the child is gone and its terminal drained; a child that
    // hangs fails the case rather than the suite.
    close(keep);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t seen = 0;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the child did not end";
            kill(pid, SIGKILL);
            break;
        }
        if (next < typing.size()) {
            const std::size_t at = e.bytes.find(typing[next].when, seen);
            if (at != std::string::npos) {
                seen = at + typing[next].when.size();
                // Typed once the child waits: typed as its write ends, the
                // echo could come before or after, and the cursor's place
                // would be rightly unknown.
                wait_asleep(pid);
                type(typing[next++].typed);
            }
        }
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready > 0) {
            char buf[4096];
            const ssize_t k = read(master, buf, sizeof buf);
            if (k <= 0)
                break;  // EIO: no process holds the terminal any more
            e.bytes.append(buf, static_cast<std::size_t>(k));
        } else if (e.status == -1 && waitpid(pid, &e.status, WNOHANG) == pid) {
            continue;
        } else if (e.status != -1 && ready == 0) {
            break;
        }
    }
    if (e.status == -1)
        waitpid(pid, &e.status, 0);
    close(master);
    return e;
}

int exited(int code) { return code << 8; }

// Typing that the terminal does not echo.
void no_echo() {
    termios t{};
    tcgetattr(0, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSANOW, &t);
}

TEST(Notes, OnlyOnATerminalThatTakesCursorControl) {
    struct Case {
        const char* term;
        bool starts;
    };
    for (const Case c : {Case{"xterm-256color", true}, Case{"screen", true}, Case{"dumb", false},
                         Case{"", false}, Case{nullptr, false}}) {
        const Ended e = in_terminal(80, c.term, [] {
            const bool began = platform::notes_begin(0);
            platform::note(" 45%");
            if (began)
                platform::notes_end();
            return began ? 1 : 0;
        });
        EXPECT_EQ(e.status, exited(c.starts ? 1 : 0)) << (c.term ? c.term : "unset");
        EXPECT_EQ(e.bytes, c.starts ? shown(" 45%") + erased : "") << (c.term ? c.term : "unset");
    }
    // Standard error elsewhere, with the terminal still the child's.
    const Ended e = in_terminal(80, "xterm", [] {
        const int f = open("/dev/null", O_WRONLY);
        dup2(f, 2);
        return platform::notes_begin(0) ? 1 : 0;
    });
    EXPECT_EQ(e.status, exited(0));
}

TEST(Notes, RoomOnTheCursorsRow) {
    struct Case {
        std::optional<std::size_t> column;
        unsigned short width;
        std::size_t room;
    };
    const Case cases[] = {
        {std::nullopt, 80, 0}, {0, 80, 64},                             // no note takes more
        {0, 40, 39},           {14, 30, 15}, {28, 30, 1}, {29, 30, 0},  // the last cell stays free
        {30, 30, 0},                          // at the margin the next character wraps
        {60, 30, 0},           {45, 40, 34},  // on the row the dialogue wrapped onto
    };
    for (const Case& c : cases) {
        const Ended e = in_terminal(c.width, "xterm", [&] {
            platform::notes_begin(c.column);
            const std::size_t room = platform::note_room();
            platform::notes_end();
            return static_cast<int>(room);
        });
        EXPECT_EQ(e.status, exited(static_cast<int>(c.room)))
            << "column " << (c.column ? std::to_string(*c.column) : "unknown") << ", " << c.width
            << " columns";
        EXPECT_EQ(e.bytes, "");
    }
}

TEST(Notes, WritesOnlyWhatChanged) {
    const Ended e = in_terminal(40, "xterm", [] {
        platform::notes_begin(14);
        platform::note(" 45%");
        platform::note(" 45%");
        platform::note(" 46%, menet 2/3");
        platform::note(" 46%, menet 2/3xxxxxxxxxxx");  // past the room: erased
        platform::note("");
        platform::note("");
        platform::note(" 47%");
        platform::notes_end();
        platform::notes_end();
        return 0;
    });
    EXPECT_EQ(e.status, exited(0));
    EXPECT_EQ(e.bytes, shown(" 45%") + shown(" 46%, menet 2/3") + erased + shown(" 47%") + erased);
}

// The row that a resize would wrap, or that had wrapped, is not known
// after it; one that fits in both widths is, and a note after the resize
// erases below the cursor, where a terminal that reflows its rows may have
// moved the note's end. Where the row ends at the new margin, the note,
// carried whole to the next row, is erased cell by cell, never a whole
// row: " 45%" is four cells; " 45%, menet 2/3", 15 cells, at 14 columns
// takes a row's 14 cells in two, and the row below.
TEST(Notes, AResizeIsHeeded) {
    struct Case {
        std::size_t column;
        unsigned short from;
        unsigned short to;
        std::size_t room;
        const char* note = " 45%";
        const char* erasure = "\033[J\033[?7h";  // where no room is left
    };
    for (const Case c : {Case{14, 100, 22, 7}, Case{14, 40, 100, 64},
                         Case{30, 40, 30, 0, " 45%", "\033[4X\033[?7h"},
                         Case{28, 40, 14, 0, " 45%", "\033[4X\033[?7h"},
                         Case{14, 40, 14, 0, " 45%, menet 2/3",
                              "\0337\033[C\033[13X\0338\033[1X\0337\033[B\033[J\0338\033[?7h"},
                         Case{35, 40, 30, 0}, Case{45, 40, 100, 0}}) {
        const Ended e = in_terminal(c.from, "xterm", [&] {
            platform::notes_begin(c.column);
            platform::note(c.note);
            winsize ws{};
            ws.ws_row = 20;
            ws.ws_col = c.to;
            ioctl(2, TIOCSWINSZ, &ws);  // the kernel tells the foreground of it: SIGWINCH
            const std::size_t room = platform::note_room();
            platform::note(" 46%");
            platform::notes_end();
            return static_cast<int>(room);
        });
        SCOPED_TRACE(std::to_string(c.column) + " cells, " + std::to_string(c.from) + " to " +
                     std::to_string(c.to) + " columns");
        EXPECT_EQ(e.status, exited(static_cast<int>(c.room)));
        const std::string after = c.room > 0 ? shown(" 46%", true) + erased : c.erasure;
        EXPECT_EQ(e.bytes, shown(c.note) + after);
    }
}

TEST(Notes, NothingFromTheBackground) {
    const Ended e = in_terminal(80, "xterm", [] {
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);  // a job the terminal does not serve now
            platform::notes_begin(0);
            const std::size_t room = platform::note_room();
            platform::note(" 45%");
            platform::notes_end();
            _exit(static_cast<int>(room));
        }
        int status = 0;
        waitpid(job, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    });
    EXPECT_EQ(e.status, exited(0));
    EXPECT_EQ(e.bytes, "");
}

// The terminal echoes a typed line where the cursor stands, and the line
// end takes the cursor to the next row: the note's place is lost. Without
// the echo, nothing moved.
TEST(Notes, ALineTypedWhileTheNoteShows) {
    for (const bool echo : {true, false}) {
        const Ended e = in_terminal(80, "xterm",
                                    [&] {
                                        if (!echo)
                                            no_echo();
                                        platform::notes_begin(14);
                                        platform::note(" 45%");
                                        const std::size_t before = platform::note_room();
                                        // Canonical mode: ready once the line is whole.
                                        pollfd p{0, POLLIN, 0};
                                        if (poll(&p, 1, 10000) != 1)
                                            return 98;
                                        const std::size_t after = platform::note_room();
                                        platform::note(" 46%");
                                        platform::notes_end();
                                        return before == 64 && after == (echo ? 0 : 64) ? 0 : 99;
                                    },
                                    {{shown(" 45%"), "abc\n"}});
        SCOPED_TRACE(echo ? "echoed" : "not echoed");
        EXPECT_EQ(e.status, exited(0));
        EXPECT_EQ(e.bytes, echo ? shown(" 45%") + "abc\r\n" + erased
                                : shown(" 45%") + shown(" 46%") + erased);
    }
}

// The dialogue's own streams tell where they leave the cursor: with the
// answers typed after their prompts, the name's line end starts the row
// of "sikeres nyitas"; typed before the program wrote anything, both were
// echoed before the prompts, which then share a row.
TEST(ConsoleCursor, WhereTheDialoguesStreamsLeaveIt) {
    struct Case {
        const char* name;
        std::vector<Typing> typing;
        int column;
    };
    const Case cases[] = {
        {"typed after each prompt", {{"(f/b)\r\n", "f\n"}, {"fajnevet", "adat.txt\n"}}, 14},
        {"typed before the first", {{"", "f\nadat.txt\n"}}, 30},
        {"the name typed after its prompt, on the mode's line",
         {{"(f/b)\r\n", "f adat.txt\n"}},
         30},
    };
    for (const Case& c : cases) {
        const Ended e = in_terminal(
            80, "xterm",
            [] {
                static Bemenet be;
                static Kimenet ki;
                std::cin.rdbuf(&be);
                std::cout.rdbuf(&ki);
                std::string w;
                std::cout << "Fajlbol vagy Billenytuzetrol (f/b)\n";
                std::cin >> w;
                std::cout << "kerem a fajnevet";
                std::cin >> w;
                std::cout << "sikeres nyitas" << std::flush;
                const std::optional<std::size_t> at = kurzor_oszlopa();
                return at ? static_cast<int>(*at) : 255;
            },
            c.typing);
        EXPECT_EQ(e.status, exited(c.column)) << c.name << "\n" << e.bytes;
    }
}

// A signal that ends the program takes its course after the note is
// erased, with the margin wrapping: the process ends by it, as without the
// note, also where it came to a thread other than the note's.
TEST(Notes, ASignalThatEndsTheProgramErasesTheNoteFirst) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool other_thread : {false, true}) {
            const Ended e = in_terminal(80, "xterm", [&] {
                platform::notes_begin(14);
                platform::note(" 45%");
                if (!other_thread) {
                    raise(sig);
                } else {
                    sigset_t one;
                    sigemptyset(&one);
                    sigaddset(&one, sig);
                    // The other thread is the only one that takes it.
                    std::thread t([] { pause(); });
                    t.detach();
                    pthread_sigmask(SIG_BLOCK, &one, nullptr);
                    kill(getpid(), sig);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
                }
                std::this_thread::sleep_for(std::chrono::seconds(5));
                return 0;
            });
            SCOPED_TRACE(std::string(strsignal(sig)) + (other_thread ? ", to another thread" : ""));
            EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == sig) << e.status;
            EXPECT_EQ(e.bytes, shown(" 45%") + erased);
        }
    }
}

// A stop from the keyboard erases the note, then stops the process as
// the default action would; once continued, the note comes back afresh
// where the shell left the cursor, at the start of a row. The child acts as
// a job control shell for the job that shows the note.
TEST(Notes, AStopErasesTheNoteAndTheContinueShowsItAfresh) {
    const Ended e = in_terminal(80, "xterm", [] {
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            // As a shell brings its job to the foreground.
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(2, getpgrp());
            signal(SIGTTOU, SIG_DFL);
            platform::notes_begin(14);
            platform::note(" 45%");
            raise(SIGTSTP);
            const std::size_t room = platform::note_room();
            platform::note(" 46%");
            raise(SIGTSTP);
            platform::note(" 47%");
            platform::notes_end();
            _exit(room == 64 ? 0 : 99);
        }
        setpgid(job, job);
        int status = 0;
        // Stopped twice, as a person presses Ctrl-Z, and `fg`, twice.
        for (int stop = 0; stop < 2; ++stop) {
            if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status))
                return 97;
            const std::string_view said = "[stopped]\n";
            if (write(2, said.data(), said.size()) < 0)
                return 96;
            kill(-job, SIGCONT);
        }
        if (waitpid(job, &status, 0) != job)
            return 95;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 94;
    });
    EXPECT_EQ(e.status, exited(0));
    EXPECT_EQ(e.bytes, shown(" 45%") + erased + "[stopped]\r\n" + shown(" 46%") + erased +
                           "[stopped]\r\n" + shown(" 47%") + erased);
}

// A resize or a continue while the program waits for a pipe's or a FIFO's
// next bytes does not cut the read short, which would read as a failure
// of the file: the note's handlers restart it.
TEST(Notes, ASignalWhileAReadWaits) {
    const Ended e = in_terminal(80, "xterm", [] {
        int p[2];
        if (pipe(p) != 0)
            return 98;
        platform::notes_begin(14);
        const pid_t parent = getpid();
        const pid_t sender = fork();
        if (sender == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(parent, SIGWINCH);
            kill(parent, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            _exit(write(p[1], "x", 1) == 1 ? 0 : 1);
        }
        char c = 0;
        const long long got = platform::read(p[0], &c, 1);
        waitpid(sender, nullptr, 0);
        platform::notes_end();
        return got == 1 && c == 'x' ? 0 : 1;
    });
    EXPECT_EQ(e.status, exited(0)) << "the read was cut short";
}

// A continue after a stop that was not its own (SIGSTOP, which no
// handler sees): the shell may have written anywhere meanwhile, so no note
// shows again, and the one that stood is erased where the cursor is.
TEST(Notes, AContinueAfterAnotherStop) {
    const Ended e = in_terminal(80, "xterm", [] {
        platform::notes_begin(14);
        platform::note(" 45%");
        raise(SIGCONT);
        const std::size_t room = platform::note_room();
        platform::note(" 46%");
        platform::notes_end();
        return static_cast<int>(room);
    });
    EXPECT_EQ(e.status, exited(0));
    EXPECT_EQ(e.bytes, shown(" 45%") + erased);
}

TEST(Notes, WhatTheParentIgnoresStaysIgnored) {
    const Ended e = in_terminal(80, "xterm", [] {
        signal(SIGINT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        platform::notes_begin(14);
        platform::note(" 45%");
        raise(SIGINT);
        raise(SIGHUP);
        platform::note(" 46%");
        platform::notes_end();
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        return now.sa_handler == SIG_IGN ? 0 : 1;
    });
    EXPECT_EQ(e.status, exited(0));
    EXPECT_EQ(e.bytes, shown(" 45%") + shown(" 46%") + erased);
}

TEST(Notes, TheDispositionsAsTheyWereAfter) {
    const Ended e = in_terminal(80, "xterm", [] {
        const int sigs[] = {SIGTSTP, SIGINT, SIGTERM, SIGHUP, SIGCONT, SIGWINCH};
        platform::notes_begin(0);
        int changed = 0;
        for (const int sig : sigs) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            changed += now.sa_handler != SIG_DFL ? 1 : 0;
        }
        platform::notes_end();
        int restored = 0;
        for (const int sig : sigs) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            restored += now.sa_handler == SIG_DFL ? 1 : 0;
        }
        return changed * 10 + restored;
    });
    EXPECT_EQ(e.status, exited(66));
}

#endif

// On Windows too: where standard error is no console, no note starts
// (under Wine in CI, it is a pipe).
TEST(Notes, NoneWhereStandardErrorIsNoTerminal) {
#ifdef _WIN32
    EXPECT_FALSE(platform::notes_begin(0));
#else
    const int saved = dup(2);
    const int f = open("/dev/null", O_WRONLY);
    dup2(f, 2);
    const bool began = platform::notes_begin(0);
    dup2(saved, 2);
    close(saved);
    close(f);
    EXPECT_FALSE(began);
#endif
}

}  // namespace
