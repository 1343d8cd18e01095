// What the end-to-end tests share: a fixture that starts the built program in
// a fresh working directory with a given standard input, files and
// environment, and byte-exact comparisons that show differing bytes escaped.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

// Whether the program under test is a Windows program: its standard streams
// and files are in text mode.
constexpr bool windows = ISMETLES_WINDOWS;

// What a program writes for a text: on Windows each line feed goes out as a
// carriage return and line feed.
inline std::string screen(std::string_view text) {
    std::string s;
    for (const char c : text) {
        if (windows && c == '\n')
            s += '\r';
        s += c;
    }
    return s;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER()                                                                  \
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit " \
                    "fits"
#elif defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER()                                                                 \
    GTEST_SKIP() << "ThreadSanitizer maps terabytes of shadow memory: no address-space limit " \
                    "fits"
#else
#define SKIP_UNDER_SANITIZER() static_cast<void>(0)
#endif

#define SKIP_ON_WINDOWS(why)                         \
    do {                                             \
        if (harness::windows)                        \
            GTEST_SKIP() << "on Windows: " << (why); \
    } while (0)

// The dialogue's fixed texts.
const std::string Q = "Fajlbol vagy Billenytuzetrol (f/b)\n";
const std::string H = "hany szam volt?\n";
const std::string F = "kerem a fajnevet";
const std::string N = "sikeres nyitas";
const std::string opened = Q + F + N;

// The value prompts for the first k values.
inline std::string kerem(int k) {
    std::string s;
    for (int i = 1; i <= k; ++i)
        s += "kerem a(z)" + std::to_string(i) + ". szamot:\n";
    return s;
}

inline std::string report(const std::string& e) { return "Volt ilyen, az " + e + " szamu\n"; }

// Bytes as C escapes, so that a missing line feed or a stray byte shows.
inline std::string escaped(std::string_view s) {
    std::string r;
    for (const unsigned char c : s) {
        switch (c) {
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            case '\\':
                r += "\\\\";
                break;
            case '"':
                r += "\\\"";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\x%02x", c);
                    r += b;
                } else {
                    r += static_cast<char>(c);
                }
        }
        if (r.size() > 4000) {
            r += "...";
            break;
        }
    }
    return r;
}

inline testing::AssertionResult same_bytes(std::string_view what, const std::string& got,
                                           const std::string& want) {
    if (got == want)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << what << " differs (" << got.size() << " bytes, want " << want.size()
           << ")\n   got: \"" << escaped(got) << "\"\n  want: \"" << escaped(want) << "\"";
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << p;
}

// How the child's environment differs from a plain run.
struct Env {
    std::string in{};               // standard input
    const char* in_path = nullptr;  // or this file as standard input
    bool close_in = false;
    bool close_out = false;
    bool close_err = false;
    bool out_full = false;    // standard output on /dev/full
    bool err_to_out = false;  // both on one file, as on a terminal
    rlim_t address_space = 0;
    rlim_t data = 0;                   // RLIMIT_DATA
    rlim_t out_limit = RLIM_INFINITY;  // bytes a file may grow to; stderr then on a pipe
    bool as_nobody = false;
    int fd3 = -1;              // given to the program as its descriptor 3
    unsigned seconds = 0;      // a time limit shorter than the usual one
    std::string cgroup{};      // a control group to run in
    std::string cpu_cgroup{};  // and a CPU control group
    int cpus = 0;              // bound to this many of the processors it may use; 0: all
    std::string program = ISMETLES_BIN;
    std::vector<std::pair<std::string, std::string>> vars{};  // set in its environment
};

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

constexpr uid_t nobody = 65534;

// A command the program runs under, from the test environment's
// ISMETLES_TEST_WRAPPER (valgrind, say), split at blanks; empty when unset.
inline const std::vector<std::string>& wrapper() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        const char* set = std::getenv("ISMETLES_TEST_WRAPPER");
        std::istringstream in(set ? set : "");
        for (std::string word; in >> word;)
            w.push_back(word);
        return w;
    }();
    return words;
}

// The wrapper's program: the first word that sets no variable.
inline std::string wrapper_name() {
    for (const std::string& w : wrapper()) {
        if (w != "env" && w.find('=') == std::string::npos)
            return w;
    }
    return "a wrapper";
}

// A hang shows as SIGALRM, not as a stuck suite; a wrapped program is slower.
inline unsigned kill_after_s() { return wrapper().empty() ? 30 : 600; }

