// The line reader, the store and the window over a regular file alone:
// lines split where the file's line feeds are, whatever the reads return,
// kept where they were put, or read back from the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include "ablak.hpp"
#include "fajl.hpp"
#include "index.hpp"
#include "mixhash.hpp"
#include "siphash.hpp"
#include "sorolvaso.hpp"
#include "sorveg.hpp"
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

#ifdef _WIN32
// A binary pipe: the reader's own work, without the C runtime's text mode.
int pipe(int fd[2]) { return _pipe(fd, 1 << 16, _O_BINARY); }
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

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
    Leiro file_{pipe_.fd[0], false};
    Tar tar_;
    Sorolvaso reader_{file_, tar_};
    std::vector<std::string_view> batch_;
    std::vector<std::string_view> all_;  // must stay valid to the end
};

using Lines = std::vector<std::string>;
// A shape of reads and calls larger than any plan makes, for the reader alone.
constexpr terv::Alak nagy{
    .olvasas = std::size_t{8} << 20,
    .sorok = std::size_t{1} << 20,
    .ablak = std::size_t{16} << 20,
    .listazas = std::size_t{1} << 20,
    .ket_szal = true,
};

// Every line feed, in order, and nothing else, where a byte loop finds
// them: one or two at every place of stretches that end in and past the
// first blocks, from every start in a word, after bytes that differ from a
// line feed in one bit, and a stretch of line feeds alone.
TEST(LineEnds, EveryLineFeedInOrder) {
    const auto lfek = [](const char* p, const char* vege) {
        std::vector<const char*> talalt;
        Lfek l(p, vege);
        while (const char* lf = l.kovetkezo())
            talalt.push_back(lf);
        return talalt;
    };
    const auto bajtonkent = [](const char* p, const char* vege) {
        std::vector<const char*> vart;
        for (; p != vege; ++p) {
            if (*p == '\n')
                vart.push_back(p);
        }
        return vart;
    };
    const std::string tolto[] = {"abcdefghijklmnopqrstuvwxyz0123456789",
                                 std::string(1, '\x8a'),
                                 std::string(1, '\x0b'),
                                 std::string(1, '\x0e'),
                                 std::string(1, '\xff'),
                                 std::string(1, '\x00'),
                                 std::string(1, '\n')};
    for (const std::string& t : tolto) {
        std::string b;
        while (b.size() < 150)
            b += t;
        for (const std::size_t hossz : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 150}) {
            for (std::size_t tol = 0; tol < 8 && tol <= hossz; ++tol) {
                for (std::size_t hol = tol; hol <= hossz; ++hol) {
                    for (const std::size_t tav : {1, 9, 64}) {
                        std::string s = b.substr(0, hossz);
                        if (hol < hossz)
                            s[hol] = '\n';
                        if (hol + tav < hossz)
                            s[hol + tav] = '\n';
                        const char* const p = s.data() + tol;
                        const char* const vege = s.data() + s.size();
                        ASSERT_EQ(lfek(p, vege), bajtonkent(p, vege))
                            << "line feeds at " << hol << " and " << hol + tav << " of " << tol
                            << " to " << hossz << " bytes of "
                            << static_cast<int>(static_cast<unsigned char>(t.back()));
                    }
                }
            }
        }
    }
}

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
    if (windows)
        GTEST_SKIP() << "on Windows: no /proc";
    FILE* mem = std::fopen("/proc/self/mem", "r");
    ASSERT_NE(mem, nullptr);
    Leiro file(fileno(mem), false);
    Tar tar;
    Sorolvaso reader(file, tar);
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

// Every line the reader gives, with its handle in the window.
std::vector<std::pair<std::uint64_t, std::string>> read_all(Sorolvaso& reader, Ablak& ablak) {
    std::vector<std::pair<std::uint64_t, std::string>> got;
    std::vector<std::string_view> batch;
    while (reader.olvas(batch)) {
        for (const std::string_view l : batch)
            got.emplace_back(ablak.hol(l.data()), l);
    }
    return got;
}

