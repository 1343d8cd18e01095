// A pass's plan: which shape it takes and what it sets aside, against
// figures worked out by hand from what each piece takes (the window's
// buffers, a batch's 144 or 184 bytes a line, a searching thread's 2 MiB
// stack).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kereso.hpp"
#include "tar.hpp"
#include "terv.hpp"

namespace {

using namespace ismetles;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t nincs = UINT64_MAX;

enum class Alakja { kicsi, szokasos };

Alakja alakja(const terv::Alak& a) { return a.ket_szal ? Alakja::szokasos : Alakja::kicsi; }

// A file of 1 GiB of 13-byte lines, 16 million in the pass's range, after
// a first read that left 64 KiB in the window.
terv::Becsles becsles(std::uint64_t keret, std::size_t resz_tablaja = MiB, int felez = 0) {
    return {.meret = std::uint64_t{1} << 30,
            .hossz = 13,
            .sorai = 16e6,
            .keret = keret,
            .tartva = 1 << 16,
            .resz_tablaja = resz_tablaja,
            .felez = felez};
}

// On two processors, as a plan's figures say by default. The usual pass:
// its buffers' 4 MiB less the 64 KiB they hold, 16,384 lines a call at 144
// bytes, two stacks: 10,682,368 bytes, or four: 14,876,672; wide, 65,536
// lines a call and four stacks: 21,954,560. The smallest: 160 KiB less 64,
// 2,048 lines at 144
// bytes, one thread: 393,216. The usual shape needs the tables to get as
// much as the rest on two threads: from 21,364,736 bytes on, where it
// takes four, as the tables' 4 MiB still fit beside their stacks, and
// wide calls only where they fit beside the larger batches too. Reads of
// whole lines split by the threads, only where the tables still fit whole
// besides the lists of a read's lines at their most, 1,048,577 lines at
// 32 bytes: 33,554,464 more, 55,509,024 in all, and the tables' 4 MiB
// from 59,703,328 on.
TEST(Plan, ShapeAndWhatItSetsAside) {
    struct Case {
        const char* name;
        terv::Becsles b;
        Alakja alak;
        bool blokk;
        std::uint64_t mellek, keret, tablak;
    };
    const Case cases[] = {
        {"no limit", becsles(nincs), Alakja::szokasos, true, 55'509'024, nincs, nincs},
        {"no limit, tables of 300 MiB", becsles(nincs, 300 * MiB), Alakja::szokasos, true,
         55'509'024, nincs, nincs},
        {"64 MiB", becsles(64 * MiB), Alakja::szokasos, true, 55'509'024, 11'599'840, 11'599'840},
        {"64 MiB, memory ran out once", becsles(64 * MiB, MiB, 1), Alakja::szokasos, true,
         55'509'024, 11'599'840, 5'799'920},
        {"the split reads' least", becsles(59'703'328), Alakja::szokasos, true, 55'509'024,
         4'194'304, 4'194'304},
        {"a byte less", becsles(59'703'327), Alakja::szokasos, false, 21'954'560, 37'748'767,
         37'748'767},
        {"40 MiB", becsles(40 * MiB), Alakja::szokasos, false, 21'954'560, 19'988'480, 19'988'480},
        {"the usual shape's least", becsles(21'364'736), Alakja::szokasos, false, 14'876'672,
         6'488'064, 6'488'064},
        {"a byte less than that", becsles(21'364'735), Alakja::kicsi, false, 393'216, 20'971'519,
         20'971'519},
        {"20 MiB", becsles(20 * MiB), Alakja::kicsi, false, 393'216, 20'578'304, 20'578'304},
        // Tables that do not fit whole: two threads, and the usual calls.
        {"1 GiB, tables of 300 MiB", becsles(1024 * MiB, 300 * MiB), Alakja::szokasos, false,
         10'682'368, 1'063'059'456, 1'063'059'456},
        {"250 MiB, tables of 300 MiB", becsles(250 * MiB, 300 * MiB), Alakja::szokasos, false,
         10'682'368, 251'461'632, 251'461'632},
        {"380 MiB, tables of 300 MiB, memory ran out once", becsles(380 * MiB, 300 * MiB, 1),
         Alakja::szokasos, false, 10'682'368, 387'776'512, 193'888'256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const terv::Terv t = terv::tervez(c.b);
        EXPECT_EQ(alakja(t.alak), c.alak);
        EXPECT_EQ(t.blokk, c.blokk);
        EXPECT_EQ(t.mellek, c.mellek);
        EXPECT_EQ(t.keret, c.keret);
        EXPECT_EQ(t.tablak, c.tablak);
        EXPECT_EQ(t.bejegyzes, 17'000'000U) << "the range's lines and a sixteenth";
    }
}

// What each shape reads and gives a call, and what the window grows to.
TEST(Plan, Shapes) {
    struct Case {
        const char* name;
        terv::Alak a;
        std::size_t olvasas, sorok, ablak, listazas;
    };
    const Case cases[] = {
        {"usual", terv::szokasos, MiB, 16'384, 2 * MiB, MiB},
        {"wide", terv::szeles, MiB, 65'536, 2 * MiB, MiB},
        {"smallest", terv::kicsi, 32'768, 2'048, 64 << 10, 64 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.olvasas, c.olvasas);
        EXPECT_EQ(c.a.sorok, c.sorok);
        EXPECT_EQ(c.a.ablak, c.ablak);
        EXPECT_EQ(c.a.listazas, c.listazas);
    }
}

// A small file's read holds fewer lines than a second thread pays for: no
// stack set aside. A window that holds more than its share already (a
// long line) sets nothing more aside for it.
TEST(Plan, WhatTheFileItselfChanges) {
    terv::Becsles b = becsles(nincs);
    b.meret = 100'000;
    EXPECT_EQ(terv::mellek(terv::szokasos, b), 5'236'460U)
        << "4 MiB less 64 KiB, 7,692 lines at 144 bytes";
    b = becsles(nincs);
    b.tartva = 10 << 20;
    EXPECT_EQ(terv::mellek(terv::szokasos, b), 10'747'904U)
        << "the lines and the four stacks alone";
}

// A part's table is sized for its share of the entries, a quarter and a
// little more, not for all: 515,625 of 2,000,000, in slots of 6 bytes for
// 32-bit handles, a third again as many as the entries.
TEST(Plan, APartsTableForItsShare) {
    Tar tar;
    const Kereso k(tar, Tar::cim_bitek, {1, 2, 3, 4});
    EXPECT_EQ(k.resz_tablaja(2'000'000), 4'125'032U);
}

// The threads a call is searched on, and their stacks set aside: one a
// part, four or eight here, on two processors or more where the tables,
// 1 MiB a part, still get all they need, in wide calls of 65,536 lines at
// 144 bytes, not 16,384, for 21,954,560 in all with four, 30,343,168 with
// eight; and with the lists of split reads, 33,554,464 more, where the
// tables still fit whole beside them. Two where the tables would not fit (64 MiB less 14,876,672
// is less than four of 13 MiB); one on one, where a read's lines are too
// few, or in the smallest shape: no stack, 6,488,064.
TEST(Plan, Threads) {
    struct Case {
        const char* name;
        std::uint64_t keret;
        unsigned magok;
        int reszek;
        std::uint64_t meret;
        int szalak;
        std::uint64_t mellek;
    };
    const Case cases[] = {
        {"no limit, 4 at once", nincs, 4, 4, std::uint64_t{1} << 30, 4, 55'509'024},
        {"no limit, 16 at once, 8 parts", nincs, 16, 8, std::uint64_t{1} << 30, 8, 63'897'632},
        {"no limit, 3 at once", nincs, 3, 4, std::uint64_t{1} << 30, 4, 55'509'024},
        {"no limit, 2 at once", nincs, 2, 4, std::uint64_t{1} << 30, 4, 55'509'024},
        {"no limit, 1 at once", nincs, 1, 4, std::uint64_t{1} << 30, 1, 6'488'064},
        {"64 MiB, 16 at once", 64 * MiB, 16, 4, std::uint64_t{1} << 30, 4, 55'509'024},
        {"64 MiB, 16 at once, 8 parts", 64 * MiB, 16, 8, std::uint64_t{1} << 30, 8, 30'343'168},
        {"64 MiB, 16 at once, tables of 13 MiB a part", 64 * MiB, 16, 4, std::uint64_t{1} << 30, 2,
         10'682'368},
        {"20 MiB, 16 at once", 20 * MiB, 16, 4, std::uint64_t{1} << 30, 1, 393'216},
        {"a small file, 16 at once", nincs, 16, 4, 100'000, 1, 5'236'460},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terv::Becsles b =
            becsles(c.keret, std::string(c.name).ends_with("a part") ? 13 * MiB : MiB);
        b.magok = c.magok;
        b.reszek = c.reszek;
        b.meret = c.meret;
        const terv::Terv t = terv::tervez(b);
        EXPECT_EQ(t.szalak, c.szalak);
        EXPECT_EQ(t.mellek, c.mellek);
    }
}

// Calls of 65,536 lines, not 16,384, only where the process may use two
// processors or more, the range holds 4,194,304 lines or more, and the
// tables, 1 MiB a part, still fit whole beside the larger batches on four
// threads: 24 MiB less 21,954,560 is less than 4 MiB, though less
// 14,876,672 is not. The buffers, the stacks and the lists of split reads
// are as in Plan.Threads.
TEST(Plan, WideCalls) {
    struct Case {
        const char* name;
        std::uint64_t keret;
        unsigned magok;
        double sorai;
        std::size_t sorok;
        int szalak;
        std::uint64_t mellek;
    };
    const Case cases[] = {
        {"no limit, 16 at once", nincs, 16, 16e6, 65'536, 4, 55'509'024},
        {"no limit, 5 at once", nincs, 5, 16e6, 65'536, 4, 55'509'024},
        {"no limit, 4 at once", nincs, 4, 16e6, 65'536, 4, 55'509'024},
        {"no limit, 2 at once", nincs, 2, 16e6, 65'536, 4, 55'509'024},
        {"no limit, 1 at once", nincs, 1, 16e6, 16'384, 1, 6'488'064},
        {"a line fewer than the least", nincs, 16, 4'194'303, 16'384, 4, 48'431'136},
        {"the least", nincs, 16, 4'194'304, 65'536, 4, 55'509'024},
        {"64 MiB", 64 * MiB, 16, 16e6, 65'536, 4, 55'509'024},
        {"24 MiB", 24 * MiB, 16, 16e6, 16'384, 4, 14'876'672},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terv::Becsles b = becsles(c.keret);
        b.magok = c.magok;
        b.sorai = c.sorai;
        const terv::Terv t = terv::tervez(b);
        EXPECT_EQ(alakja(t.alak), Alakja::szokasos);
        EXPECT_EQ(t.alak.sorok, c.sorok);
        EXPECT_EQ(t.alak.olvasas, MiB);
        EXPECT_EQ(t.szalak, c.szalak);
        EXPECT_EQ(t.mellek, c.mellek);
    }
}

// The parts: one for every two processors, rounded up to a power of two,
// eight at least and sixteen at most.
TEST(Plan, Parts) {
    const std::pair<unsigned, int> cases[] = {{1, 8},   {2, 8},   {3, 8},   {4, 8},   {8, 8},
                                              {9, 8},   {10, 8},  {15, 8},  {16, 8},  {17, 8},
                                              {18, 16}, {31, 16}, {32, 16}, {64, 16}, {256, 16}};
    for (const auto& [magok, reszek] : cases)
        EXPECT_EQ(terv::reszei(magok), reszek) << magok << " processors";
}

}  // namespace
