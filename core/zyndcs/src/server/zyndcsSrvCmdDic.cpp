// The dictionary commands: "dictionary" loads a further keyword dictionary
// into the server's, "pinfo" describes a keyword from it.
//
// A dictionary a client names goes through the trust rule first: without
// login only a plain name, which the dictionary path finds among the
// installation's files. Loading is the dictionary's own (zynbDIC::Load): a
// file that fails changes nothing and its text names the file and line; a
// file that is no dictionary is refused at its first line, none of whose
// words reach the reply.
#include <string>
#include <string_view>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbStr.h"

namespace {

// Width of the description lines when the client names none.
constexpr int kDefaultInfoWidth = 70;

// How much of a client's word a refusal shows: the word can be any length.
constexpr size_t kPinfoShownWord = 40;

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
    reply.Set(dic_.ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecPinfo_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string rest;
  const std::string name = zynbFirstWord(handle.args, &rest);
  if (name.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  std::string extra;
  const std::string widthWord = zynbFirstWord(rest, &extra);
  int width = kDefaultInfoWidth;
  // The width is judged as a whole word: "2.5" or "12abc" is no width, and a
  // negative one means nothing (0 already asks for one unformatted line).
  if (!widthWord.empty() && (zynbStr2Int(widthWord, width) != 0 || width < 0)) {
    reply.Printf("invalid field-width <%s>", zynbStrCutUtf8(widthWord, kPinfoShownWord).c_str());
    return -1;
  }
  if (!extra.empty()) {
    reply.Printf("unexpected <%s> after the field-width", zynbStrCutUtf8(extra, kPinfoShownWord).c_str());
    return -1;
  }
  const std::unique_ptr<std::string> description = dic_.Info(name, width);
  if (!description) {
    reply.Printf("no description found for parameter <%s>", name.c_str());
    return -1;
  }
  reply.Set(*description);
  return 0;
}