#define SKIP_IF_WRAPPED(why)                                                      \
    do {                                                                          \
        if (!harness::wrapper().empty())                                          \
            GTEST_SKIP() << "under " << harness::wrapper_name() << ": " << (why); \
    } while (0)

// What a test started that must not outlive it: the process groups of the
// programs it runs, the tmux servers that emulate its terminals, its
// folders. Each is ended where the test ends it, and, should the test
// pass its deadline, by the watchdog below, before ctest would kill the
// test itself and leave them running. Entries are names and numbers, not
// objects, so that the watchdog's thread never touches what a test's
// thread is tearing down.
class Leftovers {
public:
    enum class Kind { group, tmux, folder };

    static Leftovers& all() {
        static Leftovers l;
        return l;
    }

    int add(Kind kind, std::string what) {
        const std::lock_guard<std::mutex> held(lock_);
        entries_.push_back({++last_, kind, std::move(what)});
        return last_;
    }

    void remove(int id) {
        const std::lock_guard<std::mutex> held(lock_);
        std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
    }

    // Ends every one, the programs first, their folders last.
    void end_all() {
        std::vector<Entry> left;
        {
            const std::lock_guard<std::mutex> held(lock_);
            left.swap(entries_);
        }
        for (const Kind kind : {Kind::group, Kind::tmux, Kind::folder}) {
            for (const Entry& e : left) {
                if (e.kind == kind)
                    end(e);
            }
        }
    }

    // A tmux server, with every process of its panes: kill-server hangs the
    // panes up, but a stopped program, or one that ignores the hangup,
    // would stay.
    static void end_tmux(const std::string& socket) {
        const std::string tmux = "env -u TMUX tmux -S '" + socket + "' ";
        std::vector<pid_t> pids;
        if (std::FILE* p =
                popen((tmux + "list-panes -a -F '#{pane_pid}' 2>/dev/null").c_str(), "r")) {
            for (long pid = 0; std::fscanf(p, "%ld", &pid) == 1;)
                pids.push_back(static_cast<pid_t>(pid));
            pclose(p);
        }
        // The processes below the panes', from /proc, before the server goes.
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const std::string children = "/proc/" + std::to_string(pids[i]) + "/task/" +
                                         std::to_string(pids[i]) + "/children";
            std::ifstream in(children);
            for (long c = 0; in >> c;)
                pids.push_back(static_cast<pid_t>(c));
        }
        if (std::FILE* p = popen((tmux + "kill-server 2>/dev/null").c_str(), "r"))
            pclose(p);
        for (const pid_t pid : pids)
            kill(pid, SIGKILL);
        // Gone, or a zombie, once the kernel has delivered the signal.
        for (int i = 0; i < 100 && std::any_of(pids.begin(), pids.end(), runs); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ignored;
        std::filesystem::remove(socket, ignored);
    }

    // Whether a process runs: it is there, and not a zombie.
    static bool runs(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    }

private:
    struct Entry {
        int id;
        Kind kind;
        std::string what;
    };

    static void end(const Entry& e) {
        switch (e.kind) {
            case Kind::group:
                kill(-static_cast<pid_t>(std::stol(e.what)), SIGKILL);
                break;
            case Kind::tmux:
                end_tmux(e.what);
                break;
            case Kind::folder: {
                std::error_code ignored;
                std::filesystem::remove_all(e.what, ignored);
                break;
            }
        }
    }

    std::mutex lock_;
    std::vector<Entry> entries_;
    int last_ = 0;
};

// A test that runs longer than this has failed: the watchdog ends what it
// started and then the test binary, with a message, before ctest's own
// timeout (300 s in the mutation run, 1500 by default) would kill it alone.
// ISMETLES_TEST_DEADLINE_S sets another, as the test of the watchdog does.
inline std::chrono::seconds deadline() {
    if (const char* set = std::getenv("ISMETLES_TEST_DEADLINE_S"))
        return std::chrono::seconds(std::atoi(set));
    return std::chrono::seconds(std::getenv("ISMETLES_TEST_WRAPPER") ? 1200 : 240);
}

