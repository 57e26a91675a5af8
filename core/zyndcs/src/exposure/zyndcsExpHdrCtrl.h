// The controller-module block of the exposure header: after DET.SEQ.BREAK,
// only with a controller, the cards that describe the controller's modules
// as they are at that moment. Each section is its own function, in the
// order they are written.
//
// Dictionary-formatted values: a value whose generic keyword has a
// dictionary entry is printed with the entry's format and written unquoted
// with the entry's comment (rule D: only when the entry is marked for FITS
// headers, else the card is dropped; rule U: whatever the mark). An entry's
// format is used only when it is exactly one floating conversion (flags,
// width, precision and one of e E f F g G) and nothing else: any other
// format would print garbage or run undefined, so the table's default
// format is used instead.
#pragma once

#include <string>
#include <string_view>

class zyndcsSRV;
class zynbFITS;
class zynbPARAM;

// True when `format` is exactly one floating conversion and nothing else.
bool zyndcsHdrFloatFormat(std::string_view format);

// One dictionary-formatted card. `entry` may be null; `useAlways` selects
// rule U. `comment` is the table's comment (used without an entry or, with
// `commentAlways`, also with one). 0, or the header's nonzero result.
int zyndcsHdrDicCard(zynbFITS& header, const std::string& key, double value, const zynbPARAM* entry, bool useAlways,
                     const char* defaultFormat, const std::string& comment, bool commentAlways = false);

// The comment of a bias card (DC<d>, DCT<d>) for a bias whose unit is
// `unit` (empty: volts): without an entry "[<unit or V>] <text>"; with one
// the entry's comment, its leading "[..]" (three characters) replaced by the
// unit when the bias has one, else the unit put in front; at most 127
// characters.
std::string zyndcsHdrBiasComment(const zynbPARAM* entry, const std::string& unit, const char* text);

// Writes the block (telemetry: the request of PrepareFits). 0, or -1 with
// the server's error text (the header's, or the module's for a failed
// telemetry snapshot).
int zyndcsExpHdrCtrl(zyndcsSRV& server, zynbFITS& header, int telemetry);
