// The program against a literal model of it: the dialogue's rules read
// straight off and the plain pairwise search, slow and obvious on purpose.
// Random lists with a fixed seed, and every cut of a few dialogues' input.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace harness;
using namespace std::string_literals;

namespace {

struct Expected {
    std::string out;
    std::string err;
    int status = 0;
};

// Standard input as the program must see it: a failed read fails every later
// one and leaves its target alone.
class Input {
public:
    explicit Input(std::string_view bytes) : in_(bytes) {}

    bool word(std::string& target) {
        if (!skip_space())
            return false;
        const std::size_t start = pos_;
        while (pos_ < in_.size() && !space(in_[pos_]))
            ++pos_;
        target = in_.substr(start, pos_ - start);
        return true;
    }

    bool integer(int& target) {
        if (!skip_space())
            return false;
        bool negative = false;
        if (in_[pos_] == '+' || in_[pos_] == '-')
            negative = in_[pos_++] == '-';
        long long v = 0;
        bool digits = false;
        bool too_big = false;
        for (; pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; ++pos_) {
            digits = true;
            v = v * 10 + (in_[pos_] - '0');
            if (v > 1LL << 32) {
                too_big = true;
                v = 1LL << 32;
            }
        }
        const long long value = negative ? -v : v;
        if (!digits || too_big || value > INT_MAX || value < INT_MIN)
            return failed_ = true, false;
        target = static_cast<int>(value);
        return true;
    }

private:
    static bool space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    bool skip_space() {
        while (!failed_ && pos_ < in_.size() && space(in_[pos_]))
            ++pos_;
        if (pos_ == in_.size())
            failed_ = true;
        return !failed_;
    }

    std::string in_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// The whole run, for a standard input and the files in the working directory.
Expected model(std::string_view stdin_bytes, const std::map<std::string, std::string>& files) {
    Input in(stdin_bytes);
    Expected e{Q, "", 0};
    std::string ch;
    std::vector<std::string> x;
    in.word(ch);
    if (ch == "f") {
        e.out += F;
        in.word(ch);
        const auto file = files.find(ch);
        if (file == files.end())
            return {e.out, "hibas fajlnev\n", 2};
        e.out += N;
        std::string text;
        const std::string& bytes = file->second;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            // Text mode on Windows: CR LF is a line feed, and Ctrl-Z ends the text.
            if (windows && bytes[at] == '\x1a')
                break;
            if (!(windows && bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n'))
                text += bytes[at];
        }
        std::string line;
        for (const char c : text) {
            if (c == '\n')
                x.push_back(std::exchange(line, {}));
            else
                line += c;
        }
        x.push_back(line);
    } else {
        e.out += H;
        int n = 0;
        in.integer(n);
        for (int i = 0; i < n; ++i) {
            e.out += "kerem a(z)" + std::to_string(i + 1) + ". szamot:\n";
            in.word(ch);
            x.push_back(ch.c_str());
        }
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (x[i] == x[j])
                return {e.out + "Volt ilyen, az " + x[i] + " szamu\n", "", 0};
        }
    }
    return e;
}

class Model : public Ismetles {
protected:
    // Runs the program and the model on the same input; true when they agree.
    bool agree(const std::string& in, const std::map<std::string, std::string>& files) {
        Expected want = model(in, files);
        ++(want.out.ends_with(" szamu\n") ? reports_ : silent_);
        want.out = screen(want.out);
        want.err = screen(want.err);
        const Result r = run({.in = in});
        const bool same = r.out == want.out && r.err == want.err && r.status == want.status;
        EXPECT_TRUE(same_bytes("stdout", r.out, want.out)) << "input \"" << escaped(in) << "\"";
        EXPECT_TRUE(same_bytes("stderr", r.err, want.err)) << "input \"" << escaped(in) << "\"";
        EXPECT_EQ(r.status, want.status) << "input \"" << escaped(in) << "\"";
        return same;
    }

    void put(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files)
            file(name, bytes);
    }

