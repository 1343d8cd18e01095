// The line reader and the store alone: lines split where the file's line
// feeds are, whatever the reads return, and kept where they were put.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "sorolvaso.hpp"
#include "tar.hpp"

namespace {

using namespace ismetles;

// The lines a file of these bytes holds: the text after the last line feed
// is one too.
std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> l(1);
    for (const char c : bytes) {
        if (c == '\n')
            l.emplace_back();
        else
            l.back() += c;
    }
    return l;
}

// A pipe, made before the reader that takes its read end.
struct Pipe {
    Pipe() {
        if (pipe(fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (const int d : fd) {
            if (d >= 0)
                close(d);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int fd[2] = {-1, -1};
};

class Reader : public testing::Test {
protected:
    void SetUp() override { ASSERT_GE(pipe_.fd[0], 0); }

    void put(std::string_view bytes) {
        ASSERT_EQ(write(pipe_.fd[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void end() {
        close(pipe_.fd[1]);
        pipe_.fd[1] = -1;
    }

    // Reads once and returns the lines, checking that each can be found again
    // in the store from its place.
    std::vector<std::string> read_lines() {
        std::vector<std::string> got;
        if (reader_.olvas(batch_)) {
            for (const std::string_view l : batch_) {
                got.emplace_back(l);
                all_.push_back(l);
                EXPECT_EQ(tar_.sor(tar_.hol(l.data())), l);
            }
        }
        return got;
    }

    Pipe pipe_;
    Tar tar_;
    Sorolvaso reader_{pipe_.fd[0], tar_};
    std::vector<std::string_view> batch_;
    std::vector<std::string_view> all_;  // must stay valid to the end
};

using Lines = std::vector<std::string>;

// Each read gives back exactly the lines it completed; a line cut by a read
// comes whole with the read that ends it.
TEST_F(Reader, LinesAsTheyComplete) {
    put("ab\nc");
    EXPECT_EQ(read_lines(), (Lines{"ab"}));
    put("d\n\nef");
    EXPECT_EQ(read_lines(), (Lines{"cd", ""}));
    put("g\r\n");
    EXPECT_EQ(read_lines(), (Lines{"efg\r"}));
    put("h");
    end();
    EXPECT_EQ(read_lines(), (Lines{"h"}));
    EXPECT_EQ(read_lines(), Lines{});
    EXPECT_FALSE(reader_.hiba());
}

TEST_F(Reader, FinalLineFeedGivesAnEmptyLine) {
    put("7\n8\n");
    end();
    Lines got = read_lines();
    for (Lines more; !(more = read_lines()).empty();)
        got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(got, (Lines{"7", "8", ""}));
}

TEST_F(Reader, EmptyInputIsOneEmptyLine) {
    end();
    EXPECT_EQ(read_lines(), Lines{""});
    EXPECT_EQ(read_lines(), Lines{});
}

// Lines of every length around the store's block sizes, through a pipe
// written in pieces by another thread, so that reads end anywhere: every
// line comes back whole, and the earlier ones stay where they were.
TEST_F(Reader, LongLinesAcrossBlocks) {
    std::string bytes;
    for (std::size_t len = 1; bytes.size() < (std::size_t{3} << 20); len = len * 3 + 1)
        bytes += std::string(len, static_cast<char>('a' + len % 26)) + '\n';
    for (int i = 0; i < 20'000; ++i)
        bytes += std::to_string(i) + '\n';
    bytes += "end";
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 1000)
            put(std::string_view(bytes).substr(at, 1000));
        end();
    });
    Lines got;
    for (Lines l; !(l = read_lines()).empty();)
        got.insert(got.end(), l.begin(), l.end());
    writer.join();
    const Lines want = lines_of(bytes);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << "line " << i;
        ASSERT_EQ(all_[i], want[i]) << "line " << i << " moved";
    }
}

// A read that fails ends the lines and says so.
TEST(ReaderError, ReadErrorIsReported) {
    FILE* mem = std::fopen("/proc/self/mem", "r");
    ASSERT_NE(mem, nullptr);
    Tar tar;
    Sorolvaso reader(fileno(mem), tar);
    std::vector<std::string_view> lines;
    EXPECT_FALSE(reader.olvas(lines));
    EXPECT_TRUE(reader.hiba());
    std::fclose(mem);
}

// Words kept one after another come back from their places, across blocks.
TEST(Store, WordsFromTheirPlaces) {
    Tar tar;
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (int i = 0; i < 100'000; ++i) {
        const std::string w =
            std::string(static_cast<std::size_t>(i % 40), 'w') + std::to_string(i);
        const std::string_view v = tar.tarol(w);
        ASSERT_EQ(v, w);
        kept.emplace_back(tar.hol(v.data()), w);
    }
    const std::string longest(std::size_t{5} << 20, 'L');  // larger than the next block
    kept.emplace_back(tar.hol(tar.tarol(longest).data()), longest);
    for (const auto& [place, w] : kept)
        ASSERT_EQ(tar.sor(place), w);
}

}  // namespace
