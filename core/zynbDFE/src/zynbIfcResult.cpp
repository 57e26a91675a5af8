// Result codes of the transfers: classification of a link status word and
// the text of every code.
#include <array>
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/drv/zynbCom.h"

namespace {

// Turns a link status word into result code bits, and a result code into text. The raw link
// transfers OR ZYNB_RES_IO_ERROR into what CheckErr_ returns; that bit makes Result2Err assemble
// its text from kIoDetails instead of looking up one entry in kPlainTexts.
struct CodeText {
  int code;
  const char* text;
};

constexpr std::array<CodeText, 13> kPlainTexts{{
    {ZYNB_RES_OK, "operation successful"},
    {ZYNB_RES_INVALID_FUNCTION, "invalid function"},
    {ZYNB_RES_FAILED, "operation failed"},
    {ZYNB_RES_INVALID_ROUTE, "invalid routing header"},
    {ZYNB_RES_INVALID_ADDRESS, "invalid address on module"},
    {ZYNB_RES_INVALID_BUFFER, "invalid i/o data buffer"},
    {ZYNB_RES_WRONG_SIZE, "wrong transfer size"},
    {ZYNB_RES_NOT_OPEN, "device is not open"},
    {ZYNB_RES_I2C_CLOCK_LOW, "I2C-bus clock line forced low"},
    {ZYNB_RES_I2C_NO_ACK, "no acknowledge from I2C-bus slave device"},
    {ZYNB_RES_OPEN_FAILED, "unable to open device"},
    {ZYNB_RES_RESET_FAILED, "device reset failed"},
    {ZYNB_RES_TIMEOUT, "timeout"},
}};

// Detail bits of an i/o error, in the order their suffixes are written.
constexpr std::array<CodeText, 8> kIoDetails{{
    {ZYNB_RES_IO_TIMEOUT, " - timeout"},
    {ZYNB_RES_IO_INTERRUPTED, " - interrupted by signal"},
    {ZYNB_RES_IO_NO_DEVICE, " - cannot open device"},
    {ZYNB_RES_IO_RESET, " - device reset failed"},
    {ZYNB_RES_IO_LINK_DOWN, " - link down"},
    {ZYNB_RES_IO_HARD, " - link hard error"},
    {ZYNB_RES_IO_SOFT, " - link soft error"},
    {ZYNB_RES_IO_FRAMING, " - link framing error"},
}};

}  // namespace

int zynbIFC::CheckErr_(int status) {
  const auto word = static_cast<uint32_t>(status);
  // Tested first: with this bit set, the link and error bits are not looked at.
  if ((word & ZYNB_COM_ST_STATUS_FAILED) != 0) return ZYNB_RES_FAILED;
  const bool linkUp = (word & ZYNB_COM_ST_LINK_UP) != 0;
  // A link that is down is reported together with the error bits, so link down plus a hard error
  // gives ZYNB_RES_IO_LINK_DOWN | ZYNB_RES_IO_HARD. The acknowledge bit counts only when the link
  // is up and no error bit is set.
  int code = linkUp ? 0 : ZYNB_RES_IO_LINK_DOWN;
  if ((word & ZYNB_COM_ST_HARD_ERR) != 0) code |= ZYNB_RES_IO_HARD;
  if ((word & ZYNB_COM_ST_SOFT_ERR) != 0) code |= ZYNB_RES_IO_SOFT;
  if ((word & ZYNB_COM_ST_FRAME_ERR) != 0) code |= ZYNB_RES_IO_FRAMING;
  if ((word & (ZYNB_COM_ST_HARD_ERR | ZYNB_COM_ST_SOFT_ERR | ZYNB_COM_ST_FRAME_ERR)) != 0) return code;
  if (!linkUp) return ZYNB_RES_IO_LINK_DOWN;
  // A link that is up but did not acknowledge the transfer timed out.
  return (word & ZYNB_COM_ST_ACK) != 0 ? 0 : ZYNB_RES_IO_TIMEOUT;
}

// Suffixes add up: an i/o error with the link-down and hard-error bits reads "module i/o-error -
// link down - link hard error".
std::string zynbIFC::Result2Err(int code) {
  if ((code & ZYNB_RES_IO_ERROR) != 0) {
    std::string text = "module i/o-error";
    for (const CodeText& detail : kIoDetails) {
      if ((code & detail.code) != 0) text += detail.text;
    }
    return text;
  }
  // Without the i/o bit the code is compared whole, not bit by bit, so a combination that is not
  // in the table ends as "unknown error".
  for (const CodeText& plain : kPlainTexts) {
    if (plain.code == code) return plain.text;
  }
  return "unknown error";
}
