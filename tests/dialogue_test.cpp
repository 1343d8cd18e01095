// End-to-end tests of the dialogues: tables of cases with their standard
// input and files, the environment's failures, and what a person at a
// terminal sees before each wait.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

using namespace harness;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {
// ---------------------------------------------------------------------------
// Keyboard mode: the dialogue, the count and the values, and the search.

struct KeyboardCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }

class Keyboard : public Ismetles, public testing::WithParamInterface<KeyboardCase> {};

TEST_P(Keyboard, Dialogue) {
    const Result r = run({.in = GetParam().in});
    EXPECT_RUN(r, GetParam().out, "", 0);
}

const KeyboardCase keyboard_cases[] = {
    {"example", "b\n3\n12\n7\n12\n",
     "Fajlbol vagy Billenytuzetrol (f/b)\nhany szam volt?\nkerem a(z)1. szamot:\n"
     "kerem a(z)2. szamot:\nkerem a(z)3. szamot:\nVolt ilyen, az 12 szamu\n"},
    {"all_on_one_line", "b 3 1 2 1\n", Q + H + kerem(3) + report("1")},
    {"capital_F_is_keyboard", "F\n2\n5\n5\n", Q + H + kerem(2) + report("5")},
    {"any_word_is_keyboard", "file\n2\nq\nq\n", Q + H + kerem(2) + report("q")},
    {"ten_prompts", "b 10 1 2 3 4 5 6 7 8 9 10\n", Q + H + kerem(10)},
    // The count.
    {"count_zero", "b\n0\n1\n1\n", Q + H},
    {"count_negative", "b\n-4\n1\n1\n", Q + H},
    {"count_not_a_number", "b\nabc\n1\n1\n", Q + H},
    {"count_overflow", "b\n2147483648\n1\n1\n", Q + H},
    {"count_underflow", "b\n-2147483649\n1\n1\n", Q + H},
    {"count_sign_alone", "b\n+ 2\n1\n1\n", Q + H},
    {"count_with_plus", "b\n+2\n4\n4\n", Q + H + kerem(2) + report("4")},
    {"count_leading_zeros", "b\n002\n4\n4\n", Q + H + kerem(2) + report("4")},
    {"count_then_letters", "b\n3x\n5\nx\n", Q + H + kerem(3) + report("x")},
    // Input that ends early: a failed read keeps the last word.
    {"end_before_answer", "", Q + H},
    {"only_blanks", " \n\t\n", Q + H},
    {"end_after_count", "b\n2\n", Q + H + kerem(2) + report("b")},
    {"end_after_count_no_line_feed", "b 2", Q + H + kerem(2) + report("b")},
    {"end_after_one_value", "b\n3\n7\n", Q + H + kerem(3) + report("7")},
    {"end_after_distinct_values", "b\n4\n1\n2\n", Q + H + kerem(4) + report("2")},
    // Which repeat is reported.
    {"second_occurrence_first", "b 4 1 2 2 1\n", Q + H + kerem(4) + report("2")},
    {"first_value_again", "b 4 1 2 1 2\n", Q + H + kerem(4) + report("1")},
    {"one_report_only", "b 3 5 5 5\n", Q + H + kerem(3) + report("5")},
    {"single_value", "b 1 9\n", Q + H + kerem(1)},
    {"all_distinct", "b 4 1 2 3 4\n", Q + H + kerem(4)},
    // Values are byte strings.
    {"leading_zero_differs", "b 2 07 7\n", Q + H + kerem(2)},
    {"case_differs", "b 2 a A\n", Q + H + kerem(2)},
    {"number_forms_differ", "b 3 7 7.0 +7\n", Q + H + kerem(3)},
    {"cut_at_nul", "b 2 a\0b a\0c\n"s, Q + H + kerem(2) + report("a")},
    {"nul_first_gives_empty", "b 2 \0x \0y\n"s, Q + H + kerem(2) + report("")},
    {"high_bytes", "b 3 \xc3\xa1rv\xff \xc3\xa1rv\xfe \xc3\xa1rv\xff\n",
     Q + H + kerem(3) + report("\xc3\xa1rv\xff")},
    {"white_space_kinds", "b\t2\r\nz\vz\f", Q + H + kerem(2) + report("z")},
    {"crlf_answers", "b\r\n3\r\n1\r\n2\r\n1\r\n", Q + H + kerem(3) + report("1")},
};

