// The detector ASIC module's program files: USE declarations, one script
// run by the outside script program over a two-way pipe, and its results
// (integration time, window, registers, readout parameters) applied.
//
// Protocol (each section flushed after its "!"): "name value" per USE
// parameter, "!"; "FRAME", "RESET" and "PIXEL" with the times, "!"; an
// empty third section "!"; the script text, "!". The answer: a greeting
// line, then "*text" messages, "name value" results and "!" to end. Answer
// lines are read whole, so a 63-character name with a 255-character value
// stays one result.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSCA.h"
#include "zyndcsScaLines.h"
#include "zyndcsScaParams.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbPipe.h"
#include "zynb/zynbStr.h"

namespace {

// Runs a sequencer program and applies what its script answers. LoadPrgFile chooses and judges the
// file and resets the timing values, LoadPrg_ parses it and collects the USE values, and Script_
// exchanges them with the interpreter for name and value pairs. Registers among the pairs are
// written first, then the window is stored and Setup_ receives the rest. The parameter list is
// updated only after Setup_ succeeded. The file name is remembered only after a complete load, so
// a failed one keeps the previous name.
constexpr const char* kScaPrgUnit = "core/zyndcs/src/zyndcsScaPrg";

constexpr size_t kScaMaxParamName = 63;
constexpr size_t kMaxParamValue = 255;
// Bounds the USE values sent and, separately, the results accepted.
constexpr size_t kMaxPairs = 256;
constexpr size_t kScaMaxPipeError = 127;

using Pair = zyndcsSCA::KeyAssign;

bool IsRegisterName(const std::string& name) { return name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X'); }

// Reads hexadecimal with or without the prefix, so "10" means 16. At most ten digits (40 bits)
// pass, which cannot overflow the result; callers apply their tighter limits of 16 or 32 bits.
bool HexValue(const std::string& text, long long& out) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  out = static_cast<long long>(std::stoull(t, nullptr, 16));
  return true;
}

}  // namespace

// Beyond the base class's clearing, this zeroes the times a program may have set. The chop time is
// shared, so only the first module resets it.
int zyndcsSCA::ClearPrgFile() {
  zyndcsSEQ0::ClearPrgFile();
  RealDit(0.0);
  PulseTime(0.0);
  if (paramList_ != nullptr) {
    if (Instance() == 0) paramList_->Set("DET.CHOP.TIM", 0.0);
    paramList_->ClrCtrlList(Instance());
  }
  return Success();
}

// Null reloads the stored program, an empty name clears it, and another name loads that file. The
// module must be connected, even for clearing.
int zyndcsSCA::LoadPrgFile(const char* file) {
  ClearPrgParams_();
  if (Connected() == 0) return NotOnline_(__LINE__);
  std::string name;
  if (file == nullptr) {
    if (PrgFileName().empty()) {
      ReloadMark(0);
      return Success();
    }
    name = PrgFileName();
  } else if (*file == '\0') {
    ReloadMark(0);
    return ClearPrgFile();
  } else {
    name = file;
  }
  if (name.size() > kMaxFileName) {
    SetErr("filename is too long");
    return BailOut(kScaPrgUnit, __LINE__);
  }
  // A stored name is reloaded only when the file read passes its judgement again.
  const zynbJudgedStored judged = file == nullptr ? PrgJudged() : zynbJudgedStoredOf(name);
  // Both objects are held until the method returns and so span the whole load.
  const zynbJudgedCheck check(judged, zynbFmt("DET.SEQ%d.PRGFILE", Instance() + 1));
  const AwaitedScripts awaited(*this);
  if (paramList_ != nullptr) paramList_->ClrCtrlList(Instance());
  RealDit(0.0);
  // With automatic timing, -1 marks the pulse time as not yet set; if it is still negative after
  // the load, it becomes 0 below.
  PulseTime(TimAuto() != 0 ? -1.0 : 0.0);
  if (paramList_ != nullptr && Instance() == 0) {
    double dit = 0.0;
    // The first module sets the chop time from the integration time in the list, with negative
    // values taken as 0.
    if (paramList_->ValDouble("DET.SEQ1.DIT", dit) == 0) paramList_->Set("DET.CHOP.TIM", dit > 0 ? dit : 0.0);
  }
  if (LoadPrg_(name.c_str()) != Success()) {
    // Control entries made by a load that failed halfway are removed again.
    if (paramList_ != nullptr) paramList_->ClrCtrlList(Instance());
    return BailOut(kScaPrgUnit, __LINE__);
  }
  PrgFileName(name, judged);
  ReloadMark(0);
  PrgFileMark(0);
  if (PulseTime() < 0) PulseTime(0.0);
  return Success();
}

