// Rendering of single FITS header cards for zynbFITS: keyword parsing (with
// an optional printf format behind the name), value texts and the 80-byte
// card layout. Internal to the base library.
#pragma once

#include <string>
#include <string_view>

struct zynbFitsKey {
  std::string name;    // upper case; blanks between the words of a hierarchical name
  bool hierarch = false;
  std::string format;  // rebuilt printf format ("%.7f", "%lld"), empty when none
  char conversion = 0; // its conversion letter, 0 when none
};

// Splits "NAME%fmt" and checks both parts. 0, or -1 with `error`.
int zynbFitsParseKey(std::string_view key, zynbFitsKey& out, std::string& error);

// Value texts (unquoted) by the key's format. 0, or -1 with `error`.
int zynbFitsIntValue(const zynbFitsKey& key, long long value, std::string& out, std::string& error);
int zynbFitsRealValue(const zynbFitsKey& key, double value, std::string& out, std::string& error);
int zynbFitsTextValue(const zynbFitsKey& key, std::string_view text, std::string& out, std::string& error);

// A card's field without the spaces that pad it (only spaces: a tab in a
// card is not padding).
std::string_view zynbFitsTrim(std::string_view text);

// True for a FITS logical (T, F), integer or real written as such.
bool zynbFitsIsPlainValue(std::string_view value);

// How a card's value is written.
enum class zynbFitsValue {
  kPlain,    // as it stands (empty: undefined value); it must fit the card
  kText,     // quoted; a text longer than the card goes on in CONTINUE cards
  kTextCut,  // quoted and cut to the one card
};

// Builds the card: 80 bytes, or for a long text the first card and its
// CONTINUE cards, each 80 bytes. 0, or -1 with `error`.
int zynbFitsCard(const zynbFitsKey& key, zynbFitsValue kind, std::string_view value, std::string_view comment,
                 std::string& card, std::string& error);

// Whether `card` (80 bytes) continues the text of the card before it.
bool zynbFitsIsContinuation(std::string_view card);

// The card LONGSTRN = 'OGIP 1.0' that tells readers a header holds texts in
// the long-string convention, and whether `card` is it.
const std::string& zynbFitsLongStrnCard();
bool zynbFitsIsLongStrn(std::string_view card);
