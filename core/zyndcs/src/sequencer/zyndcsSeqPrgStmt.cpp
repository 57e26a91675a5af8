// The statements of a program file: dispatch, conditions, declarations,
// the script block and labels. The code statements that give words are in
// zyndcsSeqPrgCode.cpp, INCLUDE and file subroutines in zyndcsSeqPrgFile.cpp.
#include <algorithm>

#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbStr.h"

// Turns one program-file line at a time into declarations, condition state, labels and code words.
// Statement_ sees lines in a count phase, which reads declarations, gives labels their addresses
// and advances addr_, and in a word phase, which emits the words; IF, ELSE and ENDIF are handled
// in both, so that the same branches count in each. The section runs from kDecl through kScript to
// kCode, and declarations are refused outside kDecl. An ELSE flips its level, and a line counts
// when every open level does, so outside any IF it always counts.
bool zyndcsSeqPrgCompile::Active_() const {
  return std::all_of(ifs_.begin(), ifs_.end(), [](const IfLevel& l) { return l.value != l.inElse; });
}

// The word must not be empty, because its last character is examined. Order matters: assignments
// are recognised before keywords, so "IF=3" assigns to the name IF.
int zyndcsSeqPrgCompile::Statement_(const zyndcsSeqPrgLine& line, Phase phase, zyndcsSeqPrgReader& reader) {
  const std::string& w = line.word;
  const bool count = phase == Phase::kCount;

  // Pattern-name assignment: "name = n" (also "name =n", "name= n", "name=n").
  const size_t eq = w.find('=');
  if (eq != std::string::npos || (!line.operands.empty() && line.operands[0] == '=')) {
    if (!count) return 0;
    std::string name = w;
    std::string value;
    if (eq != std::string::npos) {
      name = w.substr(0, eq);
      // "name=5" splits into "name" and "5 "; for "name= 5" the number comes from the operands,
      // which is why they are appended.
      value = w.substr(eq + 1) + " " + line.operands;
    } else {
      value = line.operands.substr(1);
    }
    if (name.empty()) return FailAt(line, "parse error");
    return Assign_(line, name, value);
  }

  // Needed in both phases and before the Active_ test: a skipped branch could otherwise never
  // reach its own ELSE or ENDIF.
  if (w == "IF" || w == "ELSE" || w == "ENDIF") return Condition_(line);
  if (w == "USE") return count ? Use_(line) : 0;
  if (w == "SUBRT") return count ? SubrtDecl_(line) : 0;
  if (w == "SCRIPT") return count ? ScriptBlock_(line, reader) : 0;
  if (w == "SCRIPT_END") {
    if (!count) return 0;
    // Only ScriptBlock_ sets kScript, so a SCRIPT_END without a script before it fails here.
    if (section_ != Section::kScript) return FailAt(line, "misplaced SCRIPT_END");
    section_ = Section::kCode;
    // Position, line number and open IF levels belong together: reading restarted here needs the
    // same numbers for its messages and the same conditions.
    codeFrom_ = reader.Pos();
    codeFromLine_ = reader.NextNumber();
    codeFromIfs_ = ifs_;
    return 0;
  }

  // Labels: "name:" or "name :", alone on their line.
  std::string label;
  bool isLabel = false;
  if (w.back() == ':') {
    label = w.substr(0, w.size() - 1);
    isLabel = true;
    if (!line.operands.empty()) return FailAt(line, "parse error");
  } else if (!line.operands.empty() && line.operands[0] == ':' &&
             (line.operands.size() == 1 || zynbIsBlank(line.operands[1]))) {
    // "name :" is a label, while "name :x" is not and goes on to the statement check below.
    label = w;
    isLabel = true;
    if (line.operands.size() > 1) return FailAt(line, "parse error");
  }

  static const char* const kCode[] = {"EXEC", "LOOP", "LOOP_INF", "END", "JSR", "RETURN", "EXIT", "INCLUDE"};
  // Tested before Active_, so an unknown word is an error even in a branch that does not count.
  if (!isLabel && std::none_of(std::begin(kCode), std::end(kCode), [&](const char* s) { return w == s; })) {
    return FailAt(line, "parse error");
  }

  // Conditions govern only labels and code statements; the declarations and the script block above
  // were handled without asking Active_.
  if (!Active_()) return 0;
  if (count) {
    codeSeen_ = true;
    // addr_ is the address of the next word, so a label or INCLUDE standing behind the last
    // possible word is refused too.
    if (addr_ > kMaxWords - 1) return Fail("sequencer program is too long");
  }

  if (isLabel) return count ? Label_(line, label) : 0;
  if (w == "EXEC") return Exec_(line, phase);
  if (w == "LOOP") return Loop_(line, phase);
  if (w == "JSR") return Jsr_(line, phase);
  if (w == "INCLUDE") return count ? Include_(line) : IncludeEnd_(line);
  // LOOP_INF, END, EXIT and RETURN take one word each; this must match the single Word_ call each
  // makes below, or label addresses shift.
  if (count) {
    ++addr_;
    return 0;
  }
  if (w == "LOOP_INF") return Word_(zyndcs_op::kLoopInfWord);
  if (w == "END") return Word_(0x30000000u);
  if (w == "EXIT") return Word_(zyndcs_op::kExitWord);
  // RETURN: the first one of a program that starts at address 0 ends the
  // main program.
  const bool exit = start_ == 0 && !returnSeen_;
  // Set in the word phase only, and only by a RETURN that counts, so one in a skipped branch does
  // not use up the exit.
  returnSeen_ = true;
  return Word_(exit ? zyndcs_op::kExitWord : 0x60000000u);
}