class Watchdog : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& info) override {
        const std::lock_guard<std::mutex> held(lock_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        until_ = std::chrono::steady_clock::now() + deadline();
        armed_ = true;
        if (!thread_.joinable())
            thread_ = std::thread([this] { watch(); });
        changed_.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        const std::lock_guard<std::mutex> held(lock_);
        armed_ = false;
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        {
            const std::lock_guard<std::mutex> held(lock_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> held(lock_);
        while (!done_) {
            if (armed_ && std::chrono::steady_clock::now() >= until_) {
                std::fprintf(stderr, "%s passed its deadline of %lld s: ending what it started\n",
                             name_.c_str(), static_cast<long long>(deadline().count()));
                held.unlock();
                Leftovers::all().end_all();
                std::_Exit(1);
            }
            changed_.wait_for(held, std::chrono::milliseconds(500));
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::string name_;
    std::chrono::steady_clock::time_point until_;
    bool armed_ = false;
    bool done_ = false;
    std::thread thread_;
};

// Installed once, before the tests run; gtest owns it from then on.
inline const bool watchdog_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

// Runs the program in this process, under the wrapper when there is one.
[[noreturn]] inline void exec_program(const std::string& program) {
    std::vector<std::string> words = wrapper();
    words.push_back(program);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(126);
}

inline int status_of(int w) { return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w); }

class Ismetles : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ismetles-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        root_entry_ = Leftovers::all().add(Leftovers::Kind::folder, root_.string());
        guard_ = remove_when_gone(root_);
        dir_ = root_ / "cwd";
        fs::create_directory(dir_);
        // Open to everyone, for the cases that run as an unprivileged user.
        fs::permissions(root_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        fs::permissions(dir_, fs::perms::all);
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        Leftovers::all().remove(root_entry_);
        if (guard_ >= 0) {
            // Removed: the guard need not.
            static_cast<void>(write(guard_, "removed\n", 8));
            close(guard_);
        }
    }

    // A process of its own removes `folder` once this one has gone without
    // removing it: a test killed by ctest's timeout, or by anything else,
    // gets SIGKILL, which no teardown outlives. It is detached from the
    // test's processes, as ctest ends them all, and waits on a pipe that
    // only this process holds; the write end, or -1.
    static int remove_when_gone(const fs::path& folder) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return -1;
        const pid_t first = fork();
        if (first == 0) {
            setsid();
            if (fork() == 0) {
                dup2(p[0], 0);
                execl("/bin/sh", "sh", "-c",
                      "IFS= read -r done; [ \"$done\" = removed ] || rm -rf -- \"$0\"",
                      folder.c_str(), static_cast<char*>(nullptr));
            }
            _exit(0);
        }
        close(p[0]);
        if (first < 0) {
            close(p[1]);
            return -1;
        }
        waitpid(first, nullptr, 0);
        return p[1];
    }

    // A file in the program's working directory.
    fs::path file(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        spit(p, bytes);
        return p;
    }

    // Runs "f /dev/fd/3" with `content` as the file: a pipe that another
    // thread writes while the program reads it, so that reads end anywhere.
    // Both ends are closed on exec, so that the program sees the end of the
    // file once the writer is done; a program that stops reading at a
    // repeat leaves the rest unread: the read end is closed after it ends,
    // and the writer, which takes no SIGPIPE, stops at EPIPE.
    Result run_piped(std::string_view content, Env env = {}) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return {};
        std::thread writer([&] {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            for (std::size_t at = 0; at < content.size();) {
                const ssize_t k = write(p[1], content.data() + at, content.size() - at);
                if (k <= 0)
                    break;
                at += static_cast<std::size_t>(k);
            }
            close(p[1]);
        });
        env.in = "f /dev/fd/3\n";
        env.fd3 = p[0];
        Result r = run(env);
        close(p[0]);
        writer.join();
        return r;
    }

    // Under Wine a program now and then fails to start (twice in 600 runs
    // in one CI run): no output at all and status 1, which the program never
    // gives, as it writes its first prompt before anything else. Such a run
    // is made again, and says so.
    Result run(const Env& env) {
        Result r = run_once(env);
        for (int again = 1;
             windows && again <= 3 && r.out.empty() && r.err.empty() && r.status == 1; ++again) {
            std::fprintf(stderr, "no output and status 1 under Wine: run again (%d)\n", again);
            r = run_once(env);
        }
        return r;
    }