INSTANTIATE_TEST_SUITE_P(Cases, Keyboard, testing::ValuesIn(keyboard_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// File mode: the file name, the opening, one entry per line.

struct FileCase {
    const char* name;
    std::optional<std::string> content;  // of the file `name_on_disk`
    std::string in;
    std::string out;
    std::string err{};
    int status = 0;
    const char* name_on_disk = "adat.txt";
    // Where Windows' text mode gives another result; "posix only" where it
    // cannot run there.
    std::optional<std::string> out_windows{};
};

const std::string posix_only = "posix only";

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class File : public Ismetles, public testing::WithParamInterface<FileCase> {};

TEST_P(File, Dialogue) {
    const FileCase& c = GetParam();
    if (windows && c.out_windows == posix_only)
        GTEST_SKIP() << "on Windows: no such file";
    if (c.content)
        file(c.name_on_disk, *c.content);
    const Result r = run({.in = c.in});
    EXPECT_RUN(r, windows && c.out_windows ? *c.out_windows : c.out, c.err, c.status);
    if (c.content) {  // the file is opened for writing too, but never written
        EXPECT_TRUE(same_bytes("file", slurp(dir_ / c.name_on_disk), *c.content));
    }
}

const FileCase file_cases[] = {
    {"example", "4\n9\n4\n", "f\nadat.txt\n",
     "Fajlbol vagy Billenytuzetrol (f/b)\nkerem a fajnevetsikeres nyitasVolt ilyen, az 4 szamu\n"},
    // Lines are split at line feeds only; the text after the last one is an entry.
    {"final_line_feed_adds_empty_entry", "7\n8\n", "f\nadat.txt\n", opened},
    {"no_final_line_feed", "7\n8\n7", "f\nadat.txt\n", opened + report("7")},
    {"single_line_feed", "\n", "f\nadat.txt\n", opened + "Volt ilyen, az  szamu\n"},
    {"empty_file", "", "f\nadat.txt\n", opened},
    {"empty_line_inside", "a\n\nb\n", "f\nadat.txt\n", opened + report("")},
    {"earlier_repeat_before_empty", "a\n\na\n", "f\nadat.txt\n", opened + report("a")},
    {"trailing_blanks_differ", "7 \n7\n7  ", "f\nadat.txt\n", opened},
    {"blanks_kept", "a b\nab\na b", "f\nadat.txt\n", opened + report("a b")},
    // Text mode: on Windows a carriage return and line feed is one line
    // break, a carriage return alone is kept, and Ctrl-Z ends the text.
    {"crlf_lines", "4\r\n9\r\n4\r\n", "f\nadat.txt\n", opened + report("4\r"), "", 0, "adat.txt",
     opened + report("4")},
    {"carriage_return_differs", "7\r\n7", "f\nadat.txt\n", opened, "", 0, "adat.txt",
     opened + report("7")},
    {"lone_carriage_return_kept", "a\rb\na\rb", "f\nadat.txt\n", opened + report("a\rb")},
    {"ctrl_z_inside", "1\n2\x1a\n1\n", "f\nadat.txt\n", opened + report("1"), "", 0, "adat.txt",
     opened},
    {"ctrl_z_at_end", "1\n2\n1\x1a", "f\nadat.txt\n", opened, "", 0, "adat.txt",
     opened + report("1")},
    {"nul_kept", "a\0b\na\0c\na\0b"s, "f\nadat.txt\n", opened + report("a\0b"s)},
    {"high_bytes_kept", "\x80\xff\n\x80\xfe\n\x80\xff", "f\nadat.txt\n",
     opened + report("\x80\xff")},
    // The file name.
    {"name_on_answer_line", "1\n1", "f adat.txt\n", opened + report("1")},
    {"name_cut_at_blank", "1\n1", "f\nadat.txt masik.txt\n", opened + report("1")},
    {"name_with_crlf", "1\n1", "f\r\nadat.txt\r\n", opened + report("1")},
    {"end_after_answer_opens_f", "2\n2", "f\n", opened + report("2"), "", 0, "f"},
    {"missing", std::nullopt, "f\nnincs.txt\n", Q + F, "hibas fajlnev\n", 2},
    {"missing_after_answer", std::nullopt, "f", Q + F, "hibas fajlnev\n", 2},
    {"directory", std::nullopt, "f\n.\n", Q + F, "hibas fajlnev\n", 2},
    // A file that opens and then cannot be read.
    {"read_error", std::nullopt, "f /proc/self/mem\n", opened, "olvasasi hiba\n", 2, "",
     posix_only},
};

INSTANTIATE_TEST_SUITE_P(Cases, File, testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ismetles, ReadOnlyFileDoesNotOpen) {
    file("ro.txt", "1\n1\n");
    file("rw.txt", "1\n1\n");
    ASSERT_EQ(chmod((dir_ / "ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir_ / "rw.txt").c_str(), 0666), 0);

    // The writable file shows that the unprivileged run itself works. On
    // Windows the permission is the read-only attribute, which binds every user.
    const auto as_user = [&](const Env& env) { return windows ? run(env) : run_unprivileged(env); };
    const Result rw = as_user({.in = "f rw.txt\n"});
    EXPECT_RUN(rw, opened + report("1"), "", 0);
    const Result ro = as_user({.in = "f ro.txt\n"});
    EXPECT_RUN(ro, Q + F, "hibas fajlnev\n", 2);
}

// Writable but not readable: it does not open either.
TEST_F(Ismetles, WriteOnlyFileDoesNotOpen) {
    if (windows)
        GTEST_SKIP() << "Windows has no write-only permission";
    file("wo.txt", "1\n1\n");
    ASSERT_EQ(chmod((dir_ / "wo.txt").c_str(), 0222), 0);
    EXPECT_RUN(run_unprivileged({.in = "f wo.txt\n"}), Q + F, "hibas fajlnev\n", 2);
}

// The write end of a FIFO, once a reader has opened it; -1 if none has in
// ten seconds, so that a program that never opens it fails the test instead
// of hanging it.
int open_writer(const fs::path& fifo) {
    signal(SIGPIPE, SIG_IGN);  // a reader that dies must fail the test, not end it
    for (int tries = 0; tries < 1000; ++tries) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void put(int fd, std::string_view bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Pipes and FIFOs as the file are read to their end; the program holds no
// write end of its own to wait on.
const std::pair<std::string, std::string> piped_cases[] = {
    {"4\n9\n4\n", report("4")}, {"4\n9\n", ""}, {"", ""}};

TEST_F(Ismetles, PipeAsTheFile) {
    SKIP_ON_WINDOWS("no /dev/fd");
    for (const auto& [content, rest] : piped_cases) {
        SCOPED_TRACE("content \"" + escaped(content) + "\"");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        put(p[1], content);
        close(p[1]);
        const Result r = run({.in = "f /dev/fd/3\n", .fd3 = p[0], .seconds = 10});
        close(p[0]);
        EXPECT_RUN(r, opened + rest, "", 0);
    }
}

TEST_F(Ismetles, FifoAsTheFile) {
    SKIP_ON_WINDOWS("no FIFOs");
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (const auto& [content, rest] : piped_cases) {
        SCOPED_TRACE("content \"" + escaped(content) + "\"");
        std::thread writer([&, c = content] {
            const int w = open_writer(fifo);
            if (w >= 0) {
                put(w, c);
                close(w);
            }
        });
        const Result r = run({.in = "f fifo\n", .seconds = 10});
        writer.join();
        EXPECT_RUN(r, opened + rest, "", 0);
    }
}

// A FIFO gives no size, and its reads end wherever the writer's pieces do:
// lines that span reads and blocks must come whole, as from a file.
TEST_F(Ismetles, LinesAcrossReadsOfAFifo) {
    SKIP_ON_WINDOWS("no FIFOs");
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::string content;
    for (int i = 0; i < 300'000; ++i)
        content += std::to_string(i) + '\n';
    content += "0";
    std::thread writer([&] {
        const int w = open_writer(fifo);
        if (w < 0)
            return;
        for (std::size_t at = 0; at < content.size(); at += 4099)
            put(w, std::string_view(content).substr(at, 4099));
        close(w);
    });
    const Result r = run({.in = "f fifo\n"});
    writer.join();
    EXPECT_RUN(r, opened + report("0"), "", 0);
}

// A FIFO that the user may not write to fails as a read-only file does,
// without waiting for a writer.
TEST_F(Ismetles, ReadOnlyFifoDoesNotOpen) {
    SKIP_ON_WINDOWS("no FIFOs");
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0444), 0);  // whatever the umask left
    EXPECT_RUN(run_unprivileged({.in = "f fifo\n", .seconds = 10}), Q + F, "hibas fajlnev\n", 2);
}

// Every line is a number, so an entry cut or glued wrongly where a read or
// a store block ends would equal an earlier line and be reported first.
TEST_F(Ismetles, LinesAcrossReadsStayWhole) {
    std::string content;
    for (int i = 0; i < 1'000'000; ++i)
        content += std::to_string(i) + '\n';
    content += "0";
    file("adat.txt", content);
    const Result r = run({.in = "f adat.txt\n"});
    EXPECT_RUN(r, opened + report("0"), "", 0);
}

// Lines that end just before, at and just after the end of the first read
// and of the store's first block, where the unfinished line is carried: from
// a regular file, and through a pipe, whose lines are kept in the store.
TEST_F(Ismetles, LinesAcrossTheFirstBlock) {
    for (const std::size_t len : {65532, 65533, 65534, 65535, 65536, 65537}) {
        const std::string a(len, 'a');
        std::string content = "x\n";
        ((((content += a) += "\ny\n") += a) += "\nx\n");
        file("adat.txt", content);
        SCOPED_TRACE("line of " + std::to_string(len));
        EXPECT_RUN(run({.in = "f adat.txt\n"}), opened + report(a), "", 0);
        if (windows)
            continue;  // no /dev/fd
        EXPECT_RUN(run_piped(content), opened + report(a), "", 0);
    }
}

// Keyboard values are kept whole in the store's blocks of 64 KiB and more,
// each with a line feed: a repeated value that ends on the first block's
// last byte, one that starts the next block, and one that did not fit in
// the rest of a block.
TEST_F(Ismetles, KeyboardValuesAtBlockEnds) {
    const std::string ends(65535, 'e');  // with its line feed, the whole first block
    const std::string fill(65533, 'f');  // leaves two bytes: "ab\n" does not fit
    const std::pair<std::string, std::string> cases[] = {
        {ends + " y " + ends, ends},
        {ends + " x y x", "x"},
        {fill + " ab y ab", "ab"},
        {fill + " ab " + ends + " ab", "ab"},
        // An empty value (a word that starts with NUL) on the block's last byte.
        {std::string(65534, 'g') + " \0z y \0w"s, ""},
    };
    for (const auto& [values, repeat] : cases) {
        const auto count = std::count(values.begin(), values.end(), ' ') + 1;
        SCOPED_TRACE(std::to_string(count) + " values, repeat of " + std::to_string(repeat.size()) +
                     " bytes");
        const Result r = run({.in = "b " + std::to_string(count) + " " + values + "\n"});
        EXPECT_RUN(r, Q + H + kerem(static_cast<int>(count)) + report(repeat), "", 0);
    }
}

// The search stops at the first repeat: nothing after it is read, so a file
// far larger than the memory the program may take still answers.
TEST_F(Ismetles, RepeatEarlyInAHugeFile) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    const fs::path p = file("adat.txt", "1\n2\n1\n");
    fs::resize_file(p, std::uintmax_t{64} << 30);  // sparse: zeros after the lines
    constexpr rlim_t limit = rlim_t{128} << 20;
    EXPECT_RUN(run({.in = "f adat.txt\n", .address_space = limit}), opened + report("1"), "", 0);
}

// Two hundred thousand values fill several blocks of the store; a value
// kept wrongly where a block ends would lose the repeat.
TEST_F(Ismetles, KeyboardValuesAcrossBlocks) {
    constexpr int count = 200'000;
    std::string in = "b " + std::to_string(count);
    for (int i = 0; i < count - 1; ++i)
        in += " v" + std::to_string(i);
    in += " v123456\n";
    const Result r = run({.in = in});
    EXPECT_RUN(r, Q + H + kerem(count) + report("v123456"), "", 0);
}

TEST_F(Ismetles, LongLinesKeptWhole) {
    const std::string longa(3 << 20, 'a');
    const std::string longb = longa + 'b';
    file("adat.txt", "x\n" + longa + "\n" + longb + "\n" + longb + "\n" + longa + "\nx\n");
    const Result r = run({.in = "f adat.txt\n"});
    EXPECT_RUN(r, opened + report(longb), "", 0);
}

// A line of 2.5 MiB, longer than a listing's first buffer, first in a file
// whose index, sized from that first read, is rebuilt from the window as
// the short lines come: each listing reads the long line whole, and its
// repeat at the end is found.
TEST_F(Ismetles, LongLineListedWhenTheIndexIsRebuilt) {
    const std::string longa((5 << 19) + 3, 'a');
    std::string content = longa + "\n";
    for (int i = 0; i < 300'000; ++i)
        content += std::to_string(i) + '\n';
    file("adat.txt", content + longa + "\n1\n");
    EXPECT_RUN(run({.in = "f adat.txt\n"}), opened + report(longa), "", 0);
}

// Keyboard values are searched 64 at a time: counts around a batch's end,
// the repeat on the last value, alone in the last batch or ending a full one.
TEST_F(Ismetles, KeyboardRepeatLastAtBatchEnds) {
    for (const int count : {63, 64, 65, 128, 129}) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::string in = "b " + std::to_string(count);
        for (int i = 1; i < count; ++i)
            (in += " v") += std::to_string(i);
        std::string repeat = "v";
        repeat += std::to_string(count % 2 == 0 ? 1 : count - 1);
        (in += ' ') += repeat;
        EXPECT_RUN(run({.in = in}), Q + H + kerem(count) + report(repeat), "", 0);
    }
}

// Standard output that takes only 4 KiB of prompts worth some 2.6 MB: the
// first 4 KiB are there, the rest is reported lost, and the status is 1.
TEST_F(Ismetles, LongDialogueIntoAShortOutput) {
    SKIP_ON_WINDOWS("no file size limit for standard output");
    constexpr int count = 100'000;
    std::string in = "b " + std::to_string(count);
    for (int i = 0; i < count; ++i)
        in += ' ' + std::to_string(i % 50'000);
    const std::string whole = Q + H + kerem(count) + report("0");
    const Result r = run({.in = in, .out_limit = 4096});
    EXPECT_TRUE(same_bytes("stdout", r.out, whole.substr(0, 4096)));
    EXPECT_TRUE(same_bytes("stderr", r.err, "irasi hiba\n"));
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// What the environment can do wrong: output that cannot be written, closed
// standard streams, memory that runs out.

TEST_F(Ismetles, OutputToFullDevice) {
    SKIP_ON_WINDOWS("no /dev/full");
    Env env{.in = "b 2 1 1\n", .out_full = true};
    EXPECT_RUN(run(env), "", "irasi hiba\n", 1);
    file("adat.txt", "1\n2\n");
    env.in = "f adat.txt\n";  // nothing repeats: only the pending prompt is lost at exit
    EXPECT_RUN(run(env), "", "irasi hiba\n", 1);
}

TEST_F(Ismetles, ClosedStandardOutput) {
    SKIP_ON_WINDOWS("no closed standard descriptors");
    EXPECT_RUN(run({.in = "b 2 1 1\n", .close_out = true}), "", "irasi hiba\n", 1);
    const std::string content = "1\n1\n";
    file("adat.txt", content);
    EXPECT_RUN(run({.in = "f adat.txt\n", .close_out = true}), "", "irasi hiba\n", 1);
    EXPECT_TRUE(same_bytes("file", slurp(dir_ / "adat.txt"), content));
}

TEST_F(Ismetles, ClosedStandardErrorIsNoFailure) {
    SKIP_ON_WINDOWS("no closed standard descriptors");
    SKIP_IF_WRAPPED("it cannot start with standard error closed");
    EXPECT_RUN(run({.in = "b 2 1 1\n", .close_err = true}), Q + H + kerem(2) + report("1"), "", 0);
}

TEST_F(Ismetles, AllStandardStreamsClosed) {
    SKIP_ON_WINDOWS("no closed standard descriptors");
    EXPECT_RUN(run({.in = "b 2 1 1\n", .close_in = true, .close_out = true, .close_err = true}), "",
               "", 1);
}

TEST_F(Ismetles, ClosedStandardInputIsEndOfInput) {
    SKIP_ON_WINDOWS("no closed standard descriptors");
    EXPECT_RUN(run({.close_in = true}), Q + H, "", 0);
    EXPECT_RUN(run({.in_path = "/"}), Q + H, "", 0);  // a read that fails
}

// With standard error closed, the data file would take its descriptor and a
// message meant for the terminal would land in the file.
TEST_F(Ismetles, ClosedStandardErrorNeverWritesToTheFile) {
    SKIP_ON_WINDOWS("no closed standard descriptors");
    SKIP_IF_WRAPPED("it cannot start with standard error closed");
    const std::string content = "1\n2\n";
    file("adat.txt", content);
    const Result r = run({.in = "f adat.txt\n", .close_err = true, .out_full = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes("file", slurp(dir_ / "adat.txt"), content));

    EXPECT_RUN(run({.in = "f nincs.txt\n", .close_err = true}), Q + F, "", 2);
}

// On a terminal both streams show in one place: a message must come after
// the prompts written before it.
TEST_F(Ismetles, MessagesFollowThePrompts) {
    EXPECT_RUN(run({.in = "f nincs.txt\n", .err_to_out = true}), Q + F + "hibas fajlnev\n", "", 2);
    SKIP_ON_WINDOWS("no /proc");
    EXPECT_RUN(run({.in = "f /proc/self/mem\n", .err_to_out = true}), opened + "olvasasi hiba\n",
               "", 2);
}

TEST_F(Ismetles, MemoryRunsOut) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    constexpr rlim_t limit = rlim_t{128} << 20;
    // A line or a word that never ends.
    EXPECT_RUN(run({.in = "f /dev/zero\n", .address_space = limit}), opened, "nincs eleg memoria\n",
               1);
    EXPECT_RUN(run({.in_path = "/dev/zero", .address_space = limit}), Q, "nincs eleg memoria\n", 1);
}

// Distinct keyboard values, more than memory holds: the prompts up to the
// value where it ran out, then the message.
TEST_F(Ismetles, KeyboardMemoryRunsOutAtAValue) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    std::string in = "b 2000000000";
    for (int i = 0; i < 2'000'000; ++i)
        (in += ' ') += std::to_string(i);
    const Result r = run({.in = in, .address_space = rlim_t{24} << 20});
    EXPECT_TRUE(same_bytes("stderr", r.err, "nincs eleg memoria\n"));
    EXPECT_EQ(r.status, 1);
    const std::string head = Q + H;
    ASSERT_TRUE(r.out.starts_with(head));
    const auto asked = std::count(r.out.begin(), r.out.end(), '\n') - 2;
    EXPECT_GT(asked, 1000);
    EXPECT_LT(asked, 2'000'000);
    EXPECT_TRUE(same_bytes("stdout", r.out, head + kerem(static_cast<int>(asked))));
}

// A file of long lines far larger than the memory the program may take,
// with its repeat at the end: the lines are read back from the file, never
// kept.
TEST_F(Ismetles, LargeFileUnderATightLimit) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    std::string content;
    const std::string pad(180, 'x');
    for (int i = 0; i < 300'000; ++i)
        content += std::to_string(i) + pad + '\n';
    content += "0" + pad;
    file("adat.txt", content);
    EXPECT_RUN(run({.in = "f adat.txt\n", .address_space = rlim_t{24} << 20}),
               opened + report("0" + pad), "", 0);
}

// After the first repeat no value is kept: far more values than a list of
// them all would fit are still asked for, and the report follows the last.
TEST_F(Ismetles, KeyboardValuesAfterTheRepeatAreNotKept) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    constexpr int count = 3'000'000;
    std::string in = "b " + std::to_string(count) + " v0 v0";
    for (int i = 2; i < count; ++i)
        in += " w" + std::to_string(i);
    const Result r = run({.in = in, .address_space = rlim_t{24} << 20});
    EXPECT_RUN(r, Q + H + kerem(count) + report("v0"), "", 0);
}

// "needle", 600,000 lines, then `tail`; every line ended by `end`.
std::string far_needle(const std::string& end, const std::string& tail) {
    std::string content = "needle" + end;
    for (int i = 0; i < 600'000; ++i)
        ((content += "line") += std::to_string(i)) += end;
    return content + tail;
}

// A repeat whose first occurrence lies many reads back: read back from a
// regular file, kept in memory from a pipe; the same report either way.
TEST_F(Ismetles, FarRepeatFromAFileAndFromAPipe) {
    const std::string content = far_needle("\n", "needle\nline7\n");
    file("adat.txt", content);
    EXPECT_RUN(run({.in = "f adat.txt\n"}), opened + report("needle"), "", 0);
    SKIP_ON_WINDOWS("no /dev/fd");
    EXPECT_RUN(run_piped(content), opened + report("needle"), "", 0);
}

// The same with CR LF line ends, the needle read back from the file: on
// Windows the break is CR LF and a carriage return before it stays in the
// line, elsewhere every carriage return is the line's.
TEST_F(Ismetles, FarRepeatInACrLfFile) {
    file("adat.txt", far_needle("\r\n", "needle\r\r\nneedle\nline7\r\n"));
    EXPECT_RUN(run({.in = "f adat.txt\n"}), opened + report(windows ? "needle" : "line7\r"), "", 0);
}

#ifdef ISMETLES_FAILALLOC
// Each allocation of a few dialogues made to fail in turn, by a preloaded
// library: every run ends as it does without the failure, or with the
// message and status 1 after a part of that output; none crashes. Among
// them a file whose short lines after long ones make the lists of a
// read's lines grow, on the threads that split them, where the first
// copy of the repeat stands.
TEST_F(Ismetles, EveryAllocationMadeToFail) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper allocates through the same library");
    file("adat.txt", "4\n9\n4\n");
    file("egyedi.txt", "1\n2\n3");
    std::string sok;
    char sor[48];
    for (int i = 0; i < 200'000; ++i) {
        std::snprintf(sor, sizeof sor, "l%038d\n", i);
        sok += sor;
    }
    for (int i = 0; i < 100'000; ++i)
        sok += std::to_string(i) + '\n';
    file("sok.txt", sok + "40000\n");
    const std::string count_file = (root_ / "allocations").string();
    struct Case {
        std::string in;
        bool pipe = false;  // adat.txt's lines through a pipe as /dev/fd/3
    };
    const Case cases[] = {{"b 4 1 2 3 2\n"},
                          {"f adat.txt\n"},
                          {"f egyedi.txt\n"},
                          {"f /dev/fd/3\n", true},
                          {"f sok.txt\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("input \"" + escaped(c.in) + "\"");
        const auto run_failing = [&](unsigned long k) {
            Env env{.in = c.in,
                    .vars = {{"LD_PRELOAD", ISMETLES_FAILALLOC},
                             {"ISMETLES_FAIL_AT", std::to_string(k)},
                             {"ISMETLES_ALLOC_COUNT", count_file}}};
            int p[2] = {-1, -1};
            if (c.pipe && pipe(p) == 0) {
                put(p[1], "4\n9\n4\n");
                close(p[1]);
                env.fd3 = p[0];
            }
            Result r = run(env);
            if (p[0] >= 0)
                close(p[0]);
            return r;
        };
        const Result whole = run_failing(0);
        const unsigned long made = std::stoul(slurp(count_file));
        ASSERT_GT(made, 0U);
        int failures = 0;
        for (unsigned long k = 1; k <= made && failures < 3; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(made) +
                         " fails");
            const Result r = run_failing(k);
            if (r.out == whole.out && r.err == whole.err && r.status == whole.status)
                continue;
            const bool ran_out =
                r.err == "nincs eleg memoria\n" && r.status == 1 && whole.out.starts_with(r.out);
            EXPECT_TRUE(ran_out) << "stdout \"" << escaped(r.out) << "\", stderr \""
                                 << escaped(r.err) << "\", status " << r.status;
            failures += ran_out ? 0 : 1;
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// A person at a terminal sees each prompt before the program waits.

class Dialogue {
public:
    Dialogue(const fs::path& cwd, const std::string& program, rlim_t address_space = 0) {
        signal(SIGPIPE, SIG_IGN);
        int to[2];
        int from[2];
        if (pipe(to) != 0 || pipe(from) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            signal(SIGPIPE, SIG_DFL);
            dup2(to[0], 0);
            dup2(from[1], 1);
            close(to[0]);
            close(to[1]);
            close(from[0]);
            close(from[1]);
            if (chdir(cwd.c_str()) != 0)
                _exit(125);
            const rlimit lim{address_space, address_space};
            if (address_space != 0 && setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(125);
            alarm(kill_after_s());
            exec_program(program);
        }
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
        if (pid_ > 0) {
            setpgid(pid_, pid_);
            group_ = Leftovers::all().add(Leftovers::Kind::group, std::to_string(pid_));
        }
    }

    ~Dialogue() {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0 && !ended_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        Leftovers::all().remove(group_);
    }

    // The program's next output must be `want`, written before it waits for
    // more input.
    testing::AssertionResult shows(const std::string& text) {
        const std::string want = screen(text);
        std::string got;
        while (got.size() < want.size()) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return same_bytes("output before waiting", got, want);
            char buf[4096];
            const ssize_t k = read(from_, buf, std::min(sizeof buf, want.size() - got.size()));
            if (k <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(k));
        }
        return same_bytes("output before waiting", got, want);
    }

    void close_input() {
        close(to_);
        to_ = -1;
    }

    void type(std::string_view answer) {
        ASSERT_EQ(write(to_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    }

    // Sends the program `sig`, as the terminal does at Ctrl-C.
    void send(int sig) const { kill(pid_, sig); }

    // Whether the program is still running.
    bool running() {
        if (pid_ <= 0 || ended_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) != pid_)
            return true;
        ended_ = true;
        return false;
    }

    // Ends input and returns the rest of the output and the exit status.
    Result end() {
        if (to_ >= 0)
            close_input();
        Result r;
        char buf[4096];
        for (ssize_t k; (k = read(from_, buf, sizeof buf)) > 0;)
            r.out.append(buf, static_cast<std::size_t>(k));
        if (ended_ || waitpid(pid_, &status_, 0) == pid_)
            r.status = status_of(status_);
        pid_ = -1;
        return r;
    }

private:
    pid_t pid_ = -1;
    int group_ = 0;
    bool ended_ = false;  // reaped, with its status
    int status_ = 0;
    int to_ = -1;
    int from_ = -1;
};

TEST_F(Ismetles, KeyboardPromptsShowBeforeEachWait) {
    Dialogue d(dir_, ISMETLES_BIN);
    ASSERT_TRUE(d.shows(Q));
    d.type("b\n");
    ASSERT_TRUE(d.shows(H));
    d.type("2\n");
    ASSERT_TRUE(d.shows("kerem a(z)1. szamot:\n"));
    d.type("x\n");
    ASSERT_TRUE(d.shows("kerem a(z)2. szamot:\n"));
    d.type("x\n");
    ASSERT_TRUE(d.shows(report("x")));
    const Result r = d.end();
    EXPECT_TRUE(same_bytes("rest", r.out, ""));
    EXPECT_EQ(r.status, 0);
}

// Ctrl-C while the program waits ends it as the system ends an
// interrupted console program: by SIGINT on Linux, which the shell shows
// as 130; with STATUS_CONTROL_C_EXIT on Windows, whose low byte Wine
// passes on, 58. A script can tell it from a success.
TEST_F(Ismetles, InterruptedWhileItWaits) {
    Dialogue d(dir_, ISMETLES_BIN);
    ASSERT_TRUE(d.shows(Q));
    d.send(SIGINT);
    // Windows runs its handler on a thread of its own: the input stays
    // open until the program has ended, or the end of it could come first.
    for (int i = 0; i < 500 && d.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Result r = d.end();
    EXPECT_TRUE(same_bytes("rest", r.out, ""));
    EXPECT_EQ(r.status, windows ? 0xC000013A & 0xff : 128 + SIGINT);
}

// A count as large as a count can be: the prompts start at once, nothing
// is reserved for values not given yet, and without more input the
// program goes on asking.
TEST_F(Ismetles, LargestCountStartsAtOnce) {
    SKIP_UNDER_SANITIZER();
    SKIP_IF_WRAPPED("the wrapper's own memory counts against the address-space limit");
    Dialogue d(dir_, ISMETLES_BIN, rlim_t{64} << 20);
    ASSERT_TRUE(d.shows(Q));
    d.type("b 2147483647 1 2 3\n");
    d.close_input();
    ASSERT_TRUE(d.shows(H + kerem(2000) + "kerem a(z)2001"));
    EXPECT_TRUE(d.running());
}

// The opening is on the screen while the file's first read waits.
TEST_F(Ismetles, OpeningShowsBeforeTheFileWaits) {
    SKIP_ON_WINDOWS("no FIFOs");
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    Dialogue d(dir_, ISMETLES_BIN);
    ASSERT_TRUE(d.shows(Q));
    d.type("f fifo\n");
    ASSERT_TRUE(d.shows(F));
    const int w = open_writer(fifo);
    ASSERT_GE(w, 0) << "the program did not open the FIFO";
    ASSERT_TRUE(d.shows(N));
    put(w, "1\n2\n");
    put(w, "1\n");
    ASSERT_TRUE(d.shows(report("1")));
    const Result r = d.end();
    close(w);
    EXPECT_TRUE(same_bytes("rest", r.out, ""));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Ismetles, FilePromptShowsWithoutLineEnd) {
    file("adat.txt", "1\n2");
    Dialogue d(dir_, ISMETLES_BIN);
    ASSERT_TRUE(d.shows(Q));
    d.type("f\n");
    ASSERT_TRUE(d.shows(F));
    d.type("adat.txt\n");
    // Nothing repeats: "sikeres nyitas" has no line end and comes out at exit.
    const Result r = d.end();
    EXPECT_TRUE(same_bytes("rest", r.out, screen(N)));
    EXPECT_EQ(r.status, 0);
}

}  // namespace
