// The STATUS keywords of the preamplifier module. The module-wide keywords
// come first; every later one, and every unknown one, is checked against
// the channel count first.
#include <string>

#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsModIdent.h"
#include "zynb/zynbStr.h"

namespace {

// Formats the preamplifier's stored settings as STATUS answers without reading the board.
// StatusKey strips the family prefix, tries the shared identity keywords and the module-wide ones,
// and only then needs a valid channel index.
constexpr const char* kPreampStatusUnit = "core/zyndcs/src/zyndcsPreampStatus";
constexpr int kPreampStatusLineKey = 100;
constexpr const char* kPreampPrefix = "DET.PREAMP.";

}  // namespace

int zyndcsPREAMP::StatusKey(const std::string& key, const int* index, std::string& answer, int* found) {
  if (found != nullptr) *found = 1;
  const std::string prefix = kPreampPrefix;
  // A key with a different prefix yields an empty suffix, which matches none of the names below
  // and so ends up as an unknown keyword.
  const std::string suffix = key.rfind(prefix, 0) == 0 ? key.substr(prefix.size()) : std::string();
  if (zyndcs_ident::Answer(*this, suffix, answer)) return Success();
  if (suffix == "NUMCHAN") return answer = zynbFmt("%d", Channels()), Success();
  if (suffix == "MON") return answer = zynbFmt("%d", MonitorValue()), Success();
  if (suffix == "REV") return answer = zynbFmt("%.3f", Revision()), Success();
  if (suffix == "VREFCMD") return answer = zynbFmt("0x%1x", static_cast<unsigned>(RefCommand())), Success();
  if (suffix == "BUSCMD") return answer = zynbFmt("0x%04x", static_cast<unsigned>(BusCommand())), Success();
  if (suffix == "INVERT") return answer = zyndcsTF(InvertValue()), Success();

  const int c = index != nullptr ? *index : 0;
  // A missing index counts as 0 and fails here. An unknown keyword without a valid channel
  // therefore gives the range error instead of found at 0.
  if (c < 1 || c > Channels()) {
    SetErr(zynbFmt("preamplifier channel out of range [1, %d]", Channels()));
    return BailOut(kPreampStatusUnit, kPreampStatusLineKey);
  }
  if (suffix == "SHORT") return answer = zyndcsTF(ShortValue(c)), Success();
  if (suffix == "ATTN") return answer = zyndcsTF(AttnValue(c)), Success();
  if (suffix == "GAIN") return answer = zynbFmt("%d", GainValue(c)), Success();
  if (suffix == "BW") return answer = zynbFmt("%d", BandwidthValue(c)), Success();
  if (suffix == "VREF") return answer = zynbFmt("%.3f", VrefValue(c)), Success();
  // Reached only with a valid channel and a suffix that no comparison above has matched.
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  SetErr("invalid keyword");
  return BailOut(kPreampStatusUnit, kPreampStatusLineKey);
}
