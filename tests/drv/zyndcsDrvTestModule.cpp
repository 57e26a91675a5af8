// Exposure-driver modules for the tests of module loading and driver
// sequences. One source builds several modules (ZYN_DRVMOD_KIND):
//   full   (libzyndcsdrvtest.so): signature, a list of three entries of
//          which "drvmissing" names no symbol, and the factories
//          "drvcount" (a driver that counts, can be told to fail, pauses)
//          and "drvplain" (a driver that overrides nothing);
//   nolist (libzyndcsdrvnolist.so): signature, no list, one factory
//          exported under the module's name;
//   badsig (libzyndcsdrvbadsig.so): a signature of the wrong value;
//   nosig  (libzyndcsdrvnosig.so): no signature at all.
//
// The counting driver's configuration: STEPS (exposures, 2), FAILSTEP (the
// step whose Exec fails, 0 none), FAILPROC (1: Process fails), DELAY (ms
// before each exposure). Its feedback: "exposure %d\n" per step,
// "completed\n", and "exit %d\n" from Exit, so a test counts Exit calls.
// MergeFits writes the card DRVEXPNO (the step) into every file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsFACTORY.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kNaming = "DET.FRAM.NAMING";

class CountDriver : public zyndcsEXPDRV {
 public:
  explicit CountDriver(const zynb_fb_t& fb) : zyndcsEXPDRV(fb) { FeedBack("counting driver installed\n"); }

  int Configure(zynbPARAM_LIST* list) override {
    int value = 0;
    if (list->ValInt("STEPS", value) == 0) {
      if (value < 1) return SetErr("invalid STEPS");
      steps_ = value;
    }
    if (list->ValInt("FAILSTEP", value) == 0) failStep_ = value;
    if (list->ValInt("FAILPROC", value) == 0) failProc_ = value;
    if (list->ValInt("DELAY", value) == 0) delay_ = value;
    return 0;
  }

  void CfgStatus(zynbPARAM_LIST* list) override {
    list->Add("STEPS", steps_);
    list->Add("FAILSTEP", failStep_);
    list->Add("FAILPROC", failProc_);
    list->Add("DELAY", delay_);
  }

  int Process(void* /*frame*/, zyndcs_finfo_t* /*finfo*/) override {
    FeedBack("frame\n");
    if (failProc_ != 0) return SetErr("process failed");
    return 0;
  }

  int MergeFits(zynbFITS* fits) override { return fits->Add("DRVEXPNO", step, "exposure of the driver sequence"); }

  int Exec() override {
    if (step == 0) {
      saved_.clear();
      if (serverParams == nullptr || serverParams->ValString(kNaming, saved_) != 0) {
        if (service == nullptr || service->ParamLookup(kNaming, saved_, 0) == 0) saved_.clear();
      }
      nextSetup.Add(kNaming, "sequence");
    }
    if (failStep_ == step + 1) return ErrMsg("step %d failed", step + 1);
    ++step;
    if (step > steps_) {
      nextSetup.Add(kNaming, saved_);
      step = 0;
      FeedBack("completed\n");
      return 0;
    }
    delayMs = delay_;
    FeedBack("exposure %d\n", step);
    return 0;
  }

  void Exit(int status) override {
    FeedBack("exit %d\n", status);
    // The restore the server applies after a failure or an abort.
    if (!saved_.empty()) nextSetup.Add(kNaming, saved_);
  }

 private:
  int steps_ = 2;
  int failStep_ = 0;
  int failProc_ = 0;
  int delay_ = 0;
  std::string saved_;
};

class CountFactory : public zyndcsFACTORY {
 public:
  CountFactory() : zyndcsFACTORY("drvcount") {}
  std::unique_ptr<zyndcsEXPDRV> Make(const char*, const zyndcs_system_t&, const zynb_fb_t& fb) override {
    return std::make_unique<CountDriver>(fb);
  }
};

// Names ending in "fail" fail in Make, names ending in "bad" build a
// driver that is not ready.
class PlainFactory : public zyndcsFACTORY {
 public:
  explicit PlainFactory(const char* name) : zyndcsFACTORY(name) {}
  std::unique_ptr<zyndcsEXPDRV> Make(const char* requested, const zyndcs_system_t&, const zynb_fb_t& fb) override {
    const std::string text = requested != nullptr ? requested : "";
    const auto endsWith = [&text](const char* tail) {
      const size_t n = std::strlen(tail);
      return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
    };
    if (endsWith("fail")) {
      SetErr("plain driver refused");
      return nullptr;
    }
    auto driver = std::make_unique<zyndcsEXPDRV>(fb);
    if (endsWith("bad")) {
      driver->SetErr("plain driver not ready");
      driver->ready = 0;
    }
    return driver;
  }
};

}  // namespace

#define ZYN_CAT2(a, b) a##b
#define ZYN_CAT(a, b) ZYN_CAT2(a, b)

#if defined(ZYN_DRVMOD_FULL)
extern "C" {
extern const int64_t _zyndcs_expdrv_zyndcsdrvtest;
const int64_t _zyndcs_expdrv_zyndcsdrvtest = 30936984;
extern const char zyndcsdrvtest_LIST[4][64];
const char zyndcsdrvtest_LIST[4][64] = {"drvcount", "drvmissing", "drvplain", ""};
extern CountFactory drvcount;
CountFactory drvcount;
extern PlainFactory drvplain;
PlainFactory drvplain("drvplain");
// Not in the list: registered only when loaded by its symbol.
extern PlainFactory drvextra;
PlainFactory drvextra("drvextra");
}
#elif defined(ZYN_DRVMOD_NOLIST)
extern "C" {
extern const int64_t _zyndcs_expdrv_zyndcsdrvnolist;
const int64_t _zyndcs_expdrv_zyndcsdrvnolist = 30936984;
extern PlainFactory zyndcsdrvnolist;
PlainFactory zyndcsdrvnolist("nolist");
}
#elif defined(ZYN_DRVMOD_BADSIG)
extern "C" {
extern const int64_t _zyndcs_expdrv_zyndcsdrvbadsig;
const int64_t _zyndcs_expdrv_zyndcsdrvbadsig = 30936985;
extern CountFactory zyndcsdrvbadsig;
CountFactory zyndcsdrvbadsig;
}
#elif defined(ZYN_DRVMOD_NOSIG)
extern "C" {
extern CountFactory zyndcsdrvnosig;
CountFactory zyndcsdrvnosig;
}
#else
#error "ZYN_DRVMOD_<KIND> must be defined"
#endif
