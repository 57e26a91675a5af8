// An interface double for the procedure path of firmware boards: connected,
// not simulating, it records every procedure call (board, channel, code,
// payload bytes) and register write, and answers calls from a table per
// procedure code: a reply copied into the payload, a result (the reply's
// length by default, or a set byte count), a status word, or a failure
// text. Codes without an answer are accepted with status 0 and the payload
// unchanged. Register reads give 0.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"

class zynbProcIfcDouble : public zynbIFC {
 public:
  struct Call {
    int board;
    int channel;
    int code;
    std::vector<unsigned char> payload;
  };
  struct Answer {
    std::vector<unsigned char> reply;
    int result = -1;  // bytes returned; -1: the reply's length
    unsigned status = 0;
    std::string error;  // non-empty: the call fails with it
  };
  struct Write {
    int addr;
    std::vector<int> words;
  };

  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  int Connected() const override { return 1; }

  int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) override {
    const auto* bytes = static_cast<const unsigned char*>(payload);
    calls.push_back({module, channel, code, std::vector<unsigned char>(bytes, bytes + (payload ? size : 0))});
    if (status != nullptr) *status = 0;
    auto it = answers.find(code);
    if (it == answers.end() || it->second.empty()) return static_cast<int>(size);
    const Answer a = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    if (!a.error.empty()) return SetErr(a.error);
    if (!a.reply.empty() && payload != nullptr)
      std::memcpy(payload, a.reply.data(), std::min<size_t>(a.reply.size(), size));
    if (status != nullptr) *status = a.status;
    return a.result >= 0 ? a.result : static_cast<int>(std::min<size_t>(a.reply.size(), size));
  }

  int WriteAddr(zynb_route_t, int addr, const int* data, int count, int* result) override {
    writes.push_back({addr, std::vector<int>(data, data + count)});
    if (result != nullptr) *result = 0;
    return 0;
  }
  int ReadAddr(zynb_route_t, int, int* data, int count, int* result) override {
    std::fill(data, data + count, 0);
    if (result != nullptr) *result = 0;
    return 0;
  }

  // The calls of one code, in order.
  std::vector<Call> CallsOf(int code) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.code == code) out.push_back(c);
    return out;
  }
  std::vector<int> CodesCalled() const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.code);
    return out;
  }

  // Payload helpers in host order (the double keeps payload order 0).
  static void PutInt(std::vector<unsigned char>& b, size_t at, int v) {
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
  }
  static void PutFloat(std::vector<unsigned char>& b, size_t at, float v) {
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
  }
  static int IntAt(const std::vector<unsigned char>& b, size_t at) {
    int v = 0;
    if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  static float FloatAt(const std::vector<unsigned char>& b, size_t at) {
    float v = 0;
    if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
    return v;
  }

  void Answer1(int code, Answer a) { answers[code] = {std::move(a)}; }
  // The protocol level the boards test.
  void Level(int level) { protocol = level; }

  std::vector<Call> calls;
  std::vector<Write> writes;
  std::map<int, std::deque<Answer>> answers;
};
