// The encoder asks zint for one mask pattern and chooses the final one itself; these tests hold
// that choice against zint's own, symbol for symbol.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/qr_symbol.h"
#include "qr_engine.h"
#include "support/decode.h"
#include "support/reference_symbol.h"
#include "support/temp_dir.h"

namespace {

using platform::qr_mask::best_mask;
using platform::qr_mask::remask;
using testing_support::reference_symbol;

using Symbol = testing_support::ReferenceSymbol;
constexpr int kAuto = testing_support::kZintsMask;

int version_of(int modules) {
    return (modules - 17) / 4;
}

// Remasking only flips modules by position and rewrites the format bits, so one symbol per
// version and pair of patterns covers every data the version can hold.
TEST(MaskTest, RemaskedSymbolIsZintsOwnForEveryVersionAndPair) {
    for (int version = 1; version <= 40; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string text = "Zellbrett " + std::to_string(version);
        std::vector<Symbol> by_mask;
        for (int mask = 0; mask < 8; ++mask)
            by_mask.push_back(reference_symbol(text, mask, version));
        ASSERT_EQ(version_of(by_mask[0].modules), version);
        for (int from = 0; from < 8; ++from) {
            for (int to = 0; to < 8; ++to) {
                ASSERT_EQ(remask(by_mask[from].dark, by_mask[from].modules, from, to),
                          by_mask[to].dark)
                    << "from " << from << " to " << to;
            }
        }
    }
}

// The pattern best_mask() picks, worked out from the symbol with `applied`, and checks that it
// gives zint's own symbol.
int expect_zints_choice(const std::string& text, int applied) {
    const Symbol automatic = reference_symbol(text, kAuto);
    const Symbol fixed = reference_symbol(text, applied);
    const int chosen = best_mask(fixed.dark, fixed.modules, applied);
    EXPECT_EQ(remask(fixed.dark, fixed.modules, applied, chosen), automatic.dark)
        << text.size() << " bytes from pattern " << applied << ", chose " << chosen;
    return chosen;
}

// The penalty decides; texts of every kind and length, so that all versions and all eight
// winners occur, each compared with the pattern zint picks when left to itself.
TEST(MaskTest, ChoiceIsZintsOwn) {
    std::mt19937 random(20261218);
    const std::string alphabets[] = {"abcdefghijklmnopqrstuvwxyz", "0123456789",
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 $%*+-./:",
                                     std::string("\0\x01\x7f\x80\xc3\xa4\xff ", 8)};
    std::set<int> versions;
    std::set<int> winners;
    for (int i = 0; i < 240; ++i) {
        const std::string& alphabet = alphabets[i % 4];
        // Lengths spread evenly over the squared scale, as capacities grow with the area.
        const int length = 1 + static_cast<int>(2330.0 * (i / 240.0) * (i / 240.0));
        std::string text;
        for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
        winners.insert(expect_zints_choice(text, i % 8));
        versions.insert(version_of(reference_symbol(text, 0).modules));
    }
    EXPECT_EQ(winners.size(), 8u);
    EXPECT_GE(versions.size(), 35u);
}

// Version-1 texts whose winner changes when the dark-share term weighs 9, 10 or 11 per step or
// is left out: here it decides, not the patterns.
TEST(MaskTest, DarkShareDecidesLikeZint) {
    for (const char* text :
         {"gvuih", "gxxaqei", "zxuqb", "kfterxijdmey", "foovpokljuww", "kfnhaej"}) {
        for (int applied : {0, 5}) expect_zints_choice(text, applied);
    }
}

TEST(MaskTest, RejectsWhatIsNoSymbol) {
    const Symbol s = reference_symbol("x", 0);
    EXPECT_THROW(remask(s.dark, s.modules, 0, 8), std::invalid_argument);
    EXPECT_THROW(best_mask(s.dark, 22, 0), std::invalid_argument);
    EXPECT_THROW(best_mask({}, 21, 0), std::invalid_argument);
}

class MaskFileTest : public testing_support::TempDirTest {};

// make() writes the very symbol zint chooses by itself: one module per pixel, no border.
TEST_F(MaskFileTest, WrittenPixelsAreZintsAutomaticSymbol) {
    for (const std::string& text :
         {std::string("https://www.tannfeld.de/"), std::string(900, '7'), std::string(2331, 'q')}) {
        const auto out = dir() / "code.png";
        qr_engine::make(text, out, 1, 0);
        const auto grey = testing_support::decode_grey(testing_support::read_bytes(out));
        const Symbol expected = reference_symbol(text, kAuto);
        ASSERT_EQ(grey.width, static_cast<std::uint32_t>(expected.modules));
        std::vector<std::uint8_t> written;
        for (std::uint8_t px : grey.pixels) written.push_back(px == 0 ? 1 : 0);
        EXPECT_EQ(written, expected.dark) << text.size() << " bytes";
    }
}

}  // namespace
