// The frame commands: frame (generate, store, keep locally, export, break
// count and window of one frame type), getframes (the frame types of the
// acquisition processes) and statistics (transfer statistics).
//
// Acquisition modules count from 1; 0 means every module. The module comes
// from "-module <n>" or, as each command says, from the argument text.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsLimits.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxFrameWord = 63;

// The blank-separated words of `text`, each cut at kMaxFrameWord characters.
std::vector<std::string> FrameWords(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && zynbIsBlankOrEol(text[pos])) ++pos;
    const size_t begin = pos;
    while (pos < text.size() && !zynbIsBlankOrEol(text[pos])) ++pos;
    if (pos > begin) words.push_back(zynbStrCut(text.substr(begin, pos - begin), kMaxFrameWord));
  }
  return words;
}

// What a word in the place of a module number stands for.
constexpr std::string_view kFrameAcqIndex = "the acquisition module index";

// A module number opening four arguments: a word that opens as a number is
// in the index's place, judged whole (zynbLeadIndex): a number no int holds
// is out of range and "2x" a mistyped index rather than a frame name.
bool ModuleNumber(const std::string& word, int& value) { return zynbLeadIndex(word, value) > 0; }

// The module given with "-module" (-1 for a negative one, zynbIndexBeyond
// for one that no int holds), or the number opening the argument text
// (zynbLeadIndex), 0 when it reads as none. False with the reply "invalid
// value <word> for the acquisition module index" when that word is no
// number as written ("2x").
bool ModuleArg(zynb_cmd_handle_t& handle, int& index, zynbReply& reply) {
  const int given = handle.IdIndex("-module");
  if (given != -2) {
    index = given;
    return zynbIndexWordFits(handle.word, kFrameAcqIndex, reply);
  }
  if (!zynbIndexWordFits(zynbLeadWord(handle.args), kFrameAcqIndex, reply)) return false;
  int value = 0;
  index = zynbLeadIndex(handle.args, value) > 0 ? value : 0;
  return true;
}

using FlagAction = int (zyndcsSRV::*)(int, const char*, int);

struct FlagOperation {
  const char* name;
  FlagAction action;
};

const FlagOperation kFlagOperations[] = {
    {"gen", &zyndcsSRV::FrameGen},       {"store", &zyndcsSRV::FrameStore},
    {"local", &zyndcsSRV::FrameLocal},   {"export", &zyndcsSRV::FrameExport},
    {"break", &zyndcsSRV::FrameBreak},
};

// The four window numbers "x,y,nx,ny" (no blanks), in the order given,
// each a whole int up to its ',' ("1e3", "16.5" and "NaN" are no numbers),
// none after the fourth. 1 when read, 0 when the text holds fewer than four,
// -1 with the reply "invalid value <word> for the window" when one of them
// is no int or something follows the fourth.
int WindowValues(std::string_view text, std::array<int, 4>& v, zynbReply& reply) {
  size_t pos = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ',') return 0;
      ++pos;
    }
    const size_t end = std::min(text.find(',', pos), text.size());
    const std::string_view word = text.substr(pos, end - pos);
    if (word.empty()) return 0;
    zynbLeadNumber number;
    number.text = word;
    if (zynbLeadIndex(word, number.value, &number.beyond, ",") != word.size()) number.beyond = true;
    if (number.beyond) {
      reply.Set(zynbBeyondText({number}, 0, {"the window"}));
      return -1;
    }
    v[i] = number.value;
    pos = end;
  }
  if (pos < text.size()) {
    // ",9" after the fourth number: the window has four.
    zynbLeadNumber rest;
    rest.text = text.size() > pos + 1 ? text.substr(pos + 1) : text.substr(pos);
    rest.beyond = true;
    reply.Set(zynbBeyondText({rest}, 0, {"the window"}));
    return -1;
  }
  return 1;
}

// Whether module `index` (0: any module) defines frame type `name`.
bool FrameTypeKnown(zyndcsSRV& srv, int index, const std::string& name) {
  for (int i = 0; i < srv.NumAcq(); ++i) {
    if (index != 0 && i != index - 1) continue;
    zyndcsACQ* acq = srv.Acq(i);
    if (acq != nullptr && acq->Frame(name.c_str()) != nullptr) return true;
  }
  return false;
}

}  // namespace

