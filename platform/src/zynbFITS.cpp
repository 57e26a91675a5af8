// The FITS header object: cards in call order, END and the block padding.
#include "zynb/zynbFITS.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "zynb/zynbStr.h"
#include "zynbFitsCard.h"
#include "zynbFitsCardMemo.h"

namespace {

// What a card's value is made from.
struct LogicalValue {
  bool value;
};
struct Free {
  std::string_view text;
};
using Value = std::variant<std::string_view, long long, double, LogicalValue, Free>;

// Keywords whose "T"/"F" texts are logicals (the structure keywords of
// primary headers and extensions).
bool IsLogicalKey(const std::string& name) {
  return name == "SIMPLE" || name == "EXTEND" || name == "INHERIT";
}

// Room for rendering one card, kept by each thread so that the cards of
// one header after another cost no allocation once it has grown.
struct CardRoom {
  zynbFitsKey parsed;
  std::string text;
  std::string card;
  std::string error;
};
thread_local CardRoom cardRoom;

// The card of `key` = `value` / `comment` into `card` (with the CONTINUE
// cards of a long text; `cut` keeps a text to one card). 0, or -1 with
// `error`.
int RenderCard(std::string_view key, const Value& value, std::string_view comment, std::string& card,
               std::string& error, bool cut = false) {
  zynbFitsKey& parsed = cardRoom.parsed;
  if (zynbFitsParseKey(key, parsed, error) != 0) return -1;
  std::string& text = cardRoom.text;
  zynbFitsValue kind = zynbFitsValue::kPlain;
  int result = 0;
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    result = zynbFitsTextValue(parsed, *s, text, error);
    if (!(parsed.conversion == 0 && IsLogicalKey(parsed.name) && (*s == "T" || *s == "F")))
      kind = cut ? zynbFitsValue::kTextCut : zynbFitsValue::kText;
  } else if (const auto* i = std::get_if<long long>(&value)) {
    result = zynbFitsIntValue(parsed, *i, text, error);
  } else if (const auto* d = std::get_if<double>(&value)) {
    result = zynbFitsRealValue(parsed, *d, text, error);
  } else if (const auto* l = std::get_if<LogicalValue>(&value)) {
    text.assign(1, l->value ? 'T' : 'F');
  } else {
    text.assign(zynbStrTrim(std::get<Free>(value).text));
    if (!text.empty() && !zynbFitsIsPlainValue(text)) {
      error = zynbFmt("invalid value <%s> for keyword %s - not a number or logical", text.c_str(),
                      parsed.name.c_str());
      return -1;
    }
    // A number as a client typed it ("1e5"): FITS wants the exponent
    // letter in upper case.
    for (char& c : text) {
      if (c == 'e') c = 'E';
      if (c == 'd') c = 'D';
    }
  }
  if (result != 0) return -1;
  return zynbFitsCard(parsed, kind, text, comment, card, error);
}

// The memo's record of what the card of `key` = `value` / `comment` is
// made from.
zynbFitsCardInput MemoInput(std::string_view key, const Value& value, std::string_view comment, bool cut) {
  zynbFitsCardInput in;
  in.key = key;
  in.comment = comment;
  in.cut = cut;
  using Kind = zynbFitsCardInput::Kind;
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    in.kind = Kind::kText;
    in.text = *s;
  } else if (const auto* i = std::get_if<long long>(&value)) {
    in.kind = Kind::kInteger;
    in.bits = static_cast<uint64_t>(*i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    in.kind = Kind::kReal;
    std::memcpy(&in.bits, d, sizeof in.bits);
  } else if (const auto* l = std::get_if<LogicalValue>(&value)) {
    in.kind = Kind::kLogical;
    in.bits = l->value ? 1 : 0;
  } else {
    in.kind = Kind::kFree;
    in.text = std::get<Free>(value).text;
  }
  return in;
}

// The cards this thread rendered lately (zynbFitsCardMemo.h), made at its
// first card: a thread that writes no header carries none.
thread_local std::unique_ptr<zynbFitsCardMemo> fitsCardMemo;

// RenderCard through the thread's memo: 0 with `card` pointing at the card
// (valid until this thread renders the next one), or -1 with the reason in
// cardRoom.error. A card that did not render is not kept.
int MemoCard(std::string_view key, const Value& value, std::string_view comment, const std::string*& card,
             bool cut = false) {
  if (!fitsCardMemo) fitsCardMemo = std::make_unique<zynbFitsCardMemo>();
  const zynbFitsCardInput in = MemoInput(key, value, comment, cut);
  uint64_t hash = 0;
  card = fitsCardMemo->Find(in, hash);
  if (card != nullptr) return 0;
  card = &cardRoom.card;
  if (RenderCard(key, value, comment, cardRoom.card, cardRoom.error, cut) != 0) return -1;
  card = &fitsCardMemo->Keep(in, hash, cardRoom.card);
  return 0;
}

