// The exposure-driver factory base class.
#include "zyn/core/zyndcsFACTORY.h"

#include "zynb/zynbStr.h"

// Keeps a factory's name and last error text, both cut to a maximum length; a null name becomes
// empty, and this base Make only sets an error and returns null.
zyndcsFACTORY::zyndcsFACTORY(const char* factoryName)
    : name(zynbStrCut(factoryName != nullptr ? factoryName : "", kMaxName)) {}

std::unique_ptr<zyndcsEXPDRV> zyndcsFACTORY::Make(const char* /*name*/, const zyndcs_system_t& /*system*/,
                                                  const zynb_fb_t& /*fb*/) {
  SetErr("factory provides no creator method");
  return nullptr;
}

void zyndcsFACTORY::SetErr(const std::string& text) { errText = zynbStrCut(text, kMaxErrText); }
