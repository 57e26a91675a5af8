// The keyword file reader (syntax: docs/keyword-files.md).
#include "zynb/zynbKeyFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zynb/zynbDataRead.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kShownMax = 48;  // longest stretch of input quoted in a message

bool IsKeyNameChar(char c) { return zynbIsAlnum(c) || c == '_' || c == '-'; }
// Characters of a print format after its "%" ("%-10.3lf").
bool IsFormatChar(char c) { return zynbIsAlnum(c) || c == '.' || c == '-' || c == '+'; }

// Input text as it may stand in a message: whole characters, control
// characters and bytes that are no UTF-8 as \xNN (zynbWordShown), long
// texts cut with "...".
std::string Shown(std::string_view text) {
  // The cut is judged by the bytes of the input, not by the shown form, which can be longer
  // because of its \xNN escapes.
  std::string out = zynbWordShown(text, kShownMax);
  if (text.size() > kShownMax) out += "...";
  return out;
}

// A blank counts as unprintable here and is named 0x20, since ' ' is easily overlooked in a
// message. The unsigned value keeps bytes from 0x80 up from turning negative.
std::string CharName(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7f) return zynbFmt("'%c'", c);
  return zynbFmt("0x%02x", u);
}

// Returns text.size() when nothing but blanks is left, so callers compare the result with the
// length before they index.
size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && zynbIsBlank(text[i])) ++i;
  return i;
}

// Parses one line (without its line end). 1: blank or comment line; 0: a
// statement, whose offsets are made absolute with `offset`; -1: error.
int ParseLine(std::string_view content, size_t offset, zynbKeyStatement& st, std::string& error) {
  // This limit and the NUL test come before the comment test, so they hold for comment lines too.
  if (content.size() > kZynbKeyLineMax) {
    error = zynbFmt("line longer than %zu bytes", kZynbKeyLineMax);
    return -1;
  }
  if (content.find('\0') != std::string_view::npos) {
    error = "binary data (NUL byte)";
    return -1;
  }
  const size_t n = content.size();
  size_t i = SkipBlanks(content, 0);
  if (i == n || content[i] == '#') return 1;

  // The keyword also ends at ';', '#' and '"'. A line that begins with ';' or '"' thus has an
  // empty keyword, which zynbKeyValid refuses.
  const size_t keyBegin = i;
  while (i < n && !zynbIsBlank(content[i]) && content[i] != ';' && content[i] != '#' && content[i] != '"') ++i;
  const std::string_view keyword = content.substr(keyBegin, i - keyBegin);
  if (!zynbKeyValid(keyword, &error)) return -1;
  const std::string shownKey = Shown(keyword);
  if (i < n && content[i] == '"') {
    error = zynbFmt("missing blank after keyword <%s>", shownKey.c_str());
    return -1;
  }
  i = SkipBlanks(content, i);
  // An empty value has to be written as "". With nothing, or only a comment, behind the keyword
  // the line is an error.
  if (i == n || content[i] == ';' || content[i] == '#') {
    error = zynbFmt("keyword <%s> without value", shownKey.c_str());
    return -1;
  }

  std::string value;
  size_t valueEnd = 0;
  size_t tail = 0;
  const bool quoted = content[i] == '"';
  if (quoted) {
    size_t j = i + 1;
    bool closed = false;
    while (j < n) {
      if (content[j] == '"') {
        if (j + 1 < n && content[j + 1] == '"') {  // "" is one quote
          value += '"';
          j += 2;
          continue;
        }
        closed = true;
        break;
      }
      value += content[j++];
    }
    // The search ends with the line, so a quoted value cannot run on into the next one.
    if (!closed) {
      error = zynbFmt("unterminated quote in value of <%s>", shownKey.c_str());
      return -1;
    }
    // Includes the closing quote. For an unquoted value `valueEnd` and `tail` differ: the first
    // stops before the trailing blanks, the second at the ';' or '#'.
    valueEnd = j + 1;
    tail = valueEnd;
  } else {
    size_t j = i;
    while (j < n && content[j] != ';' && content[j] != '#') ++j;
    size_t end = j;
    while (end > i && zynbIsBlank(content[end - 1])) --end;
    value.assign(content.substr(i, end - i));
    // Only the value itself is searched; quotes in a comment behind it do no harm.
    if (value.find('"') != std::string::npos) {
      error = zynbFmt("double quote inside unquoted value <%s>", Shown(value).c_str());
      return -1;
    }
    valueEnd = end;
    tail = j;
  }
  for (char c : value) {
    if (zynbIsControl(c)) {
      error = zynbFmt("control character %s in value of <%s>", CharName(c).c_str(), shownKey.c_str());
      return -1;
    }
  }

  // After the value: blanks, an optional ";", blanks and a comment.
  size_t k = SkipBlanks(content, tail);
  // Only chooses the wording below. An unquoted value runs up to a ';', a '#' or the line end, so
  // text left over without a semicolon can only follow a closing quote. A second ';' is refused as
  // well.
  bool semicolon = false;
  if (k < n && content[k] == ';') {
    semicolon = true;
    k = SkipBlanks(content, k + 1);
  }
  if (k < n && content[k] != '#') {
    error = zynbFmt("unexpected text <%s> after %s", Shown(content.substr(k)).c_str(),
                    semicolon ? "';'" : "closing quote");
    return -1;
  }

  // `st` is written once all checks have passed; its line number is left to zynbKeyScan.
  st.keyword.assign(keyword);
  st.value = std::move(value);
  st.quoted = quoted;
  // The range covers the value as it stands in the text, quotes included. With the line at offset
  // 100, KEY "ab" gives 104 to 108, while st.value holds only ab.
  st.valueBegin = offset + i;
  st.valueEnd = offset + valueEnd;
  return 0;
}

}  // namespace

