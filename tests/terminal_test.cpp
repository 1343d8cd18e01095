// What a person at a terminal sees: the dialogue typed into a terminal that
// tmux emulates, its screen read back as tmux renders it. A long search
// shows how far it has come while it runs, and leaves the screen, cursor
// included, as the same dialogue leaves it with standard error elsewhere;
// standard error in a file gets none of it.

#include "asleep.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace harness;

namespace {

#ifdef ISMETLES_READCOUNT

// The output of a shell command line.
std::string output_of(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, k);
        pclose(p);
    }
    return out;
}

// `s` as one word of a shell's command line.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A tmux server of the test's own, with one pane of the given size. Each
// has a socket of its own: a new server on the socket of one just killed
// can meet the old one still going, which then ends the new one's session.
class Tmux {
public:
    Tmux(int width, int height, const fs::path& dir, const std::string& command)
        : socket_("/tmp/ismetles-tmux-" + std::to_string(getpid()) + "-" +
                  std::to_string(++count_)),
          tmux_("env -u TMUX tmux -S " + socket_.string() + " -f /dev/null"),
          entry_(Leftovers::all().add(Leftovers::Kind::tmux, socket_.string())) {
        output_of(tmux_ + " new-session -d -s t -x " + std::to_string(width) + " -y " +
                  std::to_string(height) + " -c " + quoted(dir.string()) + " " + quoted(command) +
                  " \\; set -g status off");
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    // The server and every process of its pane, whatever state the test
    // left them in.
    ~Tmux() {
        Leftovers::end_tmux(socket_.string());
        Leftovers::all().remove(entry_);
    }

    bool running() const { return output_of(tmux_ + " has-session -t t 2>&1").empty(); }

    // The screen as it shows, line by line, with its colours and marks.
    std::string screen() const { return output_of(tmux_ + " capture-pane -p -e -t t"); }

    std::string cursor() const {
        return output_of(tmux_ + " display -p -t t '#{cursor_x},#{cursor_y}'");
    }

    // Types `text`, then Enter.
    void type(const std::string& text) const {
        output_of(tmux_ + " send-keys -t t -l " + quoted(text) + " \\; send-keys -t t Enter");
    }

    // Presses a key as tmux names it: C-z, C-c.
    void key(const std::string& name) const { output_of(tmux_ + " send-keys -t t " + name); }

    // Makes the pane `width` columns wide, as a person drags a window's edge.
    void resize(int width) const {
        output_of(tmux_ + " resize-window -t t -x " + std::to_string(width));
    }

    // The pane's rows from the first kept in its history, without the
    // blank rows below the last written, and the cursor counted from there.
    std::string whole() const {
        std::string w = output_of(tmux_ + " capture-pane -p -e -S - -t t");
        while (w.size() >= 2 && w.ends_with("\n\n"))
            w.pop_back();
        return w;
    }
    std::string cursor_in_whole() const {
        return output_of(tmux_ +
                         " display -p -t t '#{cursor_x},#{e|+:#{history_size},#{cursor_y}}'");
    }

    std::string width() const { return output_of(tmux_ + " display -p -t t '#{pane_width}'"); }

    std::string socket() const { return socket_.string(); }

    // Whether the margin wraps, as the terminal's mode says.
    std::string wraps() const { return output_of(tmux_ + " display -p -t t '#{wrap_flag}'"); }

    // Every byte the pane receives from now on goes to `log` too.
    void log_to(const fs::path& log) const {
        output_of(tmux_ + " pipe-pane -t t -o " + quoted("cat >>" + quoted(log.string())));
    }

    // The process the shell in the pane runs as its first.
    std::string shell_pid() const {
        std::string p = output_of(tmux_ + " display -p -t t '#{pane_pid}'");
        while (!p.empty() && p.back() == '\n')
            p.pop_back();
        return p;
    }

private:
    // Servers are made on several threads at once: each number once.
    static inline std::atomic<int> count_ = 0;
    fs::path socket_;
    std::string tmux_;
    int entry_;
};

// What a dialogue left on the screen, and the screens seen while it ran.
struct Seen {
    std::string screen;
    std::string cursor;
    std::vector<std::string> screens;
    std::string status;
};

// Whether a screen shows how far a search of a regular file in passes has
// come, right after `before`: " 45%, menet 2/5".
bool shows_progress(const std::string& screen, const std::string& before) {
    const auto digits = [&](std::size_t& i) {
        const std::size_t from = i;
        while (i < screen.size() && screen[i] >= '0' && screen[i] <= '9')
            ++i;
        return i > from;
    };
    const auto text = [&](std::size_t& i, std::string_view t) {
        if (screen.compare(i, t.size(), t) != 0)
            return false;
        i += t.size();
        return true;
    };
    for (std::size_t at = screen.find(before); at != std::string::npos;
         at = screen.find(before, at + 1)) {
        std::size_t i = at + before.size();
        if (text(i, " ") && digits(i) && text(i, "%, menet ") && digits(i) && text(i, "/") &&
            digits(i))
            return true;
    }
    return false;
}

bool showed_progress(const Seen& s, const std::string& before) {
    return std::any_of(s.screens.begin(), s.screens.end(),
                       [&](const std::string& screen) { return shows_progress(screen, before); });
}

class Terminal : public Ismetles {
protected:
    void SetUp() override {
        SKIP_ON_WINDOWS("the console of a Windows program is Wine's, not this terminal's");
        SKIP_UNDER_SANITIZER();
        SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
        if (output_of("command -v tmux").empty())
            GTEST_SKIP() << "no tmux (Debian: tmux) to emulate a terminal";
        Ismetles::SetUp();
        status_ = dir_ / "status";
        std::string content;
        for (std::uint64_t i = 0; i < 6'000'000; ++i)
            (content += std::to_string(i * 7919)) += '\n';
        file("adat.txt", content);
        size_ = content.size();
    }

