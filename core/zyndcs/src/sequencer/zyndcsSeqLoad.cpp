// Loading sequencer program files into the sequencer module.
//
// LoadPrgFile picks the loader by the file extension: ".seq" and ".xseq"
// are compiled, ".bseq" holds the words themselves, anything else goes to
// the PrgFile hook of an application. Around the loader it keeps the
// program-dependent values of the module up to date: the server's control
// lists, the real DIT, the pulse time of automatic timing, the break
// time-out and, for ".xseq", the setup text that the interface receives.
//
// A load that fails never leaves a half-written program behind: the loaders
// write the program RAM only in their last step, and when a step after it
// fails (the setup text of an ".xseq" program, or a write that broke off in
// the middle of the program), the words of the previous program are written
// back. The program file name changes only with a successful load.
//
// CheckPrgFile compiles and checks a text program without loading it: the
// dry run of a configuration asks it on a scratch module before the
// running system stops.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSeqLoadUnit = "core/zyndcs/src/zyndcsSeqLoad";

// A path without doubled "/" and without "." components ("a//./b" ->
// "a/b"); "." for a path that consists of "." components only.
std::string CleanSeqPath(const std::string& path) {
  std::string out;
  const bool absolute = !path.empty() && path[0] == '/';
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t end = std::min(path.find('/', pos), path.size());
    const std::string part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!out.empty() || absolute) out += '/';
      out += part;
    }
    pos = end + 1;
  }
  if (out.empty()) return absolute ? "/" : (path.empty() ? "" : ".");
  return out;
}

}  // namespace

// ---- loading ----

void zyndcsSEQ::AboutProgram_(const char* file) {
  // The program's name in front gives way with the compiler's quoted words,
  // never the place behind them.
  ErrFrom(zynbErrText().Quote(zynbProcName(file)).Say(" - "), *this);
}

void zyndcsSEQ::UndoLoad_() {
  for (auto step = loadUndo_.rbegin(); step != loadUndo_.rend(); ++step) (*step)();
  loadUndo_.clear();
}

int zyndcsSEQ::LoadPrgFile(const char* file) {
  // The device keywords of the program in place, should this load fail.
  const zynbPARAM_LIST devBefore = DevParams();
  const zynbPARAM_LIST usedBefore = PrgParams();
  loadUndo_.clear();
  ClearPrgParams_();
  PrgFileMark(0);
  if (Connected() == 0) {
    SetErr("system is not online");
    return BailOut(kSeqLoadUnit, __LINE__);
  }

  std::string name;
  if (file == nullptr) {
    if (PrgFileName().empty()) {
      ReloadMark(0);
      return Success();
    }
    name = PrgFileName();
  } else {
    if (std::strlen(file) > kMaxFileName) {
      SetErr("filename is too long");
      return BailOut(kSeqLoadUnit, __LINE__);
    }
    if (file[0] == '\0') {
      ReloadMark(0);
      if (ClearPrgFile() != Success()) return BailOut(kSeqLoadUnit, __LINE__);
      return Success();
    }
    name = file;
  }

  Log(0, "zyndcsSEQ%d: loading program %s\n", Instance() + 1, name.c_str());
  // A stored name is reloaded only when the file read passes its judgement again.
  const zynbJudgedStored judged = file == nullptr ? PrgJudged() : zynbJudgedStoredOf(name);
  const zynbJudgedCheck check(judged, zynbFmt("DET.SEQ%d.PRGFILE", Instance() + 1));
  const AwaitedScripts awaited(*this);
  if (serverParams_ != nullptr) serverParams_->ClrCtrlList(Instance());
  RealDit(0.0);
  PulseTime(TimAuto() != 0 ? -1.0 : 0.0);
  if (Instance() == 0 && serverParams_ != nullptr) {
    if (const zynbPARAM* dit = serverParams_->Get("DET.SEQ1.DIT")) {
      const double seconds = dit->ValDouble();
      serverParams_->Set("DET.CHOP.TIM", seconds > 0.0 ? seconds : 0.0);
    }
  }

  // What the program RAM holds now, to put it back if the load fails after
  // the RAM was written.
  const std::vector<uint32_t> imageBefore = prgImage_;
  const std::vector<char> knownBefore = prgImageKnown_;
  const zyndcs_seqp_t prgBefore = prg_;
  const int validBefore = prgValid_;

  int rc = Success();
  const std::string ext = zynbGetFileExt(name);
  if (ext == "seq") {
    rc = PrgFileAscii_(name.c_str(), nullptr);
  } else if (ext == "xseq") {
    std::string setup;
    rc = PrgFileAscii_(name.c_str(), &setup);
    if (rc == Success() && !setup.empty() && SendSetupText_(setup) != Success()) rc = Failure();
  } else if (ext == "bseq") {
    rc = PrgFileBin_(name.c_str());
  } else {
    rc = PrgFile(name.c_str());
  }
  if (rc != Success()) {
    // What the script results changed goes back first: the parameters are
    // then taken off this sequencer's control list as before.
    {
      const zynbErrHeld why = ErrHeld();
      UndoLoad_();
      DevParams() = devBefore;
      PrgParams() = usedBefore;
      SetErr(why);
    }
    if (serverParams_ != nullptr) serverParams_->ClrCtrlList(Instance());
    if (prgImage_ != imageBefore || prgImageKnown_ != knownBefore) {
      // Keep the loader's text: it says why the load failed.
      const zynbErrHeld why = ErrHeld();
      RestorePrg_(imageBefore, knownBefore, prgBefore, validBefore);
      SetErr(why);
    }
    return BailOut(kSeqLoadUnit, __LINE__);
  }

  loadUndo_.clear();
  PrgFileName(CleanSeqPath(name), judged);
  ReloadMark(0);
  // The cached break time-out belonged to the previous program.
  breakTmoInvalid_ = 1;
  if (BreakTmoRequest() != 0) (void)BreakTimeout(0);
  if (PulseTime() < 0.0) AutoPulseTime_();
  return Success();
}

