// The report of one board and its subtree: what the board tells about
// itself, line by line, for the system report and for the operator.
#include <cstdint>
#include <string>

#include "zyn/dfe/zynbNET.h"
#include "zynb/zynbStr.h"

namespace {

// Every line of the report is cut to this many characters.
constexpr size_t kMaxLine = 511;
// Temperatures below this are the "not available" mark.
constexpr double kAbsoluteZero = -273.15;

void Put(std::string& text, const std::string& line) { text += zynbStrCut(line, kMaxLine); }

// The firmware date word: seconds in bits 0-5, minutes 6-11, hours 12-16,
// the year after 2000 in 17-22, month 23-26, day 27-31. A word of 0 (no date
// programmed) still prints as a valid date, the first of January.
std::string DateLine(uint32_t w) {
  unsigned month = (w >> 23) & 15;
  unsigned day = w >> 27;
  if (w == 0) month = day = 1;
  return zynbFmt("  firmware date: 20%02u-%02u-%02uT%02u:%02u:%02u\n", (w >> 17) & 63, month, day, (w >> 12) & 31,
                 (w >> 6) & 63, w & 63);
}

std::string SerialLine(const char* item, const zynb_serial_t& serial) {
  return zynbFmt("  serial number (%s): %04X%08X\n", item, serial.high, serial.low);
}

struct StatusBit {
  int bit;
  const char* text;
};

// The error and FIFO bits, reported only when set, in report order.
constexpr StatusBit kAlarmBits[] = {
    {5, "    down-link hard error!\n"},    {3, "    up-link1 hard error!\n"},   {4, "    up-link2 hard error!\n"},
    {8, "    down-link soft error!\n"},    {6, "    up-link1 soft error!\n"},   {7, "    up-link2 soft error!\n"},
    {11, "    down-link framing error!\n"}, {9, "    up-link1 framing error!\n"}, {10, "    up-link2 framing error!\n"},
    {20, "    RX-COM FIFO full!\n"},        {21, "    RX-COM FIFO empty!\n"},     {26, "    TX-COM FIFO full!\n"},
    {27, "    TX-COM FIFO empty!\n"},       {24, "    TX-ACQ FIFO-1 full!\n"},    {22, "    TX-ACQ FIFO-1 empty!\n"},
    {25, "    TX-ACQ FIFO-2 full!\n"},      {23, "    TX-ACQ FIFO-2 empty!\n"},   {28, "    next link FIFO full!\n"},
    {29, "    next link FIFO empty!\n"},
};

// The output-stage bits of the boards with a sequencer and clock and bias
// outputs, reported only when set.
constexpr StatusBit kOutputBits[] = {
    {13, "    bias low!\n"},
    {12, "    bias high!\n"},
    {15, "    clock low!\n"},
    {14, "    clock high!\n"},
};

bool IsSet(uint32_t status, int bit) { return ((status >> bit) & 1U) != 0; }

bool HasSequencer(int type) { return type == 1 || type == 3 || type == 4 || type == 6; }

void StatusLines(std::string& text, uint32_t status, int type) {
  Put(text, zynbFmt("  status register: 0x%08x\n", status));
  Put(text, IsSet(status, 0) ? "    up-link1 ok\n" : "    up-link1 not alive\n");
  Put(text, IsSet(status, 1) ? "    up-link2 ok\n" : "    up-link2 not alive\n");
  Put(text, IsSet(status, 2) ? "    down-link ok\n" : "    down-link not alive\n");
  for (const StatusBit& b : kAlarmBits) {
    if (IsSet(status, b.bit)) Put(text, b.text);
  }
  if (!HasSequencer(type)) return;
  Put(text, IsSet(status, 31) ? "    sequencer running\n" : "    sequencer not running\n");
  Put(text, IsSet(status, 30) ? "    output enabled\n" : "    output disabled\n");
  for (const StatusBit& b : kOutputBits) {
    if (IsSet(status, b.bit)) Put(text, b.text);
  }
}

}  // namespace

void zynbBOARD::Dump(std::string& text) {
  Put(text, zynbFmt("board %d:\n", index_ + 1));
  if (child_[0]) {
    Put(text, zynbFmt("  down-link %d: -> board %d\n", 1, child_[0]->Index() + 1));
  } else if (linkEnabled_[0] != 0) {
    Put(text, zynbFmt("  down-link %d: un-powered\n", 1));
  } else {
    Put(text, zynbFmt("  down-link %d: -\n", 1));
  }

  int status = 0;
  std::string msg;
  if (BoardInfo(&status, msg) != 0) {
    Put(text, zynbFmt("  board information not available\n  - %s\n", msg.c_str()));
  } else {
    Put(text, DateLine(info_.date));
    Put(text, SerialLine("board", info_.board));
    Put(text, SerialLine("trans", info_.trans));
    Put(text, SerialLine("bckpl", info_.backplane));
    Put(text, zynbFmt("  ID: 0x%08X\n", info_.id));
    if (info_.type != 0) {
      Put(text, zynbFmt("  type: %s\n  version: %d\n", info_.name.c_str(), info_.version));
    } else {
      Put(text, zynbFmt("  type: %s\n", info_.name.c_str()));
    }
    Put(text, zynbFmt("  revision: %d.%d.%d\n", info_.revMajor, info_.revMinor & 0xF, (info_.revMinor >> 4) & 0xF));
    if (info_.temperature >= kAbsoluteZero) {
      Put(text, zynbFmt("  temperature: %.2f degC\n", info_.temperature));
    } else {
      Put(text, "  temperature: not available\n");
    }
    StatusLines(text, static_cast<uint32_t>(status), info_.type);
  }

  for (const std::unique_ptr<zynbBOARD>& child : child_) {
    if (child) child->Dump(text);
  }
}

void zynbBOARD::Dump(FILE* stream) {
  std::string text;
  Dump(text);
  FILE* out = stream != nullptr ? stream : stdout;
  std::fputs(text.c_str(), out);
  std::fflush(out);
}
