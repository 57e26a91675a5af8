// An exposure rig: one acquisition proxy driving a real zynppSim (next to
// the running program, free-running frames) through the whole single-frame
// path - exposure start, the receiver thread, frame storage into FITS files
// in a data directory - with the proxy's own exposure record read as the
// server's main loop would read it.
//
// Used by the integration test of the proxy (tests/unit/core), by the
// exposure tool that the FITS-file checks in Python run (tests/tools), and
// by the storage benchmark (bench/). Header-only so that each of them links
// only what it already links.
//
// Usage: fill an ExposePlan, Launch() once, then Expose() once or more; each
// Expose() starts one exposure and collects its events until the module's
// final status (completed, failed or aborted) or the time-out.
#pragma once

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zynb/zynbPARAM.h"

namespace zyndcs_exposekit {

// The simulator next to the running program.
inline std::string SimProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("zynppSim") : (self.parent_path() / "zynppSim").string();
}

// What one rig exposes.
struct ExposePlan {
  std::string dataDir;        // where the files go (must exist)
  std::string fileName = "zyn";  // base name of the files
  int nx = 64;                // one chip band of the simulator (hardware window)
  int ny = 32;
  int nDet = 1;               // chip bands per frame (one file per band)
  int frames = 3;             // frames per exposure (break count of the stored type)
  std::string type = "DIT";   // the stored frame type
  int format = 1;             // exposure record format: 1 single, 4 single-ext
  int naming = 1;             // 1 request, 2 sequence
  int dataType = 7;           // DET.SIM.DTYPE: 1 float, 3 int16, 4 int32, 7 uint16
  int firstChip = 0;          // the module's first chip, -1 none
  int multiAcq = 0;           // the module is one of several
  int splitX = 1;             // mosaic split of the frame (needs split = 1)
  int splitY = 1;
  int split = 0;              // DET.FRAM.SPLIT
  std::vector<int> rotation;  // ROTANGLE per chip (missing entries: 0)
  int winX = 1;               // window of the stored type; size 0 = whole frame
  int winY = 1;
  int winNx = 0;
  int winNy = 0;
  std::string profile;        // "QOR" or empty
  std::string origin = "OXU-MORVEDA";
  std::string expId = "42";
  double dit = 1.5;           // the exposure's integration time
  int timeoutMs = 30000;      // for each event
};

// What one exposure produced.
struct ExposeResult {
  std::vector<zyndcs_expevt_t> events;
  std::string error;  // why the rig gave up (empty: the module reported a final status)

  // The module's final status (128, 256, 512), 0 when none arrived.
  unsigned Final() const {
    for (const zyndcs_expevt_t& e : events)
      if (e.status >= ZYNDCS_EXP_COMPLETED) return e.status;
    return 0;
  }
  // The files announced: new-file events, then the completion's last file.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const zyndcs_expevt_t& e : events) {
      const bool newFile = e.status == 0 && !e.text.empty();
      const bool lastFile = e.status == ZYNDCS_EXP_COMPLETED && !e.text.empty();
      if (newFile || lastFile) files.push_back(e.text);
    }
    return files;
  }
};

// The service the proxy reports to: records error states, no frame handler
// work (beyond `onFrame`, a test's hold of the receiver thread), no merger
// cards.
class RigService : public zyndcsACQ_SERVICE {
 public:
  std::vector<std::string> errors;
  std::function<void()> onFrame;
  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  int ParamLookup(const char*, std::string&, int) override { return 0; }
  int FrameHandler(void*, zyndcs_finfo_t*, std::string&) override {
    if (onFrame) onFrame();
    return 0;
  }
  int FitsMerger(zynbFITS*, std::string&) override { return 0; }
  void AcqError(const char* text, int code, void* proxy) override {
    errors.push_back(std::string(text) + " (" + std::to_string(code) + ")");
    auto* acq = static_cast<zyndcsACQ*>(proxy);
    if (acq->ioError != 0) acq->Abort();
  }
};

