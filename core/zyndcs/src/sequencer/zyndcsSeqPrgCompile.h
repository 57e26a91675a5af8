// The sequencer program compiler, private to the sequencer module: the line
// reader of program files and the compilation of one program file.
//
// One zyndcsSeqPrgCompile object compiles one file. Includes and file
// subroutines are compiled by further objects that point at their parent,
// so that every object sees the chain of files open above it (for cycle
// detection and the nesting bound) and the compilations share the code
// array, the shift-register sets and the sequencer's pattern table.
//
// Layout of a program: the main code from its start address (labelled
// subroutines and included files in text order), then the file subroutines
// in the order of their first JSR. A file subroutine called from an
// included file is not placed inside the included code (it would run as
// part of the main program): the included file leaves it to the enclosing
// routine, which places it behind its own code and sets the address of the
// JSR words (see Deferred).
//
// Errors: every failure ends the whole compilation; the text is the
// failing line's message, with "<file> - " in front for each nested file
// it came through. The text is kept in its pieces (zynbErrText) until
// Error() fits the whole: the names it quotes and the files in front are
// printed whole when the whole text fits, else cut by as much as needed,
// never its place (" - line N", zynbErrFit). The words written so far stay
// in the code array.
//
// Scripts: the script block of every file compiled here meets the decision
// made for that file, on the descriptor its text is read from. The main
// file's is the loader's (ScriptBlock(), decided on the main file's
// descriptor when a loader awaits it); an included or called file pulled
// in by one whose scripts are refused keeps that refusal, any other is
// judged by the trust rule where the file read lies
// (zyndcsSEQ0::ScriptBlockOf), so an INCLUDE or JSR cannot lead a trusted
// program into a client's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbErrText.h"

class zyndcsSLX;

// One statement line of a program file.
struct zyndcsSeqPrgLine {
  int number = 0;        // line number, from 1
  std::string word;      // the statement word
  std::string operands;  // the rest of the line, without surrounding blanks
};

// Reads a program text line by line. Blank lines and comment lines (first
// non-blank character "#") hold no statement; a "#" that begins a word
// starts a comment up to the end of the line. Blanks and tabs separate
// words; a carriage return before the line end is dropped.
class zyndcsSeqPrgReader {
 public:
  explicit zyndcsSeqPrgReader(std::string_view text) : text_(text) {}

  // The next statement: 0 with `line` filled; 1 at the end of the text; -1
  // for a line with a control character, with the reason in `error` and the
  // line's number in `line.number`.
  int Next(zyndcsSeqPrgLine& line, std::string& error);
  // Goes on at `offset` (a line start), whose line has the number `number`.
  void Seek(size_t offset, int number);
  // Offset and number of the next line to read.
  size_t Pos() const { return pos_; }
  int NextNumber() const { return number_; }
  // True when no text is left (not even blank or comment lines).
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int number_ = 1;
};

// The blank-separated words of an operand text.
std::vector<std::string> zyndcsSeqPrgWords(std::string_view text);

class zyndcsSeqPrgCompile {
 public:
  // Limits of one file (each included or called file has its own).
  static constexpr int kMaxWords = zyndcs_seqp_t::kMaxWords;
  static constexpr int kMaxPatAssign = 512;
  static constexpr int kMaxPatIndex = 511;
  static constexpr size_t kMaxShortName = 63;  // pattern, parameter, SUBRT names
  static constexpr int kMaxUse = 1024;
  static constexpr int kMaxSubrtDecl = 64;
  static constexpr int kMaxSubrt = 64;       // labels and file subroutines
  static constexpr size_t kMaxLabel = 255;
  static constexpr int kMaxIncludes = 256;
  static constexpr int kMaxIfLevels = 32;
  static constexpr size_t kMaxScript = 262144;
  static constexpr long long kMaxFile = 262144;
  static constexpr size_t kMaxFileName = 255;
  static constexpr int kMaxCount = 65535;     // count field of a word
  static constexpr int kMaxLoop = 65535;
  // Program files open at once (the main file, includes and file
  // subroutines nested in each other). Cycles are found before this bound;
  // it keeps a deep but acyclic chain from exhausting the memory.
  static constexpr int kMaxDepth = 16;