bool zynbKeyValid(std::string_view keyword, std::string* error) {
  std::string reason;
  const size_t percent = keyword.find('%');
  // Without a '%' `percent` is npos and the name is the whole keyword.
  const std::string_view name = keyword.substr(0, percent);
  if (keyword.empty()) {
    reason = "empty keyword";
  } else if (keyword.size() > kZynbKeyWordMax) {
    reason = zynbFmt("keyword <%s> longer than %zu characters", Shown(keyword).c_str(), kZynbKeyWordMax);
  } else {
    for (size_t i = 0; i < keyword.size() && reason.empty(); ++i) {
      const char c = keyword[i];
      // Dots are allowed on both sides of the first '%', but '_' only before it. A second '%'
      // falls into the format and is refused there.
      const bool inFormat = percent != std::string_view::npos && i > percent;
      const bool ok = i == percent || (inFormat ? IsFormatChar(c) : (IsKeyNameChar(c) || c == '.'));
      if (!ok) reason = zynbFmt("invalid character %s in keyword <%s>", CharName(c).c_str(), Shown(keyword).c_str());
    }
    if (reason.empty()) {
      // Tested first because front() and back() below need a name that is not empty; "%d" ends
      // here.
      if (name.empty()) {
        reason = zynbFmt("keyword <%s> without name", Shown(keyword).c_str());
      } else if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        reason = zynbFmt("empty component in keyword <%s>", Shown(keyword).c_str());
      } else if (percent != std::string_view::npos && percent + 1 == keyword.size()) {
        reason = zynbFmt("empty print format in keyword <%s>", Shown(keyword).c_str());
      }
    }
  }
  if (reason.empty()) return true;
  if (error != nullptr) *error = std::move(reason);
  return false;
}

// Returns 0 with a statement, 1 at the end of the text, -1 on error. `pos` is left right behind
// the value, on the statement's own line, and the next call skips the rest of that line. On an
// error `line` names the failing line while `pos` stays, so the two no longer belong together.
int zynbKeyScan(std::string_view text, size_t& pos, int& line, zynbKeyStatement& statement,
                std::string& error) {
  size_t p = pos < text.size() ? pos : text.size();
  int ln = line;
  // Behind a statement's value: the rest of its line was checked with it.
  if (p > 0 && p < text.size() && text[p - 1] != '\n') {
    // Any `pos` inside a line counts as the end of a value, so a scan has to start at a line start
    // or at a `pos` this function returned.
    const size_t nl = text.find('\n', p);
    if (nl == std::string_view::npos) {
      p = text.size();
    } else {
      p = nl + 1;
      ++ln;
    }
  }
  while (p < text.size()) {
    const size_t nl = text.find('\n', p);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view content = text.substr(p, end - p);
    // Accepts CRLF files. The offsets still fit the text, as the '\r' lies behind everything
    // ParseLine measures.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    zynbKeyStatement found;
    const int rc = ParseLine(content, p, found, error);
    if (rc < 0) {
      line = ln;
      return -1;
    }
    if (rc == 0) {
      found.line = ln;
      line = ln;
      pos = found.valueEnd;
      statement = std::move(found);
      return 0;
    }
    if (nl == std::string_view::npos) {
      p = text.size();
    } else {
      p = nl + 1;
      ++ln;
    }
  }
  // Further calls find nothing left and return 1 again.
  pos = text.size();
  line = ln;
  return 1;
}

