// libFuzzer target for the keyword file reader. Besides "no crash, no
// sanitizer report" it checks what the reader promises: the scanner always
// moves forward, statements are well-formed, the two ways of reading agree,
// and every statement written back with zynbKeyQuote reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbKey.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"
#include "zynFuzzCheck.h"

namespace {

bool HasControl(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
  }
  return false;
}

// The number (from 1) of the first line longer than the reader takes; 0
// when there is none.
int FirstLongLine(std::string_view text) {
  int number = 1;
  for (size_t from = 0; from < text.size(); ++number) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    if (end - from > kZynbKeyLineMax) return number;
    from = end + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<zynbKeyStatement> statements;
  std::string error;
  const int rc = zynbKeyTextRead(text, statements, error);
  ZYN_FUZZ_CHECK(rc == 0 || rc == -1);
  ZYN_FUZZ_CHECK(rc == 0 || !error.empty());

  // The scanner by itself: forward progress, offsets inside the text.
  size_t pos = 0;
  int line = 0;
  size_t count = 0;
  for (;;) {
    zynbKeyStatement st;
    const size_t before = pos;
    const int lineBefore = line;
    const int scanned = zynbKeyScan(text, pos, line, st, error);
    if (scanned != 0) {
      ZYN_FUZZ_CHECK(rc == (scanned == 1 ? 0 : -1));
      break;
    }
    ZYN_FUZZ_CHECK(pos > before && pos <= text.size() && line >= lineBefore);
    ZYN_FUZZ_CHECK(st.valueBegin < st.valueEnd && st.valueEnd == pos);
    ZYN_FUZZ_CHECK(zynbKeyValid(st.keyword));
    ZYN_FUZZ_CHECK(!HasControl(st.value));
    // A failed read keeps no statement; a good one holds the same ones.
    ZYN_FUZZ_CHECK(rc != 0 || (count < statements.size() && statements[count].keyword == st.keyword &&
                               statements[count].value == st.value && statements[count].line == st.line));
    ++count;
  }
  if (rc != 0) return 0;
  ZYN_FUZZ_CHECK(count == statements.size());

  // Written back, the statements read back unchanged, whatever the quoting.
  for (bool always : {false, true}) {
    std::string written;
    for (const zynbKeyStatement& st : statements) {
      written += st.keyword + " " + zynbKeyQuote(st.value, always) + ";\n";
    }
    std::vector<zynbKeyStatement> again;
    if (zynbKeyTextRead(written, again, error) != 0) {
      // Only a line that quoting made longer than the limit may fail, and
      // the reader names the first such line (the written text has one
      // statement a line).
      const int tooLong = FirstLongLine(written);
      ZYN_FUZZ_CHECK_WHY(tooLong > 0 && error == zynbFmt("line longer than %zu bytes - line %d", kZynbKeyLineMax, tooLong),
                         error);
      continue;
    }
    ZYN_FUZZ_CHECK(again.size() == statements.size());
    for (size_t i = 0; i < again.size(); ++i) {
      ZYN_FUZZ_CHECK(again[i].keyword == statements[i].keyword && again[i].value == statements[i].value);
    }
  }

  // The pattern scanner sees the selected subset of the same statements.
  pos = 0;
  line = 0;
  std::string key;
  std::string value;
  size_t selected = 0;
  while (zynbKeyGetNext(text, pos, line, "DET*.", key, value, error) == 0) {
    while (selected < statements.size() && !zynbKeyMatch("DET*.", statements[selected].keyword)) ++selected;
    ZYN_FUZZ_CHECK(selected < statements.size());
    std::string expected;
    ZYN_FUZZ_CHECK(zynbKeyMatch("DET*.", statements[selected].keyword, &expected) && expected == key);
    ZYN_FUZZ_CHECK(statements[selected].value == value);
    ++selected;
  }
  return 0;
}
