// Dictionary-formatted cards of the controller-module block: which entry
// formats are used (exactly one floating conversion and nothing else; any
// other format, which would print garbage, run undefined or make the free
// value invalid FITS, falls back to the table's default), rule D (an entry
// not marked for FITS drops the card) against rule U (kept), the entry's
// comment, and the default format and comment without an entry. Cards are
// read back from the header text.
#include <string>

#include <gtest/gtest.h>

#include "../../../../core/zyndcs/src/exposure/zyndcsExpHdrCtrl.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbPARAM.h"

namespace {

// The card of `key` (HIERARCH form) in the header text, trailing blanks cut.
std::string ExpHdrCtrlCard(const zynbFITS& header, const std::string& words) {
  const std::string text(header.Header(), header.CardsLength());
  for (size_t at = 0; at + 80 <= text.size(); at += 80) {
    std::string card = text.substr(at, 80);
    if (card.find(words) == std::string::npos) continue;
    while (!card.empty() && card.back() == ' ') card.pop_back();
    return card;
  }
  return "";
}

TEST(ExpHdrCtrl, OnlyASingleFloatingConversionIsAFormat) {
  const struct {
    const char* format;
    bool used;
  } cases[] = {
      {"%.3f", true}, {"%f", true},     {"%12.4E", true}, {"%-+g", true},  {"%G", true},
      {"%s", false},  {"%n", false},    {"%d", false},    {"%d %f", false}, {"%.2f V", false},
      {"V %.2f", false}, {"%%", false}, {"", false},      {"%.3lf", false}, {"%123.1f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zyndcsHdrFloatFormat(c.format), c.used) << c.format;
}

TEST(ExpHdrCtrl, DictionaryRulesChooseFormatCommentAndPresence) {
  const struct {
    const char* what;
    bool haveEntry;
    const char* format;
    int fits;
    bool useAlways;
    const char* card;  // empty: no card
  } cases[] = {
      {"no entry", false, "", 0, false, "HIERARCH DET CLDC1 CLKLO1 = 1.500 / [V] Setup value for clock low"},
      {"entry format", true, "%.1f", 1, false, "HIERARCH DET CLDC1 CLKLO1 = 1.5 / entry comment"},
      {"empty format", true, "", 1, false, "HIERARCH DET CLDC1 CLKLO1 = 1.500 / entry comment"},
      {"string conversion", true, "%s", 1, false, "HIERARCH DET CLDC1 CLKLO1 = 1.500 / entry comment"},
      {"two conversions", true, "%d %f", 1, false, "HIERARCH DET CLDC1 CLKLO1 = 1.500 / entry comment"},
      {"format with text", true, "%.2f V", 1, false, "HIERARCH DET CLDC1 CLKLO1 = 1.500 / entry comment"},
      {"rule D, not for FITS", true, "%.1f", 0, false, ""},
      {"rule U, not for FITS", true, "%.1f", 0, true, "HIERARCH DET CLDC1 CLKLO1 = 1.5 / entry comment"},
  };
  for (const auto& c : cases) {
    zynbPARAM entry("DET.CLDC.CLKLO", "0", zynbPARAM::kDouble);
    entry.Format(c.format);
    entry.HeaderAttr(c.fits);
    entry.Comment("entry comment");
    zynbFITS header;
    ASSERT_EQ(zyndcsHdrDicCard(header, "DET.CLDC1.CLKLO1", 1.5, c.haveEntry ? &entry : nullptr, c.useAlways, "%.3f",
                               "[V] Setup value for clock low"),
              0)
        << c.what;
    const std::string card = ExpHdrCtrlCard(header, "CLKLO1");
    if (*c.card == '\0') {
      EXPECT_EQ(card, "") << c.what;
      continue;
    }
    // Compare without the alignment blanks the header object chooses.
    std::string squeezed;
    for (const char ch : card)
      if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
    EXPECT_EQ(squeezed, c.card) << c.what;
  }
}

// The unit of a bias takes the place of the volts in its cards' comments.
TEST(ExpHdrCtrl, BiasCommentCarriesTheUnit) {
  const struct {
    const char* entryComment;  // null: no entry
    const char* unit;
    const char* comment;
  } cases[] = {
      {nullptr, "", "[V] Bias voltage setup value"},
      {nullptr, "uA", "[uA] Bias voltage setup value"},
      {"[V] Bias setup", "mA", "[mA] Bias setup"},
      {"[V] Bias setup", "", "[V] Bias setup"},
      {"Bias setup", "mA", "[mA] Bias setup"},
      {"", "mA", "[mA] "},
  };
  for (const auto& c : cases) {
    zynbPARAM entry("DET.CLDC.DC", "0", zynbPARAM::kDouble);
    if (c.entryComment != nullptr) entry.Comment(c.entryComment);
    EXPECT_EQ(zyndcsHdrBiasComment(c.entryComment != nullptr ? &entry : nullptr, c.unit, "Bias voltage setup value"),
              c.comment)
        << (c.entryComment != nullptr ? c.entryComment : "no entry") << " / " << c.unit;
  }
}

}  // namespace