// The callback is asked first; the stored window answers only the four window keywords it does not
// know. The buffer holds 255 characters and the terminating NUL. Returns 1 when value was filled,
// otherwise 0.
int zyndcsSCA::Lookup_(const char* name, std::string& value) {
  std::vector<char> buffer(kMaxParamValue + 1, '\0');
  if (LookupCB(name, buffer.data()) != 0) {
    value = buffer.data();
    return 1;
  }
  const std::string plain = DelIdx_(name, "DET.SEQ");
  const zyndcs_win_t& w = Win();
  if (plain == "DET.SEQ.WIN.STRX") value = std::to_string(w.strx);
  else if (plain == "DET.SEQ.WIN.STRY") value = std::to_string(w.stry);
  else if (plain == "DET.SEQ.WIN.NX") value = std::to_string(w.nx);
  else if (plain == "DET.SEQ.WIN.NY") value = std::to_string(w.ny);
  else return 0;
  return 1;
}

// State goes from 0 (declarations) to 1 (script has run) to 2 (SCRIPT_END seen). USE and SCRIPT
// are accepted in state 0 only, so a file has one script and its declarations stand before it.
int zyndcsSCA::LoadPrg_(const char* file) {
  if (file == nullptr) {
    SetErr("no sequencer program filename specified");
    return BailOut(kScaPrgUnit, __LINE__);
  }
  std::string path = file;
  std::string text;
  std::string error;
  const int me = Instance() + 1;
  Log(0, "zyndcsSCA%d: loading %s\n", me, path.c_str());
  // The script gate judges the file opened, before its text is read.
  const auto judge = [this, &path](const std::string& realFile) {
    DecideScripts_(realFile);
    zynbJudged(path);
  };
  if (zyndcs_sca::LoadTextFile({"program file", kMaxPrgFile, true, false}, path, text, error, judge) != 0) {
    SetErr(error);
    return BailOut(kScaPrgUnit, __LINE__);
  }
  // An empty file counts as loaded: no script runs and no setup is written.
  if (text.empty()) return Success();

  std::vector<Pair> in;
  std::vector<Pair> out;
  int state = 0;
  size_t pos = 0;
  int line = 0;
  std::string key;
  std::string value;
  const auto fail = [&](const std::string& t) {
    SetErr(t);
    return BailOut(kScaPrgUnit, __LINE__);
  };
  for (;;) {
    const int rc = zyndcs_sca::NextStatement(text, pos, line, key, value, error);
    if (rc < 0) return fail(zynbFmt("parse error - line %d - %s", line + 1, error.c_str()));
    if (rc == 0) break;
    if (key == "USE") {
      if (state != 0) return fail(zynbFmt("parameter definition outside declaration scope - line %d", line + 1));
      std::istringstream names(value);
      for (std::string n; names >> n;) {
        if (in.size() >= kMaxPairs) return fail(zynbFmt("too many parameter declarations - line %d", line + 1));
        const auto undefined = [&]() {
          // Kept in its pieces: the module's prefix in front keeps the line.
          ErrAt(zynbErrText("parameter <").Quote(n).Say("> is not defined"), zynbErrLine(line + 1));
          return BailOut(kScaPrgUnit, __LINE__);
        };
        if (n.size() > kScaMaxParamName) return undefined();
        std::string v;
        if (IsRegisterName(n)) {
          long long reg = 0;
          int word = 0;
          if (!HexValue(n, reg) || reg > 0xFFFF) return undefined();
          // A register named in USE is read from the ASIC now, so the script gets its present
          // content; a word of 26 is passed as 0x0000001a.
          if (RdReg(static_cast<int>(reg), &word, -1) != Success()) return BailOut(kScaPrgUnit, __LINE__);
          v = zynbFmt("0x%08x", static_cast<unsigned>(word));
        } else {
          const std::string indexed = AddIdx_(n, "DET.SEQ");
          std::string listed;
          // Lookup_ goes before the parameter list, which is asked only when that finds nothing.
          if (Lookup_(indexed.c_str(), v) == 0 &&
              (paramList_ == nullptr || paramList_->ValString(indexed, listed) != 0)) {
            return undefined();
          }
          if (v.empty()) v = listed;
        }
        // Stored under the name as written in the file, not the numbered one, so the script sees
        // the name it declared.
        in.push_back({n, v});
      }
    } else if (key == "SCRIPT") {
      if (state != 0) return fail(zynbFmt("script outside declaration scope - line %d", line + 1));
      const size_t end = text.find("SCRIPT_END", pos);
      if (end == std::string::npos) return fail(zynbFmt("misiing SCRIPT_END statement - line %d", line + 1));
      const std::string script = text.substr(pos, end - pos);
      if (script.size() > kMaxPrgFile) return fail("script section is too long");
      int newlines = 0;
      for (const char c : script) newlines += c == '\n' ? 1 : 0;
      // Reading goes on at the SCRIPT_END line.
      pos = text.rfind('\n', end) == std::string::npos || text.rfind('\n', end) < pos ? pos : text.rfind('\n', end) + 1;
      // Keeps the line count in step with pos. With SCRIPT at index 4 and three script lines, line
      // becomes 7 and the next call reports SCRIPT_END at 8.
      line += newlines;
      // Script_ sends the frame, reset and pixel times, so they are read just before it runs.
      if (GetFrameTime_() != Success()) return BailOut(kScaPrgUnit, __LINE__);
      const char* program = value.empty() || value == "!tcl" ? "zyndcsSeqTcl" : value == "!python" ? "zyndcsSeqPython" : nullptr;
      if (program == nullptr) return fail(zynbFmt("invalid script shell (%s)", value.c_str()));
      if (ScriptDebug() != nullptr) std::fprintf(ScriptDebug(), "SCA%d: %s\n", me, path.c_str());
      if (Script_(program, script, in, out) != Success()) return BailOut(kScaPrgUnit, __LINE__);
      state = 1;
    } else if (key == "SCRIPT_END") {
      if (state != 1) return fail(zynbFmt("misplaced SCRIPT_END - line %d", line + 1));
      state = 2;
    }
  }
  if (state != 2) return fail("missing SCRIPT_END statement");

  // The results, in the order received.
  zynbPARAM_LIST setup;
  // Changes are gathered in a copy, so an invalid register among the results leaves the stored
  // window as it was.
  zyndcs_win_t w = Win();
  for (const Pair& r : out) {
    long long n = 0;
    if (r.name == "DET.SEQ.REALDIT") {
      double dit = 0.0;
      RealDit(zynbStr2Double(r.value, dit) == 0 ? dit : 0.0);
    } else if (r.name == "DET.SEQ.WIN.STRX" || r.name == "DET.SEQ.WIN.STRY" || r.name == "DET.SEQ.WIN.NX" ||
               r.name == "DET.SEQ.WIN.NY") {
      const bool start = r.name == "DET.SEQ.WIN.STRX" || r.name == "DET.SEQ.WIN.STRY";
      const bool x = r.name == "DET.SEQ.WIN.STRX" || r.name == "DET.SEQ.WIN.NX";
      // An unusable window value is skipped, not treated as an error: starts count from 1, sizes
      // may be 0.
      if (!zyndcs_sca::ParseInt(r.value, n) || n < (start ? 1 : 0)) continue;
      int& field = start ? (x ? w.strx : w.stry) : (x ? w.nx : w.ny);
      int& given = start ? (x ? w.strxGiven : w.stryGiven) : (x ? w.nxGiven : w.nyGiven);
      // A value equal to the present one does not mark the field as given.
      if (field == n) continue;
      field = static_cast<int>(n);
      given = 1;
    } else if (IsRegisterName(r.name)) {
      long long reg = 0;
      long long v = 0;
      if (!HexValue(r.name, reg) || reg > 0xFFFF) return fail(zynbFmt("invalid register address <%s>", r.name.c_str()));
      if (!HexValue(r.value, v) || v > 0xFFFFFFFFLL) return fail(zynbFmt("invalid register value <%s>", r.value.c_str()));
      // Written at once in the order received, so registers already written stay so if a later
      // result fails. The cast keeps all 32 bits: 0xFFFFFFFF is passed as -1.
      if (WrReg(static_cast<int>(reg), static_cast<int>(v)) != Success()) return BailOut(kScaPrgUnit, __LINE__);
    } else {
      setup.Add(r.name, r.value);
    }
  }
  Win(w);
  if (Setup_(&setup) != Success()) return BailOut(kScaPrgUnit, __LINE__);
  if (paramList_ != nullptr) {
    for (const Pair& r : out) {
      if (IsRegisterName(r.name)) continue;
      const std::string indexed = AddIdx_(r.name, "DET.SEQ");
      if (zynbPARAM* p = paramList_->Get(indexed)) {
        p->Set(r.value);
        // One bit per module records whose sequencer set the parameter: the third module adds 0x4.
        // Masking with 31 keeps the shift within the word.
        p->SeqMask(p->SeqMask() | (1u << (Instance() & 31)));
      }
    }
    // The integration time is marked for this module even when the script did not return it.
    if (zynbPARAM* dit = paramList_->Get(zynbFmt("DET.SEQ%d.DIT", me))) dit->SeqMask(dit->SeqMask() | (1u << (Instance() & 31)));
  }
  return Success();
}

