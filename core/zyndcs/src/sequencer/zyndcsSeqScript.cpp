// Script blocks of sequencer programs: the exchange with the outside script
// program ("zyndcsSeqTcl", "zyndcsSeqPython") over a two-way pipe.
//
// The script program is found on PATH, else in the bin directory next to
// this library's lib directory, and started with an argument vector (no
// shell): its name, the sequencer number and 1 when a debug stream is open.
//
// Protocol (each section flushed after its "!"):
//   server -> script: "name value" per USE parameter, "!"; "name ms" per
//   SUBRT, "!"; "name ms" per pattern assignment, "!"; the script text,
//   "!".
//   script -> server: a ready line; then "*text" messages, "_script_name
//   value" controls, "name value" results, and "!" to end.
//
// Answer lines are read whole: a result of a 63-character name and a
// 255-character value is one line; a line longer than any valid one fails.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbPipe.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqScriptUnit = "core/zyndcs/src/zyndcsSeqScript";

// Control lines carry a name and a value of up to 255 characters each.
constexpr size_t kMaxAnswerLine = 255 + 1 + 255;
constexpr size_t kScriptMaxPipeError = 127;

// The first two blank-separated fields of a line; false with fewer.
bool TwoFields(const std::string& line, std::string& name, std::string& value) {
  std::istringstream in(line);
  return static_cast<bool>(in >> name >> value);
}

// "DET<n>..." -> "DET...": the detector index a script may write; other
// names (a result "Loops2") keep their digits.
void DropDetIndex(std::string& name) {
  if (name.rfind("DET", 0) != 0) return;
  size_t end = 3;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end > 3 && (end == name.size() || name[end] == '.')) name.erase(3, end - 3);
}

// The interpreter's text up to "while executing", without trailing blanks.
std::string CutScriptError(std::string text) {
  const size_t at = text.find("while executing");
  if (at != std::string::npos) text.erase(at);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  return text;
}

}  // namespace

int zyndcsSEQ::Script_(const char* program, const std::string& text, std::FILE* debug,
                       const std::vector<zyndcs_key_assign_t>& params, const std::vector<zyndcs_key_assign_t>& subrts,
                       const std::vector<zyndcs_pat_assign_t>& pats, std::vector<zyndcs_key_assign_t>* results,
                       int* loops) {
  std::vector<zyndcs_key_assign_t> ignoredResults;
  int ignoredLoops = 0;
  if (results == nullptr) results = &ignoredResults;
  if (loops == nullptr) loops = &ignoredLoops;
  results->clear();
  *loops = 0;
  const std::string name = program != nullptr && program[0] != '\0' ? program : "zyndcsSeqTcl";
  if (!ScriptBlock().empty()) {
    SetErr(ScriptBlock());
    return BailOut(kSeqScriptUnit, __LINE__);
  }

  zynbPIPE pipe;  // closed (and its child reaped) on every path
  std::string err;
  const std::vector<std::string> argv = {zynbFindProgramOrName(name), std::to_string(Instance() + 1),
                                         debug != nullptr ? "1" : "0"};
  auto fail = [&](const std::string& why, int line) {
    pipe.Close();
    SetErr(why);
    return BailOut(kSeqScriptUnit, line);
  };
  // A stream that ended before the protocol did: the interpreter's text
  // when it left one, else the read error.
  auto ended = [&](int line) {
    const std::string why = CutScriptError(pipe.ErrorText(4096));
    if (why.empty()) {
      return fail("script pipe read error - " + (err.empty() ? std::string("unexpected end of stream") : err), line);
    }
    return fail("script error - " + zynbStrCut(why, kScriptMaxPipeError), line);
  };

  if (pipe.Open(argv, err) != 0) return fail(err, __LINE__);
  std::string line;
  err.clear();
  if (pipe.ReadLine(line, err) != 1) return ended(__LINE__);

  for (const zyndcs_key_assign_t& p : params) {
    if (PrgParams().Get(p.name) == nullptr) PrgParams().Add(p.name);
  }
  std::string section;
  auto send = [&](std::string& body) {
    body += "!\n";
    const int rc = pipe.Write(body, err);
    body.clear();
    return rc == 0;
  };
  for (const zyndcs_key_assign_t& p : params) section += p.name + " " + p.value + "\n";
  if (!send(section)) return fail("script pipe write error - " + err, __LINE__);
  for (const zyndcs_key_assign_t& s : subrts) section += s.name + " " + s.value + "\n";
  if (!send(section)) return fail("script pipe write error - " + err, __LINE__);
  for (const zyndcs_pat_assign_t& a : pats) {
    const zyndcs_pat_t* p = Pat(a.index);
    const double ms = p != nullptr ? static_cast<double>(p->time) * ClockPeriod() * 1000.0 : 0.0;
    section += zynbFmt("%s %.7g\n", a.name.c_str(), ms);
  }
  if (!send(section)) return fail("script pipe write error - " + err, __LINE__);
  section = text;
  // The closing "!" must stand on a line of its own.
  if (!section.empty() && section.back() != '\n') section += '\n';
  if (!send(section)) return fail("script pipe write error - " + err, __LINE__);

  bool dropped = false;
  while (true) {
    err.clear();
    const int rc = pipe.ReadLine(line, err);
    if (rc != 1) return ended(__LINE__);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "!") break;
    if (line.size() > kMaxAnswerLine) {
      return fail(zynbFmt("script answer line too long (%zu characters, at most %zu)", line.size(), kMaxAnswerLine),
                  __LINE__);
    }
    if (!line.empty() && line[0] == '*') {
      Log(0, "zyndcsSEQ%d: %s\n", Instance() + 1, line.c_str());
      if (debug != nullptr) {
        std::fprintf(debug, "SEQ%d:%s\n", Instance() + 1, line.c_str() + 1);
        std::fflush(debug);
      }
      continue;
    }
    std::string key;
    std::string value;
    if (!TwoFields(line, key, value)) return fail("error reading parameters from script pipe", __LINE__);
    if (line.rfind("_script_", 0) == 0) {
      if (key != "_script_loops") continue;
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(value.c_str(), &end, 10);
      // Every pass starts the script program again: the count is bounded.
      if (end == value.c_str() || *end != '\0' || errno != 0 || n < 0 || n > kMaxScriptLoops) {
        *loops = 0;
        return fail("invalid _script_loops instruction", __LINE__);
      }
      *loops = static_cast<int>(n);
      continue;
    }
    if (key.size() > zyndcs_key_assign_t::kMaxName || value.size() > zyndcs_key_assign_t::kMaxValue) {
      return fail(zynbFmt("script result too long <%s>", zynbStrCut(key, zyndcs_key_assign_t::kMaxName).c_str()),
                  __LINE__);
    }
    if (results->size() >= static_cast<size_t>(kMaxScriptResults)) {
      dropped = true;
      continue;
    }
    DropDetIndex(key);
    results->push_back({key, value});
  }
  pipe.Close();
  if (dropped) {
    ErrMsg("too many parameters in svar array - limit is %d", kMaxScriptResults);
    return BailOut(kSeqScriptUnit, __LINE__);
  }
  return Success();
}
