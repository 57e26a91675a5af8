// The procedure interface double answering from a module model of the
// stand-in front-end server (zynbFe2Model.h) instead of a table: the same
// firmware a test runs over TCP, reached without the client and the
// connection. Calls to module `module` go to the model; others, and codes
// the model does not know, are refused as the front-end server refuses them
// (0x80000005 unknown device, 0x80000001 unknown command).
//
// A refusal (status bit 31) fails the call with "RPC error - status
// 0x%08x"; the second-generation client words the same statuses its own way,
// so tests that run on both compare the module's part of the text (the
// procedure code).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "zynbFe2Model.h"
#include "zynbProcIfcDouble.h"

class zynbFwModelIfc : public zynbProcIfcDouble {
 public:
  zynbFwModelIfc(int module, std::unique_ptr<zynbFE2MODEL> model) : module_(module), model_(std::move(model)) {}

  zynbFE2MODEL& Model() { return *model_; }

  int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) override {
    auto* bytes = static_cast<unsigned char*>(payload);
    if (bytes == nullptr) size = 0;
    calls.push_back({module, channel, code, std::vector<unsigned char>(bytes, bytes + size)});
    std::vector<unsigned char> reply(bytes, bytes + size);
    uint32_t st = 0x80000005u;
    if (module == module_ && !model_->Answer(channel, code, reply, st)) st = 0x80000001u;
    if (status != nullptr) *status = st;
    if ((st & 0x80000000u) != 0) {
      char text[48];
      std::snprintf(text, sizeof(text), "RPC error - status 0x%08x", st);
      return SetErr(text);
    }
    const size_t n = std::min<size_t>(reply.size(), size);
    if (n > 0) std::memcpy(bytes, reply.data(), n);
    return static_cast<int>(n);
  }

 private:
  int module_;
  std::unique_ptr<zynbFE2MODEL> model_;
};
