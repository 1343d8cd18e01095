// What a person at a terminal sees: the dialogue typed into a terminal that
// tmux emulates, its screen read back as tmux renders it. A long search
// shows how far it has come while it runs, and leaves the screen, cursor
// included, as the same dialogue leaves it with standard error elsewhere;
// standard error in a file gets none of it.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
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
          tmux_("env -u TMUX tmux -S " + socket_.string() + " -f /dev/null") {
        output_of(tmux_ + " new-session -d -s t -x " + std::to_string(width) + " -y " +
                  std::to_string(height) + " -c " + quoted(dir.string()) + " " + quoted(command) +
                  " \\; set -g status off");
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux() {
        output_of(tmux_ + " kill-server 2>/dev/null");
        std::error_code ignored;
        fs::remove(socket_, ignored);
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

private:
    static inline int count_ = 0;
    fs::path socket_;
    std::string tmux_;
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
            wait_for("(f/b)");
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

#endif

}  // namespace
