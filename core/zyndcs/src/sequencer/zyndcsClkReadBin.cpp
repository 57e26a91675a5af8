// Reader of the ".bclk" binary-word form of clock-pattern files.
//
// The files (the main file and its includes) are read as one stream of
// tokens: data words and pattern ends, each remembered with the line it
// stood on, and the pattern names taken from "# <name>" comments. The stream
// is then cut into patterns at the "!" and each pattern checked.
//
// A token that is neither a comment, a number nor "!" is an error, and so
// is a number that does not parse: silently ending the file there, or
// skipping the word, would load other patterns than the file describes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zyn/core/zyndcsClkFile.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"

namespace {

// Closes a descriptor when it goes out of scope.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

 private:
  int fd_;
};

// The whole file, or the reason why not (a refusal names the file: only a
// regular file is read, a FIFO refused without waiting, and no link inside
// the data directory followed).
int LoadText(const std::string& path, std::string& text, std::string& reason) {
  const int fd = zynbOpenRegularFile(path, reason);
  if (fd < 0) return -1;
  FdGuard guard(fd);
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = std::strerror(errno);
      return -1;
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<size_t>(got));
    if (content.size() > kZynbKeyFileMax) {
      reason = zynbFmt("file larger than %zu bytes", kZynbKeyFileMax);
      return -1;
    }
  }
  text = std::move(content);
  return 0;
}

// A data word: "0b"/"0B" and binary digits, "0x"/"0X" and hexadecimal
// digits, or a decimal integer with an optional sign; every form must fit
// 32 bits. True with the word.
bool ParseWord(const std::string& token, uint32_t& word) {
  int base = 10;
  size_t first = 0;
  bool negative = false;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'b' || token[1] == 'B')) {
    base = 2;
    first = 2;
  } else if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    first = 2;
  } else if (!token.empty() && (token[0] == '-' || token[0] == '+')) {
    negative = token[0] == '-';
    first = 1;
  }
  if (first >= token.size()) return false;
  unsigned long long value = 0;
  for (size_t i = first; i < token.size(); ++i) {
    const char c = token[i];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return false;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFull) return false;
  }
  if (negative) {
    if (value > 0x80000000ull) return false;
    word = static_cast<uint32_t>(-static_cast<long long>(value));
  } else {
    word = static_cast<uint32_t>(value);
  }
  return true;
}

// One token of the stream.
struct Item {
  enum Kind { kWord, kEnd } kind = kWord;
  uint32_t word = 0;
  int line = 0;
  std::string file;   // the path of an included file, empty for the main file
  std::string name;   // kEnd: the name a comment gave the pattern ("" none)
};

class BinReader {
 public:
  BinReader(zynbErrHeld& error, const std::function<void(const std::string&)>& onInclude)
      : error_(error), onInclude_(onInclude) {}

  int Read(const std::string& path, zyndcs_clkfile_t& out) {
    std::string text;
    std::string reason;
    if (LoadText(path, text, reason) != 0) {
      error_ = zynbErrHeld::Plain(zynbFmt("unable to open file <%s> - %s", path.c_str(), reason.c_str()));
      return -1;
    }
    base_ = zynbParentDir(path);
    if (Scan(text, 0, "") != 0) return -1;
    CloseRun();
    return Build(out);
  }

 private:
  // The failure of line `line` of the main file, or of the included `file`
  // (" - line 3 of <inc.bclk>"). A formatted text as a whole, or the name
  // quoted in a text, gives way before the place does.
  int Fail(const std::string& text, int line, const std::string& file) {
    return Fail(zynbErrText().Quote(text), line, file);
  }
  int Fail(const zynbErrText& text, int line, const std::string& file) {
    zynbErrText place = zynbErrLine(line);
    if (!file.empty()) place.Say(" of <").QuoteFile(file).Say(">");
    error_ = zynbErrHeld::Fitted(text, place);
    return -1;
  }