// The keyword of a rendered card (its first eight columns without the
// blanks behind, or for a hierarchical card everything up to "=") and a
// hash of it, in one pass over the bytes: the merge of a whole exposure
// header into every file costs a few nanoseconds per card.
std::string_view CardKey(std::string_view card, uint64_t& hash) {
  constexpr uint64_t kFnvBasis = 14695981039346656037ULL;
  constexpr uint64_t kFnvPrime = 1099511628211ULL;
  size_t end = 8;
  if (card.compare(0, 9, "HIERARCH ") == 0) {
    end = card.find('=', 9);
    if (end == std::string_view::npos) end = card.size();
  } else {
    while (end > 0 && card[end - 1] == ' ') --end;
  }
  // Eight bytes at a time (a card has 80, so the last word never reads
  // past it); the bytes behind the key are masked off.
  hash = kFnvBasis ^ end;
  for (size_t i = 0; i < end; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, card.data() + i, 8);
    if (end - i < 8) word &= (uint64_t{1} << (8 * (end - i))) - 1;
    hash = (hash ^ word) * kFnvPrime;
    // The low bits of a product see only the low bits of its factors:
    // fold the high half in, or keys that differ in one digit would crowd.
    hash ^= hash >> 29;
  }
  // The table takes the low bits: one more multiply spreads every bit of
  // the key over them. Without it the keys of a real exposure header (long
  // names that differ in one word) crowd into a few runs of the table, and
  // a look-up compares a key with a dozen others instead of one or two.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return card.substr(0, end);
}

bool Repeatable(std::string_view key) { return key.empty() || key == "COMMENT" || key == "HISTORY"; }

const std::string kEndCard = [] {
  std::string card = "END";
  card.resize(zynbFITS::kCardSize, ' ');
  return card;
}();

constexpr const char* kEndedText = "header is complete - no card can follow END";


}  // namespace

zynbFITS::zynbFITS(int blocks) : numBlock_(blocks < 1 ? 1 : blocks) {}

const char* zynbFITS::PadBlock() {
  static const std::array<char, kBlockSize> zeros{};
  return zeros.data();
}

int zynbFITS::Refuse_(std::string_view text) {
  errText_ = zynbStrCut(text, kMaxErrText);
  return -1;
}

int zynbFITS::BlocksFor_(size_t cardsLength) {
  const size_t bytes = cardsLength + kCardSize;  // the cards and END
  return static_cast<int>((bytes + kBlockSize - 1) / kBlockSize);
}

// Renders the blank cards and END after the cards. A FITS header ends with
// the block that holds END, so the reserved room is made of blank cards
// before it and END takes the last card of the last block.
void zynbFITS::Pad_() {
  text_.resize(cardsLength_);
  const int needed = BlocksFor_(cardsLength_);
  if (needed > numBlock_) numBlock_ = needed;  // grow rather than lose cards
  text_.resize(static_cast<size_t>(numBlock_) * kBlockSize - kCardSize, ' ');
  text_ += kEndCard;
}

int zynbFITS::NumBlock(int blocks) {
  if (blocks < 1) return Refuse_(zynbFmt("invalid number of header blocks %d", blocks));
  numBlock_ = blocks;
  if (ended_) Pad_();
  return 0;
}

void zynbFITS::HeaderInit() {
  text_.clear();
  cardsLength_ = 0;
  ended_ = false;
  longStrings_ = false;
}

int zynbFITS::HeaderEnd() {
  if (!ended_) {
    ended_ = true;
    Pad_();
  }
  return 0;
}

int zynbFITS::Append_(int rendered, const std::string& card, const std::string& error) {
  if (ended_) return Refuse_(kEndedText);
  if (rendered != 0) return Refuse_(error);
  text_ += card;
  cardsLength_ = text_.size();
  return 0;
}

int zynbFITS::Add(std::string_view key, const char* text, std::string_view comment) {
  return Add(key, std::string_view(text ? text : ""), comment);
}

int zynbFITS::Add(std::string_view key, std::string_view text, std::string_view comment) {
  const std::string* card = nullptr;
  const int rendered = MemoCard(key, text, comment, card);
  // The first long text of a header says first that the convention is used.
  if (rendered == 0 && !ended_ && !longStrings_ && card->size() > kCardSize) {
    Append_(0, zynbFitsLongStrnCard(), std::string());
    longStrings_ = true;
  }
  return Append_(rendered, *card, cardRoom.error);
}