// Keeps the stack of IF levels. "IF 0" pushes a level that does not count; its ELSE sets inElse,
// which makes it count without changing the stored value.
int zyndcsSeqPrgCompile::Condition_(const zyndcsSeqPrgLine& line) {
  if (line.word == "IF") {
    // Only the first word is the condition, and any nonzero integer is true.
    const std::vector<std::string> words = zyndcsSeqPrgWords(line.operands);
    if (words.empty()) return FailAt(line, "parse error");
    if (static_cast<int>(ifs_.size()) >= kMaxIfLevels) {
      return FailAt(line, "too many nested IF statements");
    }
    // Resolved in a branch that does not count as well: an unknown name is
    // an error wherever it stands.
    int value = 0;
    if (Int_(line, words[0], &value) != 0) return -1;
    ifs_.push_back({value != 0, false});
    return 0;
  }
  if (line.word == "ELSE") {
    // A second ELSE on the same level fails as well.
    if (ifs_.empty() || ifs_.back().inElse) return FailAt(line, "ELSE without IF");
    ifs_.back().inElse = true;
    return 0;
  }
  if (ifs_.empty()) return FailAt(line, "ENDIF without IF");
  ifs_.pop_back();
  return 0;
}

// Gives a loaded pattern a name for this program. Only the first word of the value is read, so
// "name = 3 4" takes pattern 3.
int zyndcsSeqPrgCompile::Assign_(const zyndcsSeqPrgLine& line, const std::string& name, std::string_view value) {
  if (section_ != Section::kDecl) {
    return FailAt(line, "pattern assignment outside declaratation scope");
  }
  const std::vector<std::string> words = zyndcsSeqPrgWords(value);
  int number = 0;
  if (words.empty() || zynbStr2Int(words[0], number) != 0) return FailAt(line, "parse error");
  if (number < 0 || number > kMaxPatIndex) return FailAt(line, "pattern number out of range");
  const zyndcs_pat_t* pat = seq_.Pat(number);
  // Script_ later looks the pattern up by this number to send its time, so it must exist and have
  // an address.
  if (pat == nullptr || pat->address < 0) return FailAt(line, "pattern %d is not defined", number);
  if (static_cast<int>(patAssign_.size()) >= kMaxPatAssign) return Fail("too many patterns");
  patAssign_.push_back({number, zynbStrCut(name, kMaxShortName)});
  return 0;
}