// Matches `pattern` as a prefix; '*' takes a run of digits, which may be empty. "DET*." fits both
// "DET12.ID" and "DET.ID" and leaves "ID" in `key`. The run is taken whole with no stepping back,
// so a digit right after '*' never matches.
bool zynbKeyMatch(std::string_view pattern, std::string_view keyword, std::string* key) {
  size_t k = 0;
  for (char c : pattern) {
    if (c == '*') {
      while (k < keyword.size() && zynbIsDigit(keyword[k])) ++k;
      continue;
    }
    if (k >= keyword.size() || keyword[k] != c) return false;
    ++k;
  }
  // Something must remain behind the pattern: "DET.ID" does not match the keyword "DET.ID" itself.
  if (k >= keyword.size()) return false;
  if (key != nullptr) key->assign(keyword.substr(k));
  return true;
}

int zynbKeyTextRead(std::string_view text, std::vector<zynbKeyStatement>& statements,
                    std::string& error) {
  std::vector<zynbKeyStatement> read;
  size_t pos = 0;
  int line = 0;
  for (;;) {
    zynbKeyStatement statement;
    std::string reason;
    const int rc = zynbKeyScan(text, pos, line, statement, reason);
    if (rc == 1) break;
    if (rc < 0) {
      // The scanner counts lines from 0 here, messages count from 1.
      error = zynbFmt("%s - line %d", reason.c_str(), line + 1);
      return -1;
    }
    read.push_back(std::move(statement));
  }
  statements = std::move(read);
  return 0;
}

int zynbKeyFileLoad(const std::string& path, std::string& text, std::string& error) {
  // Opened as every file named by its path (zynbDataRead.h): a FIFO given
  // by mistake is refused without hanging the caller, a device is never
  // opened, the installation's links are followed and none inside the data
  // directory.
  std::string why;
  const int fd = zynbOpenRegularFile(path, why);
  if (fd < 0) {
    // errno still stems from the open at this point; it tells a wrong kind of file from other
    // failures.
    if (errno == EINVAL || errno == EISDIR)
      error = zynbFmt("%s: not a regular file", path.c_str());
    else if (why.rfind(path, 0) == 0)
      error = why;  // a link refused: "<path> is a symbolic link"
    else
      error = zynbFmt("%s: cannot open - %s", path.c_str(), why.c_str());
    return -1;
  }
  // The returns below do not close `fd` themselves; they rely on this object.
  zynbFdCloser closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = zynbFmt("%s: cannot examine - %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  const std::string tooLarge = zynbFmt("%s: file larger than %zu bytes", path.c_str(), kZynbKeyFileMax);
  // Refuses a large file before any of it is read; a file of exactly the limit passes.
  if (info.st_size > static_cast<off_t>(kZynbKeyFileMax)) {
    error = tooLarge;
    return -1;
  }
  std::string content;
  // A buffer no larger than the file (plus one byte that sees its end):
  // includes read many small files, each in one call.
  std::vector<char> buffer(std::min<size_t>(65536, static_cast<size_t>(info.st_size) + 1));
  // Only a read of 0 bytes ends the loop, so short reads are harmless. A file of 70000 bytes
  // arrives as 65536 and 4464.
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = zynbFmt("%s: cannot read - %s", path.c_str(), std::strerror(errno));
      return -1;
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<size_t>(got));
    if (content.size() > kZynbKeyFileMax) {  // the file grew while it was read
      error = tooLarge;
      return -1;
    }
  }
  text = std::move(content);
  return 0;
}

int zynbKeyFileRead(const std::string& path, std::vector<zynbKeyStatement>& statements,
                    std::string& error) {
  std::string text;
  if (zynbKeyFileLoad(path, text, error) != 0) return -1;
  std::string reason;
  if (zynbKeyTextRead(text, statements, reason) != 0) {
    // Parse errors know only their line, so the path is added here; messages of zynbKeyFileLoad
    // already carry it.
    error = path + ": " + reason;
    return -1;
  }
  return 0;
}

// Writes a value in the form ParseLine reads. An empty value is quoted even without `always`, as a
// keyword with nothing behind it is an error.
std::string zynbKeyQuote(std::string_view value, bool always) {
  bool needed = always || value.empty();
  for (char c : value) {
    // Unquoted, a '#' or ';' would cut the value short and a blank at either end would be lost.
    if (zynbIsBlank(c) || c == '"' || c == '#' || c == ';' || zynbIsControl(c)) needed = true;
  }
  if (!needed) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // Doubles each inner quote, which ParseLine turns back into one: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}