int zynbFITS::AddCut(std::string_view key, std::string_view text, std::string_view comment) {
  const std::string* card = nullptr;
  const int rendered = MemoCard(key, text, comment, card, true);
  return Append_(rendered, *card, cardRoom.error);
}

int zynbFITS::Add(std::string_view key, int number, std::string_view comment) {
  return Add(key, static_cast<long long>(number), comment);
}

int zynbFITS::Add(std::string_view key, long long number, std::string_view comment) {
  const std::string* card = nullptr;
  const int rendered = MemoCard(key, number, comment, card);
  return Append_(rendered, *card, cardRoom.error);
}

int zynbFITS::Add(std::string_view key, double number, std::string_view comment) {
  const std::string* card = nullptr;
  const int rendered = MemoCard(key, number, comment, card);
  return Append_(rendered, *card, cardRoom.error);
}

int zynbFITS::AddLogical(std::string_view key, int flag, std::string_view comment) {
  const std::string* card = nullptr;
  const int rendered = MemoCard(key, LogicalValue{flag != 0}, comment, card);
  return Append_(rendered, *card, cardRoom.error);
}

int zynbFITS::AddFree(std::string_view key, std::string_view text, std::string_view comment) {
  const std::string* card = nullptr;
  const int rendered = MemoCard(key, Free{text}, comment, card);
  return Append_(rendered, *card, cardRoom.error);
}

int zynbFITS::MergeNew(const zynbFITS* other) {
  if (other == nullptr) return Refuse_("no header to merge");
  if (ended_) return Refuse_(kEndedText);
  if (other == this) return 0;  // every keyword is there already
  // Nothing to take (a completion header without cards, merged into every
  // file): the own cards need no look.
  if (other->cardsLength_ == 0) return 0;
  const size_t own = cardsLength_ / kCardSize;
  const size_t more = other->cardsLength_ / kCardSize;
  // The keys seen so far, in an open-addressing table of views into both
  // headers, kept per thread: the header of frame after frame costs one
  // pass over its cards and no allocation once the table has grown. The
  // room is reserved first, so the views into this header stay valid while
  // cards are appended. The CONTINUE cards of a long text go (or stay
  // away) with the card they continue.
  thread_local std::vector<std::string_view> seen;
  size_t slots = 64;
  while (slots < 2 * (own + more)) slots *= 2;
  seen.assign(slots, std::string_view());
  const size_t mask = slots - 1;
  auto firstTime = [&](std::string_view card) {
    uint64_t hash = 0;
    const std::string_view key = CardKey(card, hash);
    if (Repeatable(key)) return true;
    size_t at = static_cast<size_t>(hash) & mask;
    while (!seen[at].empty()) {
      if (seen[at] == key) return false;
      at = (at + 1) & mask;
    }
    seen[at] = key;
    return true;
  };
  text_.resize(cardsLength_);
  text_.reserve(cardsLength_ + other->cardsLength_);
  const std::string_view mine(text_);
  for (size_t i = 0; i < own; ++i) {
    const std::string_view card = mine.substr(i * kCardSize, kCardSize);
    if (!zynbFitsIsContinuation(card)) firstTime(card);
  }
  const std::string_view theirs(other->text_);
  bool taken = false;  // whether the last card that was no continuation went in
  // Cards taken one after the other go in as one piece: [runFrom, runTo).
  size_t runFrom = 0;
  size_t runTo = 0;
  for (size_t i = 0; i < more; ++i) {
    const std::string_view card = theirs.substr(i * kCardSize, kCardSize);
    if (!zynbFitsIsContinuation(card)) taken = firstTime(card);
    if (!taken) continue;
    if (!longStrings_ && zynbFitsIsLongStrn(card)) longStrings_ = true;
    if (runTo != i * kCardSize) {
      text_.append(theirs.substr(runFrom, runTo - runFrom));
      runFrom = i * kCardSize;
    }
    runTo = (i + 1) * kCardSize;
  }
  text_.append(theirs.substr(runFrom, runTo - runFrom));
  cardsLength_ = text_.size();
  return 0;
}

int zynbFITS::Merge(const zynbFITS* other) {
  if (other == nullptr) return Refuse_("no header to merge");
  if (ended_) return Refuse_(kEndedText);
  if (other == this) {
    text_.resize(cardsLength_);
    text_.append(text_);  // append() copes with its own text
  } else {
    text_.append(other->text_, 0, other->cardsLength_);
    longStrings_ = longStrings_ || other->longStrings_;
  }
  cardsLength_ = text_.size();
  return 0;
}