  enum class Kind {
    kMain,        // a program compiled for the loader
    kInclude,     // an INCLUDE: its code stands inside the including code
    kSubroutine,  // a program file called with JSR
  };

  // A file subroutine that an included file called but did not place: the
  // file (resolved path), the addresses of the JSR words that call it, the
  // names of the files it was called through ("inc.seq - "), for the error
  // texts of its compilation, and what the scripts of the calling file met.
  struct Deferred {
    std::string path;
    std::vector<int> jsrAt;
    zynbErrText via;
    std::string scriptBlock;  // the script refusal of the file that called it
  };

  zyndcsSeqPrgCompile(zyndcsSEQ& seq, uint32_t* code, zyndcs_shift_t* shift, std::string* params,
                      const zyndcsSeqPrgCompile* parent, Kind kind);
  zyndcsSeqPrgCompile(const zyndcsSeqPrgCompile&) = delete;
  zyndcsSeqPrgCompile& operator=(const zyndcsSeqPrgCompile&) = delete;

  // Compiles `file` at *length (see zyndcsSEQ::LdCode_). 0, or -1 with the
  // text in Error().
  int Run(const char* file, int* length);
  zynbErrHeld Error() const;
  // What an included file leaves to the routine around it (after Run).
  std::vector<Deferred>& Left() { return deferred_; }

 private:
  enum class Phase { kCount, kWrite };
  enum class Section { kDecl, kScript, kCode };

  struct IfLevel {
    bool value = false;  // the IF's value was not 0
    bool inElse = false;
  };
  using PatAssign = zyndcs_pat_assign_t;
  using KeyValue = zyndcs_key_assign_t;
  struct Subrt {
    std::string name;
    int address = -1;  // -1: a deferred file subroutine (see deferred)
    int index = 0;
    int length = 0;
    double time = 0.0;
    int deferred = -1;  // index into deferred_
  };
  struct Include {
    int end = 0;                     // program length behind the included file
    std::vector<Deferred> deferred;  // what it left to this file
  };