    // Runs `program` (a shell command line around the program, which it
    // names ISMETLES) in a terminal of `width` columns, answers "f" and
    // `name` once their prompts show (at once where standard output is not
    // the terminal), and waits for it to end. The program's file reads
    // are slowed, so that its search of adat.txt, in passes under an
    // address-space limit, takes some seconds on any machine.
    // `after_a_second` is called once the search has run a second and a half.
    Seen dialogue(std::string program, int width, const std::string& name, bool prompts_show = true,
                  const std::function<void()>& after_a_second = {}) {
        program.replace(program.find("ISMETLES"), 8,
                        "ulimit -v " + std::to_string(limit_kib_) +
                            "; LD_PRELOAD=" ISMETLES_READCOUNT " ISMETLES_READ_DELAY_US=10000 " +
                            env_ + ISMETLES_BIN);
        // The shell stays, silent, so that the screen stays as the program left it.
        Tmux t(width, 20, dir_,
               "bash -c " +
                   quoted("set -o pipefail; " + program + "; echo $? >status; exec sleep 600"));
        if (!t.running()) {
            ADD_FAILURE() << "tmux did not start a terminal";
            return {};
        }
        const auto wait_for = [&](const std::string& text) {
            for (int i = 0; i < 400 && t.screen().find(text) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        };
        if (prompts_show)
            wait_for("Fajlbol");
        t.type("f");
        if (prompts_show)
            wait_for("kerem a fajnevet");
        t.type(name);
        const auto start = std::chrono::steady_clock::now();
        bool called = false;
        Seen s;
        for (int i = 0; i < 3000 && !fs::exists(status_); ++i) {
            s.screens.push_back(t.screen());
            if (s.screens.back().empty() && !t.running()) {
                ADD_FAILURE() << "the terminal ended before the program";
                break;
            }
            if (after_a_second && !called &&
                std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500)) {
                after_a_second();
                called = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // Once the status is written, the program has written all it will.
        s.status = slurp(status_);
        s.screen = t.screen();
        s.cursor = t.cursor();
        fs::remove(status_);
        return s;
    }

    fs::path status_;
    std::size_t size_ = 0;
    std::string env_;             // more variables for the program
    unsigned limit_kib_ = 49152;  // its address-space limit: some three passes
};

TEST_F(Terminal, ProgressWhileItRunsThenTheScreenAsWithout) {
    // A long name at 40 columns: the prompt and the name wrap.
    const std::string long_name = "egy_nagyon_hosszu_nevu_adatfajl_sok_sorral.txt";
    fs::copy_file(dir_ / "adat.txt", dir_ / long_name);
    for (const auto& [width, name] : {std::pair{100, std::string("adat.txt")}, {40, long_name}}) {
        SCOPED_TRACE(std::to_string(width) + " columns, " + name);
        const Seen with = dialogue("ISMETLES", width, name);
        EXPECT_TRUE(showed_progress(with, "sikeres nyitas")) << "the screen as the search began:\n"
                                                             << with.screens.front();
        const Seen without = dialogue("ISMETLES 2>&1 | cat", width, name);
        EXPECT_FALSE(showed_progress(without, "sikeres nyitas"));
        EXPECT_EQ(with.screen, without.screen);
        EXPECT_EQ(with.cursor, without.cursor);
        EXPECT_EQ(with.status, "0\n");
        EXPECT_EQ(without.status, "0\n");
    }
}

// Standard output to a file: the note stands where the typed name left the
// cursor, and goes; the file gets the dialogue's bytes.
TEST_F(Terminal, StandardOutputToAFile) {
    const Seen with = dialogue("ISMETLES >out.txt", 100, "adat.txt", false);
    EXPECT_TRUE(showed_progress(with, "adat.txt\n"));
    EXPECT_TRUE(same_bytes("stdout", slurp(dir_ / "out.txt"), opened));
    const Seen without = dialogue("ISMETLES >out.txt 2>/dev/null", 100, "adat.txt", false);
    EXPECT_EQ(with.screen, without.screen);
    EXPECT_EQ(with.cursor, without.cursor);
}

// Standard error to a file: not a byte in it, and standard output as ever.
TEST_F(Terminal, StandardErrorToAFile) {
    const Seen s = dialogue("ISMETLES 2>err.txt >out.txt", 100, "adat.txt", false);
    EXPECT_EQ(s.status, "0\n");
    EXPECT_TRUE(same_bytes("stderr", slurp(dir_ / "err.txt"), ""));
    EXPECT_TRUE(same_bytes("stdout", slurp(dir_ / "out.txt"), opened));
}

// The file cut between passes once progress shows: the error stands where
// it stands without progress.
TEST_F(Terminal, ReadErrorAfterProgress) {
    const fs::path when = root_ / "cut";
    // Emptied once the first pass is over and progress shows, with more
    // passes to come, which come up shorter than the first.
    limit_kib_ = 36864;  // some four passes
    env_ = "ISMETLES_SHRINK_PATH=adat.txt ISMETLES_SHRINK_TO=0 ISMETLES_SHRINK_AFTER=" +
           std::to_string(size_) + " ISMETLES_SHRINK_WHEN=" + when.string() + " ";
    const auto cut = [&] { spit(when, ""); };
    const std::string content = slurp(dir_ / "adat.txt");
    const Seen with = dialogue("ISMETLES", 100, "adat.txt", true, cut);
    EXPECT_TRUE(showed_progress(with, "sikeres nyitas"));
    fs::remove(when);
    file("adat.txt", content);
    const Seen without = dialogue("ISMETLES 2>&1 | cat", 100, "adat.txt", true, cut);
    EXPECT_EQ(with.status, "2\n") << with.screen;
    EXPECT_EQ(without.status, "2\n");
    EXPECT_NE(without.screen.find("sikeres nyitasolvasasi hiba\n"), std::string::npos)
        << without.screen;
    EXPECT_EQ(with.screen, without.screen);
    EXPECT_EQ(with.cursor, without.cursor);
}

// What a person does at a terminal while a search shows its note: each
// case runs at 100, 40 and 30 columns in a pane of an interactive shell,
// twice side by side: the program as it is, and with standard error piped,
// so that it shows no note. Both are started as ./p from directories of
// their own, so that what the shell says of the job is the same: the
// program itself, as the shell's own job, where it shows the note, and a
// script with the pipe otherwise. Once the job is over, the shell prints
// its status and a line longer than the pane, which must wrap: a note that
// left the margin from wrapping would cut it. The two must end alike:
// screen, cursor, status, the margin's mode.
class Person : public Terminal {
protected:
    // A run's pane, as a case's steps see it.
    struct Pane {
        const Tmux& t;
        bool noted;         // this run is to show a note
        bool seen = false;  // a note was seen while it ran

        std::string screen() {
            std::string s = t.screen();
            seen = seen || shows_note(s);
            return s;
        }

        void wait_for(const std::string& text) {
            for (int i = 0; i < 400 && screen().find(text) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }

        // Until the screen shows the shell's prompt again and stays so.
        bool wait_for_prompt() {
            std::string last;
            for (int i = 0; i < 1500; ++i) {
                const std::string s = screen();
                if (s == last && at_prompt(s) && program_of(t) == -1)
                    return true;
                last = s;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            return false;
        }

        // Until the note shows, where it is to; elsewhere as long as it
        // takes to show, while the search, slowed, still runs.
        void wait_for_note() {
            if (!noted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return;
            }
            for (int i = 0; i < 400 && !shows_note(screen()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }

        // Types once the prompt shows and the program waits for the
        // answer: typed as the prompt's write ends, the echo could come
        // before or after it, and the cursor's place would be rightly unknown.
        void answer(const std::string& prompt, const std::string& text) {
            wait_for(prompt);
            wait_asleep(program_of(t));
            t.type(text);
        }

        // The file dialogue, each answer typed once its prompt shows.
        void answer() {
            answer("Fajlbol", "f");
            answer("kerem a fajnevet", "adat.txt");
        }
    };

    // What a case does once the program is started.
    using Steps = std::function<void(Pane&)>;
    // Whether a note is to show at a width.
    using Noted = std::function<bool(int width)>;
    static bool always(int) { return true; }

    struct End {
        std::string screen;
        std::string cursor;
        std::string whole;  // with the history, for a terminal that reflows its rows
        std::string whole_cursor;
        std::string wraps;
        int width = 0;  // the pane's at the end
        std::string status;
        bool seen = false;  // a note was seen while it ran
        std::string log;    // what the pane received
        bool ended = false;
    };

    void SetUp() override {
        Terminal::SetUp();
        if (IsSkipped())
            return;
        // The last line repeats the first: the report stands at the end.
        std::ofstream(dir_ / "adat.txt", std::ios::app) << "0\n";
    }

    // A variant's directory, with its ./p: the program, or a script that
    // pipes its standard error. Made before any variant runs: a file open
    // for writing while another thread starts a process is open in that
    // process too, and cannot be run.
    void prepare(const fs::path& dir, bool piped) const {
        fs::create_directories(dir);
        fs::create_hard_link(dir_ / "adat.txt", dir / "adat.txt");
        if (!piped) {
            fs::create_symlink(ISMETLES_BIN, dir / "p");
            return;
        }
        spit(dir / "p", "#!/bin/bash\nset -o pipefail\n" ISMETLES_BIN " 2>&1 | cat\n");
        fs::permissions(dir / "p", fs::perms::owner_all);
    }

    // Runs the variant in `dir` at `width` columns: `clear; ./p`, then the
    // steps, then, once the job is over, its status and the long line.
    End run(const fs::path& dir, int width, bool noted, const Steps& steps,
            const std::string& program_env) const {
        End e;
        Tmux t(width, 20, dir, "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i");
        Pane pane{t, noted};
        pane.wait_for("$");
        t.log_to(dir / "log");
        t.type("ulimit -v " + std::to_string(limit_kib_));
        t.type("clear; LD_PRELOAD=" ISMETLES_READCOUNT " ISMETLES_READ_DELAY_US=10000 " +
               program_env + "./p");
        steps(pane);
        if (!pane.wait_for_prompt())
            return e;
        t.type("echo $? >status; printf '\\n%0130d\\n' 0 | tr 0 x");
        for (int i = 0; i < 400 && !fs::exists(dir / "status"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        e.ended = pane.wait_for_prompt() && long_line_wraps(pane.screen(), 0, true);
        e.screen = t.screen();
        e.cursor = t.cursor();
        e.whole = t.whole();
        e.whole_cursor = t.cursor_in_whole();
        e.wraps = t.wraps();
        e.width = std::stoi("0" + t.width());
        e.status = slurp(dir / "status");
        e.log = slurp(dir / "log");
        e.seen = pane.seen;
        return e;
    }

    // Runs both variants of a case at each width, side by side, and checks
    // that they end alike; `status` is what both must end with. Where the
    // terminal reflows its rows on a resize, `reflowed` compares the rows
    // with the history, where the note's row may have pushed one more.
    void each_width(const Steps& steps, const std::string& status, const Noted& noted = always,
                    bool reflowed = false, const std::string& program_env = "") {
        const std::array<int, 3> widths = {100, 40, 30};
        std::array<End, 3> withs;
        std::array<End, 3> withouts;
        for (const int width : widths) {
            prepare(root_ / std::to_string(width) / "with", false);
            prepare(root_ / std::to_string(width) / "without", true);
        }
        std::vector<std::thread> runs;
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const fs::path at = root_ / std::to_string(widths[k]);
            runs.emplace_back([&, k, at] {
                withs[k] = run(at / "with", widths[k], noted(widths[k]), steps, program_env);
            });
            runs.emplace_back([&, k, at] {
                withouts[k] = run(at / "without", widths[k], false, steps, program_env);
            });
        }
        for (std::thread& r : runs)
            r.join();
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const int width = widths[k];
            const End& with = withs[k];
            const End& without = withouts[k];
            SCOPED_TRACE(std::to_string(width) + " columns; without the note:\n" + without.screen);
            ASSERT_TRUE(with.ended && without.ended) << with.screen;
            EXPECT_EQ(with.status, status);
            EXPECT_EQ(without.status, status);
            EXPECT_EQ(with.seen, noted(width)) << with.screen;
            EXPECT_FALSE(without.seen);
            if (reflowed) {
                EXPECT_EQ(with.whole, without.whole) << escaped(with.log);
                EXPECT_EQ(with.whole_cursor, without.whole_cursor);
            } else {
                EXPECT_EQ(with.screen, without.screen) << escaped(with.log);
                EXPECT_EQ(with.cursor, without.cursor);
            }
            EXPECT_EQ(with.wraps, "1\n");
            EXPECT_TRUE(long_line_wraps(with.screen, with.width)) << with.screen;
            // What the terminal received from the program's first prompt to
            // the shell's next, which turns on bracketed paste: no escape
            // where no note is to show.
            const std::size_t from = with.log.find("Fajlbol");
            const std::size_t to = with.log.find("\033[?2004h", from);
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << escaped(with.log);
            if (!noted(width)) {
                EXPECT_EQ(with.log.substr(from, to - from).find('\033'), std::string::npos)
                    << escaped(with.log.substr(from, to - from));
            }
        }
    }

    // A note after the dialogue's last words: " 45%", maybe ", menet 2/3".
    static bool shows_note(const std::string& screen) {
        for (std::size_t at = screen.find("nyitas "); at != std::string::npos;
             at = screen.find("nyitas ", at + 1)) {
            std::size_t i = at + 7;
            const std::size_t digits = i;
            while (i < screen.size() && screen[i] >= '0' && screen[i] <= '9')
                ++i;
            if (i > digits && i < screen.size() && screen[i] == '%')
                return true;
        }
        return false;
    }

    // The shell's prompt on the screen's last written row.
    static bool at_prompt(const std::string& screen) {
        std::string s = screen;
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s.ends_with("\n$");
    }

    // The long line over as many rows as it takes, each full but the last,
    // just above the prompt; at any width, where `width` is 0.
    static bool long_line_wraps(const std::string& screen, int width, bool any = false) {
        for (int w = any ? 1 : width; w <= (any ? 130 : width) && w > 0; ++w) {
            std::string rows;
            for (std::size_t left = 130; left > 0;) {
                const std::size_t row = std::min(left, static_cast<std::size_t>(w));
                rows += std::string(row, 'x') + '\n';
                left -= row;
            }
            if (screen.find("\n" + rows + "$") != std::string::npos)
                return true;
        }
        return false;
    }

    // The program's process, the one in the pane's job that runs the program.
    static pid_t program_of(const Tmux& t) {
        std::vector<std::string> todo = {t.shell_pid()};
        const fs::path bin = fs::canonical(ISMETLES_BIN);
        while (!todo.empty()) {
            const std::string pid = todo.back();
            todo.pop_back();
            std::error_code ec;
            if (fs::read_symlink("/proc/" + pid + "/exe", ec) == bin)
                return static_cast<pid_t>(std::stol(pid));
            std::istringstream children(slurp(fs::path("/proc") / pid / "task" / pid / "children"));
            for (std::string c; children >> c;)
                todo.push_back(c);
        }
        return -1;
    }
};

TEST_F(Person, Waits) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
        },
        "0\n");
}

// Ctrl-Z, a command, fg: the note goes before the shell says the job
// stopped, and comes back on the row the shell leaves.
TEST_F(Person, StopsAndContinues) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
            p.t.key("C-z");
            p.wait_for("Stopped");
            p.t.type("echo hello");
            p.wait_for("\nhello\n");
            p.t.type("fg");
        },
        "0\n");
}

TEST_F(Person, Interrupts) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
            p.t.key("C-c");
        },
        "130\n");
}

