// The steps of the exposure header preparation (zyndcsSRV::PrepareFits):
// one object per call, appending the cards of each section to the header in
// the order the sections are called. Every step returns 0, or -1 with the
// header's error text in the server's error buffer (the cards added before
// stay).
//
// Sources: zyndcsSrvFitsPrep.cpp (the sequence, dictionary ids, identity,
// observation date, format, read mode, setup parameters, break switch),
// zyndcsSrvFitsPrepDev.cpp (interface devices with their boards, and the
// acquisition modules).
#pragma once

#include <string>
#include <string_view>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbPARAM.h"

class zyndcsSRV::FitsPrep_ {
 public:
  static constexpr size_t kMaxRevision = 79;  // "Revision <version>" of a SOFW.BASE card
  FitsPrep_(zyndcsSRV& server, zynbFITS& header) : s_(server), h_(header) {}

  int DictionaryIds();
  int Identity();
  int ObservationDate();
  int Format();
  int Devices();
  int ReadModeAndExposure();
  int Acquisition();
  int SetupParams();
  int BreakSwitch();

 private:
  // Ends the step with the header's text when `result` is not 0.
  int Check(int result);
  int Text(std::string_view key, std::string_view value, std::string_view comment);
  int Int(std::string_view key, int value, std::string_view comment);
  int Logical(std::string_view key, int value, std::string_view comment);
  // An entry of the header keyword list or the setup parameters: a text
  // (type 4) quoted, any other type written as it stands when it reads as
  // a FITS number or logical, else quoted.
  int Entry(const zynbPARAM& entry);
  // Interface slot i (from 0) and the boards of its network.
  int Interface(int i, const zynbIFC& ifc);
  int Boards(int i, const zynbIFC& ifc);

  zyndcsSRV& s_;
  zynbFITS& h_;
};
