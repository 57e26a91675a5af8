// Performance statistics of an acquisition proxy: nine triples
// {mean, max, count}, one per measured quantity. Times in seconds.
//
// A receiver thread fills one sample record per frame (the mean field of
// each triple holds the sample's value) and adds it to the proxy's totals
// with Add under the statistics lock.
#pragma once

#include <array>

struct zyndcs_acqperf_t {
  enum : int {
    kFrameSize = 0,  // frame size in bytes
    kNetwork = 1,    // transfer time
    kPostProc = 2,   // post-processing time
    kFile = 3,       // file time
    kDisk = 4,       // disk write time
    kClose = 5,      // file close time
    kFits = 6,       // FITS header time
    kTotal = 7,      // total time per frame (DET.ACQi.AVGOVHD / MAXOVHD)
    kExposure = 8,   // exposure time
    kNumTriples = 9,
  };
  struct Triple {
    double mean = 0.0;
    double max = 0.0;
    double count = 0.0;
  };
  std::array<Triple, kNumTriples> triple{};

  // Adds one sample record: for each triple whose sample mean s is above 0,
  // count + 1, max = max(max, s), mean = running mean; a triple whose
  // sample is 0 or negative stays as it is.
  void Add(const zyndcs_acqperf_t& sample);
  void Clear() { triple = {}; }
};
