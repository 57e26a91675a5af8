// Binary sequencer program files (".bseq").
//
// The file is a text of blank-separated tokens of at most 127 characters:
//   "#..."   a comment up to the end of the line;
//   a number in any notation (decimal, 0x, 0b, 0o): one data word;
//   "!"      ends a block;
//   anything else ends the file.
// A block is the run of data words between two "!"; its first word is the
// module address (0x4000..0x47FF) of the block's remaining words. Blocks may
// come in any order and leave gaps, which stay no-operation words.
//
// Nothing of a file is ever dropped without a word: a token longer than the
// field, a file with more words than the RAM can take, and data behind a
// token that ended the file are errors. A file that fails leaves the program
// RAM and the loaded program as they were.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxToken = 127;
constexpr int kMaxDataWords = 2112;
constexpr int kMaxBlockEnds = 2048;
constexpr int kRamFirst = 0x4000;
constexpr int kRamLast = 0x47FF;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the tokens of a file one by one, with the line each starts on.
class TokenReader {
 public:
  explicit TokenReader(std::FILE* file) : file_(file) {}

  // 1 with a token, 0 at the end of the file, -1 for a token longer than
  // kMaxToken (its line in Line()).
  int Next(std::string& token) {
    token.clear();
    int c = Skip_();
    if (c == EOF) return 0;
    line_ = nextLine_;
    while (c != EOF && !zynbIsSpace(static_cast<char>(c))) {
      if (token.size() >= kMaxToken) return -1;
      token.push_back(static_cast<char>(c));
      c = std::fgetc(file_);
    }
    if (c == '\n') ++nextLine_;
    atLineStart_ = c == '\n';
    return 1;
  }

  // Skips the rest of the current line (after a comment token).
  void SkipLine() {
    if (atLineStart_) return;
    int c = 0;
    while ((c = std::fgetc(file_)) != EOF && c != '\n') {
    }
    if (c == '\n') ++nextLine_;
    atLineStart_ = true;
  }

  int Line() const { return line_; }
  bool Failed() const { return std::ferror(file_) != 0; }

 private:
  int Skip_() {
    int c = 0;
    while ((c = std::fgetc(file_)) != EOF && zynbIsSpace(static_cast<char>(c))) {
      if (c == '\n') ++nextLine_;
    }
    return c;
  }

  std::FILE* file_;
  int line_ = 1;
  int nextLine_ = 1;
  bool atLineStart_ = true;
};

}  // namespace

int zyndcsSEQ::PrgFileBin_(const char* name) {
  if (name == nullptr) {
    SetErr("no sequencer program filename specified");
    return Fail_(__LINE__);
  }
  if (std::strlen(name) > kMaxFileName) {
    SetErr("filename is too long");
    return Fail_(__LINE__);
  }
  // Only a regular file, a FIFO refused at once (it would hold the server),
  // no link inside the data directory followed (zynbDataRead.h).
  std::string why;
  const int fd = zynbOpenRegularFile(name, why);
  if (fd < 0) {
    ErrMsg("cannot open file <%s> - %s", name, why.c_str());
    return Fail_(__LINE__);
  }
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "r"));
  if (file == nullptr) {
    ErrMsg("cannot open file <%s> - %s", name, std::strerror(errno));
    ::close(fd);
    return Fail_(__LINE__);
  }

  // Words of each block, address first.
  std::vector<std::vector<uint32_t>> blocks(1);
  int dataWords = 0;
  int blockEnds = 0;
  std::string endToken;  // the token that ended the file, if any
  int endLine = 0;

  TokenReader reader(file.get());
  std::string token;
  for (;;) {
    const int got = reader.Next(token);
    if (got == 0) break;
    if (got < 0) {
      ErrMsg("token longer than %zu characters in <%s> line %d", kMaxToken, name, reader.Line());
      return Fail_(__LINE__);
    }
    if (token[0] == '#') {
      reader.SkipLine();
      continue;
    }
    int value = 0;
    const bool isWord = zynbCMD_SRV::KeyValFmt(token, &value) != 0;
    if (!endToken.empty()) {
      // Words behind the end of the file would be lost without a word.
      if (isWord || token == "!") {
        ErrMsg("invalid token <%s> in <%s> line %d", endToken.c_str(), name, endLine);
        return Fail_(__LINE__);
      }
      continue;
    }
    if (isWord) {
      if (++dataWords > kMaxDataWords) {
        SetErr("maximum RAM size reached");
        return Fail_(__LINE__);
      }
      blocks.back().push_back(static_cast<uint32_t>(value));
    } else if (token == "!") {
      if (++blockEnds > kMaxBlockEnds) {
        SetErr("address index out of range");
        return Fail_(__LINE__);
      }
      blocks.emplace_back();
    } else {
      endToken = token;
      endLine = reader.Line();
    }
  }
  if (reader.Failed()) {
    ErrMsg("cannot read file <%s> - %s", name, std::strerror(errno));
    return Fail_(__LINE__);
  }
  file.reset();

  if (dataWords == 0) {
    ErrMsg("no sequencer program code in <%s>", name);
    return Fail_(__LINE__);
  }

  zyndcs_seqp_t prg;
  for (const std::vector<uint32_t>& block : blocks) {
    if (block.empty()) continue;  // "!" right after "!": nothing to place
    const int address = static_cast<int>(block[0]);
    if (address < kRamFirst || address > kRamLast) {
      ErrMsg("invalid RAM address (0x%04x)", static_cast<unsigned>(block[0]));
      return Fail_(__LINE__);
    }
    const int offset = address - kRamFirst;
    const int size = static_cast<int>(block.size()) - 1;
    if (offset + size > kPrgWords) {
      ErrMsg("invalid code length (offset=%d, size=%d)", offset, size);
      return Fail_(__LINE__);
    }
    for (int i = 0; i < size; ++i) prg.code[static_cast<size_t>(offset + i)] = block[static_cast<size_t>(i) + 1];
    prg.length = std::max(prg.length, offset + size);
  }

  if (CleanLoop(&prg) != Success()) return Fail_(__LINE__);
  if (SetPrg(prg) != Success()) return Fail_(__LINE__);
  return Success();
}
