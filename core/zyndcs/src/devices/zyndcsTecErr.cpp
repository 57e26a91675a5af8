// The controller's error codes and their texts, as the device documents
// them (spelling included: clients match on these texts).
#include <algorithm>
#include <iterator>

#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbStr.h"

namespace {

// Turns a numeric controller error into one line of text for people and clients. The table of code
// and text pairs is constant and built at compile time, so a lookup touches no module state and
// sends nothing to the controller. Err2String runs a binary search over the table, checks that the
// row it lands on really carries the wanted code, and puts the number in front of the text. The
// numbering has gaps, so a code without a row is a normal case and gets a general text.
struct CodeText {
  // The search key. Codes rise strictly from row to row, so a new row belongs at its numeric place
  // and not at the end: a row out of order can make the binary search miss it or its neighbours.
  unsigned code;
  // Points at a string literal, so it stays valid for the whole run and needs no freeing. Texts
  // may repeat, as for 9 and 10 or 20 and 21; only the number in the result tells such codes
  // apart.
  const char* text;
};

// Sorted by code.
constexpr CodeText kErrors[] = {
    {0, "no error"},
    {1, "MCU system malfunction - comand not available"},
    {2, "MCU system malfunction - device busy"},
    {3, "MCU system malfunction - communication error"},
    {4, "MCU system malfunction - format error"},
    {5, "MCU system malfunction - parameter not available"},
    {6, "MCU system malfunction - parameter is read-only"},
    {7, "MCU system malfunction - parameter out of range"},
    {8, "MCU system malfunction - instance not available"},
    {9, "MCU system malfunction"},
    {10, "MCU system malfunction"},
    {11, "LTR-1200 emergency stop"},
    {12, "LTR-1200 HMI free timeout"},
    {20, "internal parameter system malfunction"},
    {21, "internal parameter system malfunction"},
    {22, "parameter set corrupt (confgi-flash empty or defect)"},
    {23, "parameter set incompatible with firmware"},
    {24, "firmware does not recognize valid device"},
    {25, "access to a non-existing instance)"},
    {26, "internal limit system malfunction"},
    {27, "parameter write or read wrong datatype function used"},
    {28, "parameter write value out of range"},
    {29, "parameter save to flash called from interrupt."},
    {30, "input voltage net < hard limit"},
    {31, "input voltage net > hard limit"},
    {32, "internal medium voltage power net < hard limit"},
    {33, "internal medium voltage power net > hard limit"},
    {36, "internal 3.3V power net < hard limit"},
    {37, "internal 3.3V power net > hard limit"},
    {50, "on-board flash failure - write timeout"},
    {51, "on-board flash failure - erase timeout"},
    {52, "on-board flash failure - invalid address"},
    {53, "UART error - send buffer overflow error"},
    {60, "temperature error - device running too hot"},
    {61, "error with I/O hardware during factory test"},
    {100, "power output error - overcurrent (positive) at OUT+"},
    {101, "power output error - overcurrent (negative) at OUT+"},
    {102, "power output error - overcurrent (positive) at OUT-"},
    {103, "power output error - overcurrent (negative) at OUT-"},
    {104, "power output error - overvoltage at OUT+"},
    {105, "power output error - overvoltage at OUT-"},
    {106, "power output error - residual current too high"},
    {107, "power output error - overall current monitoring"},
    {108, "power output error - output stage in saturation"},
    {109, "power output error - OUT+ and OUT- currents unequal"},
    {110, "power output error - total output power too high"},
    {120, "OUT+ current monitor - offset too high"},
    {121, "OUT+ current monitor - offset too low"},
    {122, "OUT- current monitor - offset too high"},
    {123, "OUT- current monitor - offset too low"},
    {130, "object temperature measurement circuit initialization failure - wrong detected ready signal"},
    {131, "object temperature measurement circuit failure - configuration read back failed"},
    {132, "object temperature measurement error - external ADC supply voltage out of range"},
    {133, "object temperature measurement error - ADC raw value below safety margin"},
    {134, "object temperature measurement error - ADC raw value above safety margin"},
    {137, "object temperature < lower threshold"},
    {138, "object temperature > upper threshold"},
    {139, "object temperature change too fast"},
    {140, "sink temperature measurement error - ADC raw value below safety margin"},
    {141, "sink temperature measurement error - ADC raw value above safety margin"},
    {142, "sink temperature < lower threshold"},
    {143, "sink temperature > upper threshold"},
    {144, "sink temperature change too fast"},
    {150, "object temperature measurement circuit failure - ready signal is out of synchronization"},
    {151, "object temperature measurement circuit failure - ADC value stuck"},
    {160, "inter-board connection error - no slave device detected via IBC"},
    {161, "inter-board connection error - slave not TEC-1089"},
    {162, "inter-board connection error - different FW version"},
    {163, "inter-board connection error - different FW build"},
    {164, "inter-board connection error - too many communcation errors"},
    {165, "interboard connection error - slave is in error mode due to master device error"},
    {170, "auto-tune progress error"},
    {171, "auto-tune error - discrepancy in temperature"},
    {172, "auto-tune error - discrepancy in waveform period"},
    {173, "auto-tune error - temperature controller in limitation or not running"},
    {175, "FAN speed regulation runs in limitation while 12s"},
    {176, "FAN is blocked - no rotation while 10s"},
    {180, "lookup table error - unknown instruction"},
    {181, "lookup table error - instruction misuse"},
    {182, "temperature stability not reached in specified time"},
    {183, "communication watchdog"},
};

}  // namespace

std::string zyndcsTEC::Err2String(unsigned code) {
  // Finds the first row whose code is not less than the wanted one, which need not be a match. For
  // 34 it stops at the row of 36, and for 200 it runs past 183 and yields the end of the table.
  const auto* it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                                    [](const CodeText& e, unsigned c) { return e.code < c; });
  // The end test must come first, because the end iterator must not be dereferenced. The equality
  // test then rejects a neighbour found in a gap: 34 lands on 36 and becomes "unknown error",
  // while 36 keeps its own text.
  const char* text = it != std::end(kErrors) && it->code == code ? it->text : "unknown error";
  // The number is printed for unknown codes too, so nothing is lost: 34 gives "error 34 - unknown
  // error" and 60 gives "error 60 - temperature error - device running too hot". Code 0 is
  // formatted like the others, as "error 0 - no error".
  return zynbFmt("error %u - %s", code, text);
}