// As `kill %1` would: the job's process group.
TEST_F(Person, TerminatesFromElsewhere) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
            const pid_t pid = program_of(p.t);
            if (pid > 0)
                kill(-getpgid(pid), SIGTERM);
        },
        "143\n");
}

// Wider: the rows stay as they are. Narrower: a terminal that reflows its
// rows, as tmux does, takes the note's end to a row of its own, and the
// screen may then start a row further into the history.
TEST_F(Person, ResizesWider) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
            p.t.resize(120);
        },
        "0\n");
}

TEST_F(Person, ResizesNarrower) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
            p.t.resize(22);
        },
        "0\n", always, true);
}

// Narrower to the row's own width, where "sikeres nyitas" ends at the
// margin, then wide again: the note, carried to a row of its own as the
// terminal reflows, goes, and the report still continues the row, as
// without the note; none shows after, as where the cursor went is not
// known.
TEST_F(Person, ResizesToTheRowsWidthAndBack) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
            const std::string width = p.t.width();
            p.t.resize(static_cast<int>(harness::N.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            p.t.resize(std::stoi(width));
        },
        "0\n", always, true);
}

// Typed on one line, the answers leave "kerem a fajnevetsikeres nyitas"
// on one row: 30 cells, which at 30 columns leave the cursor at the
// margin, where no note may go, and at 40 only the room for " 45%".
TEST_F(Person, TypesAhead) {
    std::atomic<bool> short_at_40 = false;
    each_width(
        [&](Pane& p) {
            p.answer("Fajlbol", "f adat.txt");
            p.wait_for_note();
            const std::string screen = p.screen();
            if (p.noted && p.t.width() == "40\n")
                short_at_40 = shows_note(screen) && screen.find("menet") == std::string::npos;
        },
        "0\n", [](int width) { return width != 30; });
    EXPECT_TRUE(short_at_40);
}

