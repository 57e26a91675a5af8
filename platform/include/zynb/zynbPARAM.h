// Keyword/value lists: zynbPARAM (one entry) and zynbPARAM_LIST (an ordered
// list of entries, loaded from keyword files or texts).
//
// Keyword files are read by the one keyword file reader of the system
// (zynbKeyFile.h); the syntax is described in docs/keyword-files.md.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

class zynbDIC;

class zynbPARAM {
 public:
  // Value types, derived from print formats: c logical, d i o x X integer,
  // f e E g G float, lf le lE lg lG double, s string.
  enum Type : int { kLogical = 0, kInteger = 1, kFloat = 2, kDouble = 3, kString = 4 };
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxFormat = 15;
  static constexpr size_t kMaxComment = 43;
  static constexpr size_t kMaxUnit = 7;

  zynbPARAM() = default;
  zynbPARAM(std::string_view name, std::string_view value, int type = kString);

  // ---- identity ----
  const std::string& Name() const { return name_; }
  void Name(std::string_view name);  // cut to kMaxName
  // Further names under which the list finds this entry.
  void Alias(std::string_view name);
  const std::vector<std::string>& Aliases() const { return aliases_; }
  bool Named(std::string_view name) const;

  // ---- value ----
  const std::string& Get() const { return value_; }
  // The numeric forms write the value text and leave the type alone: an int
  // as "%d"; a float or double with the entry's print format when that is a
  // floating-point format, else as "%.7g" (float) or "%.15g" (double).
  void Set(std::string_view text) { value_ = text; }
  void Set(int value);
  void Set(float value);
  void Set(double value);
  void Set(char value);  // 'T'/'F' style logical: the one character
  int Type() const { return type_; }
  void Type(int type) { type_ = type; }
  // 0 when the value converts; the output is left unchanged otherwise.
  // A logical "T" is 1 and "F" is 0. ValInt takes an integer in decimal or
  // "0x"/"0b"/"0o" notation, and a floating-point text rounded to the
  // nearest integer when it fits an int; ValDouble also the integer forms.
  int ValInt(int& out) const;
  int ValDouble(double& out) const;
  int ValFloat(float& out) const;
  int ValInt() const;        // 0 when it does not convert
  double ValDouble() const;  // 0.0 when it does not convert
  float ValFloat() const;
  // Nonzero when both values are equal: numerically for numeric types
  // (as text when either does not convert), textually otherwise.
  int Comp(const zynbPARAM& other) const;

  // ---- description ----
  const std::string& Format() const { return format_; }
  void Format(std::string_view format);  // cut to kMaxFormat; the type is not changed
  // The type a print format implies, or -1 when it implies none; first
  // match wins: lf le lE lg lG double, f e E g G float, d i o x X integer,
  // c logical, s string.
  static int TypeOfFormat(std::string_view format);
  // True when `format` can print one value of `type` safely: exactly one
  // conversion (c for logical; d i o x X for integer; f e E g G, with an
  // optional l, for float and double; s for string) with at most flags
  // "-+ #0", a width and a precision of up to two digits each, besides
  // literal text and "%%".
  static bool SafeFormat(std::string_view format, int type);
  int HeaderAttr() const { return headerAttr_; }
  void HeaderAttr(int attr) { headerAttr_ = attr; }
  const std::string& Comment() const { return comment_; }
  void Comment(std::string_view comment);  // cut to kMaxComment
  const std::string& Unit() const { return unit_; }
  void Unit(std::string_view unit);  // cut to kMaxUnit

  // ---- bookkeeping ----
  uint32_t SeqMask() const { return seqMask_; }
  void SeqMask(uint32_t mask) { seqMask_ = mask; }
  uint32_t AcqMask() const { return acqMask_; }
  void AcqMask(uint32_t mask) { acqMask_ = mask; }
  // A loaded entry holds its 0-based line number; users reuse it as a mark.
  int Mark() const { return mark_; }
  void Mark(int mark) { mark_ = mark; }
  // The keyword as written in the file (with any prefix the load removed).
  const std::string& Keyword() const { return keyword_; }
  void Keyword(std::string_view keyword) { keyword_ = keyword; }