class ExposeRig {
 public:
  explicit ExposeRig(const ExposePlan& plan) : plan_(plan) {
    zyndcs_acq_cfg_t cfg;
    cfg.host = "localhost";
    acq_ = std::make_unique<zyndcsACQ>(cfg, &list_);
    acq_->VerboseLevel(0);
    acq_->extraOpts = "-st 0";  // free-running: a frame whenever the receiver asks
    acq_->AttachServices(&service_);
    // The chip table of the module: chips numbered from 1, rotations as given.
    det_.numChip = zyndcs_detcfg_t::kMaxChip;
    for (int k = 0; k < zyndcs_detcfg_t::kMaxChip; ++k) {
      zyndcs_chip_t& chip = det_.chip[static_cast<size_t>(k)];
      chip.index = k + 1;
      chip.nx = plan.nx / (plan.splitX > 0 ? plan.splitX : 1);
      chip.ny = plan.ny / (plan.splitY > 0 ? plan.splitY : 1);
      chip.name = "CHIP-" + std::to_string(k + 1);
      if (static_cast<size_t>(k) < plan.rotation.size()) chip.rotAngle = plan.rotation[static_cast<size_t>(k)];
    }
    acq_->detCfg = &det_;
    acq_->winNx = plan.nx;
    acq_->winNy = plan.ny;
    acq_->nDet = plan.nDet;
    acq_->nDetTotal = plan.nDet;
    acq_->firstChip = plan.firstChip;
    acq_->multiAcq = plan.multiAcq;
    acq_->splitX = plan.splitX;
    acq_->splitY = plan.splitY;
    if (!plan.profile.empty()) acq_->Profile(plan.profile);
    zyndcsEXP& exp = Record();
    exp.dataDir = plan.dataDir;
    exp.fileName = plan.fileName;
    exp.format = plan.format;
    exp.naming = plan.naming;
    exp.split = plan.split;
    exp.origin = plan.origin;
    exp.expId = plan.expId;
    exp.dit = plan.dit;
  }
  ~ExposeRig() { acq_.reset(); }
  ExposeRig(const ExposeRig&) = delete;
  ExposeRig& operator=(const ExposeRig&) = delete;

  zyndcsACQ& Acq() { return *acq_; }
  zyndcsEXP& Record() { return *acq_->Exposure(); }
  const std::vector<std::string>& Errors() const { return service_.errors; }
  // Called on the receiver thread with every frame it hands to the frame
  // handler, before the frame is stored; set before the exposure starts.
  void OnFrame(std::function<void()> hook) { service_.onFrame = std::move(hook); }

  // Launches the simulator, sets its pixel type and switches the stored
  // type on with its break count and window. "" or the reason it failed.
  std::string Launch() {
    if (acq_->Exec(SimProgram().c_str()) != acq_->Success()) return std::string("launch: ") + acq_->ErrMsg();
    const std::string dtype = std::to_string(plan_.dataType);
    if (acq_->SetParam("DET.SIM.DTYPE", dtype.c_str(), 1) != acq_->Success())
      return std::string("DET.SIM.DTYPE: ") + acq_->ErrMsg();
    if (plan_.type != "DIT" && acq_->FrameGen(plan_.type.c_str(), 1) != acq_->Success())
      return std::string("frame generation: ") + acq_->ErrMsg();
    zyndcs_framedef_t* def = acq_->Frame(plan_.type.c_str());
    if (def == nullptr) return "the simulator does not declare the type " + plan_.type;
    def->store = 1;
    def->breakCount = plan_.frames;
    def->startX = plan_.winX;
    def->startY = plan_.winY;
    def->nx = plan_.winNx;
    def->ny = plan_.winNy;
    return {};
  }

  // One exposure, as the server starts it: start time, exposure start, the
  // new setup identifier in force, the process running; then its events up
  // to the module's final status.
  ExposeResult Expose() {
    ExposeResult result;
    result.error = Begin();
    if (result.error.empty()) Collect(result);
    return result;
  }

  // Starts one exposure; "" or the step that failed with its text.
  // `afterStart` runs once the module has started its exposure, before the
  // process delivers its first frame (the main loop's next work, say).
  std::string Begin(const std::function<void()>& afterStart = {}) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    acq_->ExpStartTime(now);
    if (acq_->StartExposure() != acq_->Success()) return std::string("StartExposure: ") + acq_->ErrMsg();
    if (afterStart) afterStart();
    if (acq_->NewSetup() != acq_->Success()) return std::string("NewSetup: ") + acq_->ErrMsg();
    if (acq_->Start(0.0) != acq_->Success()) return std::string("Start: ") + acq_->ErrMsg();
    return {};
  }

  // Adds events to `result` until the module's final status, or until
  // `count` more events arrived (count > 0).
  void Collect(ExposeResult& result, int count = 0) {
    for (int n = 0; result.Final() == 0 && (count <= 0 || n < count); ++n) {
      zyndcs_expevt_t evt;
      const std::string why = NextEvent(evt);
      if (!why.empty()) {
        result.error = why;
        return;
      }
      result.events.push_back(evt);
    }
  }

  // Reads one event of the record within the time-out; "" or the reason.
  std::string NextEvent(zyndcs_expevt_t& evt) {
    zyndcsEXP& exp = Record();
    pollfd p{exp.readFd, POLLIN, 0};
    int rc = 1;  // events kept behind the channel show on no descriptor
    while (exp.Kept() == 0 && (rc = ::poll(&p, 1, plan_.timeoutMs)) < 0 && errno == EINTR) {
    }
    if (rc == 0) return "no event within " + std::to_string(plan_.timeoutMs) + " ms";
    if (rc < 0) return std::string("poll: ") + std::strerror(errno);
    if (exp.RecvEvt(&evt) != 0) return "event channel: " + exp.ErrText();
    return {};
  }

 private:
  ExposePlan plan_;
  zynbPARAM_LIST list_;
  RigService service_;
  zyndcs_detcfg_t det_;
  std::unique_ptr<zyndcsACQ> acq_;
};

