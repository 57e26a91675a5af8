// Parser of dictionary files: a keyword file (docs/keyword-files.md) whose
// statements are a header (DICTIONARY, VERSION, MARKER) and one block per
// keyword (KEYWORD and its attributes). Format: docs/dictionary.md.
#include "zynbDicFile.h"

#include <array>
#include <functional>
#include <set>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"

namespace {

// Indexed by the type codes of zynbPARAM.
constexpr std::array<const char*, 5> kTypeNames = {"logical", "integer", "float", "double", "string"};

// An error that belongs to a line of the file.
struct Fault {
  std::string reason;
  // A negative line marks a fault that belongs to no line; ParseAndTell then leaves out the line
  // suffix.
  int line = 0;  // 0-based
};

// The block of one KEYWORD while its attributes are read.
class KeywordBlock {
 public:
  explicit KeywordBlock(std::string pattern) { def_.pattern = std::move(pattern); }

  // One attribute statement; false with the reason.
  bool Attribute(const zynbKeyStatement& st, std::string& reason) {
    // The reason must come in empty, since the result is judged by it alone. Some branches store a
    // value even while refusing it, which does no harm because Parse gives up the whole file on
    // the first false.
    const std::string& word = st.keyword;
    // DESCRIPTION is exempt because repeated ones are joined below; a second statement of another
    // kind is refused.
    if (word != "DESCRIPTION" && !given_.insert(word).second) {
      reason = zynbFmt("%s given twice for <%s>", word.c_str(), def_.pattern.c_str());
      return false;
    }
    const std::string& value = st.value;
    if (word == "TYPE") {
      type_ = zynbDicTypeCode(value);
      if (type_ < 0) reason = zynbFmt("unknown type <%s>", value.c_str());
    } else if (word == "FORMAT") {
      if (value.size() > zynbPARAM::kMaxFormat) {
        reason = zynbFmt("format <%s> longer than %zu characters", value.c_str(), zynbPARAM::kMaxFormat);
      }
      format_ = value;
      // Whether the format suits the type can only be judged in Finish, as TYPE may follow FORMAT
      // in the block. The line is kept so that a late fault still points here.
      formatLine_ = st.line;
    } else if (word == "HEADER") {
      int attr = 0;
      if (zynbStr2Int(value, attr) != 0 || attr < 0) reason = zynbFmt("invalid header attribute <%s>", value.c_str());
      def_.param.HeaderAttr(attr);
    } else if (word == "FLAGS") {
      reason = Flags(value);
    } else if (word == "DEFAULT") {
      // Remembered apart from the value, so that an empty DEFAULT is still checked: for a logical
      // keyword it is refused, while a missing DEFAULT passes.
      defaultGiven_ = true;
      defaultLine_ = st.line;
      def_.param.Set(value);
    } else if (word == "UNIT") {
      if (value.size() > zynbPARAM::kMaxUnit) {
        reason = zynbFmt("unit <%s> longer than %zu characters", value.c_str(), zynbPARAM::kMaxUnit);
      }
      def_.param.Unit(value);
    } else if (word == "COMMENT") {
      if (value.size() > zynbPARAM::kMaxComment) {
        reason = zynbFmt("comment of <%s> longer than %zu characters", def_.pattern.c_str(), zynbPARAM::kMaxComment);
      }
      def_.param.Comment(value);
    } else if (word == "DESCRIPTION") {
      // Two statements "a" and "b" give "a b".
      if (!def_.description.empty()) def_.description += ' ';
      def_.description += value;
    } else {
      reason = zynbFmt("unknown statement <%s>", word.c_str());
    }
    return reason.empty();
  }

  // Completes the definition: type from the format when none is given, the
  // format and default checked against the type.
  bool Finish(zynbDicDef& out, Fault& fault) {
    int type = type_;
    // Without TYPE the format decides, and without either the keyword is a string. A TYPE that was
    // given wins, and the format is then checked against it.
    if (type < 0) type = format_.empty() ? zynbPARAM::kString : zynbPARAM::TypeOfFormat(format_);
    if (type < 0) {
      fault = {zynbFmt("format <%s> of <%s> implies no type", format_.c_str(), def_.pattern.c_str()), formatLine_};
      return false;
    }
    if (!format_.empty() && !zynbPARAM::SafeFormat(format_, type)) {
      fault = {zynbFmt("format <%s> does not suit type %s", format_.c_str(), zynbDicTypeName(type)),
               formatLine_};
      return false;
    }
    if (defaultGiven_ && !DefaultFits(type)) {
      fault = {zynbFmt("default <%s> does not suit type %s", def_.param.Get().c_str(), zynbDicTypeName(type)),
               defaultLine_};
      return false;
    }
    def_.param.Name(def_.pattern);
    def_.param.Type(type);
    def_.param.Format(format_);
    // Moves the definition out, so Finish may succeed only once per block. The checks stand before
    // this, so `out` is untouched on failure.
    out = std::move(def_);
    return true;
  }

