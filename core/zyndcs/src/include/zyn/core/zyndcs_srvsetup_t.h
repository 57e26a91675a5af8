// Settings of the server that only the server-level setup keywords write
// (zyndcsSrvSetupSrv.cpp) and STATUS, the event port and the exposure side
// read. Settings that live in the exposure record (zyndcsEXP), in the
// system configuration copy or in the detector configuration (the chip
// table, DET.CHIPi.*) are kept there, not here.
#pragma once

#include <array>
#include <string>

// One record of the sub-frame table (DET.SUBFRMi.*): 0-based start (-1 = not
// set), size (0 = not set) and two further ints kept at -1.
struct zyndcs_subfrm_t {
  int x = -1;
  int y = -1;
  int nx = 0;
  int ny = 0;
  int spare1 = -1;
  int spare2 = -1;
};

struct zyndcs_srvsetup_t {
  static constexpr int kMaxSubFrm = 32;
  static constexpr size_t kMaxFullPath = 511;     // fullPath: never cut; refused beyond a file name (255)
  static constexpr size_t kMaxBaseName = 255;
  static constexpr size_t kMaxBaseNameIn = 192;  // longest base name accepted
  static constexpr size_t kMaxDrvFb = 127;
  static constexpr size_t kMaxMergeArg = 127;
  static constexpr size_t kMaxTest = 255;

  std::string fullPath;        // DET.FRAM.FILENAME with the data path in front
  int cubeTimestamps = 1;      // data_product.cube_timestamps
  int postProc = 0;            // DET.EXP.POSTPROC
  std::string drvFeedback;     // DET.EXP.DRVFB
  int mergeDisplay = 1;        // DET.MERGE.DISPLAY
  int mergeVerify = 1;         // DET.MERGE.VERIFY
  int mergeInvalidate = 0;     // DET.MERGE.INVLDT
  int mergeChunk = -1;         // DET.MERGE.CHUNK, -1 leaves the merger's own
  int mergeAuto = 0;           // DET.MERGE.AUTO
  int mergeConcur = 0;         // DET.MERGE.CONCUR
  std::string mergeArg;        // DET.MERGE.ARG
  int led = 1;                 // DET.LED
  int fitsLog = 0;             // DET.CON.FITSLOG, 0 or more
  int logInterval = 0;         // DET.CON.LOGINT, 0 or more
  std::string testText;        // DET.TEST

  // Sub-frame table; `numSubFrm` is one past the highest record set.
  std::array<zyndcs_subfrm_t, kMaxSubFrm> subFrm{};
  int numSubFrm = 0;

  // Clears the sub-frame table (a detector or system configuration is
  // loaded).
  void ResetSubFrames() {
    subFrm.fill(zyndcs_subfrm_t{});
    numSubFrm = 0;
  }
};
