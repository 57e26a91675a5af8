// The register-backed transports of the serial buses: each state word is one
// single-word link access along the module's route, followed by the pause
// that sets the bus timing.
#include <string>

#include "zyn/dfe/zynbI2C.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbTime.h"

namespace {

// Binary digits, most significant first, without leading zeros ("0" for 0).
std::string Int2Bin(int value) {
  auto bits = static_cast<unsigned int>(value);
  std::string text;
  do {
    text.insert(text.begin(), (bits & 1u) != 0 ? '1' : '0');
    bits >>= 1;
  } while (bits != 0);
  return text;
}

// One word to `reg` through the interface's link write; the pause follows a
// successful write only.
int WriteWord(zynbIFC* ifc, const zynb_route_t& route, int reg, int word, int pause, int* result,
              std::string* text) {
  if (ifc != nullptr && ifc->_WriteAddr(route, reg, &word, 1, result) != 0) {
    if (text != nullptr) *text = ifc->ErrText();
    return -1;
  }
  zynbMicroSleep(-1, pause);
  return 0;
}

}  // namespace

zynbI2C_IO::zynbI2C_IO(zynbIFC* carrier, const zynb_route_t& way, int wait)
    : pause(wait), ifc(carrier), route(way) {}

zynbI2C_IO::~zynbI2C_IO() = default;

int zynbI2C_IO::OutCB(int state, int* result, std::string* text) {
  if (result != nullptr) *result = 0;
  if (ifc != nullptr && ifc->VerboseLevel() >= 2) ifc->Verbose("zynbI2C: <%s>\n", Int2Bin(state).c_str());
  return WriteWord(ifc, route, kStateReg, state, pause, result, text);
}

int zynbI2C_IO::InCB(int* state, int* result, std::string* text) {
  if (result != nullptr) *result = 0;
  if (ifc != nullptr && ifc->_ReadAddr(route, kStateReg, state, 1, result) != 0) {
    if (text != nullptr) *text = ifc->ErrText();
    return -1;
  }
  zynbMicroSleep(-1, pause);
  return 0;
}

zynbAFE::~zynbAFE() = default;

int zynbAFE::OutCB(int /*select*/, int /*value*/, int* result, std::string* /*text*/) {
  if (result != nullptr) *result = 0;
  return 0;
}

zynbAFE_IO::zynbAFE_IO(zynbIFC* carrier, const zynb_route_t& way, int wait) : pause(wait), ifc(carrier), route(way) {}

zynbAFE_IO::~zynbAFE_IO() = default;

int zynbAFE_IO::OutCB(int select, int value, int* result, std::string* text) {
  if (result != nullptr) *result = 0;
  if (ifc != nullptr && ifc->VerboseLevel() >= 2) {
    ifc->Verbose("zynbAFE: <%s> <0x%04x>\n", Int2Bin(value).c_str(), value & 0xFFFF);
  }
  return WriteWord(ifc, route, select != 0 ? kReg1 : kReg0, value, pause, result, text);
}