// The text-mode rules, as Windows' C runtime applies them: the text ends at
// the first Ctrl-Z; a carriage return just before a line feed is part of
// the break; the last line, which no line feed ends, keeps one.
Lines text_lines_of(const std::string& bytes) {
    Lines l = lines_of(bytes.substr(0, bytes.find('\x1a')));
    for (std::size_t i = 0; i + 1 < l.size(); ++i) {
        if (!l[i].empty() && l[i].back() == '\r')
            l[i].pop_back();
    }
    return l;
}

// Bytes in memory, handed out at most `most` at a time, by offset or, like
// a pipe, in order.
class Pieces final : public Fajl {
public:
    Pieces(std::string bytes, std::size_t most, bool by_offset)
        : bytes_(std::move(bytes)), most_(most), by_offset_(by_offset) {}

    long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
        const std::size_t at = by_offset_ ? static_cast<std::size_t>(hol) : next_;
        if (at >= bytes_.size())
            return 0;
        const std::size_t k = std::min({db, most_, bytes_.size() - at});
        std::copy_n(bytes_.data() + at, k, p);
        next_ = at + k;
        return static_cast<long long>(k);
    }

private:
    std::string bytes_;
    std::size_t most_;
    bool by_offset_;
    std::size_t next_ = 0;
};

// A file read by offset that notes the reads asked of it, and the largest.
class Asked final : public Fajl {
public:
    explicit Asked(std::string bytes) : bytes_(std::move(bytes)) {}

    long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
        most = std::max(most, db);
        asks.push_back(db);
        if (hol >= bytes_.size())
            return 0;
        const std::size_t k = std::min<std::size_t>(db, bytes_.size() - hol);
        std::copy_n(bytes_.data() + hol, k, p);
        return static_cast<long long>(k);
    }

    std::size_t most = 0;
    std::vector<std::size_t> asks;

private:
    std::string bytes_;
};

