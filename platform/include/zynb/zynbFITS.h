// A FITS header under construction: 80-byte cards in the order they were
// added, then blank cards and END filling a whole number of 2880-byte
// blocks.
//
// Card layout:
// - Keywords of at most 8 characters without dots are standard cards:
//   "KEYWORD = value / comment", value indicator in columns 9-10, numbers
//   and logicals right-justified to column 30, texts quoted from column 11.
// - Dotted keywords and keywords longer than 8 characters are hierarchical
//   cards: "HIERARCH DET FRAM TYPE = value / comment" (dots become blanks).
// - Keywords are turned to upper case; characters other than letters,
//   digits, '-' and '_' (and the dots of hierarchical names) are refused.
// - A keyword may carry a printf format behind it ("EXPTIME%.7f",
//   "DET.NDIT%d", "DET.NAME%.20s"); the value is printed with it. Formats
//   take one conversion of d, i, u, f, F, e, E, g, G or s (flags, width and
//   precision allowed, nothing after it); others, such as %x whose output
//   is no FITS number, are refused. Exponents are written with "E". Real
//   values without a format use "%.15G" with a decimal point added when the
//   text would otherwise read as an integer.
// - SIMPLE, EXTEND and INHERIT given the text "T" or "F" become logicals.
// - Texts are quoted with inner quotes doubled. A text longer than its card
//   holds is written whole with the long-string convention that FITS
//   readers know: the first card and each CONTINUE card after it carry a
//   piece between quotes, every piece but the last ending with '&' (a
//   doubled quote is never split). Blanks at the end of a text are left
//   out (they mean nothing in FITS). A long text that ends with '&' gets
//   two more CONTINUE cards, '' and '&&', so that CFITSIO (which stops at
//   the empty piece) and astropy (which drops a last '&' of every piece)
//   both read it whole; a text that fits its one card needs none. A text
//   of more than kMaxText characters is refused. AddCut instead cuts a text to its one card. Comments go on
//   the card that ends the value, cut to the rest of it and left out when
//   no room remains. Characters outside the printable ASCII range become
//   blanks. The first long text of a header is preceded by the card
//   LONGSTRN = 'OGIP 1.0' that announces the convention, once per header
//   (a merged header that holds it counts).
//
// Reserved room: NumBlock() blocks are reserved for the header. HeaderEnd
// puts END into the last card of the last block (a FITS header ends with the
// block that holds END), so the blank cards between the last card and END
// are the room where completion cards can later be written in place. When
// the cards and END need more blocks than reserved, HeaderEnd grows the
// header to the blocks needed (NumBlock() then reports the new count): the
// result is always valid FITS and no card is lost. Cards cannot be added
// after HeaderEnd until HeaderInit starts a new header.
//
// Results: 0 when done, -1 when refused, with the reason in ErrMsg().
// An object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class zynbDIC;

class zynbFITS {
 public:
  static constexpr size_t kCardSize = 80;
  static constexpr size_t kBlockSize = 2880;
  static constexpr size_t kCardsPerBlock = kBlockSize / kCardSize;
  static constexpr size_t kMaxErrText = 255;
  static constexpr int kDefaultBlocks = 1;
  // Longest text a card with its CONTINUE cards takes (16 cards or so,
  // 2 more when it ends with '&').
  static constexpr size_t kMaxText = 1024;

  zynbFITS() : zynbFITS(kDefaultBlocks) {}
  // `blocks` below 1 reserves one block.
  explicit zynbFITS(int blocks);

  // The header's size in blocks. Setting it refuses values below 1; on an
  // ended header the blank cards are adjusted to the new size (never below
  // the blocks the cards need).
  int NumBlock() const { return numBlock_; }
  int NumBlock(int blocks);

  // Drops every card (and the END); the block count stays.
  void HeaderInit();

  // Appends one card (a long text with its CONTINUE cards). Texts may be
  // null (an empty text).
  int Add(std::string_view key, const char* text, std::string_view comment = {});
  int Add(std::string_view key, std::string_view text, std::string_view comment = {});
  int Add(std::string_view key, int value, std::string_view comment = {});
  int Add(std::string_view key, long long value, std::string_view comment = {});
  int Add(std::string_view key, double value, std::string_view comment = {});
  // T for non-zero, F for 0.
  int AddLogical(std::string_view key, int value, std::string_view comment = {});
  // A text cut to what one card holds, for a card that a writer later
  // rewrites in place with another value of another length: the cards
  // around it must stay where they are.
  int AddCut(std::string_view key, std::string_view text, std::string_view comment = {});
  // The value is written unquoted as it stands. It must be a FITS number or
  // logical (blanks around it are dropped); an empty value gives a card
  // with an undefined value.
  int AddFree(std::string_view key, std::string_view value, std::string_view comment = {});

  // Appends the cards of `other` (not its END and blank cards) in their order.
  int Merge(const zynbFITS* other);

  // Appends, in their order, the cards of `other` whose keyword is not in
  // this header yet: of cards with one keyword the first stays, so a
  // header never holds a keyword twice (which FITS forbids). COMMENT,
  // HISTORY and cards without a keyword are always appended. The file
  // writers merge the exposure header this way: their own cards (MJD-OBS
  // of the exposure start, say) come first and win over a card of the same
  // name that a client set. The CONTINUE cards of a long text go with the
  // card they continue.
  int MergeNew(const zynbFITS* other);

  // The keyword dictionary of the header's keywords; only kept here.
  void AttachDictionary(zynbDIC* dictionary) { dictionary_ = dictionary; }
  zynbDIC* Dictionary() const { return dictionary_; }

  // Appends blank cards and END up to NumBlock() blocks (more when the
  // cards need them), END being the last card. Calling it again changes
  // nothing.
  int HeaderEnd();

  // The rendered header: cards from offset 0, each exactly 80 bytes; after
  // HeaderEnd also the blanks and END, Length() == NumBlock() * 2880.
  const char* Header() const { return text_.data(); }
  size_t Length() const { return text_.size(); }
  // Bytes of the cards alone (where the reserved room begins); equals
  // Length() before HeaderEnd.
  size_t CardsLength() const { return cardsLength_; }
  int NumCards() const { return static_cast<int>(cardsLength_ / kCardSize); }
  bool Ended() const { return ended_; }

  const char* ErrMsg() const { return errText_.c_str(); }
  const std::string& ErrText() const { return errText_; }

  // kBlockSize zero bytes, for padding data units.
  static const char* PadBlock();

 private:
  // Appends a rendered card, or refuses with the rendering's error.
  int Append_(int rendered, const std::string& card, const std::string& error);
  int Refuse_(std::string_view text);
  static int BlocksFor_(size_t cardsLength);
  void Pad_();

  std::string text_;
  size_t cardsLength_ = 0;
  int numBlock_ = kDefaultBlocks;
  bool ended_ = false;
  bool longStrings_ = false;  // the LONGSTRN card is among the cards
  std::string errText_;
  zynbDIC* dictionary_ = nullptr;
};