 private:
  std::string name_;
  std::vector<std::string> aliases_;
  std::string value_;
  int type_ = kString;
  std::string format_;
  int headerAttr_ = 0;
  std::string comment_;
  std::string unit_;
  uint32_t seqMask_ = 0;
  uint32_t acqMask_ = 0;
  int mark_ = 0;
  std::string keyword_;
};

class zynbPARAM_LIST {
 public:
  using iterator = std::list<zynbPARAM>::iterator;
  using const_iterator = std::list<zynbPARAM>::const_iterator;

  zynbPARAM_LIST() = default;
  zynbPARAM_LIST(const zynbPARAM_LIST&) = default;
  zynbPARAM_LIST& operator=(const zynbPARAM_LIST&) = default;

  // Loads the statements of a keyword file, appending them in file order.
  // `pattern` selects a keyword family: empty takes every keyword; "DET*."
  // takes the keywords whose first component is DET (with or without a
  // detector index) and stores their names without that first component
  // ("DET.DEV1.NAME" -> "DEV1.NAME"). Each entry's mark is its 0-based line
  // number and its keyword the keyword as written. 0, or -1 with the reason
  // in `error` ("<file>: <reason> - line <n>", n from 1; "<file>: <reason>"
  // when the file cannot be read); the list is unchanged then. A name longer
  // than zynbPARAM::kMaxName is an error.
  int Load(const std::string& file, std::string_view pattern, std::string& error);
  // The same from a text holding keyword/value pairs separated by blanks or
  // line ends ("DET.A 1 DET.B \"a b\""); a value in double quotes may hold
  // blanks ("" is one quote inside it); no comments. Marks count the pairs
  // from 0. Errors name the keyword ("keyword <DET.B> without value").
  int LoadText(std::string_view text, std::string& error);
  // The same from items: keyword and value alternating.
  int Load(const std::vector<std::string>& items, std::string& error);

  // ---- entries ----
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  // The first entry with that name, else the first with that alias, or null.
  zynbPARAM* Get(std::string_view name);
  const zynbPARAM* Get(std::string_view name) const;

  // Adds a new entry at the end and returns it (stable address), or null
  // for an empty name or one longer than zynbPARAM::kMaxName, and when the
  // list is full (MaxSize) or no memory is left for the entry.
  zynbPARAM* Add(std::string_view name, std::string_view value = "", int type = zynbPARAM::kString);
  zynbPARAM* Add(std::string_view name, int value);
  zynbPARAM* Add(std::string_view name, double value);
  zynbPARAM* Add(std::string_view name, float value);
  zynbPARAM* Add(std::string_view name, char value);
  // Adds a copy of another list's entry (name, value, type and description).
  zynbPARAM* Add(const zynbPARAM& entry);

  // 0 removed, -1 not there. By name: the entry Get(name) finds.
  int Remove(std::string_view name);
  int Remove(const zynbPARAM* entry);
  void Clear() { entries_.clear(); }

  // The most entries Add takes; 0 (the default) sets no bound. Entries a
  // list holds already stay when the bound is lowered below their number.
  void MaxSize(size_t most) { maxSize_ = most; }
  size_t MaxSize() const { return maxSize_; }

  // "<name> <value>\n" per entry: string values in double quotes, other
  // values quoted when they need it (docs/keyword-files.md), so that
  // LoadText and Load read the text back.
  std::string Print() const;

  // Sets the value of an existing entry: 0, or -1 when there is none.
  int Set(std::string_view name, std::string_view text);
  int Set(std::string_view name, double value);

  // 0 when the entry exists and converts.
  int ValInt(std::string_view name, int& out) const;
  int ValDouble(std::string_view name, double& out) const;
  int ValString(std::string_view name, std::string& out) const;

  // Clears bit n (0..31; others are ignored) of every entry's sequencer /
  // acquisition mask.
  void ClrCtrlList(int n);
  void ClrAcqList(int n);

 private:
  std::list<zynbPARAM> entries_;
  size_t maxSize_ = 0;
};