    std::mt19937 rng_{20261215};
    int reports_ = 0;  // runs the model expects to report a repeat
    int silent_ = 0;   // and runs it expects to end without one

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
};

// A first failure is enough to see; the rest would repeat it.
constexpr int max_failures = 3;

// Under a wrapper such as valgrind each run takes a second: the same kinds
// of lists, fewer of them.
int rounds() { return harness::wrapper().empty() ? 300 : 60; }

TEST_F(Model, RandomFileLists) {
    const std::vector<std::string> pieces = {"a",   "b",    "ab",   " ", "a b", "\r",
                                             "\0"s, "\x80", "\xff", "7", "07",  ""};
    int failures = 0;
    for (int round = 0; round < rounds() && failures < max_failures; ++round) {
        std::string content;
        const std::size_t lines = pick(9);
        for (std::size_t l = 0; l < lines; ++l) {
            if (l > 0)
                content += '\n';
            for (std::size_t k = pick(3); k > 0; --k)
                content += pieces[pick(pieces.size())];
        }
        if (pick(2) == 0)
            content += '\n';
        const std::map<std::string, std::string> files = {{"adat.txt", content}};
        put(files);
        const std::string in = pick(2) == 0 ? "f\nadat.txt\n" : "f adat.txt";
        if (!agree(in, files))
            ++failures;
    }
    // The lists must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(reports_, rounds() / 6);
    EXPECT_GT(silent_, rounds() / 6);
}

TEST_F(Model, RandomKeyboardLists) {
    const std::vector<std::string> words = {"a",    "b",        "ab",    "7",     "07",
                                            "\x80", "\xc3\xa1", "a\0b"s, "a\0c"s, "-"};
    const std::vector<std::string> gaps = {" ", "\n", "\t", "\r\n", "\v", "\f", "  \n"};
    int failures = 0;
    for (int round = 0; round < rounds() && failures < max_failures; ++round) {
        const std::size_t count = pick(9);
        // Sometimes fewer values than the count says, sometimes more.
        const std::size_t given = pick(4) == 0 ? pick(count + 3) : count;
        std::string in = "b" + gaps[pick(gaps.size())] + std::to_string(count);
        for (std::size_t v = 0; v < given; ++v)
            in += gaps[pick(gaps.size())] + words[pick(words.size())];
        if (pick(2) == 0)
            in += "\n";
        if (!agree(in, {}))
            ++failures;
    }
    EXPECT_GT(reports_, rounds() / 6);
    EXPECT_GT(silent_, rounds() / 6);
}

// Lists long enough to be searched on two threads, in two parts split by a
// keyed hash, with the answer known by construction: distinct lines, and
// copies of earlier lines put in at random places, the first of which is the
// report. The parts change with every run's key, so the first copy lies now
// in one part and now in the other, while the other finds copies of its own
// further on. Half of the lists through a pipe, where the lines are kept.
TEST_F(Model, LongListsWithCopiesPutIn) {
    const std::vector<std::string> pieces = {"a", "b", " ", "\0"s, "\x80", "\xff", "7", "07"};
    int failures = 0;
    int reports = 0;
    for (int round = 0; round < 24 && failures < max_failures; ++round) {
        std::vector<std::string> x(60'000 + pick(100'000));
        for (std::size_t i = 0; i < x.size(); ++i) {
            for (std::size_t k = pick(4); k > 0; --k)
                x[i] += pieces[pick(pieces.size())];
            x[i] += '#' + std::to_string(i);
        }
        // Mostly in the second half, where the batches are large; from the
        // last place to the first, so that each copy keeps its place.
        std::vector<std::size_t> at(pick(6) == 0 ? 0 : 1 + pick(40));
        const std::size_t from = pick(6) == 0 ? 1 : x.size() / 2;
        for (auto& a : at)
            a = from + pick(x.size() - from);
        std::sort(at.rbegin(), at.rend());
        for (const std::size_t a : at)
            x.insert(x.begin() + static_cast<std::ptrdiff_t>(a), x[pick(a)]);
        const std::string want = at.empty() ? opened : opened + report(x[at.back()]);
        reports += at.empty() ? 0 : 1;

        std::string content;
        for (const auto& line : x)
            content += line + '\n';
        const bool piped = !windows && round % 2 == 1;
        SCOPED_TRACE(std::to_string(x.size()) + " lines, " + std::to_string(at.size()) +
                     " copies, the first at " + (at.empty() ? "-" : std::to_string(at.back())) +
                     (piped ? ", through a pipe" : ""));
        Result r;
        if (piped) {
            r = run_piped(content);
        } else {
            file("adat.txt", content);
            r = run({.in = "f adat.txt\n"});
        }
        const bool same = r.out == screen(want) && r.err.empty() && r.status == 0;
        EXPECT_RUN(r, want, "", 0);
        failures += same ? 0 : 1;
    }
    EXPECT_GT(reports, 15);
}

// Standard input cut after each of its bytes: every way the input can end.
TEST_F(Model, EveryCutOfTheInput) {
    const std::map<std::string, std::string> files = {
        {"adat.txt", "4\n9\n4\n"}, {"f", "1\n2\n"}, {"ab", "x\nx"}};
    put(files);
    const std::string dialogues[] = {
        "b\n3\n12\n7\n12\n", "F 4 1 2 2 1\n", "b\n-2\n5 5\n", "b\t+2\r\na\0b a\n"s,
        "b\n12x\n",          "f\nadat.txt\n", "f ab\n",
    };
    for (const std::string& d : dialogues) {
        int failures = 0;
        for (std::size_t cut = 0; cut <= d.size() && failures < max_failures; ++cut) {
            if (!agree(d.substr(0, cut), files))
                ++failures;
        }
    }
}

// The cut after k: every byte, or under a wrapper every fifth byte and each
// of the last five, where the report and the end of the output lie.
std::size_t next(std::size_t k, std::size_t whole) {
    if (harness::wrapper().empty() || k + 5 >= whole)
        return k + 1;
    return k + 5;
}

// Standard output that takes only k bytes, for every k short of the whole
// output and for the whole: what was lost is reported, and a success then
// ends with status 1; a failure keeps its status.
TEST_F(Model, EveryCutOfTheOutput) {
    SKIP_ON_WINDOWS("no file size limit for standard output");
    const std::map<std::string, std::string> files = {{"adat.txt", "4\n9\n4\n"}, {"ab", "x\ny"}};
    put(files);
    const std::string dialogues[] = {"b 3 1 2 1\n", "b 2 1 2\n", "f adat.txt\n", "f ab\n",
                                     "f nincs.txt\n"};
    for (const std::string& d : dialogues) {
        const Expected whole = model(d, files);
        int failures = 0;
        for (std::size_t k = 0; k <= whole.out.size() && failures < max_failures;
             k = next(k, whole.out.size())) {
            SCOPED_TRACE("input \"" + escaped(d) + "\", output cut at " + std::to_string(k));
            const Result r = run({.in = d, .out_limit = k});
            const bool cut = k < whole.out.size();
            const std::string err = cut ? whole.err + "irasi hiba\n" : whole.err;
            const int status = cut && whole.status == 0 ? 1 : whole.status;
            const bool same = r.out == whole.out.substr(0, k) && r.err == err && r.status == status;
            EXPECT_TRUE(same_bytes("stdout", r.out, whole.out.substr(0, k)));
            EXPECT_TRUE(same_bytes("stderr", r.err, err));
            EXPECT_EQ(r.status, status);
            failures += same ? 0 : 1;
        }
    }
}

}  // namespace