// Each case after a first line of 0 to 6 bytes and in reads of 1 to 7
// bytes, so that every carriage return, line feed and Ctrl-Z falls at each
// place of a read: the lines the rules give, each with its offset as its
// handle, read back from the window and from the file, and listed again;
// and through a pipe, kept in the store.
TEST(TextMode, LinesAndReadBackWhereverReadsEnd) {
    const std::string cases[] = {
        "a\r\nb\r\na\r\n",      // CR LF
        "a\rb\na\rb\n\r",       // a lone CR stays, also last
        "\r\n\r\n\r\n",         // only CR LF
        "a\r\r\nb\na\r\n\r\r",  // CR CR LF
        "\x1a\x31\n1\n",        // Ctrl-Z first
        "1\n2\x1a\n1\n",        // in a line
        "1\n2\n1\x1a",          // last
        "1\r\x1a\n1\n",         // after a CR
        "ab\ncd\r\nab\r",       // mixed, a CR at the end
    };
    for (const std::string& c : cases) {
        for (std::size_t shift = 0; shift <= 6; ++shift) {
            const std::string bytes = std::string(shift, 's') + "\n" + c;
            const Lines want = text_lines_of(bytes);
            for (std::size_t most = 1; most <= 7; ++most) {
                SCOPED_TRACE("\"" + bytes + "\" in reads of " + std::to_string(most));
                Pieces file(bytes, most, true);
                Ablak ablak(file, terv::szokasos.ablak, Sorveg::szoveg);
                Sorolvaso reader(file, ablak, Sorveg::szoveg);
                const auto got = read_all(reader, ablak);
                ASSERT_FALSE(reader.hiba());
                std::vector<std::string_view> batch;
                ASSERT_EQ(got.size(), want.size());
                // What comes back from a window that holds nothing is read
                // from the file.
                Ablak fresh(file, terv::szokasos.ablak, Sorveg::szoveg);
                std::uint64_t offset = 0;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    ASSERT_EQ(got[i].second, want[i]) << "line " << i;
                    ASSERT_EQ(got[i].first, offset) << "line " << i;
                    offset = bytes.find('\n', offset) + 1;
                    if (i + 1 == want.size())
                        break;  // no line feed after it: never read back
                    for (Ablak* a : {&ablak, &fresh}) {
                        EXPECT_TRUE(a->ugyanaz(got[i].first, want[i])) << "line " << i;
                        EXPECT_FALSE(a->ugyanaz(got[i].first, want[i] + "\r")) << "line " << i;
                        EXPECT_FALSE(a->ugyanaz(got[i].first, want[i] + "x")) << "line " << i;
                        if (!want[i].empty()) {
                            EXPECT_FALSE(a->ugyanaz(got[i].first, want[i].substr(1)))
                                << "line " << i;
                        }
                        // A carriage return inside the line is no break.
                        if (const auto cr = want[i].find('\r'); cr != std::string::npos) {
                            EXPECT_FALSE(a->ugyanaz(got[i].first, want[i].substr(0, cr)))
                                << "line " << i;
                        }
                    }
                }
                std::size_t listed = 0;
                EXPECT_TRUE(
                    fresh.bejar(got.back().first, [&](std::uint64_t at, std::string_view l) {
                        EXPECT_EQ(at, got[listed].first);
                        EXPECT_EQ(l, got[listed].second);
                        ++listed;
                        return true;
                    }));
                EXPECT_EQ(listed, got.size() - 1);

                Pieces pipe(bytes, most, false);
                Tar tar(Sorveg::szoveg);
                Sorolvaso piped(pipe, tar, Sorveg::szoveg);
                Lines kept;
                std::uint64_t last = 0;
                while (piped.olvas(batch)) {
                    for (const std::string_view l : batch) {
                        kept.emplace_back(l);
                        last = tar.hol(l.data());
                        if (kept.size() < want.size()) {
                            EXPECT_EQ(tar.sor(last), l);
                        }
                    }
                }
                EXPECT_EQ(kept, want);
                listed = 0;
                tar.bejar(last, [&](std::uint64_t, std::string_view l) {
                    EXPECT_EQ(l, want[listed]);
                    ++listed;
                    return true;
                });
                EXPECT_EQ(listed, want.size() - 1);
            }
        }
    }
}

// Whole lines unsplit, after a call that split some: each stretch ends with
// a line feed, stands at its offset, and together they are the file's
// text and a line feed after its last line, wherever the reads end, a
// line longer than the window included; in text mode the text ends at a
// Ctrl-Z.
TEST(ReaderStretches, WholeLinesWhereverReadsEnd) {
    const std::string hosszu = std::string(100'000, 'h') + "\n";
    const std::string cases[] = {"",
                                 "a",
                                 "a\n",
                                 "a\nbc\n\nd",
                                 "\n\n\n",
                                 std::string("ab\ncd\x1a") + "ef\n",
                                 "1\n2\n3\n" + hosszu + "4\n" + hosszu};
    for (const Sorveg sorveg : {Sorveg::nyers, Sorveg::szoveg}) {
        for (const std::string& c : cases) {
            const std::string bytes = "x\ny\nz\n" + c;
            const std::string text =
                sorveg == Sorveg::szoveg ? bytes.substr(0, bytes.find('\x1a')) : bytes;
            for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::to_string(bytes.size()) + " bytes in reads of " +
                             std::to_string(most) + (sorveg == Sorveg::szoveg ? ", text" : ""));
                Pieces file(bytes, most, true);
                Ablak ablak(file, std::size_t{64} << 10, sorveg);
                Sorolvaso reader(file, ablak, sorveg);
                reader.beallit(1, std::size_t{1} << 15);
                std::vector<std::string_view> elso;
                ASSERT_TRUE(reader.olvas(elso));
                ASSERT_EQ(elso.size(), 1U);
                std::string got = std::string(elso[0]) + "\n";
                for (std::string_view b; reader.blokk(b);) {
                    ASSERT_FALSE(b.empty());
                    EXPECT_EQ(b.back(), '\n');
                    EXPECT_EQ(ablak.hol(b.data()), got.size());
                    got += b;
                }
                EXPECT_FALSE(reader.hiba());
                EXPECT_EQ(got, text + "\n");
            }
        }
    }
}

