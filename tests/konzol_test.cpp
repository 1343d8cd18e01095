// The dialogue's word reads: the words, and the stream's state after each,
// as `>>` into a string gives them from the same bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "konzol.hpp"

namespace {

using namespace ismetles;
using namespace std::string_literals;

TEST(ConsoleInput, WordsAsTheStreamReadsThem) {
    const std::string cases[] = {
        "",
        " \n ",
        "a",
        "f\nadat.txt\n",
        " \t\v\f\r\n x \n",
        "x\0y z\n"s,
        // Not whitespace in the classic locale.
        "\xa0\x85\x1c w\n",
        "no line feed at the end",
        // Words across the reads' 64 KiB, and one longer than a read.
        std::string(65534, ' ') + "ab cd\n",
        std::string(65535, 'w') + "\n" + std::string(70000, 'v') + " u",
    };
    const std::string path = testing::TempDir() + "konzol_words.txt";
    const int standard_input = dup(0);
    ASSERT_GE(standard_input, 0);
    for (const std::string& c : cases) {
        std::ofstream(path, std::ios::binary) << c;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(dup2(fileno(file), 0), 0);
        {
            auto be = std::make_unique<Bemenet>();
            std::istream bin(be.get());
            std::istringstream want(c);
            std::string got_word = "before";
            std::string want_word = "before";
            // One read past the first that fails, after more bytes came, as
            // a terminal gives them after its end: the stream stays failed.
            for (int reads = 0, failed = 0; failed < 2; ++reads) {
                const bool got = be->szo(bin, got_word);
                const bool wanted = static_cast<bool>(want >> want_word);
                EXPECT_EQ(got, wanted) << reads;
                EXPECT_EQ(got_word, want_word) << reads;
                EXPECT_EQ(bin.rdstate(), want.rdstate()) << reads;
                if (!wanted && ++failed == 1)
                    std::ofstream(path, std::ios::binary | std::ios::app) << " late\n";
                ASSERT_LT(reads, 10) << "no end";
            }
        }
        std::fclose(file);
    }
    ASSERT_EQ(dup2(standard_input, 0), 0);
    close(standard_input);
    std::remove(path.c_str());
}

}  // namespace