TEST_F(Person, OnATerminalWithoutCursorControl) {
    each_width(
        [](Pane& p) {
            p.answer();
            p.wait_for_note();
        },
        "0\n", [](int) { return false; }, false, "TERM=dumb ");
}

// Not run by itself: the test below runs it, in a test binary of its own
// with a deadline of two seconds. It starts a tmux server, whose pane runs
// a shell with a program in the background, writes where they are, and
// waits for ever, as a test that hangs does.
TEST_F(Ismetles, DISABLED_HangsPastItsDeadline) {
    Tmux t(80, 10, dir_, "bash -c 'sleep 600 & exec sleep 601'");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string pane = t.shell_pid();
    std::ofstream(std::getenv("ISMETLES_LEFTOVERS_AT"))
        << root_.string() << '\n'
        << t.socket() << '\n'
        << pane << ' ' << slurp(fs::path("/proc") / pane / "task" / pane / "children") << '\n'
        << std::flush;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Killed once it has told where its folder is.
TEST_F(Ismetles, DISABLED_KilledWhileItRuns) {
    std::ofstream(std::getenv("ISMETLES_LEFTOVERS_AT")) << root_.string() << '\n' << std::flush;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A test killed with SIGKILL, as ctest's timeout kills one, leaves no
// folder behind.
TEST(Harness, AKilledTestLeavesNoFolder) {
    const std::string at = "/tmp/ismetles-leftovers-" + std::to_string(getpid());
    std::filesystem::remove(at);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("ISMETLES_LEFTOVERS_AT", at.c_str(), 1);
        const std::string self = "/proc/" + std::to_string(getppid()) + "/exe";
        execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=Ismetles.DISABLED_KilledWhileItRuns", static_cast<char*>(nullptr));
        _exit(126);
    }
    std::string root;
    for (int i = 0; i < 500 && root.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(at);
        std::getline(in, root);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove(at);
    ASSERT_FALSE(root.empty()) << "the test never told its folder";
    for (int i = 0; i < 250 && fs::exists(root); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(root)) << root;
}

// A test that passes its deadline ends what it started before the test
// binary ends: its folder, its tmux server and every process of its pane.
TEST(Harness, EndsWhatATestPastItsDeadlineStarted) {
    if (output_of("command -v tmux").empty())
        GTEST_SKIP() << "no tmux (Debian: tmux) to start a server";
    const std::string at = "/tmp/ismetles-leftovers-" + std::to_string(getpid());
    const std::string command =
        "ISMETLES_TEST_DEADLINE_S=2 ISMETLES_LEFTOVERS_AT=" + at + " /proc/" +
        std::to_string(getpid()) +
        "/exe --gtest_also_run_disabled_tests "
        "--gtest_filter=Ismetles.DISABLED_HangsPastItsDeadline 2>&1; echo $?";
    const std::string out = output_of(command);
    std::ifstream in(at);
    std::string root, socket, pids;
    std::getline(in, root);
    std::getline(in, socket);
    std::getline(in, pids);
    std::filesystem::remove(at);
    ASSERT_NE(pids.find(' '), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n1\n")) << out;
    EXPECT_NE(out.find("passed its deadline of 2 s"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root)) << root;
    EXPECT_FALSE(fs::exists(socket)) << socket;
    std::istringstream started(pids);
    int n = 0;
    for (pid_t pid = 0; started >> pid; ++n)
        EXPECT_FALSE(Leftovers::runs(pid)) << "still running: " << pid;
    EXPECT_EQ(n, 2) << "the pane's process and the one it started";
}

#endif

}  // namespace
