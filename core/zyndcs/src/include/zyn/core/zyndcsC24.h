// The C24 firmware clock board: four fast clock banks of four clocks (each
// bank with a low and a high level), eight slow clocks of four levels and
// four trim supplies, all 44 DC entries (no clock table); per-bank enables,
// slew-rate limits, the source of each slow bank and four monitor ports.
//
// Limits and sources go to the board at once when connected (only stored
// otherwise; a later Enable does not resend them); bank enables reach it at
// the next OutputEnable; monitor ports are reconciled with the board at
// every Enable. A failed limit, source or monitor call stores nothing.
//
// TelChan takes a hardware telemetry channel here, not a DC entry; entry i
// is measured on channel i. No currents are shown (they read 0).
//
// Log lines: "zyndcsC24-<n>: ...".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "zyn/core/zyndcsFwProcBias.h"

// The setting of one monitor port; -1 = not set.
struct zyndcs_fpm_t {
  static constexpr size_t kMaxName = 15;
  int signal = -1;
  int enable = -1;
  int invert = -1;
  std::string name;

  bool operator==(const zyndcs_fpm_t&) const = default;
};

class zyndcsC24 : public zyndcsFWBIAS {
 public:
  static constexpr int kEntries = 44;
  static constexpr int kIntNamed = 73;
  static constexpr int kIntTelChan = 64;
  static constexpr int kBanks = 4;
  static constexpr int kSlowClocks = 8;
  static constexpr int kPorts = 4;
  // Procedures of this board.
  static constexpr int kTelRead = 0x60003;
  static constexpr int kSlowEnable = 0x10010001;
  static constexpr int kSlowSource = 0x10010003;
  static constexpr int kSlowLimitSet = 0x10010005;
  static constexpr int kSlowLimitGet = 0x10010006;
  static constexpr int kFastEnable = 0x10010007;
  static constexpr int kFastLimitSet = 0x10010009;
  static constexpr int kFastLimitGet = 0x1001000a;
  static constexpr int kSignalNames = 0x50002;
  static constexpr int kMonGet = 0x50003;
  static constexpr int kMonSet = 0x50004;

  struct FastBank {
    int enabled = 1;
    double limit = 0.0;
  };
  struct SlowBank {
    int enabled = 0;
    int source = 0;
  };
  struct SlowClock {
    double rising = 0.0;
    double falling = 0.0;
  };

  explicit zyndcsC24(const zynb_route_t& route);
  zyndcsC24(zynbIFC* ifc, const zynb_route_t& route);

  // Identify, map, reconcile the monitor ports, then the voltage file as the
  // other firmware boards.
  int Enable(int full) override;
  // Initial set as the other firmware boards; outside simulation the slow
  // and fast bank enable masks (and 0x90002/0x90003 at protocol level 2 or
  // more). No register fallback.
  int OutputEnable() override;
  int OutputDisable() override;
  int VStatus(int* status) override;
  int Zero() override;
  int Monitor(int monitor, int clock) override;
  int DcMap(zyndcs_dc_t* table) override;
  // Hardware channel `channel`: every entry measured on it takes the value.
  // "invalid telemetry channel", "incomplete payload - got %d of 8 bytes".
  int TelChan(int channel, double* volts) override;
  // Internal entries 0-72 from the bulk read, then one TelDC per entry.
  int Snapshot() override;
  int ChanV_(int) const override { return -1; }
  int ChanC_(int) const override { return -1; }

  // Bank 0-3 / clock 0-7 / port 0-3. Texts: "bank index out of range",
  // "source index out of range", "port index out of range", "invalid
  // monitor signal", "incomplete payload - got %d of %d bytes".
  int SetFastBankLimit(int bank, double limit);
  int SetSlowBankSource(int bank, int source);
  int SetSlowClockLimitRE(int clock, double limit);
  int SetSlowClockLimitFE(int clock, double limit);
  int SetMon(int port, zyndcs_fpm_t setting);
  int GetMon(int port, zyndcs_fpm_t* setting);

  // The keywords FBANK.ENA, FBANK.LIMIT, PBANK.ENA, PBANK.SOURCE,
  // SCLK.RELIMIT, SCLK.FELIMIT, MON.ENA, MON.INVERT, MON.SIGNAL, MON.NAME;
  // "index out of range [1, %d]", "invalid parameter value".
  int SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) override;
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found) override;

  const std::array<FastBank, kBanks>& Fast() const { return fast_; }
  std::array<FastBank, kBanks>& Fast() { return fast_; }
  const std::array<SlowBank, kBanks>& Slow() const { return slow_; }
  std::array<SlowBank, kBanks>& Slow() { return slow_; }
  const std::array<SlowClock, kSlowClocks>& SlowClocks() const { return sclk_; }
  const std::array<zyndcs_fpm_t, kPorts>& Ports() const { return ports_; }

 protected:
  void Init_();
  int TelArg_(int entry) const override { return (*dc_)[static_cast<size_t>(entry)].telChan; }
  void DefaultNames_() override;
  const std::vector<double>& Nominal_() const override;
  // Bank enable mask: bit b = bank b + 1.
  unsigned char FastMask_() const;
  unsigned char SlowMask_() const;
  // One slew-rate limit: set, read back, stored in *stored.
  int SetLimit_(int index, int edge, double limit, double* stored);
  // The monitor-port reconciliation of one port in Enable.
  int ReconcilePort_(int port);
  int SetMonQuiet_(int port, const zyndcs_fpm_t& setting);

  std::array<FastBank, kBanks> fast_{};
  std::array<SlowBank, kBanks> slow_{};
  std::array<SlowClock, kSlowClocks> sclk_{};
  std::array<zyndcs_fpm_t, kPorts> ports_{};
};
