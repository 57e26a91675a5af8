// The dictionary commands: "dictionary" loads a further keyword dictionary
// into the server's, "pinfo" describes a keyword from it.
//
// A dictionary a client names goes through the trust rule first: without
// login only a plain name, which the dictionary path finds among the
// installation's files. Loading is the dictionary's own (zynbDIC::Load): a
// file that fails changes nothing and its text names the file and line (to
// a client without login by the name it gave); a file that is no
// dictionary is refused at its first line, none of whose words reach the
// reply.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbStr.h"

namespace {

// Width of the description lines when the client names none.
constexpr int kDefaultInfoWidth = 70;

// The most bytes of a parameter name that "pinfo" reads.
constexpr size_t kMaxInfoName = 63;

// The width opening `text` as "%10d" reads it: blanks, then a sign and
// digits, ten characters at most; `width` is left as it was when no digit
// is there. A width of 0 or below asks for one unformatted line; ten digits
// may hold more than an int, which is as wide as any line.
void InfoWidth(std::string_view text, int& width) {
  constexpr size_t kField = 10;
  size_t pos = 0;
  while (pos < text.size() && zynbIsSpace(text[pos])) ++pos;
  const size_t end = std::min(text.size(), pos + kField);
  const bool negative = pos < end && text[pos] == '-';
  if (pos < end && (text[pos] == '-' || text[pos] == '+')) ++pos;
  const size_t first = pos;
  long long value = 0;
  for (; pos < end && zynbIsDigit(text[pos]); ++pos) value = value * 10 + (text[pos] - '0');
  if (pos == first) return;
  width = static_cast<int>(std::clamp<long long>(negative ? -value : value, INT_MIN, INT_MAX));
}

}  // namespace

int zyndcsSRV::ExecDictionary_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string name;
  // One word, whole: a name cut or read up to a blank would load another file.
  if (const std::string refusal = zyndcsFileArg(handle.args, name, kZyndcsTrustMaxName); !refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  if (CommandTrust_("dictionary", name) != 0) {
    reply.Set(errText_);
    return -1;
  }
  if (dic_.Load(name) != 0) {
    // A client without login learns the name it gave, not where the
    // installation keeps its dictionaries.
    reply.Set(Voice() == zyndcsVoice::kAnonymous ? dic_.ErrAsGiven() : dic_.ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecPinfo_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // "<name> [width]" as "%63s %10d" reads it: the name's first kMaxInfoName
  // bytes (cut between two characters), then the width, read from right
  // behind them; a text without a width there takes kDefaultInfoWidth.
  const std::string_view args = handle.args;
  size_t start = 0;
  while (start < args.size() && zynbIsSpace(args[start])) ++start;
  size_t end = start;
  while (end < args.size() && !zynbIsSpace(args[end])) ++end;
  const std::string name = zynbStrCut(args.substr(start, end - start), kMaxInfoName);
  if (name.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  int width = kDefaultInfoWidth;
  InfoWidth(args.substr(start + name.size()), width);
  const std::unique_ptr<std::string> description = dic_.Info(name, width);
  if (!description) {
    reply.Printf("no description found for parameter <%s>", name.c_str());
    return -1;
  }
  reply.Set(*description);
  return 0;
}