int zyndcsSRV::ExecFrame_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = handle.IdIndex("-module");
  if (index != -2 && !zynbIndexWordFits(handle.word, kFrameAcqIndex, reply)) return -1;
  std::vector<std::string> words = FrameWords(handle.args);
  if (index == -2) {
    // "<module> <name> <operation> <value>", or the same without module.
    int number = 0;
    if (words.size() >= 4 && ModuleNumber(words[0], number)) {
      if (!zynbIndexWordFits(words[0], kFrameAcqIndex, reply)) return -1;
      index = number;
      words.erase(words.begin());
    } else {
      index = 0;
    }
  }
  if (words.size() < 3) {
    reply.Set("missing parameter");
    return -1;
  }
  // The value is the last word: one after it is no part of the command.
  if (words.size() > 3) {
    zynbLeadNumber surplus;
    surplus.text = words[3];
    surplus.beyond = true;
    reply.Set(zynbBeyondText({surplus}, 0, {"the end of the command"}));
    return -1;
  }
  if (CheckExp() != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  const std::string name = zynbStrUpper(words[0]);
  const std::string operation = zynbStrLower(words[1]);
  const std::string& value = words[2];

  int result = 0;
  bool known = false;
  for (const FlagOperation& op : kFlagOperations) {
    if (operation != op.name) continue;
    known = true;
    int number = 0;
    if (zynbStr2Int(value, number) != 0 || (operation == "break" && number < 0)) {
      // Say what is wrong: the frame type first, then a word that is no
      // int (2.5, 1e3, 5x, a number no int holds), then a negative break.
      if (!FrameTypeKnown(*this, index, name)) {
        reply.Printf("frame <%s> is currently not defined", name.c_str());
      } else if (number < 0) {
        reply.Printf("value out of range (%s)", value.c_str());
      } else {
        reply.Printf("invalid value %s for frame %s %s", value.c_str(), name.c_str(), operation.c_str());
      }
      return -1;
    }
    result = (this->*op.action)(index, name.c_str(), number);
  }
  if (!known && operation == "win") {
    known = true;
    std::array<int, 4> v{};
    const int read = WindowValues(value, v, reply);
    if (read < 0) return -1;
    if (read == 0) {
      reply.Set("missing parameter");
      return -1;
    }
    // A start or size below 0 would not be taken as written (a negative
    // start keeps the old one, a negative size becomes the whole frame
    // from 1): refused, naming it.
    if (const auto below = std::find_if(v.begin(), v.end(), [](int n) { return n < 0; }); below != v.end()) {
      reply.Printf("invalid value %d for the window (0 or more)", *below);
      return -1;
    }
    // The window sizes the receiver's frame buffer: bounded as the setup
    // windows are, before any module takes it.
    if (std::any_of(v.begin(), v.end(), [](int n) { return n > zyndcs_limits::kMaxWindowPixels; })) {
      reply.Printf("invalid window <%s> (at most %d pixels)", value.c_str(),
                   zyndcs_limits::kMaxWindowPixels);
      return -1;
    }
    result = FrameWin(index, name.c_str(), v[0], v[1], v[2], v[3]);
  }
  if (!known) {
    reply.Printf("invalid operation (%s)", operation.c_str());
    return -1;
  }
  if (result != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecGetFrames_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 0;
  if (!ModuleArg(handle, index, reply)) return -1;
  if (index < 0 || index > numAcq_) {
    reply.Printf("acquisition module index out of range [0,%d]", numAcq_);
    return -1;
  }
  std::string text;
  if (GetFrames(index, text) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(text);
  return 0;
}

int zyndcsSRV::ExecStatistics_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  if (handle.args == "clear") {
    for (int i = 0; i < numAcq_; ++i)
      if (zyndcsACQ* acq = Acq(i); acq != nullptr) acq->ClearStatistics();
    reply.Set("OK");
    return 0;
  }
  int index = 0;
  if (!ModuleArg(handle, index, reply)) return -1;
  std::string text;
  if (Statistics(index, text) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(text);
  return 0;
}
