// zyndcsAcqExpose: takes exposures with one acquisition proxy and a real
// zynppSim into single-frame FITS files and prints what the module reported,
// so that scripts can check the files it wrote (tests/blackbox).
//
// Usage: zyndcsAcqExpose dir=<data directory> [key=value ...]
//   nx, ny, ndet        chip band size and bands per frame (64, 32, 1)
//   frames              frames per exposure (3)
//   type                stored frame type (DIT)
//   format, naming      exposure record settings (1, 1)
//   dtype               DET.SIM.DTYPE: 1, 3, 4 or 7 (7)
//   firstchip, multiacq the module's first chip (0) and the several-modules flag (0)
//   split=<X>x<Y>       mosaic split of the frame, with DET.FRAM.SPLIT on
//   rot=<a>,<b>,...     ROTANGLE of the chips
//   win=<x>,<y>,<nx>,<ny>  window of the stored type
//   profile, name, exposures  site profile, base name, exposures to take (1)
//
// Output, one line each: "event <status> <error> <ioError> <text>" per
// event of the module, "final <status>" at the end of each exposure, or
// "error <reason>" (exit code 1) when the rig itself failed.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "zyndcsAcqExposeKit.h"

namespace {

std::vector<int> Numbers(const std::string& text, char separator) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, separator)) out.push_back(std::atoi(item.c_str()));
  return out;
}

int Fail(const std::string& why) {
  std::printf("error %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zyndcs_exposekit::ExposePlan plan;
  int exposures = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return Fail("argument without '=': " + arg);
    const std::string key = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    const int n = std::atoi(value.c_str());
    if (key == "dir") plan.dataDir = value;
    else if (key == "nx") plan.nx = n;
    else if (key == "ny") plan.ny = n;
    else if (key == "ndet") plan.nDet = n;
    else if (key == "frames") plan.frames = n;
    else if (key == "type") plan.type = value;
    else if (key == "format") plan.format = n;
    else if (key == "naming") plan.naming = n;
    else if (key == "dtype") plan.dataType = n;
    else if (key == "firstchip") plan.firstChip = n;
    else if (key == "multiacq") plan.multiAcq = n;
    else if (key == "profile") plan.profile = value;
    else if (key == "name") plan.fileName = value;
    else if (key == "exposures") exposures = n;
    else if (key == "rot") plan.rotation = Numbers(value, ',');
    else if (key == "split") {
      const std::vector<int> f = Numbers(value, 'x');
      if (f.size() != 2) return Fail("split wants <X>x<Y>, got " + value);
      plan.splitX = f[0];
      plan.splitY = f[1];
      plan.split = 1;
    } else if (key == "win") {
      const std::vector<int> w = Numbers(value, ',');
      if (w.size() != 4) return Fail("win wants x,y,nx,ny, got " + value);
      plan.winX = w[0];
      plan.winY = w[1];
      plan.winNx = w[2];
      plan.winNy = w[3];
    } else {
      return Fail("unknown key " + key);
    }
  }
  if (plan.dataDir.empty()) return Fail("dir=<data directory> is required");

  zyndcs_exposekit::ExposeRig rig(plan);
  const std::string launched = rig.Launch();
  if (!launched.empty()) return Fail(launched);
  for (int e = 0; e < exposures; ++e) {
    const zyndcs_exposekit::ExposeResult result = rig.Expose();
    for (const zyndcs_expevt_t& evt : result.events)
      std::printf("event %u %d %u %s\n", evt.status, evt.error, evt.ioError, evt.text.c_str());
    if (!result.error.empty()) return Fail(result.error);
    std::printf("final %u\n", result.Final());
  }
  std::fflush(stdout);
  return 0;
}