// Conducts one exchange with the interpreter: wait for the greeting, send the request, read
// results up to "!". On failure out is empty, so a caller never sees part of an answer.
int zyndcsSCA::Script_(const char* interpreter, const std::string& script, const std::vector<KeyAssign>& in,
                       std::vector<KeyAssign>& out) {
  out.clear();
  // A block text refuses the script before a process is started, and serves as the error message.
  if (!ScriptBlock().empty()) {
    SetErr(ScriptBlock());
    return BailOut(kScaPrgUnit, __LINE__);
  }
  const int me = Instance() + 1;
  std::FILE* debug = ScriptDebug();
  zynbPIPE pipe;  // closed, and its child reaped, on every path
  std::string error;
  // The script program receives the module number, counted from 1, and "1" or "0" for debugging.
  const std::vector<std::string> argv{zynbFindProgramOrName(interpreter), std::to_string(me), debug != nullptr ? "1" : "0"};
  const auto fail = [&](const std::string& text) {
    out.clear();
    SetErr(text);
    return BailOut(kScaPrgUnit, __LINE__);
  };
  const auto scriptError = [&] {
    std::string text = pipe.ErrorText(kScaMaxPipeError);
    // Cuts off the Tcl call trace, leaving the message itself.
    const size_t at = text.find("while executing");
    if (at != std::string::npos) text.erase(at);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
  };
  if (pipe.Open(argv, error) != 0) return fail(error);
  std::string line;
  // The greeting shows that the interpreter came up; without it, its error output explains why.
  if (pipe.ReadLine(line, error) <= 0) return fail("script error - " + scriptError());

  std::string request;
  for (const KeyAssign& p : in) {
    PrgParams().Add(p.name, p.value);
    request += p.name + " " + p.value + "\n";
  }
  request += "!\n";
  request += zynbFmt("FRAME %.6f\nRESET %.6f\nPIXEL %.6f\n!\n!\n", ReadTime(), ResetTime(), PixelTime());
  request += script + "!\n";
  if (pipe.Write(request, error) != 0) return fail("error writing to script pipe - " + error);

  size_t dropped = 0;
  for (;;) {
    const int rc = pipe.ReadLine(line, error);
    // The end of the stream before "!" is an error too, since the answer would be incomplete. The
    // script's own error text is preferred over the pipe's.
    if (rc <= 0) {
      const std::string text = scriptError();
      return fail(text.empty() ? "error reading from script pipe - " + (rc < 0 ? error : std::string("end of stream"))
                               : "script error - " + text);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "!") break;
    if (!line.empty() && line[0] == '*') {
      Log(0, "zyndcsSEQ%d: %s\n", me, line.c_str());
      if (debug != nullptr) std::fprintf(debug, "SCA%d:%s\n", me, line.c_str() + 1);
      continue;
    }
    std::istringstream fields(line);
    KeyAssign r;
    // Only the first two words of a line count, so "NRD 4 8" yields NRD with 4; a line with a
    // single word fails.
    if (!(fields >> r.name >> r.value) || r.name.size() > kScaMaxParamName || r.value.size() > kMaxParamValue) {
      return fail("error reading parameters from pipe");
    }
    if (out.size() < kMaxPairs) {
      out.push_back(std::move(r));
    } else {
      // Surplus results are counted rather than ending the loop, so the answer is read to its end
      // before the load is refused.
      ++dropped;
    }
  }
  pipe.Close();
  if (dropped > 0) return fail("too many parameters in svar array - limit is 256");
  return Success();
}
