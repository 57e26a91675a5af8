// The frame-source interface as a program in another language sees it: the
// built libzynbDrv loaded with dlopen, every function and table found by its
// plain name with dlsym, and the tables found that way are the library's.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "zyn/drv/zynbDma.h"

namespace {

TEST(DmaExport, NamesAreUnmangledInTheSharedLibrary) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zynbDmaOpen), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::string path = info.dli_fname;
  ASSERT_NE(path.find("libzynbDrv"), std::string::npos) << path;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

  const char* const names[] = {
      // tables and the hook (data objects)
      "zynbDma0", "zynbDmaPci", "zynbAcqTcp", "zynbAcqUdp", "zynbDmaRtSim", "zynbDmaApiSelect",
      // generic functions
      "zynbDmaOpen", "zynbDmaClose", "zynbDmaInit", "zynbDmaAlloc", "zynbDmaFree", "zynbDmaStop", "zynbDmaClr",
      "zynbDmaGetCnt", "zynbDmaWait", "zynbDmaWait2", "zynbDmaWaitTmo", "zynbDmaWaitTmo2", "zynbDmaStat",
      "zynbDmaOverflow", "zynbDmaIppCfg", "zynbDmaDevRd", "zynbDmaDevWr", "zynbTimeStamp64",
      // the null back end
      "zynbDma0Alloc", "zynbDma0Free", "zynbDma0Open", "zynbDma0Close", "zynbDma0Init", "zynbDma0Stop",
      "zynbDma0Clr", "zynbDma0GetCnt", "zynbDma0Wait", "zynbDma0Stat", "zynbDma0Overflow", "zynbDma0IppCfg",
      "zynbDma0DevRd", "zynbDma0DevWr",
      // burst recording
      "zynbDmaBurstInit", "zynbDmaBurstRelease", "zynbDmaBurstOpen", "zynbDmaBurstAlloc", "zynbDmaBurstStart",
      "zynbDmaBurstWait", "zynbDmaBurstStop", "zynbDmaBurstFree", "zynbDmaBurstClose",
  };
  for (const char* name : names) EXPECT_NE(dlsym(lib, name), nullptr) << name;

  // The data objects are the tables themselves, filled at load time.
  const auto* table = static_cast<const zynb_dma_ops_t*>(dlsym(lib, "zynbDma0"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(table->Wait), dlsym(lib, "zynbDma0Wait"));
  dlclose(lib);
}

}  // namespace
