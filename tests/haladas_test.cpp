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
        {{500, 1000, 2, 5}, " 50%, menet 2/5"},
        {{1000, 1000, 17, 17}, " 100%, menet 17/17"},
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

// Where the row has less room, the text loses its pass or its "olvasva",
// then everything: never a text cut in the middle.
TEST(ProgressText, TheLongestFormThatFits) {
    struct Case {
        Allas allas;
        std::size_t hely;
        std::string want;
    };
    const Case cases[] = {
        {{500, 1000, 2, 5}, 15, " 50%, menet 2/5"},
        {{500, 1000, 2, 5}, 14, " 50%"},
        {{500, 1000, 2, 5}, 4, " 50%"},
        {{500, 1000, 2, 5}, 3, ""},
        {{1000, 1000, 1, 1}, 5, " 100%"},
        {{1000, 1000, 1, 1}, 4, ""},
        {{1536, std::nullopt, 1, 1}, 16, " 1,5 KiB olvasva"},
        {{1536, std::nullopt, 1, 1}, 15, " 1,5 KiB"},
        {{1536, std::nullopt, 1, 1}, 8, " 1,5 KiB"},
        {{1536, std::nullopt, 1, 1}, 7, ""},
        {{500, 1000, 2, 5}, 0, ""},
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
    const std::vector<std::string> want = {" 10%, menet 2/5", " 20%", "", " 40%, menet 2/5", ""};
    EXPECT_EQ(f.irasok, want);
}

TEST(Progress, PassesRestartTheCount) {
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
    const std::vector<std::string> want = {" 50%", " 5%, menet 2/5", " 100%, menet 3/9", ""};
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
    // Every pass is seen, in order, and the last read of each is whole.
    std::vector<std::string> vegek;
    for (const std::string& s : k.latott)
        if (s.starts_with(" 100%"))
            vegek.push_back(s);
    EXPECT_EQ(vegek, (std::vector<std::string>{" 100%, menet 1/3", " 100%, menet 2/3",
                                               " 100%, menet 3/3"}));
}

}  // namespace
