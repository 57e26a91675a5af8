// A module's firmware behind the stand-in front-end server: the server hands
// every procedure call on a module that holds a model to that model first,
// and answers the codes the model does not know as it always does. A new
// kind of module is a new class derived from this one.
//
// Payloads are the bytes as the client sent them (the procedure's payload
// size, no padding); 32-bit fields are little-endian, floats IEEE single.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class zynbFE2MODEL {
 public:
  virtual ~zynbFE2MODEL() = default;

  // The kind of module, for the server's log ("B24", "C24", ...).
  virtual std::string Kind() const = 0;

  // Procedure `code` on `channel`: false when the code is not this model's
  // (nothing changed). Otherwise `payload` holds the reply (its size is the
  // reply size) and `status` the procedure status (0 done, 0x8000000x a
  // refusal in the protocol's numbering).
  virtual bool Answer(int channel, int code, std::vector<unsigned char>& payload, uint32_t& status) = 0;

  // Little-endian 32-bit fields of a payload; reads beyond it give 0 and
  // writes grow it.
  static uint32_t Word(const std::vector<unsigned char>& p, size_t at);
  static float Float(const std::vector<unsigned char>& p, size_t at);
  static void PutWord(std::vector<unsigned char>& p, size_t at, uint32_t value);
  static void PutFloat(std::vector<unsigned char>& p, size_t at, float value);
  // A signed field as an index in 0..count-1, or -1.
  static int Index(uint32_t field, size_t count);
};