// Lines about as long as the buffer a read-back takes on the stack, read
// back from the file by a window that holds nothing: the key, its line
// break, and the carriage return of a text-mode break all fit, or the
// read-back takes a buffer from the heap; never a byte past either.
TEST(ReadBack, LinesAsLongAsItsShortBuffer) {
    for (const Sorveg sorveg : {Sorveg::nyers, Sorveg::szoveg}) {
        const std::string brk = sorveg == Sorveg::nyers ? "\n" : "\r\n";
        std::string bytes;
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        for (std::size_t n = 250; n <= 260; ++n) {
            lines.emplace_back(bytes.size(), std::string(n, static_cast<char>('a' + n % 26)));
            bytes += lines.back().second + brk;
        }
        Pieces file(bytes + "end", bytes.size() + 3, true);
        Ablak fresh(file, terv::szokasos.ablak, sorveg);
        for (const auto& [at, line] : lines) {
            SCOPED_TRACE(std::to_string(line.size()) + " bytes, break of " +
                         std::to_string(brk.size()));
            EXPECT_TRUE(fresh.ugyanaz(at, line));
            EXPECT_FALSE(fresh.ugyanaz(at, line + "x"));
            EXPECT_FALSE(fresh.ugyanaz(at, line.substr(1)));
            std::string other = line;
            other.back() = '!';
            EXPECT_FALSE(fresh.ugyanaz(at, other));
        }
    }
}

// Reads of a megabyte of lines of 0 to 2 bytes hold many more lines than a
// call gives: they come in calls of at most terv::szokasos.sorok, in order,
// from a file each from its offset, and the text mode's rules (CR LF, a
// Ctrl-Z) hold across the calls' ends.
TEST(ReaderCalls, ManyShortLinesInCallsOfAtMostTheMost) {
    std::string bytes;
    for (int i = 0; i < 150'000; ++i)
        bytes += (i % 3 == 0 ? "" : std::to_string(i % 10)) + (i % 5 == 0 ? "\r\n" : "\n");
    bytes +=
        "end\x1a"
        "after";
    std::vector<std::uint64_t> offsets = {0};
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at)
        offsets.push_back(at + 1);
    for (const Sorveg sorveg : {Sorveg::nyers, Sorveg::szoveg}) {
        SCOPED_TRACE(sorveg == Sorveg::nyers ? "as the bytes stand" : "text mode");
        const Lines want = sorveg == Sorveg::szoveg ? text_lines_of(bytes) : lines_of(bytes);
        for (const bool by_offset : {true, false}) {
            Pieces file(bytes, std::size_t{1} << 20, by_offset);
            Ablak ablak(file, terv::szokasos.ablak, sorveg);
            Tar tar(sorveg);
            Sorolvaso reader(file, by_offset ? static_cast<Gyujto&>(ablak) : tar, sorveg);
            std::vector<std::string_view> batch;
            Lines got;
            std::size_t calls = 0;
            while (reader.olvas(batch)) {
                ASSERT_LE(batch.size(), terv::szokasos.sorok);
                ++calls;
                for (const std::string_view l : batch) {
                    if (by_offset) {
                        ASSERT_EQ(ablak.hol(l.data()), offsets[got.size()])
                            << "line " << got.size();
                    }
                    got.emplace_back(l);
                }
            }
            EXPECT_FALSE(reader.hiba());
            EXPECT_EQ(got, want);
            EXPECT_GE(calls, want.size() / terv::szokasos.sorok + 1);
        }
    }
}

