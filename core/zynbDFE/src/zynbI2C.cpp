// The bit-level I2C master: state words, the clock-stretch wait, and the
// byte exchange with acknowledgements. The transport of each word is the
// subclass's OutCB/InCB; this file only keeps the books of the lines.
#include "zyn/dfe/zynbI2C.h"

#include "zyn/dfe/zynbResult.h"

zynbI2C::~zynbI2C() = default;

int zynbI2C::OutCB(int /*state*/, int* result, std::string* /*text*/) {
  if (result != nullptr) *result = 0;
  return 0;
}

int zynbI2C::InCB(int* state, int* result, std::string* /*text*/) {
  if (result != nullptr) *result = 0;
  if (state != nullptr) *state = 0;
  return 0;
}

int zynbI2C::Write_(int state) {
  int result = 0;
  std::string text;
  if (OutCB(state, &result, &text) != 0) {
    errText = text;
    clockLevel = -1;
    // A failed access without a code of its own still has to end the
    // transaction.
    return result != 0 ? result : ZYNB_RES_FAILED;
  }
  lastState = state;
  clockLevel = (state & C()) != 0 ? 1 : 0;
  return 0;
}

int zynbI2C::Read_(int* state) {
  int result = 0;
  std::string text;
  if (InCB(state, &result, &text) != 0) {
    errText = text;
    return result != 0 ? result : ZYNB_RES_FAILED;
  }
  return 0;
}

int zynbI2C::Out_(const int* states, int n, int stretch) {
  for (int i = 0; i < n; ++i) {
    const int v = states[i];
    const int levelBefore = clockLevel;
    if (const int code = Write_(v); code != 0) return code;
    // Only a rise of the clock from a known low level can be stretched.
    if (stretch == 0 || clockTries <= 0 || levelBefore != 0 || (v & C()) == 0) continue;
    const int sense = Mask(clockSense);
    if (sense != 0) {
      if (const int code = Write_(v | sense); code != 0) return code;
    }
    bool high = false;
    for (int t = 0; t < clockTries && !high; ++t) {
      int word = 0;
      if (const int code = Read_(&word); code != 0) return code;
      high = (word & Mask(clockIn)) != 0;
    }
    if (!high) {
      errText = "clock line is forced low";
      return ZYNB_RES_I2C_CLOCK_LOW;
    }
    if (sense != 0) {
      if (const int code = Write_(v); code != 0) return code;
    }
  }
  return 0;
}

void zynbI2C::ByteStates(unsigned char b, int* states) const {
  for (int bit = 7, i = 0; bit >= 0; --bit, i += 3) {
    const int x = ((b >> bit) & 1) != 0 ? D() : 0;
    states[i] = x;
    states[i + 1] = x | C();
    states[i + 2] = x;
  }
}

int zynbI2C::SendByte_(const int* states) {
  if (const int code = Out_(states, 24, stretchMaster); code != 0) return code;
  const bool check = noAckCheck == 0;
  const int ackClock[2] = {D(), D() | C()};
  const int s = check && stretchSlave != 0 ? 1 : stretchMaster;
  if (const int code = Out_(ackClock, 2, s); code != 0) return code;
  int ack = 0;
  if (check) {
    if (R() != 0 && (ackIn == dataIn || ackIn == dataOut)) {
      if (const int code = Write_(D() | C() | R()); code != 0) return code;
    }
    int word = 0;
    if (const int code = Read_(&word); code != 0) return code;
    ack = (word & Mask(ackIn)) != 0 ? 1 : 0;
  }
  if (const int code = Write_(D()); code != 0) return code;
  if (ack != 0) {
    // Free the bus before reporting, so the caller need not stop it.
    if (const int code = Write_(C()); code != 0) return code;
    if (const int code = Write_(C() | D()); code != 0) return code;
    errText = "no acknowledge from slave-device";
    return ZYNB_RES_I2C_NO_ACK;
  }
  return 0;
}

int zynbI2C::RecvByte_(unsigned char* byte, int last) {
  unsigned char value = 0;
  const int rd = R() | D();
  if (R() != 0) {
    if (const int code = Write_(rd); code != 0) return code;
  }
  for (int bit = 7; bit >= 0; --bit) {
    const int clock[2] = {rd, rd | C()};
    if (const int code = Out_(clock, 2, stretchSlave); code != 0) return code;
    int word = 0;
    if (const int code = Read_(&word); code != 0) return code;
    if (const int code = Write_(rd); code != 0) return code;
    if ((word & Mask(dataIn)) != 0) value = static_cast<unsigned char>(value | (1u << bit));
  }
  if (R() != 0) {
    if (const int code = Write_(D()); code != 0) return code;
  }
  if (byte != nullptr) *byte = value;
  const int a = last != 0 ? D() : 0;
  const int answer[3] = {a, a | C(), a};
  return Out_(answer, 3, stretchMaster);
}