 private:
  // Returns the reason for a refusal, or an empty text. The flags are stored only after the last
  // word is accepted; "none" adds no bit, so "none setup" equals "setup", and an empty value gives
  // 0.
  std::string Flags(const std::string& value) {
    int flags = 0;
    size_t begin = 0;
    while (begin < value.size()) {
      size_t end = value.find_first_of(" \t", begin);
      // The last word ends at the end of the text, and `begin` then lands one past it, which ends
      // the loop. Two blanks in a row yield an empty word that is skipped: in "setup  status" the
      // words begin at 0, 6 (empty) and 7.
      if (end == std::string::npos) end = value.size();
      const std::string word = value.substr(begin, end - begin);
      if (word == "setup") flags |= zynbDIC::kSetup;
      else if (word == "status") flags |= zynbDIC::kStatus;
      else if (word != "none" && !word.empty()) return zynbFmt("unknown flag <%s>", word.c_str());
      begin = end + 1;
    }
    def_.flags = flags;
    return {};
  }

  bool DefaultFits(int type) const {
    // Only whether the text converts matters here; the converted numbers are thrown away and the
    // default stays text. Logical takes exactly "T" or "F", so "t" or "1" is refused.
    const std::string& value = def_.param.Get();
    double real = 0.0;
    int integer = 0;
    switch (type) {
      case zynbPARAM::kLogical: return value == "T" || value == "F";
      case zynbPARAM::kInteger: return zynbCMD_SRV::KeyValFmt(value, &integer) != 0;
      case zynbPARAM::kFloat:
      case zynbPARAM::kDouble: return zynbCMD_SRV::KeyVal(value, &real) != 0;
      default: return true;
    }
  }