    Result run_once(const Env& env) {
        const std::string in = (root_ / "stdin").string();
        const std::string out = (root_ / "stdout").string();
        const std::string err = (root_ / "stderr").string();
        const std::string cwd = dir_.string();
        spit(in, env.in);
        // Under a file size limit, standard error goes through a pipe, which
        // the limit does not touch.
        int err_pipe[2] = {-1, -1};
        if (env.out_limit != RLIM_INFINITY && pipe(err_pipe) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (err_pipe[0] >= 0)
                close(err_pipe[0]);
            child(env, env.in_path ? env.in_path : in.c_str(), out, err, cwd, err_pipe[1]);
        }
        // A group of its own, which ends with it, whatever it started.
        if (pid > 0)
            setpgid(pid, pid);
        const int group =
            pid > 0 ? Leftovers::all().add(Leftovers::Kind::group, std::to_string(pid)) : 0;
        Result r;
        if (err_pipe[1] >= 0) {
            close(err_pipe[1]);
            char buf[4096];
            for (ssize_t k; (k = read(err_pipe[0], buf, sizeof buf)) > 0;)
                r.err.append(buf, static_cast<std::size_t>(k));
            close(err_pipe[0]);
        }
        // Waited for, then its group ended, and only then reaped: until
        // then no other process can take its number.
        siginfo_t info{};
        const bool waited =
            pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
        int w = 0;
        if (pid > 0) {
            kill(-pid, SIGKILL);
            Leftovers::all().remove(group);
            waitpid(pid, &w, 0);
        }
        if (!waited)
            return r;
        r.status = status_of(w);
        r.out = slurp(out);
        if (err_pipe[1] < 0)
            r.err = slurp(err);
        return r;
    }

    // The same run as an unprivileged user, for whom permissions hold; root
    // ignores them. Copied where that user can run it.
    Result run_unprivileged(Env env) {
        if (geteuid() != 0)
            return run(env);
        const fs::path copy = root_ / "ismetles";
        fs::copy_file(env.program, copy, fs::copy_options::overwrite_existing);
        env.program = copy.string();
        env.as_nobody = true;
        return run(env);
    }

    fs::path root_;
    fs::path dir_;

private:
    int root_entry_ = 0;
    int guard_ = -1;

    [[noreturn]] static void child(const Env& env, const char* in, const std::string& out,
                                   const std::string& err, const std::string& cwd, int err_fd) {
        signal(SIGPIPE, SIG_DFL);
        const int i = open(in, O_RDONLY);
        const int o = env.out_full ? open("/dev/full", O_WRONLY)
                                   : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = err_fd >= 0      ? err_fd
                      : env.err_to_out ? dup(o)
                                       : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(125);
        // dup2 of a descriptor onto itself keeps its close-on-exec flag.
        if (env.fd3 >= 0 && (env.fd3 == 3 ? fcntl(3, F_SETFD, 0) : dup2(env.fd3, 3)) < 0)
            _exit(125);
        close(i);
        close(o);
        close(e);
        if (chdir(cwd.c_str()) != 0)
            _exit(125);
        if (env.close_in)
            close(0);
        if (env.close_out)
            close(1);
        if (env.close_err)
            close(2);
        if (env.address_space != 0) {
            const rlimit lim{env.address_space, env.address_space};
            if (setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(125);
        }
        if (env.data != 0) {
            const rlimit lim{env.data, env.data};
            if (setrlimit(RLIMIT_DATA, &lim) != 0)
                _exit(125);
        }
        if (env.out_limit != RLIM_INFINITY) {
            const rlimit lim{env.out_limit, env.out_limit};
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(125);
        }
        for (const std::string& group : {env.cgroup, env.cpu_cgroup}) {
            if (group.empty())
                continue;
            const std::string procs = group + "/cgroup.procs";
            const std::string pid = std::to_string(getpid());
            const int g = open(procs.c_str(), O_WRONLY);
            if (g < 0 || write(g, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
                _exit(125);
            close(g);
        }
        if (env.cpus > 0) {
            cpu_set_t had;
            cpu_set_t bound;
            CPU_ZERO(&bound);
            if (sched_getaffinity(0, sizeof had, &had) != 0)
                _exit(125);
            for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < env.cpus; ++cpu) {
                if (CPU_ISSET(cpu, &had)) {
                    CPU_SET(cpu, &bound);
                    ++kept;
                }
            }
            if (sched_setaffinity(0, sizeof bound, &bound) != 0)
                _exit(125);
        }
        for (const auto& [name, value] : env.vars) {
            if (setenv(name.c_str(), value.c_str(), 1) != 0)
                _exit(125);
        }
        if (env.as_nobody &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(125);
        alarm(env.seconds != 0 && wrapper().empty() ? env.seconds : kill_after_s());
        exec_program(env.program);
    }
};

// `r` is evaluated once: a run given as it is made runs once.
#define EXPECT_RUN(r, want_out, want_err, want_status)                                 \
    do {                                                                               \
        const harness::Result expect_run_ = (r);                                       \
        EXPECT_TRUE(same_bytes("stdout", expect_run_.out, harness::screen(want_out))); \
        EXPECT_TRUE(same_bytes("stderr", expect_run_.err, harness::screen(want_err))); \
        EXPECT_EQ(expect_run_.status, want_status);                                    \
    } while (0)

}  // namespace harness