void zyndcsSEQ::AutoPulseTime_() {
  // The pulse time is the shortest interval between two rising edges of
  // the synchronisation bit over the program's clock states; a program
  // without two such edges, or one the analysis cannot walk, gives 0. It
  // never fails the load, and the analysis's text is not the load's.
  double ns = -1.0;
  int rc = Failure();
  {
    Quiet quiet(*this);
    const zynbErrHeld keep = ErrHeld();
    rc = MinPulse(&ns, zyndcsSEQ::kSyncBit);
    SetErr(keep);
  }
  if (rc != Success() || ns <= 0.0) {
    PulseTime(0.0);
    return;
  }
  PulseTime(ns / 1e9);
  if (Instance() == 0 && serverParams_ != nullptr) serverParams_->Set("DET.CHOP.TIM", ns / 1e9);
}

void zyndcsSEQ::RestorePrg_(const std::vector<uint32_t>& image, const std::vector<char>& known,
                            const zyndcs_seqp_t& prg, int valid) {
  // The words this module had written before and that the load changed;
  // words it had never written are nobody's program.
  int rc = Success();
  for (int k = 0; k < kPrgWords && rc == Success(); ++k) {
    const size_t i = static_cast<size_t>(k);
    if (known[i] == 0 || (prgImageKnown_[i] != 0 && prgImage_[i] == image[i])) continue;
    int run = 1;
    while (k + run < kPrgWords) {
      const size_t j = static_cast<size_t>(k + run);
      if (known[j] == 0 || (prgImageKnown_[j] != 0 && prgImage_[j] == image[j])) break;
      ++run;
    }
    rc = WritePrgWords_(k, image.data() + k, run);
    k += run - 1;
  }
  if (rc != Success()) {
    Log(0, "zyndcsSEQ%d: previous program not restored - %s\n", Instance() + 1, ErrMsg());
    prgValid_ = 0;
    return;
  }
  prg_ = prg;
  prgValid_ = valid;
  if (Sim() != 0) (void)SimSeqTiming();
}

