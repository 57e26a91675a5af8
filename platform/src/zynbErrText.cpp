// Error texts that quote words: the whole text decides what is cut.
#include "zynb/zynbErrText.h"

#include <algorithm>
#include <limits>

#include "zynb/zynbStr.h"

namespace {

constexpr std::string_view kCut = "...";
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

using Piece = zynbErrText::Piece;
using Kind = zynbErrText::Kind;

// Whether a quoted word that may keep at most `keep` bytes of its own stays
// whole: a word no longer than the kept part and the mark would save
// nothing by a cut.
bool StaysWhole(const Piece& piece, size_t keep) {
  return piece.kind == Kind::kOwn || keep == kWhole || piece.words.size() <= keep + kCut.size();
}

// Where a cut word's kept bytes begin and end: at most `keep` of them,
// from its start (a name, a text) or up to its end (a file name). The cut
// lies between two UTF-8 characters and outside every "\xNN" a quoted word
// holds written out (zynbWordShown), so the kept bytes may be up to three
// fewer than `keep`.
std::string_view Kept(const Piece& piece, size_t keep) {
  const std::string_view words = piece.words;
  if (piece.kind == Kind::kFile) return words.substr(zynbShownAfter(words, words.size() - keep));
  return words.substr(0, zynbShownBefore(words, keep));
}

// The bytes a piece takes when a quoted word keeps at most `keep` of its
// own.
size_t Shown(const Piece& piece, size_t keep) {
  if (StaysWhole(piece, keep)) return piece.words.size();
  return Kept(piece, keep).size() + kCut.size();
}

std::string Render(const Piece& piece, size_t keep) {
  if (StaysWhole(piece, keep)) return piece.words;
  const std::string_view kept = Kept(piece, keep);
  if (piece.kind == Kind::kFile) return std::string(kCut) + std::string(kept);
  return std::string(kept) + std::string(kCut);
}

// The pieces of text and place in a row, with how much each quoted word
// keeps. Fitting lowers the keeps of one group at a time, by a cap that all
// of its words share: the longest words give way first, and shorter ones
// only once the cap reaches them.
class Layout {
 public:
  Layout(const zynbErrText& text, const zynbErrText& place) {
    for (const Piece& p : text.Pieces()) pieces_.push_back({&p, kWhole, false});
    for (const Piece& p : place.Pieces()) pieces_.push_back({&p, kWhole, true});
  }

  size_t Size() const {
    size_t size = 0;
    for (const Entry& e : pieces_) size += Shown(*e.piece, e.keep);
    return size;
  }

