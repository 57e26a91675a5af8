// Texts of the link status word: a one-line diagnosis and a full report.
#include <cstdint>
#include <string>

#include "zyn/drv/zynbCom.h"
#include "zynbDrvText.h"

namespace {

bool Has(uint32_t status, uint32_t bit) { return (status & bit) != 0; }

void ErrStr(uint32_t status, std::string& out) {
  if (Has(status, ZYNB_COM_ST_NOT_OPEN)) {
    out = "not open";
    return;
  }
  if (Has(status, ZYNB_COM_ST_STATUS_FAILED)) {
    out = "status-command failed";
    return;
  }
  if (Has(status, ZYNB_COM_ST_SIMULATION)) {
    out = "simulation mode";
    return;
  }

  // Link faults first: every one that holds, in a fixed order.
  struct Fault {
    bool holds;
    const char* text;
  };
  const Fault faults[] = {
      {!Has(status, ZYNB_COM_ST_LINK_UP), "link down"},
      {Has(status, ZYNB_COM_ST_HARD_ERR), "link hard error"},
      {Has(status, ZYNB_COM_ST_SOFT_ERR), "link soft error"},
      {Has(status, ZYNB_COM_ST_FRAME_ERR), "link framing error"},
  };
  out.clear();
  for (const Fault& fault : faults) {
    if (!fault.holds) continue;
    if (!out.empty()) out += " - ";
    out += fault.text;
  }
  if (!out.empty()) return;

  // Link up without errors: the state of the last transfer.
  if (!Has(status, ZYNB_COM_ST_ACK)) {
    out = "timeout";
  } else if (Has(status, ZYNB_COM_ST_DATA_VALID)) {
    out = "operation succesfull";
  }
}

void StatStr(uint32_t status, std::string& out) {
  if (Has(status, ZYNB_COM_ST_NOT_OPEN)) {
    out = "not open";
    return;
  }
  if (Has(status, ZYNB_COM_ST_STATUS_FAILED)) {
    out = "status-ioctl failed";
    return;
  }
  if (Has(status, ZYNB_COM_ST_SIMULATION)) {
    out = "simulation mode";
    return;
  }

  out.clear();
  out += Has(status, ZYNB_COM_ST_ACK) ? "acknowledge set\n" : "acknowledge missing\n";
  out += Has(status, ZYNB_COM_ST_DATA_VALID) ? "data valid\n" : "data not valid\n";
  out += Has(status, ZYNB_COM_ST_LINK_UP) ? "link up\n" : "link down\n";
  if (Has(status, ZYNB_COM_ST_TX_FULL)) out += "TX-FIFO full\n";
  out += Has(status, ZYNB_COM_ST_TX_EMPTY) ? "TX-FIFO empty\n" : "TX-FIFO not empty\n";
  if (Has(status, ZYNB_COM_ST_RX_FULL)) out += "RX-FIFO full\n";
  out += Has(status, ZYNB_COM_ST_RX_EMPTY) ? "RX-FIFO empty\n" : "RX-FIFO not empty\n";
  if (Has(status, ZYNB_COM_ST_HARD_ERR)) out += "link hard error\n";
  if (Has(status, ZYNB_COM_ST_SOFT_ERR)) out += "link soft error\n";
  if (Has(status, ZYNB_COM_ST_FRAME_ERR)) out += "link framing error\n";
}

}  // namespace

// The texts grow piece by piece: when memory runs out on the way, the
// whole text is the short one that needs none.
void zynbComErrStr(int statusWord, std::string& out) {
  try {
    ErrStr(static_cast<uint32_t>(statusWord), out);
  } catch (const std::bad_alloc&) {
    out.assign(zynbdrv::kOutOfMemory);
  }
}

void zynbComStatStr(int statusWord, std::string& out) {
  try {
    StatStr(static_cast<uint32_t>(statusWord), out);
  } catch (const std::bad_alloc&) {
    out.assign(zynbdrv::kOutOfMemory);
  }
}