int zyndcsSEQ::PrgFileAscii_(const char* file, std::string* setup) {
  // A fresh record and fresh shift sets for every load: nothing of an
  // earlier program may leak into this one.
  auto prg = std::make_unique<zyndcs_seqp_t>();
  std::array<zyndcs_shift_t, zyndcs_shift_t::kMaxSets> shift{};
  if (setup != nullptr) setup->clear();

  if (LdCode_(file, prg->code.data(), &prg->length, shift.data(), setup) != Success()) {
    if (file != nullptr && file[0] != '\0') AboutProgram_(file);
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  if (setup != nullptr && setup->size() > kMaxSetupText) {
    ErrMsg("setup text is too long (%zu characters, limit %zu)", setup->size(), kMaxSetupText);
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  if (CleanLoop(prg.get()) != Success()) return BailOut(kSeqLoadUnit, __LINE__);
  if (CheckPrg(*prg) != Success()) return BailOut(kSeqLoadUnit, __LINE__);
  // The readout-mode packets go out before the program that reads with
  // them; the SELEX state they set goes back should the load fail.
  const int activeBefore = SlxActive();
  const auto imageBefore = shiftImage_;
  AddLoadUndo_([this, activeBefore, imageBefore]() {
    SlxActive(activeBefore);
    shiftImage_ = imageBefore;
  });
  for (const zyndcs_shift_t& set : shift) {
    if (set.size <= 0) continue;
    std::array<int, zyndcs_shift_t::kWords> words{};
    for (size_t w = 0; w < words.size(); ++w) words[w] = static_cast<int>(set.word[w]);
    if (ShiftOut(words.data(), set.size) != Success()) return BailOut(kSeqLoadUnit, __LINE__);
  }
  if (SetPrg(*prg) != Success()) return BailOut(kSeqLoadUnit, __LINE__);
  return Success();
}

int zyndcsSEQ::CheckPrgFile(const char* file) {
  if (file == nullptr || file[0] == '\0') {
    SetErr("no sequencer program filename specified");
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  auto prg = std::make_unique<zyndcs_seqp_t>();
  std::array<zyndcs_shift_t, zyndcs_shift_t::kMaxSets> shift{};
  std::string setup;
  const bool xseq = zynbGetFileExt(file) == "xseq";
  // The script gate judges the file as a load would.
  const AwaitedScripts awaited(*this);
  int rc = Success();
  {
    struct CompileOnly {
      zyndcsSEQ& seq;
      explicit CompileOnly(zyndcsSEQ& s) : seq(s) {
        seq.compileOnly_ = true;
        seq.scriptSkipped_ = false;
      }
      ~CompileOnly() { seq.compileOnly_ = false; }
      CompileOnly(const CompileOnly&) = delete;
      CompileOnly& operator=(const CompileOnly&) = delete;
    } only(*this);
    rc = LdCode_(file, prg->code.data(), &prg->length, shift.data(), xseq ? &setup : nullptr);
  }
  if (rc != Success()) {
    if (scriptSkipped_) return Success();
    AboutProgram_(file);
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  if (setup.size() > kMaxSetupText) {
    ErrMsg("setup text is too long (%zu characters, limit %zu)", setup.size(), kMaxSetupText);
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  if (CleanLoop(prg.get()) != Success()) return BailOut(kSeqLoadUnit, __LINE__);
  if (CheckPrg(*prg) != Success()) return BailOut(kSeqLoadUnit, __LINE__);
  return Success();
}

// ---- setup text of ".xseq" programs ----

int zyndcsSEQ::SendSetupText_(const std::string& text) {
  if (text.empty()) return Success();
  if (text.size() > kMaxSetupText) {
    ErrMsg("setup text is too long (%zu characters, limit %zu)", text.size(), kMaxSetupText);
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  if (Dev() == nullptr) {
    SetErr("setup i/o failed - no i/o-device specified");
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  // The text with its zero byte, padded with zeros to a whole word.
  const size_t words = text.size() / sizeof(int) + 1;
  std::vector<int> data(words, 0);
  std::memcpy(data.data(), text.data(), text.size());
  zynb_route_t route;
  route.n = 1;
  route.hop[0] = zynbIFC::kHopSetupText;
  int result = 0;
  if (Dev()->WriteAddr(route, 0, data.data(), static_cast<int>(words), &result) != 0) {
    ErrMsg("setup i/o failed - %s", Dev()->ErrMsg());
    return BailOut(kSeqLoadUnit, __LINE__);
  }
  return Success();
}