  // Lowers the cap of the quoted words of the place (`inPlace`) or of the
  // text to the largest value, not below `floor`, with which the whole
  // fits; true when it fits.
  bool Fit(bool inPlace, size_t floor, size_t most) {
    if (Size() <= most) return true;
    size_t high = 0;
    for (const Entry& e : pieces_) {
      if (Member(e, inPlace)) high = std::max(high, std::min(e.keep, e.piece->words.size()));
    }
    if (high <= floor) return false;
    if (SizeWithCap(inPlace, floor) > most) {
      Cap(inPlace, floor);
      return false;
    }
    // The size grows with the cap: the largest cap that fits lies between.
    size_t low = floor;  // fits
    while (low < high) {
      const size_t mid = low + (high - low + 1) / 2;
      if (SizeWithCap(inPlace, mid) <= most) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    Cap(inPlace, low);
    return true;
  }

  std::string Text() const { return Join(false); }
  std::string Place() const { return Join(true); }

 private:
  struct Entry {
    const Piece* piece;
    size_t keep;
    bool inPlace;
  };

  static bool Member(const Entry& e, bool inPlace) { return e.inPlace == inPlace && e.piece->kind != Kind::kOwn; }

  size_t SizeWithCap(bool inPlace, size_t cap) const {
    size_t size = 0;
    for (const Entry& e : pieces_) size += Shown(*e.piece, Member(e, inPlace) ? std::min(e.keep, cap) : e.keep);
    return size;
  }

  void Cap(bool inPlace, size_t cap) {
    for (Entry& e : pieces_) {
      if (Member(e, inPlace)) e.keep = std::min(e.keep, cap);
    }
  }

  std::string Join(bool inPlace) const {
    std::string out;
    for (const Entry& e : pieces_) {
      if (e.inPlace == inPlace) out += Render(*e.piece, e.keep);
    }
    return out;
  }

  std::vector<Entry> pieces_;
};

}  // namespace

zynbErrText& zynbErrText::Say(std::string_view words) {
  pieces_.push_back({std::string(words), Kind::kOwn});
  return *this;
}

zynbErrText& zynbErrText::Quote(std::string_view words) {
  pieces_.push_back({std::string(words), Kind::kQuote});
  return *this;
}

zynbErrText& zynbErrText::QuoteFile(std::string_view name) {
  pieces_.push_back({std::string(name), Kind::kFile});
  return *this;
}

zynbErrText& zynbErrText::Add(const zynbErrText& more) {
  pieces_.insert(pieces_.end(), more.pieces_.begin(), more.pieces_.end());
  return *this;
}

std::string zynbErrText::Whole() const {
  std::string out;
  for (const Piece& p : pieces_) out += p.words;
  return out;
}

std::string zynbErrFit(const zynbErrText& text, const zynbErrText& place, size_t most) {
  Layout layout(text, place);
  const bool fits = layout.Fit(false, kZynbErrQuote, most) || layout.Fit(true, kZynbErrPlaceName, most) ||
                    layout.Fit(false, 0, most) || layout.Fit(true, 0, most);
  const std::string where = layout.Place();
  std::string before = layout.Text();
  if (fits) return before + where;
  // The own words alone are too long: what comes before the place gives
  // way; a place too long to leave room for any of it keeps only the mark.
  const size_t room = where.size() + kCut.size() < most ? most - where.size() - kCut.size() : 0;
  if (before.size() > room) before = zynbStrCutShown(before, room) + std::string(kCut);
  return before + where;
}

zynbErrText zynbErrPlace(std::string_view file, int number) {
  zynbErrText place(" - ");
  place.QuoteFile(file).Say(zynbFmt(" line %d", number));
  return place;
}

zynbErrText zynbErrLine(int number) { return zynbErrText(zynbFmt(" - line %d", number)); }

zynbErrText zynbErrAboutFile(std::string_view path, std::string_view text) {
  zynbErrText about;
  const size_t at = path.empty() ? std::string_view::npos : text.find(path);
  if (at == std::string_view::npos) {
    if (!path.empty()) about.QuoteFile(path).Say(": ");
    if (!text.empty()) about.Quote(text);
    return about;
  }
  if (at > 0) about.Quote(text.substr(0, at));
  about.QuoteFile(path);
  if (at + path.size() < text.size()) about.Quote(text.substr(at + path.size()));
  return about;
}

std::string zynbErrAt(std::string_view text, std::string_view place) {
  return zynbErrFit(zynbErrText().Quote(text), zynbErrText(place));
}

std::string zynbErrKept(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  // A message names what failed first and why last: the middle (a name, a
  // value, another layer's text) gives way, the last third of the room
  // keeps the end. A prefix put in front later cuts the same end again,
  // and with it the mark of this cut.
  const size_t end = most / 3;
  if (most < end + 2 * kCut.size()) return zynbStrCutShown(text, most);  // no room for both ends
  std::string kept(text.substr(0, zynbShownBefore(text, most - end - kCut.size())));
  kept += kCut;
  kept += text.substr(zynbShownAfter(text, text.size() - end));
  return kept;
}

zynbErrHeld zynbErrHeld::Plain(std::string_view text, size_t most) {
  zynbErrHeld held;
  held.shown_ = zynbErrKept(text, most);
  held.text_.Quote(zynbErrKept(text, kZynbErrWhole));
  return held;
}

zynbErrHeld zynbErrHeld::Fitted(const zynbErrText& text, const zynbErrText& place, size_t most) {
  zynbErrHeld held;
  held.text_ = text;
  held.place_ = place;
  held.shown_ = zynbErrFit(text, place, most);
  held.plain_ = false;
  return held;
}

zynbErrHeld zynbErrHeld::Behind(const zynbErrText& prefix, size_t most) const {
  if (plain_) return Plain(prefix.Whole() + text_.Whole(), most);
  zynbErrText text = prefix;
  return Fitted(text.Add(text_), place_, most);
}

zynbErrHeld zynbErrHeld::Behind(std::string_view prefix, size_t most) const { return Behind(zynbErrText(prefix), most); }

namespace {

// The pieces of `text`, which begins at `offset` of `whole`, with the
// edits made; `offset` moves behind them.
zynbErrText EditedPieces(const zynbErrText& text, std::string_view whole, const std::vector<zynbErrEdit>& edits,
                         size_t& offset) {
  zynbErrText out;
  for (const Piece& piece : text.Pieces()) {
    const size_t begin = offset;
    const size_t end = offset + piece.words.size();
    std::string words;
    size_t at = begin;
    for (const zynbErrEdit& edit : edits) {
      if (edit.end <= begin || edit.begin >= end) continue;
      if (edit.begin > at) words += whole.substr(at, edit.begin - at);
      if (edit.begin >= begin) words += edit.words;
      at = std::max(at, std::min(edit.end, end));
    }
    if (at < end) words += whole.substr(at, end - at);
    switch (piece.kind) {
      case Kind::kOwn:
        out.Say(words);
        break;
      case Kind::kQuote:
        out.Quote(words);
        break;
      case Kind::kFile:
        out.QuoteFile(words);
        break;
    }
    offset = end;
  }
  return out;
}

}  // namespace

zynbErrHeld zynbErrHeld::Edited(const std::vector<zynbErrEdit>& edits, size_t most) const {
  const std::string whole = Whole();
  size_t offset = 0;
  const zynbErrText text = EditedPieces(text_, whole, edits, offset);
  const zynbErrText place = EditedPieces(place_, whole, edits, offset);
  if (plain_) return Plain(text.Whole(), most);
  return Fitted(text, place, most);
}

