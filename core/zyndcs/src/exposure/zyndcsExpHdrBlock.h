// The writer of the controller-module block (zyndcsExpHdrCtrl): one object
// per call, one member per section, spread over the files that name their
// section. Every section returns 0, or -1 with the server's error text set
// (the header's text, or the module's for a failed telemetry read); the
// first failure ends the block.
#pragma once

#include <string>

class zyndcsSRV;
class zyndcsCLDC0;
class zynbFITS;
class zynbPARAM;

class zyndcsExpHdrBlock {
 public:
  zyndcsExpHdrBlock(zyndcsSRV& server, zynbFITS& header, int telemetry)
      : s_(server), h_(header), telemetry_(telemetry) {}

  int Run();

  // Longest comment of a telemetry card.
  static constexpr size_t kMaxTelComment = 63;

  // "DET.<group><n>.<name>" and "DET.<group><n>.<name><i>".
  static std::string Key(const char* group, int n, const char* name);
  static std::string Indexed(const char* group, int n, const char* name, int i);

 private:
  const zynbPARAM* Look(const char* key) const;
  // 0 for a header operation's 0; otherwise the header's text becomes the
  // server's and -1.
  int Check(int result);
  // A dictionary-formatted card (rule U with `useAlways`, else rule D).
  int Dic(const std::string& key, double value, const zynbPARAM* entry, bool useAlways, const char* format,
          const std::string& comment, bool commentAlways = false);

  // zyndcsExpHdrCtrl.cpp: sequencers and their SELEX interfaces.
  int Sequencers();
  int RealDit(int k, double dit);
  int Selex();

  // zyndcsExpHdrZyn2.cpp: basic modules; their telemetry (extended).
  int BasicModules();
  int BasicModuleTelemetry();

  // zyndcsExpHdrAdc.cpp: video converter boards.
  int Converters();

  // zyndcsExpHdrAo.cpp: AO camera heads; their phase levels (extended).
  int CameraHeads();
  int PhaseLevels();

  // zyndcsExpHdrCldc.cpp: clock/bias modules, short and extended.
  int ClockBiasShort();
  int ClockBiasExtended();
  int Refresh();
  int BoardDetails();
  int Offsets(int x, zyndcsCLDC0& m);
  int C24Banks(int x, zyndcsCLDC0& m);
  int Varu(int x, zyndcsCLDC0& m);
  int BoardTelemetry(int x, zyndcsCLDC0& m);
  int StatusAndFile(int k, zyndcsCLDC0& m);
  int Conversion(int k, zyndcsCLDC0& m);
  int Clocks(int k, const zyndcsCLDC0& m);
  int Biases(int k, zyndcsCLDC0& m);

  zyndcsSRV& s_;
  zynbFITS& h_;
  int telemetry_;
  const zynbPARAM* realDit_ = nullptr;
  const zynbPARAM* adcOffset_ = nullptr;
  const zynbPARAM* adcTemp_ = nullptr;
};
