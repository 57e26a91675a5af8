// The front-end module of a GEOSNAP detector, configured entirely through
// instruction files: up to eight initialisation files run by Enable, up to
// eight reset files run by Disable (only while connected) and register
// files run on demand (DET.GEOSNAP.REGFILE, only while connected). The
// module keeps no register map of its own.
//
// Results: Success() (0) or the result of BailOut with the text in
// ErrMsg(); a failing instruction file stops with the loader's text (file
// and line), the lines before it stay applied.
//
// Log lines: "zyndcsGEOSNAP%d: ..." with the instance number plus one.
//
// Ownership: the interface is the caller's (zynbMOD).
#pragma once

#include <memory>
#include <string>

#include "zyn/dfe/zynbMOD.h"

class zyndcsGEOSNAP : public zynbMOD {
 public:
  static constexpr int kKind = 13;
  static constexpr int kMaxFiles = 8;

  explicit zyndcsGEOSNAP(const zynb_route_t& route);
  zyndcsGEOSNAP(zynbIFC* ifc, const zynb_route_t& route);
  // Logs "zyndcsGEOSNAP%d: terminating" and "zyndcsGEOSNAP%d: down".
  ~zyndcsGEOSNAP() override;
  zyndcsGEOSNAP(const zyndcsGEOSNAP&) = delete;
  zyndcsGEOSNAP& operator=(const zyndcsGEOSNAP&) = delete;

  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // Board identification, then the init files 1..8. The argument is unused.
  int Enable(int on) override;
  // Connected: the reset files 1..8; offline: success without action.
  int Disable() override;
  // The init files (kEnable) and, while connected, the reset files
  // (kDisable) that Enable and Disable run.
  std::vector<zynbInstrFile> InstrFiles(InstrWhen when) const override;
  // Logs "zyndcsGEOSNAP%d: soft-reset" only.
  int Reset() override;
  int Selftest() { return Success(); }

  // Performs an action text. `reply` (may be empty-handed: null) first
  // receives "OK"; a text beginning with "dump" succeeds and does nothing
  // further, any other fails with "invalid GEOSNAP command".
  int Action(const char* command, std::string* reply);

  // DET.GEOSNAP keywords (REGFILE, INITFILEi, RSTFILEi; status also NAME,
  // DEVIDX, BOARDID, ROUTE). `idx` points to the index after the keyword's
  // own component. `found` is set to 1, and to 0 for a keyword of another
  // family ("invalid keyword" without `found`). "index out of range [1,
  // 8]", "file name too long", the resolver's or the loader's text.
  int SetupKey(const char* key, const int* idx, const char* value, int* found);
  int StatusKey(const char* key, const int* idx, std::string& out, int* found);

  const std::string& InitFile(int i) const;  // 1..8
  const std::string& RstFile(int i) const;   // 1..8

 private:
  struct Files;
  void Init_();
  int N_() const { return Instance() + 1; }

  std::unique_ptr<Files> files_;
  int modKind_ = kKind;
};