// A FITS file as written by the single-frame writer, read back for checks:
// the header units with their cards and where each data unit begins.
class FitsReader {
 public:
  struct Unit {
    std::map<std::string, std::string> cards;  // keyword (dotted for HIERARCH) -> value text (unquoted)
    std::vector<std::string> order;            // keywords in card order
    size_t dataOffset = 0;
    size_t dataBytes = 0;
  };

  explicit FitsReader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while (pos < bytes_.size()) {
      Unit unit;
      bool ended = false;
      while (!ended && pos + 80 <= bytes_.size()) {
        const std::string card = bytes_.substr(pos, 80);
        pos += 80;
        if (card.compare(0, 8, "END     ") == 0) ended = true;
        else Parse(card, unit);
      }
      if (!ended) {
        error = "no END card";
        return;
      }
      pos = (pos + 2879) / 2880 * 2880;
      unit.dataOffset = pos;
      unit.dataBytes = DataBytes(unit);
      pos += (unit.dataBytes + 2879) / 2880 * 2880;
      units.push_back(std::move(unit));
    }
    if (pos != bytes_.size()) error = "file size " + std::to_string(bytes_.size()) + " is no whole number of units";
  }

  // Big-endian signed 16-bit pixel i of unit u.
  int16_t Pixel16(const Unit& u, size_t i) const {
    const auto hi = static_cast<uint8_t>(bytes_[u.dataOffset + 2 * i]);
    const auto lo = static_cast<uint8_t>(bytes_[u.dataOffset + 2 * i + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
  }
  size_t Size() const { return bytes_.size(); }

  std::vector<Unit> units;
  std::string error;

 private:
  static void Parse(const std::string& card, Unit& unit) {
    std::string key;
    std::string rest;
    if (card.compare(0, 9, "HIERARCH ") == 0) {
      const size_t eq = card.find('=');
      if (eq == std::string::npos) return;
      std::string words = card.substr(9, eq - 9);
      while (!words.empty() && words.back() == ' ') words.pop_back();
      for (char& c : words)
        if (c == ' ') c = '.';
      key = words;
      rest = card.substr(eq + 1);
    } else {
      if (card.size() < 10 || card.compare(8, 2, "= ") != 0) return;
      key = card.substr(0, 8);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      rest = card.substr(10);
    }
    size_t i = rest.find_first_not_of(' ');
    std::string value;
    if (i != std::string::npos && rest[i] == '\'') {
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == '\'') {
          if (i + 1 < rest.size() && rest[i + 1] == '\'') {
            value += '\'';
            ++i;
          } else {
            break;
          }
        } else {
          value += rest[i];
        }
      }
      while (!value.empty() && value.back() == ' ') value.pop_back();
    } else if (i != std::string::npos) {
      const size_t end = rest.find('/', i);
      value = rest.substr(i, end == std::string::npos ? std::string::npos : end - i);
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    unit.cards[key] = value;
    unit.order.push_back(key);
  }

  static size_t DataBytes(const Unit& u) {
    auto number = [&](const std::string& k) -> long long {
      auto it = u.cards.find(k);
      return it == u.cards.end() ? 0 : std::atoll(it->second.c_str());
    };
    const long long naxis = number("NAXIS");
    if (naxis <= 0) return 0;
    long long n = std::llabs(number("BITPIX")) / 8;
    for (long long a = 1; a <= naxis; ++a) n *= number("NAXIS" + std::to_string(a));
    return static_cast<size_t>(n);
  }

  std::string bytes_;
};

}  // namespace zyndcs_exposekit