// Each shape of a pass, set on the reader and the window: the largest read
// it asks for and the most lines a call gives are the shape's, not the
// usual shape's, over 11 MB of 2 to 4-byte lines.
TEST(ReaderCalls, AsThePlanShapesThem) {
    std::string bytes;
    for (int i = 0; i < 3'000'000; ++i)
        bytes += std::to_string(i % 1000) + '\n';
    struct Case {
        const char* name;
        terv::Alak alak;
        std::size_t olvasas;  // the largest read asked for, less an unfinished line
        std::size_t sorok;    // the most lines a call, at least
    };
    const Case cases[] = {
        {"usual", terv::szokasos, std::size_t{1} << 20, std::size_t{1} << 14},
        {"large", nagy, std::size_t{8} << 20, std::size_t{1} << 20},
        {"smallest", terv::kicsi, std::size_t{1} << 15, std::size_t{1} << 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asked file(bytes);
        Ablak ablak(file);
        ablak.beallit(c.alak);
        Sorolvaso reader(file, ablak);
        reader.beallit(c.alak.sorok, c.alak.olvasas);
        std::vector<std::string_view> batch;
        std::size_t most = 0;
        std::size_t lines = 0;
        while (reader.olvas(batch)) {
            most = std::max(most, batch.size());
            lines += batch.size();
        }
        EXPECT_EQ(lines, 3'000'001U);
        EXPECT_EQ(most, c.sorok);
        EXPECT_LE(file.most, c.olvasas);
        EXPECT_GE(file.most + 8, c.olvasas);
    }
}

// The window starts at 64 KiB, so that a repeat near the start costs a
// small read. Once a plan has shaped it, it grows at once to the plan's
// largest when that is full: each size on the way would be a buffer of new
// pages, each page a fault, and their reads smaller. Over 8 MiB, every read
// past the first window's asks for as much as the shape's reads hold, the
// last two aside (at the end of the file). Before a plan, which may find
// memory short, it doubles, a read at a time.
TEST(ReaderCalls, TheWindowGrowsAtOnceToThePlansLargest) {
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t{8} << 20); ++i)
        bytes += std::to_string(i) + '\n';
    for (const bool planned : {true, false}) {
        SCOPED_TRACE(planned ? "planned" : "before a plan");
        Asked file(bytes);
        Ablak ablak(file);
        if (planned)
            ablak.beallit(terv::szokasos);
        Sorolvaso reader(file, ablak);
        reader.beallit(terv::szokasos.sorok, terv::szokasos.olvasas);
        std::vector<std::string_view> batch;
        while (reader.olvas(batch)) {
        }
        ASSERT_GT(file.asks.size(), 4U);
        EXPECT_LT(file.asks.front(), std::size_t{1} << 16);
        if (!planned) {
            EXPECT_LE(file.asks[1], std::size_t{1} << 17);
            EXPECT_LE(file.asks[2], std::size_t{1} << 18);
            continue;
        }
        std::size_t i = 1;
        while (i < file.asks.size() && file.asks[i] < std::size_t{1} << 16)
            ++i;
        ASSERT_LT(i + 2, file.asks.size());
        for (; i + 2 < file.asks.size(); ++i) {
            EXPECT_GE(file.asks[i] + 16, terv::szokasos.olvasas) << "read " << i;
        }
    }
}

