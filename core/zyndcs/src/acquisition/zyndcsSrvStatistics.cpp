// The transfer statistics report of the acquisition modules ("statistics"):
// per module the mean and maximum time per frame of each stage, the network
// and disk speeds, the total and the exposure time, and the frames the
// process dropped in the running or last exposure.
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_acqperf_t.h"
#include "zynb/zynbStr.h"

namespace {

constexpr double kBytesPerMB = 1048576.0;

// Formats whose files stay open over several frames (cubes, one file with
// extensions): closing them is no part of a frame's disk time.
bool KeepsFileOpen(int format) { return format == 2 || format == 3 || format == 5; }

double Speed(double bytes, double seconds) { return seconds > 0.0 ? bytes / seconds / kBytesPerMB : 0.0; }

}  // namespace

int zyndcsSRV::Statistics(int idx, std::string& out) {
  out.clear();
  if (idx < 0 || idx > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  using perf_t = zyndcs_acqperf_t;
  for (int i = 0; i < numAcq_; ++i) {
    if (idx != 0 && i != idx - 1) continue;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    perf_t perf;
    acq->Statistics(&perf);
    auto stage = [&perf](int k) { return perf.triple[static_cast<size_t>(k)]; };

    if (!out.empty()) out += "\n\n";
    out += zynbFmt("process %d:\n", i + 1);
    out += zynbFmt("  Network: %.6f s (max %.6f s)\n", stage(perf_t::kNetwork).mean, stage(perf_t::kNetwork).max);
    out += zynbFmt("  Post-Processing: %.6f s (max %.6f s)\n", stage(perf_t::kPostProc).mean,
                   stage(perf_t::kPostProc).max);
    out += zynbFmt("  File: %.6f s (max %.6f s)\n", stage(perf_t::kFile).mean, stage(perf_t::kFile).max);
    out += zynbFmt("    Disk:  %.6f s (max %.6f s)\n", stage(perf_t::kDisk).mean, stage(perf_t::kDisk).max);
    out += zynbFmt("    Close: %.6f s (max %.6f s)\n", stage(perf_t::kClose).mean, stage(perf_t::kClose).max);
    out += zynbFmt("    FITS:  %.6f s (max %.6f s)\n", stage(perf_t::kFits).mean, stage(perf_t::kFits).max);

    const double bytes = stage(perf_t::kFrameSize).mean;
    double disk = stage(perf_t::kDisk).mean;
    if (!KeepsFileOpen(exp_->format)) disk += stage(perf_t::kClose).mean;
    out += zynbFmt("  Speed: Network %.3f MBytes/s, Disk %.3f MBytes/s\n", Speed(bytes, stage(perf_t::kNetwork).mean),
                   Speed(bytes, disk));
    out += zynbFmt("  Total: %.6f s (max %.6f s)\n", stage(perf_t::kTotal).mean, stage(perf_t::kTotal).max);
    out += zynbFmt("  Exposure: %.6f s\n", stage(perf_t::kExposure).mean);
    out += zynbFmt("  Lost: %llu frames", static_cast<unsigned long long>(acq->FramesLost()));
  }
  return 0;
}