  zynbDicDef def_;
  std::set<std::string> given_;
  int type_ = -1;
  std::string format_;
  int formatLine_ = 0;
  bool defaultGiven_ = false;
  int defaultLine_ = 0;
};

// A keyword name with placeholders: a valid keyword without print format.
bool PatternValid(const std::string& pattern, std::string& reason) {
  if (!zynbKeyValid(pattern, &reason)) return false;
  if (pattern.find('%') != std::string::npos) {
    reason = zynbFmt("print format in keyword name <%s>", pattern.c_str());
    return false;
  }
  if (pattern.size() > zynbPARAM::kMaxName) {
    reason = zynbFmt("keyword name <%s> longer than %zu characters", pattern.c_str(), zynbPARAM::kMaxName);
    return false;
  }
  return true;
}

// The statements of either form, one at a time: 0 with the next one, 1 at
// the end, -1 with the fault.
using NextStatement = std::function<int(zynbKeyStatement&, Fault&)>;

// Works in two passes: the statements are sorted into header and blocks, then each block is
// finished. Everything is built in locals and `out` is assigned at the very end, so a refused file
// leaves the caller's object as it was.
int Parse(const NextStatement& next, zynbDicFile& out, Fault& fault) {
  zynbDicFile file;
  std::set<std::string> defined;
  std::vector<KeywordBlock> blocks;
  bool first = true;
  for (;;) {
    zynbKeyStatement st;
    const int rc = next(st, fault);
    if (rc < 0) {
      // Until DICTIONARY opens it the file may be anything (a client may
      // name any file): the reader's text would quote its first line.
      if (first) fault.reason = "not a dictionary file (the first statement must be DICTIONARY)";
      return -1;
    }
    if (rc == 1) break;
    // Set before the checks, so that each refusal below, also one from Attribute, which fills in
    // only the reason, names the line of this statement.
    fault.line = st.line;
    const std::string& word = st.keyword;
    if (first) {
      if (word != "DICTIONARY") {
        fault.reason = "not a dictionary file (the first statement must be DICTIONARY)";
        return -1;
      }
      file.title = st.value;
      first = false;
      continue;
    }
    if (word == "DICTIONARY" || word == "VERSION" || word == "MARKER") {
      // Tested before the repeat of DICTIONARY, so a second DICTIONARY behind a KEYWORD is told as
      // misplaced, not as given twice.
      if (!blocks.empty()) {
        fault.reason = zynbFmt("%s must stand before the first KEYWORD", word.c_str());
        return -1;
      }
      if (word == "DICTIONARY") {
        fault.reason = "DICTIONARY given twice";
        return -1;
      }
      if (word == "VERSION") {
        if (st.value.size() > kZynbDicVersionMax) {
          fault.reason = zynbFmt("version <%s> longer than %zu characters", st.value.c_str(), kZynbDicVersionMax);
          return -1;
        }
        file.version = st.value;
      }
      continue;  // MARKER: read by those who scan the text
    }
    if (word == "KEYWORD") {
      if (!PatternValid(st.value, fault.reason)) return -1;
      // Names are compared as written, placeholders included; two different patterns that could
      // match the same keyword are not noticed here.
      if (!defined.insert(st.value).second) {
        fault.reason = zynbFmt("keyword <%s> defined twice", st.value.c_str());
        return -1;
      }
      blocks.emplace_back(st.value);
      continue;
    }
    if (blocks.empty()) {
      fault.reason = zynbFmt("%s outside a KEYWORD block", word.c_str());
      return -1;
    }
    // An attribute belongs to the latest KEYWORD, so blocks need no closing statement.
    if (!blocks.back().Attribute(st, fault.reason)) return -1;
  }
  // Reached with `first` still set only when the reader gave no statement at all. There is no line
  // to name, hence -1.
  if (first) {
    fault.reason = "not a dictionary file (no DICTIONARY statement)";
    fault.line = -1;
    return -1;
  }
  // Finishing waits for the end of the input because a block's attributes may come in any order. A
  // bad statement further down is therefore reported before a type mismatch in an earlier block.
  // The definitions keep the order of the file.
  for (KeywordBlock& block : blocks) {
    zynbDicDef def;
    if (!block.Finish(def, fault)) return -1;
    file.defs.push_back(std::move(def));
  }
  out = std::move(file);
  return 0;
}

// Parse with the fault as "<reason> - line <n>" (n from 1) or "<reason>".
int ParseAndTell(const NextStatement& next, zynbDicFile& out, std::string& error) {
  Fault fault;
  if (Parse(next, out, fault) == 0) return 0;
  error = fault.line < 0 ? fault.reason : zynbFmt("%s - line %d", fault.reason.c_str(), fault.line + 1);
  return -1;
}

}  // namespace

int zynbDicTypeCode(std::string_view name) {
  // The position in the table is the type code, so the order of kTypeNames must follow the codes
  // of zynbPARAM. The match is exact, including case.
  for (int type = 0; type < static_cast<int>(kTypeNames.size()); ++type) {
    if (name == kTypeNames[type]) return type;
  }
  return -1;
}

const char* zynbDicTypeName(int type) {
  // The range check lets callers pass the -1 of an unknown type and get an empty text back.
  if (type < 0 || type >= static_cast<int>(kTypeNames.size())) return "";
  return kTypeNames[type];
}

int zynbDicParse(std::string_view text, zynbDicFile& out, std::string& error) {
  // The reading position and line live here and are captured by reference, so each call of the
  // reader goes on where the last one stopped.
  size_t pos = 0;
  int line = 0;
  const NextStatement next = [&](zynbKeyStatement& st, Fault& fault) {
    const int rc = zynbKeyScan(text, pos, line, st, fault.reason);
    // Parse takes the line from a statement only after a successful read, so a failed scan has to
    // supply its own.
    if (rc < 0) fault.line = line;
    return rc;
  };
  return ParseAndTell(next, out, error);
}

int zynbDicParseStatements(const std::vector<zynbKeyStatement>& statements, zynbDicFile& out, std::string& error) {
  size_t k = 0;
  // This reader cannot fail, so its fault stays unused. Errors found by Parse use the line stored
  // in each statement, which is how a caller that split another form keeps its own line numbers.
  const NextStatement next = [&](zynbKeyStatement& st, Fault&) {
    if (k == statements.size()) return 1;
    st = statements[k++];
    return 0;
  };
  return ParseAndTell(next, out, error);
}
