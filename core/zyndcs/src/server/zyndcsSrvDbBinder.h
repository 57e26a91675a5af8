// The binder of the event port's attributes: one per configuration, it
// adds every published value of the server and of its modules, group by
// group (zyndcsSrvDbAttrs.cpp); zyndcsSRV::DbConfigure_ (zyndcsSrvDbConf.cpp)
// walks the groups in their fixed order.
//
// Attribute names are a group (SYS, EXP1, SEQn, CLDCn, ADCn, PREAMPn, AOn,
// SENSn, ZODUn, TECn, SCAn, ACQn; numbers from 1), an underscore and a key.
// A value is bound to its variable, valid as long as its owner, or to an
// accessor read at publication time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "zyn/core/zyndcsSRV.h"

// Adds attributes in order; after the first refusal it adds nothing more,
// so that the attributes added so far stay and the text names the refused
// one.
class zyndcsSRV::DbBinder_ {
 public:
  // Capacities of the published text fields.
  static constexpr size_t kText32 = 32;
  static constexpr size_t kText64 = 64;
  static constexpr size_t kText256 = 256;

  explicit DbBinder_(zyndcsSRV& srv) : srv_(srv) {}

  int Result() const { return failed_ ? -1 : 0; }

  void Int(const std::string& name, const int* value) { Add_(std::make_unique<zynbATTR>(name, value)); }
  void Real(const std::string& name, const double* value) { Add_(std::make_unique<zynbATTR>(name, value)); }
  void Text(const std::string& name, const std::string* text, size_t capacity) {
    Add_(std::make_unique<zynbATTR>(name, text, capacity));
  }
  void Int(const std::string& name, std::function<int()> read) {
    Add_(std::make_unique<zynbATTR>(zynbATTR::ReaderInt(name, std::move(read))));
  }
  void Real(const std::string& name, std::function<double()> read) {
    Add_(std::make_unique<zynbATTR>(zynbATTR::ReaderDouble(name, std::move(read))));
  }
  void Text(const std::string& name, std::function<std::string()> read, size_t capacity) {
    Add_(std::make_unique<zynbATTR>(zynbATTR::ReaderText(name, std::move(read), capacity)));
  }

  void System();
  void Exposure();
  void Sequencer(int n, zyndcsSEQ0* seq);
  void SequencerMonitors(int n, const zyndcsSEQ0* seq);
  void ClockBias(int n, zyndcsCLDC0* mod);
  void ClockBiasMonitors(int n, const zyndcsCLDC0* mod);
  void Acquisition(int n, const zyndcsACQ* acq);
  // The other module kinds: each binds its name and, for a module of its
  // device class, the values its kind publishes.
  void Converter(int n, const zynbMOD* mod);
  void Preamplifier(int n, const zynbMOD* mod);
  void AoHead(int n, const zynbMOD* mod);
  void ZoduHead(int n, const zynbMOD* mod);
  void TempController(int n, const zynbMOD* mod);
  void Asic(int n, const zynbMOD* mod);

 private:
  void Add_(std::unique_ptr<zynbATTR> attr) {
    if (failed_) return;
    if (srv_.DbAdd(std::move(attr)) != 0) failed_ = true;
  }

  zyndcsSRV& srv_;
  bool failed_ = false;
};
