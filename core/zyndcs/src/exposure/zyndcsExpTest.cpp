// The test exposure driver.
#include "zyn/core/zyndcsEXP_TEST.h"

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

// Runs a series of count exposures, each Exec call filling nextSetup for the next one and
// advancing step. The first call saves the frame naming and the call after the last exposure puts
// it back and resets step, so the series can start again.
zyndcsEXP_TEST::zyndcsEXP_TEST(const zynb_fb_t& fb) : zyndcsEXPDRV(fb) {
  name = "test";
  FeedBack("test exposure driver installed\n");
}

zyndcsEXP_TEST::~zyndcsEXP_TEST() { Verbose("zyndcsEXP_TEST: deleting exposure driver\n"); }

int zyndcsEXP_TEST::Lookup_(const char* key, std::string& value) {
  if (serverParams != nullptr && serverParams->ValString(key, value) == 0) return 0;
  // The two sources signal success in opposite ways: ValString with 0, ParamLookup with nonzero.
  if (service != nullptr && service->ParamLookup(key, value, 0) != 0) return 0;
  return SetErr("unknown parameter");
}

int zyndcsEXP_TEST::Exec() {
  if (step == 0) {
    FeedBack("initializing exposure sequence\n");
    std::string naming;
    if (Lookup_("DET.FRAM.NAMING", naming) == 0) savedNaming = naming;
    nextSetup.Add("DET.SEQ1.DIT", 1.0);
    nextSetup.Add("DET.FRAM.NAMING", "sequence");
  } else if (step >= 1 && step < count) {
    std::string text;
    double dit = 0.0;
    // Adds 0.1 to the current value, so the exposures use 1.0, 1.1, 1.2 and so on; if it can't be
    // read, the DIT is left unchanged.
    if (Lookup_("DET.SEQ1.DIT", text) == 0 && zynbStr2Double(text, dit) == 0) nextSetup.Add("DET.SEQ1.DIT", dit + 0.1);
  }
  ++step;
  // With count 3, calls one to three announce exposures 1 to 3 and the fourth ends the sequence.
  if (step > count) {
    nextSetup.Add("DET.FRAM.NAMING", savedNaming);
    step = 0;
    FeedBack("sequence completed\n");
  } else {
    FeedBack("exposure %d\n", step);
  }
  return 0;
}

void zyndcsEXP_TEST::Exit(int status) {
  ReportEnd(status);
  FeedBack("terminating exposure sequence\n");
}