// The views' room follows the lines a call gives, not the most it may: a
// read of the large shape holds 8 MiB, a million short lines but some
// forty thousand of 200 bytes, and room for a million views is 16 MiB that
// the plan does not count where the lines are long.
TEST(ReaderCalls, RoomForTheLinesACallGives) {
    struct Case {
        const char* name;
        std::size_t hossz;  // bytes a line, with its line feed
        std::size_t sorok;  // the most lines a call
    };
    const Case cases[] = {
        {"200 bytes", 200, (std::size_t{8} << 20) / 200},
        {"4 bytes", 4, std::size_t{1} << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (std::size_t i = 0; bytes.size() < (std::size_t{24} << 20); ++i) {
            std::string line = std::to_string(i);
            line.resize(c.hossz - 1, 'x');
            (bytes += line) += '\n';
        }
        Asked file(bytes);
        Ablak ablak(file);
        ablak.beallit(nagy);
        Sorolvaso reader(file, ablak);
        reader.beallit(nagy.sorok, nagy.olvasas);
        std::vector<std::string_view> batch;
        std::size_t most = 0;
        std::size_t room = 0;
        while (reader.olvas(batch)) {
            most = std::max(most, batch.size());
            room = std::max(room, batch.capacity());
        }
        EXPECT_GE(most + 1, c.sorok);
        EXPECT_LE(most, c.sorok + 1);
        EXPECT_LE(room, std::max<std::size_t>(2 * most, 1024)) << most << " lines at most";
    }
}

// A regular file read through a window much smaller than it: every line
// has its offset as its handle, compares equal to itself only, read back
// from the file once the window has moved on, and is listed again in order.
class Window : public testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("ismetles-window-" + std::to_string(getpid()));
    }
    void TearDown() override {
        if (fd_ >= 0)
            close(fd_);
        if (!path_.empty())
            std::filesystem::remove(path_);
    }

    void write_file(const std::string& bytes) {
        if (fd_ >= 0)
            close(fd_);
        std::ofstream(path_, std::ios::binary) << bytes;
        fd_ = open(path_.string().c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
        file_.emplace(fd_, true);
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::optional<Leiro> file_;
};

// Lines of many lengths, some longer than the window.
std::string window_content() {
    std::string bytes;
    for (int i = 0; i < 30'000; ++i) {
        bytes += std::to_string(i * 7);
        if (i % 997 == 0)
            bytes += std::string(static_cast<std::size_t>(i) * 13, 'w');
        bytes += '\n';
    }
    return bytes + "last";
}

TEST_F(Window, LinesHandlesAndReadBack) {
    const std::string bytes = window_content();
    write_file(bytes);
    Ablak ablak(*file_, std::size_t{1} << 16);
    Sorolvaso reader(*file_, ablak);
    const auto got = read_all(reader, ablak);
    ASSERT_FALSE(reader.hiba());
    const Lines want = lines_of(bytes);
    ASSERT_EQ(got.size(), want.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].second, want[i]) << "line " << i;
        ASSERT_EQ(got[i].first, offset) << "line " << i;
        offset += want[i].size() + 1;
    }
    // The last line has no line feed after it in the file, so it is never
    // read back; every other line is.
    for (std::size_t i = 0; i + 1 < got.size(); i += 7) {
        const auto& [at, line] = got[i];
        ASSERT_TRUE(ablak.ugyanaz(at, line)) << "line " << i;
        ASSERT_FALSE(ablak.ugyanaz(at, line + "x")) << "line " << i;
        if (!line.empty()) {
            ASSERT_FALSE(ablak.ugyanaz(at, line.substr(0, line.size() - 1))) << "line " << i;
        }
    }
    // Listing stops before the line that starts at `end`.
    const std::uint64_t end = got[got.size() / 2].first;
    std::size_t listed = 0;
    EXPECT_TRUE(ablak.bejar(end, [&](std::uint64_t at, std::string_view line) {
        EXPECT_EQ(at, got[listed].first);
        EXPECT_EQ(line, got[listed].second);
        ++listed;
        return true;
    }));
    EXPECT_EQ(listed, got.size() / 2);
    // And stops when told to.
    listed = 0;
    EXPECT_FALSE(ablak.bejar(end, [&](std::uint64_t, std::string_view) { return ++listed < 3; }));
    EXPECT_EQ(listed, 3U);
}

