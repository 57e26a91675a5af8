// The configuration of one acquisition module: where its acquisition
// process runs, its ports and devices, and which sequencer drives it. The
// system configuration loader fills one record per module; the acquisition
// proxy receives it when it is made.
//
// Texts keep the bounds of the configuration file's fields (the field size
// less one); whoever stores a text cuts it there.
#pragma once

#include <array>
#include <string>

struct zyndcs_acq_cfg_t {
  static constexpr int kMaxDev = 12;
  static constexpr size_t kMaxHost = 63;
  static constexpr size_t kMaxDevName = 127;
  static constexpr size_t kMaxName = 63;
  static constexpr const char* kDefaultDma = "/dev/zyn0_dma";

  int cmdPort = 0;         // CMDPORT
  int dataPort = 0;        // DATAPORT
  int errPort = 0;         // no configuration keyword sets it
  int numClients = 2;      // NCLIENT: data-server clients
  int joinDelay = -1;      // JDELAY: multicast joiner delay; -1 not set
  int transfer = 1;        // transfer mode, 1 or 2; no keyword sets it
  int connect = 1;         // CONNECT (0/1)
  int exposure = 1;        // EXP (0/1)
  std::string host;        // HOST: $HOSTNAME (cut to 63) or "localhost"
  std::array<std::string, kMaxDev> dev{};  // DEVj: device 1 is the DMA device
  int seqIdx = 0;          // SEQIDX, from 0
  std::string name;        // NAME
  std::string specName;        // SPEC

  // The defaults: this host and the default DMA device.
  zyndcs_acq_cfg_t();
};
