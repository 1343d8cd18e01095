// The progress of a long search: its text, shortened to the room a row
// has, and when it shows, changes and goes, on a clock the test sets; and
// the passes of a search as they are told to it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "haladas.hpp"
#include "menetek.hpp"

namespace {

using namespace ismetles;
using namespace std::chrono_literals;

TEST(ProgressText, SaysWhatIsRead) {
    struct Case {
        Allas allas;
        std::string want;
    };
    const std::uint64_t Ki = 1024;
    const std::uint64_t Mi = Ki * Ki;
    const Case cases[] = {
        {{0, 1000, 1, 1}, " 0%"},
        {{455, 1000, 1, 1}, " 45%"},
        {{999, 1000, 1, 1}, " 99%"},
        {{1000, 1000, 1, 1}, " 100%"},
        // A file that grew since its size was taken.
        {{5000, 1000, 1, 1}, " 100%"},
        // Far past what a product of percent and bytes would hold.
        {{UINT64_MAX / 3, UINT64_MAX, 1, 1}, " 33%"},
        {{1, 0, 1, 1}, " 100%"},
        {{500, 1000, 2, 5, 1000}, " 30%, menet 2/5"},
        {{1000, 1000, 17, 17, 16000}, " 100%, menet 17/17"},
        {{0, std::nullopt, 1, 1}, " 0 B olvasva"},
        {{1023, std::nullopt, 1, 1}, " 1023 B olvasva"},
        {{1024, std::nullopt, 1, 1}, " 1,0 KiB olvasva"},
        {{1536, std::nullopt, 1, 1}, " 1,5 KiB olvasva"},
        {{10 * Ki - 1, std::nullopt, 1, 1}, " 9,9 KiB olvasva"},
        {{10 * Ki, std::nullopt, 1, 1}, " 10 KiB olvasva"},
        {{1023 * Mi, std::nullopt, 1, 1}, " 1023 MiB olvasva"},
        {{5 * Mi * 1024 * 1024, std::nullopt, 1, 1}, " 5,0 TiB olvasva"},
        {{std::uint64_t{15} << 60, std::nullopt, 1, 1}, " 15 EiB olvasva"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(haladas_szoveg(c.allas), c.want);
        EXPECT_LE(c.want.size(), 20U) << c.want;
    }
}

// The percentage is of every pass's work: what the passes before read, and
// the file once for this pass and each one after it. A pass that stops
// before the file's end (a repeat found earlier) takes the rest of its
// share with it; more passes make for more work.
TEST(ProgressText, OnePercentageForTheWholeSearch) {
    struct Case {
        std::uint64_t elozo, olvasott, menet, menetek;
        std::string want;
    };
    const Case cases[] = {
        {0, 0, 1, 4, " 0%, menet 1/4"},
        {0, 500, 1, 4, " 12%, menet 1/4"},
        {0, 1000, 1, 4, " 25%, menet 1/4"},
        {1000, 0, 2, 4, " 25%, menet 2/4"},
        {1000, 999, 2, 4, " 49%, menet 2/4"},
        {3000, 1000, 4, 4, " 100%, menet 4/4"},
        // Pass 2 stopped after 300 bytes: 1,300 of 3,300 left to read.
        {1300, 0, 3, 4, " 39%, menet 3/4"},
        {1300, 500, 3, 4, " 54%, menet 3/4"},
        // The first pass outgrew its memory after 600 bytes, and two
        // passes follow it.
        {600, 0, 2, 3, " 23%, menet 2/3"},
        {600, 1000, 2, 3, " 61%, menet 2/3"},
        // The file grew: each pass counts its size's worth.
        {0, 1500, 1, 2, " 50%, menet 1/2"},
        {1000, 5000, 2, 2, " 100%, menet 2/2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(haladas_szoveg({c.olvasott, 1000, c.menet, c.menetek, c.elozo}), c.want)
            << c.elozo << " + " << c.olvasott;
}

// Where the row has less room, the text loses its pass or its "olvasva",
// then everything: never a text cut in the middle.
TEST(ProgressText, TheLongestFormThatFits) {
    struct Case {
        Allas allas;
        std::size_t hely;
        std::string want;
    };
    const Case cases[] = {
        {{500, 1000, 2, 2, 1000}, 15, " 75%, menet 2/2"},
        {{500, 1000, 2, 2, 1000}, 14, " 75%"},
        {{500, 1000, 2, 2, 1000}, 4, " 75%"},
        {{500, 1000, 2, 2, 1000}, 3, ""},
        {{1000, 1000, 1, 1}, 5, " 100%"},
        {{1000, 1000, 1, 1}, 4, ""},
        {{1536, std::nullopt, 1, 1}, 16, " 1,5 KiB olvasva"},
        {{1536, std::nullopt, 1, 1}, 15, " 1,5 KiB"},
        {{1536, std::nullopt, 1, 1}, 8, " 1,5 KiB"},
        {{1536, std::nullopt, 1, 1}, 7, ""},
        {{500, 1000, 2, 2, 1000}, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(haladas_szoveg(c.allas, c.hely), c.want) << c.hely << " cells";
}

// What a terminal would have been told, with the room it gives.
class Felvevo final : public Kijelzo {
public:
    std::size_t hely() override { return helye; }
    void ir(std::string_view szoveg) override { irasok.emplace_back(szoveg); }

    std::size_t helye = 40;
    std::vector<std::string> irasok;
};

using Ora = Haladas::Ora;
const Ora::time_point t0{};

// The clock the tests set.
Ora::time_point most = t0;
Ora::time_point ora() { return most; }

TEST(Progress, NothingWithinTheFirstSecond) {
    Felvevo f;
    {
        most = t0;
        Haladas h(f, 1000, ora);
        most = t0;
        h.olvasott(100);
        most = t0 + 999ms;
        h.olvasott(900);
    }
    EXPECT_TRUE(f.irasok.empty());
}

TEST(Progress, ShowsAfterASecondAndAtMostFourTimesASecond) {
    Felvevo f;
    {
        most = t0;
        Haladas h(f, 1000, ora);
        most = t0 + 1s;
        h.olvasott(100);
        most = t0 + 1s + 100ms;
        h.olvasott(200);  // too soon
        most = t0 + 1s + 249ms;
        h.olvasott(300);  // too soon
        most = t0 + 1s + 250ms;
        h.olvasott(400);
        most = t0 + 1s + 600ms;
        h.olvasott(400);  // told again: a stop may have taken it down
        most = t0 + 1s + 700ms;
        h.olvasott(500);  // too soon
        most = t0 + 1s + 850ms;
        h.olvasott(500);
    }
    const std::vector<std::string> want = {" 10%", " 40%", " 40%", " 50%", ""};
    EXPECT_EQ(f.irasok, want);
}

// The room is asked for each time: a resize or a stop changes it.
TEST(Progress, AsMuchAsTheRowHasRoomFor) {
    Felvevo f;
    {
        most = t0;
        Haladas h(f, 1000, ora);
        h.menet(2, 5);
        most = t0 + 1s;
        h.olvasott(100);
        f.helye = 10;
        most = t0 + 2s;
        h.olvasott(200);
        f.helye = 0;
        most = t0 + 3s;
        h.olvasott(300);
        f.helye = 40;
        most = t0 + 4s;
        h.olvasott(400);
    }
    // Pass 2 of 5, with four files' worth to read.
    const std::vector<std::string> want = {" 2%, menet 2/5", " 5%", "", " 10%, menet 2/5", ""};
    EXPECT_EQ(f.irasok, want);
}

TEST(Progress, PassesGoOnWithTheCount) {
    Felvevo f;
    {
        most = t0;
        Haladas h(f, 2000, ora);
        most = t0 + 2s;
        h.olvasott(1000);
        h.menet(2, 5);
        most = t0 + 3s;
        h.olvasott(100);
        h.menet(3, 9);  // a pass that doubled the passes
        most = t0 + 4s;
        h.olvasott(2000);
    }
    // 1,000 of 2,000 bytes; then 1,100 of 1,000 + 4 x 2,000; then, the
    // passes grown, 1,100 + 2,000 of 1,100 + 7 x 2,000.
    const std::vector<std::string> want = {" 50%", " 12%, menet 2/5", " 20%, menet 3/9", ""};
    EXPECT_EQ(f.irasok, want);
}

TEST(Progress, ErasedOnceBeforeItGoes) {
    Felvevo f;
    {
        most = t0;
        Haladas h(f, std::nullopt, ora);
        most = t0 + 5s;
        h.olvasott(3 << 20);
        h.torol();
        h.torol();
    }
    const std::vector<std::string> want = {" 3,0 MiB olvasva", ""};
    EXPECT_EQ(f.irasok, want);
}

// A file in memory, read by offset.
class Memoria final : public Fajl {
public:
    explicit Memoria(std::string b) : b_(std::move(b)) {}
    long long olvas(char* p, std::size_t db, std::uint64_t hol) override {
        if (hol >= b_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(db, b_.size() - hol);
        std::copy_n(b_.data() + hol, n, p);
        return static_cast<long long>(n);
    }

private:
    std::string b_;
};

// What a search tells of its passes: each from 1, of as many as are known,
// the reads of each counted from the file's start. As a terminal shows
// them: a text told again while it shows is not seen again.
class Menetek final : public Kijelzo {
public:
    std::size_t hely() override { return 40; }
    void ir(std::string_view szoveg) override {
        if (!szoveg.empty() && (latott.empty() || latott.back() != szoveg))
            latott.emplace_back(szoveg);
    }
    std::vector<std::string> latott;
};

TEST(Progress, ASearchInForcedPasses) {
    std::string b;
    for (int i = 0; i < 300'000; ++i)
        b += std::to_string(i) + '\n';
    b += "7\n";
    Memoria m(b);
    Menetek k;
    // Every read shows: the clock moves a second each time it is read.
    Haladas h(k, b.size(), [] { return most += 1s; });
    elso_ismetles(m, b.size(), {1, 2, 3, 4}, {.menetek = 3, .haladas = &h});
    ASSERT_FALSE(k.latott.empty());
    // Every pass is seen, in order, and the last read of each is whole: a
    // third of the search each, the percentage never going back.
    std::vector<std::string> vegek;
    int szazalek = 0;
    for (std::size_t i = 0; i < k.latott.size(); ++i) {
        const std::string& s = k.latott[i];
        const int most_szazalek = std::stoi(s.substr(1));
        EXPECT_GE(most_szazalek, szazalek) << s;
        szazalek = most_szazalek;
        if (i + 1 == k.latott.size() ||
            k.latott[i + 1].substr(k.latott[i + 1].find(',')) != s.substr(s.find(',')))
            vegek.push_back(s);
    }
    EXPECT_EQ(vegek,
              (std::vector<std::string>{" 33%, menet 1/3", " 66%, menet 2/3", " 100%, menet 3/3"}));
}

}  // namespace
