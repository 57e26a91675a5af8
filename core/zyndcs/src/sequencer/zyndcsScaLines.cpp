// The line reader of the ASIC module's micro-code and program files.
#include "zyndcsScaLines.h"

#include <sys/stat.h>

#include <cerrno>

#include "zynb/zynbDataRead.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace zyndcs_sca {

// Turns micro-code and program files into statements in two steps: LoadTextFile brings a whole
// file into memory within its size bound, and NextStatement then walks that text line by line. The
// caller keeps pos and line between calls and starts with pos 0; from then on counting resumes at
// line + 1, so a caller that moves pos must move line with it.
int NextStatement(std::string_view text, size_t& pos, int& line, std::string& key, std::string& value,
                  std::string& error) {
  int cur = pos == 0 ? 0 : line + 1;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view l = text.substr(pos, stop - pos);
    const int here = cur++;
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.find('\0') != std::string_view::npos) {
      line = here;
      error = "binary data (NUL byte)";
      return -1;
    }
    const std::string trimmed = zynbStrTrim(l);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const size_t blank = trimmed.find_first_of(" \t");
    // The line DIT "2.5" ; # sec gives key DIT and value 2.5. After a closing quote only a
    // semicolon and a comment may follow.
    key = trimmed.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : zynbStrTrim(trimmed.substr(blank));
    value.clear();
    if (!rest.empty() && rest.front() == '"') {
      const size_t close = rest.find('"', 1);
      if (close == std::string::npos) {
        line = here;
        error = "unterminated quote";
        return -1;
      }
      value = rest.substr(1, close - 1);
      rest = zynbStrTrim(rest.substr(close + 1));
      if (!rest.empty() && rest.front() == ';') rest = zynbStrTrim(rest.substr(1));
      if (!rest.empty() && rest.front() != '#') {
        line = here;
        error = "unexpected text after value";
        return -1;
      }
    } else {
      value = zynbStrTrim(rest.substr(0, rest.find_first_of("#;")));
    }
    line = here;
    return 1;
  }
  return 0;
}

int LoadTextFile(const TextFileKind& kind, std::string& path, std::string& text, std::string& error,
                 const std::function<void(const std::string& realFile)>& opened) {
  if (kind.expand && zynbExpand(path, error) != 0) return -1;
  std::string why;
  const int fd = zynbOpenRegularFile(path, why);
  if (fd < 0) {
    // Taken at once, before another library call can change errno.
    const int err = errno;
    // Nothing there, or nothing to read: the module's own words.
    if (err == ENOENT || err == ENOTDIR || err == EISDIR || err == EINVAL)
      error = zynbFmt("cannot open %s <%s>", kind.what, path.c_str());
    else
      error = why.rfind(path, 0) == 0 ? why : zynbFmt("cannot open %s: %s", path.c_str(), why.c_str());
    return -1;
  }
  // Closes the descriptor on every return below.
  const zynbFdCloser closer(fd);
  // Runs ahead of the empty and size checks, so a file they refuse has been judged as well.
  if (opened) opened(zynbFdRealPath(fd));
  struct stat st {};
  if (kind.refuseEmpty && ::fstat(fd, &st) == 0 && st.st_size == 0) {
    error = zynbFmt("empty %s <%s>", kind.what, path.c_str());
    return -1;
  }
  // A file emptied since its size was taken reads as an empty text.
  const int got = zynbReadOpenFile(fd, path, kind.maxSize, text, error);
  if (got < 0) return -1;
  // A positive result means the file is larger than the kind allows; negative ones have filled in
  // error already.
  if (got > 0) {
    error = zynbFmt("%s <%s> exceeds max. buffer size", kind.what, path.c_str());
    return -1;
  }
  return 0;
}

}  // namespace zyndcs_sca