// Each call's lines handed out, as a search on another thread reads them
// back from the window while the next call's are read: the window never
// moves them before the search is waited for, and the search finds each
// line as it was, in the window or, once it moved on, in the file.
TEST_F(Window, ReadBacksOfLinesHandedOutWhileTheNextAreRead) {
    std::string bytes;
    for (int i = 0; i < 60'000; ++i)
        bytes += "line " + std::to_string(i * 7) + '\n';
    write_file(bytes);
    Ablak ablak(*file_, std::size_t{1} << 16);
    Sorolvaso reader(*file_, ablak);
    reader.beallit(1'000, std::size_t{1} << 15);
    std::thread kereso;
    std::atomic<std::size_t> egyezett{0};
    std::atomic<std::size_t> tevedett{0};
    int varva = 0;  // times the window waited for the search before it moved
    ablak.var_elotte([&] {
        ++varva;
        if (kereso.joinable())
            kereso.join();
    });
    std::vector<std::string_view> sorok[2];
    int k = 0;
    std::size_t db = 0;
    while (reader.olvas(sorok[k])) {
        if (kereso.joinable())
            kereso.join();
        ablak.kiad();
        std::vector<std::uint64_t> cimek;
        for (const std::string_view s : sorok[k])
            cimek.push_back(ablak.hol(s.data()));
        db += sorok[k].size();
        // The empty line after the last line feed has no break to read back.
        kereso = std::thread([&, &sor = sorok[k], cimek] {
            for (std::size_t i = 0; i < sor.size() && cimek[i] < bytes.size(); ++i) {
                try {
                    if (ablak.ugyanaz(cimek[i], sor[i]) &&
                        !ablak.ugyanaz(cimek[i], sor[i].substr(0, sor[i].size() - 1)))
                        ++egyezett;
                    else
                        ++tevedett;
                } catch (const ReadError&) {
                    ++tevedett;
                }
            }
        });
        k ^= 1;
    }
    if (kereso.joinable())
        kereso.join();
    EXPECT_EQ(db, 60'001U);
    EXPECT_EQ(egyezett, 60'000U);
    EXPECT_EQ(tevedett, 0U);
    EXPECT_GT(varva, 10) << "the window moved on many times";
}

// A listing's buffer is no larger than what it lists: the lines before the
// handle of the 2,000th take 8,890 bytes, not the megabyte a longer
// listing grows to; past a megabyte, it takes the megabyte.
TEST_F(Window, ListingBufferNoLargerThanItsLines) {
    std::string bytes;
    for (int i = 0; i < 200'000; ++i)
        bytes += std::to_string(i) + '\n';
    write_file(bytes);
    Ablak ablak(*file_, std::size_t{1} << 16);
    Sorolvaso reader(*file_, ablak);
    const auto got = read_all(reader, ablak);
    ASSERT_EQ(got.size(), 200'001U);
    const std::size_t alone = ablak.tart();
    for (const auto& [line, buffer] :
         {std::pair{2'000, std::size_t{8'890}}, std::pair{190'000, std::size_t{1} << 20}}) {
        std::size_t held = 0;
        EXPECT_TRUE(ablak.bejar(got[static_cast<std::size_t>(line)].first,
                                [&](std::uint64_t, std::string_view) {
                                    held = std::max(held, ablak.tart() - alone);
                                    return true;
                                }));
        EXPECT_EQ(held, buffer) << line << " lines";
    }
}

// A file shortened after its lines were read: reading back what is gone is
// a read error, never bytes from outside what was asked for.
TEST_F(Window, ShortenedFileIsAReadError) {
    write_file(window_content());
    Ablak ablak(*file_, std::size_t{1} << 16);
    Sorolvaso reader(*file_, ablak);
    std::vector<std::string_view> batch;
    std::vector<std::pair<std::uint64_t, std::string>> seen;
    while (seen.size() < 20'000 && reader.olvas(batch)) {
        for (const std::string_view l : batch)
            seen.emplace_back(ablak.hol(l.data()), l);
    }
    ASSERT_GE(seen.size(), 20'000U);
    const auto& [at, line] = seen[15'000];
    ASSERT_TRUE(ablak.ugyanaz(at, line));
    std::filesystem::resize_file(path_, at + line.size() / 2);
    EXPECT_THROW(ablak.ugyanaz(at, line), ReadError);
    EXPECT_THROW(
        ablak.bejar(seen.back().first, [](std::uint64_t, std::string_view) { return true; }),
        ReadError);
    // What is still there reads back as before.
    EXPECT_TRUE(ablak.ugyanaz(seen[10].first, seen[10].second));
}

// Cut exactly at the break of a line that is read back: before its line
// feed, before a text-mode break's carriage return, or between the two.
// Every byte of the key is still there, the break that ends the line with
// it is not: a read error, not a line taken as whole.
TEST_F(Window, CutAtTheBreakOfALineReadBack) {
    struct Case {
        Sorveg sorveg;
        std::string brk;
        std::size_t kept;  // bytes of the break left
    };
    const Case cases[] = {
        {Sorveg::nyers, "\n", 0}, {Sorveg::szoveg, "\r\n", 0}, {Sorveg::szoveg, "\r\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.brk.size() == 1 ? "LF" : "CR LF") + ", " +
                     std::to_string(c.kept) + " of it left");
        std::string bytes;
        for (int i = 0; i < 20'000; ++i)
            bytes += std::string(30, 'c') + std::to_string(i) + c.brk;
        write_file(bytes);
        Ablak ablak(*file_, std::size_t{1} << 16, c.sorveg);
        Sorolvaso reader(*file_, ablak, c.sorveg);
        const auto got = read_all(reader, ablak);
        ASSERT_EQ(got.size(), 20'001U);
        // Far behind the window: read back from the file.
        const auto& [at, line] = got[5'000];
        ASSERT_TRUE(ablak.ugyanaz(at, line));
        std::filesystem::resize_file(path_, at + line.size() + c.kept);
        EXPECT_THROW(ablak.ugyanaz(at, line), ReadError);
        EXPECT_TRUE(ablak.ugyanaz(got[4'999].first, got[4'999].second));
    }
}

// The window as the index's source, counting the lines read back.
struct CountingWindow {
    Ablak& ablak;
    std::uint64_t read_backs = 0;
    bool ugyanaz(std::uint64_t at, std::string_view key) {
        ++read_backs;
        return ablak.ugyanaz(at, key);
    }
    template <typename F>
    bool bejar(std::uint64_t end, F f) {
        return ablak.bejar(end, f);
    }
};

// A file like the benchmark's: a million distinct lines of 1 to 12 digits,
// then the first again. The slots' hash bits settle every probe but the
// true repeat's, give or take a rare false match.
TEST_F(Window, ReadBacksOnABenchmarkFile) {
    std::mt19937_64 rng(20261215);
    std::set<std::uint64_t> seen;
    std::string bytes;
    std::string first;
    while (seen.size() < 1'000'000) {
        const int digits = static_cast<int>(rng() % 12) + 1;
        std::uint64_t top = 1;
        for (int d = 0; d < digits; ++d)
            top *= 10;
        const std::uint64_t v = rng() % top;
        if (!seen.insert(v).second)
            continue;
        if (first.empty())
            first = std::to_string(v);
        bytes += std::to_string(v) + '\n';
    }
    bytes += first + '\n';
    write_file(bytes);

    Ablak ablak(*file_);
    CountingWindow source{ablak};
    Index index(MixHash(0x510e527fade682d1, 0x9b05688c2b3e6c1f),
                SipHash13(0x1f83d9abfb41bd6b, 0x5be0cd19137e2179), source,
                static_cast<int>(std::bit_width(bytes.size())) + 1);
    Sorolvaso reader(*file_, ablak);
    std::vector<std::string_view> batch;
    std::size_t line = 0;
    std::size_t repeat_at = 0;
    while (repeat_at == 0 && reader.olvas(batch)) {
        for (const std::string_view l : batch) {
            ++line;
            if (index.add(l, index.hash(l), ablak.hol(l.data()))) {
                repeat_at = line;
                break;
            }
        }
    }
    EXPECT_EQ(repeat_at, 1'000'001U);
    EXPECT_EQ(index.mode(), IndexMode::fast);
    EXPECT_GE(source.read_backs, 1U);
    EXPECT_LE(source.read_backs, 5U)
        << "false matches: one in 2^23 probes of a taken slot expected";
}

}  // namespace
