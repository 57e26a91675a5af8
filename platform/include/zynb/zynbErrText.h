// Error texts that quote words and say where a fault lies.
//
// A text is a row of pieces: the message's own words, always printed whole,
// and the words it quotes (a name or a token a client or a file wrote, a
// file name, the text another layer gave). Quoted words are printed whole
// as well whenever the whole text fits; only a text that would not fit has
// its quoted words cut, each by as much as needed and no further, with
// "..." where the cut lies: behind the start of a name or a text (Quote),
// in front of the end of a file name, whose own name and extension tell
// more than the folders before them (QuoteFile).
//
// A loader's text ends in its place (" - macro.txt line 3", " - line 3").
// zynbErrFit decides on the whole "<text><place>" against the room it is
// given, by default the whole error buffer. When the whole does not fit,
// the words are cut in rounds, each round only as far as needed, the
// longest words first:
//   1. the text's quoted words, down to kZynbErrQuote characters;
//   2. the file name in the place, down to kZynbErrPlaceName characters;
//   3. the text's quoted words, down to the bare "...";
//   4. the file name in the place, likewise.
// So the place stays whole while the text can give way, and a word is cut
// short only when the other words cannot make room. Sizes count bytes; a
// cut lies between two UTF-8 characters, never inside one, and never inside
// a "\xNN" that stands for a byte of a word written out (zynbWordShown), so
// a word may keep up to three bytes fewer than its room. The own words of the
// place (" - ", " line 3") are never cut; should the own words alone not
// fit, what comes before the place is cut at its end ("..."), never the
// place.
//
// Callers put prefixes in front of another layer's text ("sequencer module
// 1 - ", "failed to set <key> - "). Each layer fits its text to the whole
// buffer; a zynbErrHeld keeps, beside what it shows, the pieces it was
// fitted from, so that the caller fits "<prefix><text><place>" anew
// (Behind): the place survives the prefix and the quoted words give way
// only as far as the prefix needs. It keeps every word whole (Whole), so
// that what a client may not read (a folder of the installation) comes off
// whole paths before the text is fitted to a reply anew (Edited).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The error buffer of objects, modules and proxies (zynbOBJ::kMaxErrText).
constexpr size_t kZynbErrBuffer = 255;
// How far a quoted word, and a file name in a place, give way before the
// other words are cut further (rounds 1 and 2 above).
constexpr size_t kZynbErrQuote = 64;
constexpr size_t kZynbErrPlaceName = 96;
// The most bytes a zynbErrHeld keeps of a text given whole: room for the
// longest paths the server takes (511 bytes resolved) several times over.
constexpr size_t kZynbErrWhole = 4096;

class zynbErrText {
 public:
  zynbErrText() = default;
  // A text that begins with the message's own `words`.
  explicit zynbErrText(std::string_view words) { Say(words); }

  // Appends the message's own words: never cut.
  zynbErrText& Say(std::string_view words);
  // Appends quoted words (a name, a token, another layer's text): cut
  // behind their start when the whole does not fit.
  zynbErrText& Quote(std::string_view words);
  // Appends a quoted file name: cut in front of its end.
  zynbErrText& QuoteFile(std::string_view name);
  // Appends the pieces of `more`, each as it is.
  zynbErrText& Add(const zynbErrText& more);

  // The text with every word whole.
  std::string Whole() const;
  bool Empty() const { return pieces_.empty(); }

  enum class Kind { kOwn, kQuote, kFile };
  struct Piece {
    std::string words;
    Kind kind = Kind::kOwn;
  };
  const std::vector<Piece>& Pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

// "<text><place>", whole when it has at most `most` characters; else cut
// as the rounds above say.
std::string zynbErrFit(const zynbErrText& text, const zynbErrText& place = zynbErrText(),
                       size_t most = kZynbErrBuffer);

// The place " - <file> line <number>", the file a quoted name.
zynbErrText zynbErrPlace(std::string_view file, int number);
// The place " - line <number>".
zynbErrText zynbErrLine(int number);

// `text` about the file at `path` as pieces: the path, where the text names
// it, a quoted file name (cut in front of its end), the rest of the text
// quoted words; a text that does not name the path gets it in front
// ("<path>: <text>"). So a long path gives way before the reason behind it.
zynbErrText zynbErrAboutFile(std::string_view path, std::string_view text);

// A text given whole by another layer, in front of `place`: zynbErrFit
// with `text` one quoted piece and `place` own words.
std::string zynbErrAt(std::string_view text, std::string_view place);

// A text given whole (a formatted message, another program's reason) as an
// error buffer of `most` bytes holds it: a longer one keeps its start and,
// in the last third of the room, its end - the reason a message ends with -
// and "..." stands where its middle was. Each cut lies between two
// characters and outside a "\xNN". The error buffers of objects
// (zynbOBJ), of the server and of an interface's script task, and the
// reasons of the acquisition-process link, cut so.
std::string zynbErrKept(std::string_view text, size_t most = kZynbErrBuffer);

// A part of a text replaced: the bytes [begin, end) by `words`.
struct zynbErrEdit {
  size_t begin = 0;
  size_t end = 0;
  std::string words;
};

// An error text as a buffer holds it: what it shows, and what it was made
// from, so that a prefix put in front fits the whole anew.
class zynbErrHeld {
 public:
  zynbErrHeld() = default;
  // A text given whole (a formatted message): shown within `most` bytes as
  // zynbErrKept keeps it, as it is again with a prefix in front. The whole
  // text is kept (up to kZynbErrWhole bytes, its two ends kept beyond).
  static zynbErrHeld Plain(std::string_view text, size_t most = kZynbErrBuffer);
  // zynbErrFit(text, place, most), its pieces kept.
  static zynbErrHeld Fitted(const zynbErrText& text, const zynbErrText& place, size_t most = kZynbErrBuffer);

  // "<prefix><this>" within `most`: a plain text is cut in its middle; a
  // fitted one is fitted anew with the prefix's pieces in front of its
  // text, its place kept. Made from the whole text either way.
  zynbErrHeld Behind(const zynbErrText& prefix, size_t most = kZynbErrBuffer) const;
  // The same with a prefix of own words ("sequencer module 1 - ").
  zynbErrHeld Behind(std::string_view prefix, size_t most = kZynbErrBuffer) const;

  // The same text with `edits` (sorted, none overlapping another,
  // positions in Whole()) made in its words, and shown anew within `most`
  // as it was made: a plain text cut in its middle, pieces fitted with
  // their place. The words of an edit go into the piece where it begins;
  // the pieces around keep their kinds.
  zynbErrHeld Edited(const std::vector<zynbErrEdit>& edits, size_t most = kZynbErrBuffer) const;

  const std::string& Shown() const { return shown_; }
  // The text with every word whole, as it was before a buffer cut it (a
  // plain text up to kZynbErrWhole bytes, its two ends kept beyond).
  std::string Whole() const { return text_.Whole() + place_.Whole(); }
  bool Empty() const { return shown_.empty(); }
  // True when the text was given whole (Plain), false when it keeps the
  // pieces it was fitted from.
  bool IsPlain() const { return plain_; }

 private:
  zynbErrText text_;   // the pieces before the place (a plain text: the whole text)
  zynbErrText place_;  // own words and the file name of the place, or empty
  std::string shown_;
  bool plain_ = true;
};
