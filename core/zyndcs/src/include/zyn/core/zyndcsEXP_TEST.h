// The test exposure driver: three exposures with DET.SEQ1.DIT 1.0, 1.1 and
// 1.2 s under the frame naming "sequence", then the naming it found is
// restored. It tries the driver machinery without any hardware logic.
//
// Exec makes four calls per sequence: three that ask for an exposure and a
// last one that puts the saved naming into nextSetup and completes. The
// later integration times are read back from the server's parameters
// (serverParams first, then the service's ParamLookup); a value known
// nowhere leaves ErrMsg() "unknown parameter" and the sequence goes on.
#pragma once

#include <string>

#include "zyn/core/zyndcsEXPDRV.h"

class zyndcsEXP_TEST : public zyndcsEXPDRV {
 public:
  // Named "test"; writes "test exposure driver installed\n".
  explicit zyndcsEXP_TEST(const zynb_fb_t& fb);
  ~zyndcsEXP_TEST() override;

  int Exec() override;
  void Exit(int status) override;

  int count = 3;            // exposures of a sequence
  std::string savedNaming;  // DET.FRAM.NAMING at the sequence's start

 private:
  // 0 with the value, or -1 with "unknown parameter" in ErrMsg().
  int Lookup_(const char* name, std::string& value);
};
