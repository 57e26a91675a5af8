// The system configuration record: the description of one detector system
// and the server switches that the command line and the configuration file
// set. Texts keep the bounds of the configuration file's fields (the field
// size less one).
#pragma once

#include <array>
#include <string>

// One command alias: a name and the command it expands to.
struct zyndcs_alias_t {
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxCmd = 127;
  std::string name;  // NAME
  std::string cmd;   // CMD; an alias counts only when this is not empty
};

struct zyndcs_syscfg_t {
  static constexpr int kMaxAlias = 32;
  static constexpr size_t kMaxFileName = 255;

  // ---- switches and names ----
  int opMode = 0;           // OPMODE: 0 normal, 1 hw-sim, 2 lcu-sim / ws-sim
  int autoOnline = 0;       // AUTONLIN (-enable, -online)
  int autoStart = 0;        // AUTOSTRT (-start)
  std::string detCfg;       // DETCFG: detector configuration file name
  std::string fileName;     // the system configuration file loaded last
  std::string defaultSetup; // DSUP
  int polling = 0;          // POLL (-poll)
  int pollInterval = 1000;  // POLLINT in ms (-pi)
  int procMon = 1;          // PROCMON (-pm): 0 switches the watchdog off
  int led = 1;              // LED

  // ---- command aliases ----
  std::array<zyndcs_alias_t, kMaxAlias> alias{};

  // ---- macro file run while going online ----
  std::string macro;        // MACRO
};