  // The tokens of one file; `depth` 0 for the main file.
  int Scan(const std::string& text, int depth, const std::string& file) {
    int line = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
      ++line;
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      const std::string row = text.substr(pos, eol - pos);
      if (ScanLine(row, line, depth, file) != 0) return -1;
      if (eol == text.size()) break;
      pos = eol + 1;
    }
    return 0;
  }

  int ScanLine(const std::string& row, int line, int depth, const std::string& file) {
    size_t i = 0;
    for (;;) {
      while (i < row.size() && zynbIsSpace(row[i])) ++i;
      if (i >= row.size()) return 0;
      size_t end = i;
      while (end < row.size() && !zynbIsSpace(row[end])) ++end;
      const std::string token = row.substr(i, end - i);
      const size_t start = i;
      i = end;
      if (token == "#include") {
        while (i < row.size() && zynbIsSpace(row[i])) ++i;
        size_t nameEnd = i;
        while (nameEnd < row.size() && !zynbIsSpace(row[nameEnd])) ++nameEnd;
        const std::string name = row.substr(i, nameEnd - i);
        i = nameEnd;
        if (Include(name, line, depth, file) != 0) return -1;
        continue;
      }
      if (token[0] == '#') return Comment(row, start, line, file);
      if (token.size() > kZyndcsClkMaxToken)
        return Fail(zynbFmt("token too long (%zu characters, at most %zu)", token.size(), kZyndcsClkMaxToken), line,
                    file);
      if (token == "!") {
        if (++ends_ > kZyndcsClkMaxEnds) return Fail("address index out of range", line, file);
        Item item;
        item.kind = Item::kEnd;
        item.line = line;
        item.file = file;
        item.name = pendingName_;
        pendingName_.clear();
        items_.push_back(std::move(item));
        continue;
      }
      uint32_t word = 0;
      if (!ParseWord(token, word)) return Fail(zynbFmt("invalid token <%s>", token.c_str()), line, file);
      if (++words_ > kZyndcsClkMaxWords) return Fail("maximum RAM size reached", line, file);
      Item item;
      item.word = word;
      item.line = line;
      item.file = file;
      items_.push_back(std::move(item));
    }
  }

  // "# ... <name> ..." names the pattern that the next "!" ends.
  int Comment(const std::string& row, size_t start, int line, const std::string& file) {
    const size_t open = row.find('<', start);
    if (open == std::string::npos) return 0;
    const size_t close = row.find('>', open + 1);
    if (close == std::string::npos) return 0;
    if (row.size() - open + 1 <= 3) return 0;  // "<>" and its line end name nothing
    const std::string name = row.substr(open + 1, close - open - 1);
    if (name.size() > zyndcs_pat_t::kMaxName)
      return Fail(zynbFmt("pattern name too long (%zu characters, at most %zu)", name.size(), zyndcs_pat_t::kMaxName),
                  line, file);
    // A name is text: a control character (a NUL of a damaged file) would
    // reach the replies and the ".clk" form, whose reader refuses it.
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f)
        return Fail(zynbFmt("control character 0x%02x in pattern name", u), line, file);
    }
    pendingName_ = name;
    return 0;
  }

  int Include(const std::string& name, int line, int depth, const std::string& file) {
    if (name.empty()) return Fail("include file error - no file name", line, file);
    if (depth + 1 > kZyndcsClkMaxNesting) return Fail("too many nested include files", line, file);
    std::string path;
    zynbErrText why;
    if (zynbReplaceEnv(name, path, why) != 0) return Fail(why, line, file);
    if (path[0] != '/' && base_ != "./") path = base_ + path;
    if (onInclude_) onInclude_(path);
    std::string text;
    std::string reason;
    if (LoadText(path, text, reason) != 0) return Fail("include file error - " + reason, line, file);
    return Scan(text, depth + 1, path);
  }

  // The words since the last "!" form one more pattern.
  void CloseRun() {
    if (!items_.empty() && items_.back().kind == Item::kWord) {
      Item item;
      item.kind = Item::kEnd;
      item.line = items_.back().line;
      item.file = items_.back().file;
      item.name = pendingName_;
      items_.push_back(std::move(item));
    }
  }

  int Build(zyndcs_clkfile_t& out) {
    std::map<int, size_t> place;  // table index -> position in out.patterns
    std::vector<const Item*> run;
    for (const Item& item : items_) {
      if (item.kind == Item::kWord) {
        run.push_back(&item);
        continue;
      }
      if (Pattern(run, item, place, out) != 0) return -1;
      run.clear();
    }
    return 0;
  }

  int Pattern(const std::vector<const Item*>& run, const Item& end, std::map<int, size_t>& place,
              zyndcs_clkfile_t& out) {
    if (run.size() <= 1) return 0;  // nothing, or an index alone
    const Item& head = *run[0];
    const int index = static_cast<int>(head.word);
    const size_t data = run.size() - 1;
    if (index > kZyndcsClkMaxIndex) return Fail(zynbFmt("invalid pattern index (%d)", index), head.line, head.file);
    if (index <= 0) {
      if (data != 3) return Fail("invalid initialization pattern", head.line, head.file);
      out.hasInit = 1;
      out.initHigh = run[1]->word;
      out.initLow = run[2]->word;
      return 0;
    }
    if (data % 3 != 0) {
      const Item& last = *run.back();
      return Fail(zynbFmt("missing last data word for pattern %d", index), last.line, last.file);
    }
    const size_t count = data / 3;
    if (count > static_cast<size_t>(zyndcs_pat_t::kRamStates))
      return Fail(zynbFmt("invalid number of states (%zu)", count), head.line, head.file);
    zyndcs_clkdef_t def;
    def.index = index;
    def.name = end.name.empty() ? zynbFmt("Pattern-%d", index) : end.name;
    def.nstates = static_cast<int>(count);
    def.line = head.line;
    for (size_t s = 0; s < count; ++s) {
      const Item& first = *run[1 + 3 * s];
      zyndcs_pat_st_t st;
      st.high = first.word & zyndcs_pat_st_t::kKeepBits;
      st.dwell = zyndcs_pat_st_t::DwellOf(first.word);
      st.low = run[2 + 3 * s]->word;
      st.permit = static_cast<int32_t>(run[3 + 3 * s]->word);
      def.states.push_back(st);
      def.stateLines.push_back(first.line);
    }
    const auto it = place.find(index);
    if (it != place.end()) {  // defined again: the later states at the earlier place
      out.patterns[it->second] = std::move(def);
    } else {
      place[index] = out.patterns.size();
      out.patterns.push_back(std::move(def));
    }
    return 0;
  }

  zynbErrHeld& error_;
  const std::function<void(const std::string&)>& onInclude_;
  std::string base_;
  std::vector<Item> items_;
  std::string pendingName_;
  int words_ = 0;
  int ends_ = 0;
};

}  // namespace

int zyndcsClkReadBin(const std::string& path, zyndcs_clkfile_t& out, std::string& error,
                     const std::function<void(const std::string&)>& onInclude) {
  zynbErrHeld held;
  if (zyndcsClkReadBin(path, out, held, onInclude) == 0) return 0;
  error = held.Shown();
  return -1;
}

int zyndcsClkReadBin(const std::string& path, zyndcs_clkfile_t& out, zynbErrHeld& error,
                     const std::function<void(const std::string&)>& onInclude) {
  if (path.empty()) {
    error = zynbErrHeld::Plain("no clock pattern filename specified");
    return -1;
  }
  zyndcs_clkfile_t file;
  BinReader reader(error, onInclude);
  if (reader.Read(path, file) != 0) return -1;
  out = std::move(file);
  return 0;
}
