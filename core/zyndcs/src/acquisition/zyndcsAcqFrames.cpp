// Frame types and windows of an acquisition process: the list of frame
// types the process offers (completed from the proxy's own definitions),
// the look-up of a type by name, switching generation of a type in the
// process, and applying a new hardware window.
#include <algorithm>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyndcsAcqLink.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqFramesUnit = "zyndcsAcqFrames";

// Parameter that switches generation of a type the process declares
// without one; empty for types that have no such parameter.
const char* DefaultParam(uint32_t type) {
  switch (type) {
    case 0x2: return "DET.FRAM.DIT";
    case 0x8: return "DET.FRAM.IINT";
    case 0x20: return "DET.FRAM.STDEV";
    case 0x40: return "DET.FRAM.SAMPLE";
    case 0x80:
    case 0x100: return "DET.FRAM.HCYC";
    default: return "";
  }
}

}  // namespace

int zyndcsACQ::FrameDef(std::vector<zyndcs_framedef_t>& out) {
  out.clear();
  if (status == kIdle || fdCmd < 0) return 0;
  zynpp_cfg_t config;
  std::string text;
  const int result = zynppGetConfig(fdCmd, &config, text);
  if (result != 0) {
    CheckResult_(result);
    SetErr("error getting config-structure - " + text);
    return -1;
  }
  // The declaration as the data client read it from the process.
  std::vector<zyndcs_framedef_t> declared;
  for (const zynpp_typedef_t& d : data.FrameTypes()) {
    if (declared.size() >= static_cast<size_t>(kMaxFrameDefs)) break;
    zyndcs_framedef_t def;
    def.type = d.type;
    def.name = zynbStrCut(d.name, zyndcs_framedef_t::kMaxName);
    def.param = zynbStrCut(d.param.empty() ? DefaultParam(d.type) : d.param, zyndcs_framedef_t::kMaxName);
    def.enabled = 1;
    declared.push_back(std::move(def));
  }
  for (zyndcs_framedef_t& def : declared) {
    bool switched = false;
    if (!def.param.empty()) {
      if (ParamIdx_(def.param) >= 0) {
        switched = true;
      } else {
        def.param.clear();  // the process has no such parameter
      }
    }
    if (!switched) {
      if ((config.genTypes & def.type) == 0) continue;  // neither switched nor generated
      def.gen = 1;
    } else {
      std::string value;
      if (GetParam(def.param.c_str(), value) != Success()) return -1;
      // Switches are booleans ("T"/"F") or integers; anything else reads as off.
      int gen = 0;
      if (value == "T") {
        def.gen = 1;
      } else {
        def.gen = zynbStr2Int(value, gen) == 0 ? gen : 0;
      }
    }
    const int k = zyndcsACQ_DATA::FrameIdx(def.type);
    if (k < 0) {
      def.store = 0;
      def.breakCount = 0;
      def.local = 0;
      def.WholeFrame();
    } else {
      const zyndcs_framedef_t& own = frameDef[k];
      if (def.gen != 0) {
        def.store = own.store != 0 ? 1 : 0;
        def.breakCount = own.breakCount;
      } else {
        def.store = 0;
        def.breakCount = 0;
      }
      def.local = own.local;
      def.startX = own.startX;
      def.startY = own.startY;
      def.nx = own.nx;
      def.ny = own.ny;
      def.exportShm = own.exportShm;
    }
    if (def.type == zyndcs_framedef_t::kTypeDump) continue;
    out.push_back(def);
  }
  if (queue >= 1 && burstNum <= 0 && !out.empty()) {
    // A queue delivers one type: the generated sample frames, else the DIT
    // frames, else the raw frames.
    auto pick = out.end();
    for (auto it = out.begin(); it != out.end() && pick == out.end(); ++it)
      if (it->type == zyndcs_framedef_t::kTypeSample && it->gen != 0) pick = it;
    for (uint32_t type : {zyndcs_framedef_t::kTypeDit, zyndcs_framedef_t::kTypeRaw}) {
      for (auto it = out.begin(); it != out.end() && pick == out.end(); ++it)
        if (it->type == type) pick = it;
    }
    if (pick != out.end()) {
      zyndcs_framedef_t only = *pick;
      out.assign(1, std::move(only));
    }
  }
  return static_cast<int>(out.size());
}

zyndcs_framedef_t* zyndcsACQ::Frame(const char* typeName) {
  const uint32_t type = data.FrameType(typeName != nullptr ? typeName : "");
  return Frame(zyndcsACQ_DATA::FrameIdx(type));
}

zyndcs_framedef_t* zyndcsACQ::Frame(int i) { return i < 0 || i >= kMaxFrameDefs ? nullptr : &frameDef[i]; }

int zyndcsACQ::FrameGen(const char* typeName, int on) {
  const char* value = on != 0 ? "1" : "0";
  std::vector<zyndcs_framedef_t> offered;
  if (FrameDef(offered) <= 0) return Success();
  const std::string wanted = typeName != nullptr ? typeName : "";
  auto it = std::find_if(offered.begin(), offered.end(), [&](const zyndcs_framedef_t& d) { return d.name == wanted; });
  if (it == offered.end()) return Success();
  const bool queued = static_cast<int>(it->type) == queueType && queue > 0;
  if (on == 0 && (queued || (it->type == zyndcs_framedef_t::kTypeSample && burstNum > 0)))
    return Fail_(kAcqFramesUnit, __LINE__, "frame generation in burst/queue mode is mandatory");
  if ((it->gen != 0) == (on != 0)) return Success();
  if (it->param.empty()) return Fail_(kAcqFramesUnit, __LINE__, "frame generation flag is hard-coded");
  frameDefChanged = 1;
  if (SetParam(it->param.c_str(), value, 1) != Success()) return BailOut(kAcqFramesUnit, __LINE__);
  if (params != nullptr) params->Set(it->param, value);
  return Success();
}

int zyndcsACQ::HwWin(int x, int y, int nx, int ny) {
  if (x == winStartX && y == winStartY && nx == winNx && ny == winNy) return Success();
  frameDefChanged = 1;
  // The queue window lies in window coordinates: it moves with the window
  // and never gets larger than it.
  queueWin[0] = std::max(1, queueWin[0] + winStartX - x);
  queueWin[1] = std::max(1, queueWin[1] + winStartY - y);
  if (nx < queueWin[2]) queueWin[2] = nx;
  if (ny < queueWin[3]) queueWin[3] = ny;
  Verbose(0, "zyndcsACQ%d: queue window = {%d, %d, %d, %d}\n", Instance() + 1, queueWin[0], queueWin[1],
          queueWin[2], queueWin[3]);
  winStartX = x;
  winStartY = y;
  winNx = nx;
  winNy = ny;
  if (status == kIdle) return Success();  // taken at the next launch
  std::vector<uint32_t> values;
  std::string text;
  int result = zynppGetParamBuf(fdCmd, values, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqFramesUnit, __LINE__, result, "cannot get actual parameter buffer - " + text);
  const int setupIdx = ParamIdx_("DET.SETUPID");
  if (setupIdx >= 0 && setupIdx < static_cast<int>(values.size())) values[setupIdx] = 0;
  if (Exec() != Success()) return BailOut(kAcqFramesUnit, __LINE__);
  result = zynppSetParamBuf(fdCmd, values, text);
  if (result != 0) return zyndcsAcqLinkFail(*this, kAcqFramesUnit, __LINE__, result, "error updating parameters - " + text);
  Export_(values);
  return Success();
}
