// The report of a whole board tree.
#include <string>

#include "zyn/dfe/zynbNET.h"

// Replaces what the caller's string held; with valid_ 0 the tree is never walked.
void zynbNET::Dump(std::string& text) {
  text.clear();
  if (valid_ == 0) {
    text = "nothing connected!\n";
    return;
  }
  root_.Dump(text);
}

void zynbNET::Dump(FILE* stream) {
  std::string text;
  Dump(text);
  // A null stream means standard output.
  FILE* out = stream != nullptr ? stream : stdout;
  std::fputs(text.c_str(), out);
  std::fflush(out);
}