// Collects parameters with their current values for the script. Later passes skip it, which keeps
// the entries from being added again.
int zyndcsSeqPrgCompile::Use_(const zyndcsSeqPrgLine& line) {
  if (pass_ > 0) return 0;  // read in the first pass only
  if (section_ != Section::kDecl) {
    return FailAt(line, "parameter definition outside declaration scope");
  }
  for (const std::string& word : zyndcsSeqPrgWords(line.operands)) {
    if (static_cast<int>(use_.size()) >= kMaxUse) {
      return FailAt(line, "too many parameter declarations");
    }
    // Cut before the lookup, so a longer name is searched for, and reported, in its shortened
    // form.
    KeyValue kv{zynbStrCut(word, kMaxShortName), ""};
    if (UseValue_(kv.name, &kv.value) != 0) {
      return FailAt(line, zynbErrText("parameter <").Quote(kv.name).Say("> is not defined"));
    }
    use_.push_back(std::move(kv));
  }
  return 0;
}

// Declares subroutines whose times the script wants to know, and raises the number of passes.
int zyndcsSeqPrgCompile::SubrtDecl_(const zyndcsSeqPrgLine& line) {
  if (pass_ > 0) return 0;  // read in the first pass only
  if (section_ != Section::kDecl) {
    return FailAt(line, "sub-routine defined outside declaration scope");
  }
  // Even an empty SUBRT line asks for the timing pass.
  passes_ = std::max(passes_, 2);
  for (const std::string& word : zyndcsSeqPrgWords(line.operands)) {
    if (static_cast<int>(subrtDecl_.size()) >= kMaxSubrtDecl) {
      return FailAt(line, "too many subroutine declarations");
    }
    // The starting time in milliseconds, sent to the script as "name 100.0" as long as the entry
    // holds it.
    subrtDecl_.push_back({zynbStrCut(word, kMaxShortName), "100.0"});
  }
  return 0;
}

// Cuts the script text out of the file, moves the reader to the SCRIPT_END line and runs the
// script. Unlike USE and SUBRT it does this in every pass.
int zyndcsSeqPrgCompile::ScriptBlock_(const zyndcsSeqPrgLine& line, zyndcsSeqPrgReader& reader) {
  // A script after code would leave that code out of phase B (which starts
  // behind SCRIPT_END): refused like a second script.
  if (section_ != Section::kDecl || codeSeen_) {
    return FailAt(line, "script outside declaration scope");
  }
  std::string program;
  if (line.operands.empty() || line.operands == "!tcl") {
    program = "zyndcsSeqTcl";
  } else if (line.operands == "!python") {
    program = "zyndcsSeqPython";
  } else {
    return Fail(zynbErrText("invalid script shell (").Quote(line.operands).Say(")"));
  }

  const size_t from = reader.Pos();
  // The first occurrence of the text ends the script, even inside a script's comment or string.
  const size_t end = text_.find("SCRIPT_END", from);
  if (end == std::string::npos) return FailAt(line, "missing SCRIPT_END statement");
  if (end - from > kMaxScript) return Fail("script section is too long");
  const std::string script = text_.substr(from, end - from);

  // Reading goes on with the line on which SCRIPT_END stands.
  const size_t nl = text_.rfind('\n', end);
  // With an empty script the last newline lies before from, and reading simply goes on at from.
  const size_t lineStart = nl == std::string::npos || nl < from ? from : nl + 1;
  const int skipped = static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(from),
                                                  text_.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
  reader.Seek(lineStart, reader.NextNumber() + skipped);

  // Set before reading goes on, since SCRIPT_END is accepted in this section only.
  section_ = Section::kScript;
  hasScript_ = true;
  return RunScript_(line, program, script);
}

// Records a label in the count phase with the address of the word that follows; it takes no word
// itself, so labels in a row share one address.
int zyndcsSeqPrgCompile::Label_(const zyndcsSeqPrgLine& line, const std::string& name) {
  if (name.empty()) return FailAt(line, "missing sub-routine name");
  if (name.size() > kMaxLabel) return FailAt(line, "sub-routine name is too long");
  for (const Subrt& s : subrt_) {
    if (s.name == name) return FailAt(line, zynbErrText("duplicate subroutine name <").Quote(name).Say(">"));
  }
  if (static_cast<int>(subrt_.size()) >= kMaxSubrt) return Fail("too many subroutines");
  Subrt s;
  s.name = name;
  s.address = addr_;
  s.index = static_cast<int>(subrt_.size());
  subrt_.push_back(std::move(s));
  return 0;
}