  // ---- passes (zyndcsSeqPrg.cpp) ----
  int Load_(const char* file);
  int Pass_();
  int Walk_(Phase phase);
  int Measure_();
  // A failure without a place. A formatted text is one quoted piece; a
  // text that quotes names says which words they are.
  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Fail(const zynbErrText& text);
  // A failure of statement `line`: the message, then " - line N".
  int FailAt(const zyndcsSeqPrgLine& line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int FailAt(const zyndcsSeqPrgLine& line, const zynbErrText& text);
  // A failure inside the nested compilation `inner` of file `path`, reached
  // through the files `via` ("inc.seq - ").
  int FailIn(const zynbErrText& via, const std::string& path, const zyndcsSeqPrgCompile& inner);
  // Decides scriptBlock_ for the file just opened, where its descriptor
  // lies (real_), before its text is read (see Scripts above).
  void DecideScripts_();
  // True where this file places the file subroutines it calls (see
  // Deferred): everywhere but in the last pass of an included file.
  bool PlacesFileSubs_() const;

  // ---- statements (zyndcsSeqPrgStmt.cpp) ----
  int Statement_(const zyndcsSeqPrgLine& line, Phase phase, zyndcsSeqPrgReader& reader);
  int Condition_(const zyndcsSeqPrgLine& line);
  int Assign_(const zyndcsSeqPrgLine& line, const std::string& name, std::string_view value);
  int Use_(const zyndcsSeqPrgLine& line);
  int SubrtDecl_(const zyndcsSeqPrgLine& line);
  int ScriptBlock_(const zyndcsSeqPrgLine& line, zyndcsSeqPrgReader& reader);
  int Label_(const zyndcsSeqPrgLine& line, const std::string& name);
  bool Active_() const;

  // ---- code words (zyndcsSeqPrgCode.cpp) ----
  int Exec_(const zyndcsSeqPrgLine& line, Phase phase);
  int Loop_(const zyndcsSeqPrgLine& line, Phase phase);
  int Jsr_(const zyndcsSeqPrgLine& line, Phase phase);
  int Word_(uint32_t word);
  int Words_(const std::vector<uint32_t>& words, std::vector<int>* jsrAt);
  // A repetition count (EXEC, JSR): 1 when absent.
  int Count_(const zyndcsSeqPrgLine& line, const std::string* operand, int* count);
  int PatternAddress_(const zyndcsSeqPrgLine& line, const std::string& operand, int* address);

  // ---- files (zyndcsSeqPrgFile.cpp) ----
  int Include_(const zyndcsSeqPrgLine& line);
  int IncludeEnd_(const zyndcsSeqPrgLine& line);
  int FileSub_(const zyndcsSeqPrgLine& line, const std::string& name, Subrt** sub);
  int Place_(Deferred& d);
  // The path of a file named in a statement: environment references
  // replaced, relative to this file's directory; with the checks for the
  // file itself, files open above it and the nesting depth.
  int FileName_(const zyndcsSeqPrgLine& line, const std::string& operand, bool include, std::string* path);
  int Depth_() const;

  // ---- parameters (zyndcsSeqPrgRef.cpp) ----
  // A `$name` operand (or a plain one) as text, and a numeric operand.
  int Text_(const zyndcsSeqPrgLine& line, const std::string& operand, std::string* text);
  int Int_(const zyndcsSeqPrgLine& line, const std::string& operand, int* value);
  // The value of `$name` (name without "$"): as text, or as a number.
  int Param_(const zyndcsSeqPrgLine& line, std::string_view name, std::string* text, int* value);
  int UseValue_(const std::string& name, std::string* value);
  void MarkDit_();

  // ---- script (zyndcsSeqPrgScript.cpp) ----
  int RunScript_(const zyndcsSeqPrgLine& line, const std::string& program, const std::string& text);
  int ApplyResults_();
  int ApplySlx_(zyndcsSLX& slx);

  zyndcsSEQ& seq_;
  uint32_t* code_;
  zyndcs_shift_t* shift_;
  std::string* params_;
  const zyndcsSeqPrgCompile* parent_;
  Kind kind_;

  zynbErrText error_;       // the message, with the nested files in front
  zynbErrText errorPlace_;  // " - line N", or empty
  std::string given_;  // the file name as given
  std::string path_;   // the file as compiled (expanded)
  std::string dir_;   // its directory, with a trailing "/"
  std::string text_;
  std::string real_;  // where the file read lies, every link resolved
  // What the script block of this file meets: empty when it may run. A
  // nested file starts with the refusal of the file that pulled it in.
  std::string scriptBlock_;
  unsigned long long dev_ = 0;  // identity of the file (stat)
  unsigned long long ino_ = 0;
  bool identified_ = false;

  int start_ = 0;
  int passes_ = 1;
  int pass_ = 0;

  // Kept over the passes (first pass only).
  std::vector<KeyValue> use_;
  std::vector<KeyValue> subrtDecl_;

  // Emptied at the start of each pass.
  Section section_ = Section::kDecl;
  bool codeSeen_ = false;  // a code statement counted before any script
  bool hasScript_ = false;
  size_t codeFrom_ = 0;  // where phase B reads from: behind SCRIPT_END
  int codeFromLine_ = 1;
  std::vector<IfLevel> codeFromIfs_;  // IF levels open at SCRIPT_END
  std::vector<PatAssign> patAssign_;
  std::vector<Subrt> subrt_;
  std::vector<KeyValue> results_;
  std::vector<Include> includes_;
  size_t nextInclude_ = 0;
  std::vector<IfLevel> ifs_;
  std::vector<Deferred> deferred_;
  bool returnSeen_ = false;
  int addr_ = 0;         // phase A address counter
  int length_ = 0;       // phase B write position
  int fileSubEnd_ = 0;   // end of the file subroutines placed so far
  int includeCount_ = 0;  // INCLUDE lines of this pass
};
