// The firmware bias boards' procedures in the stand-in front-end server, the
// monitor ports some of them add, and the payload field helpers of the
// module models.
#include "zynbFe2Fw.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

uint32_t zynbFE2MODEL::Word(const std::vector<unsigned char>& p, size_t at) {
  uint32_t value = 0;
  // Bytes past the end count as 0 instead of being read: a payload of just 34 12 gives 0x1234.
  // Callers that need the full field check the size themselves.
  for (size_t b = 0; b < 4 && at + b < p.size(); ++b) value |= static_cast<uint32_t>(p[at + b]) << (8 * b);
  return value;
}

float zynbFE2MODEL::Float(const std::vector<unsigned char>& p, size_t at) { return std::bit_cast<float>(Word(p, at)); }

void zynbFE2MODEL::PutWord(std::vector<unsigned char>& p, size_t at, uint32_t value) {
  // The payload grows with zeros when the field lies past its end, so this can lengthen a reply.
  if (p.size() < at + 4) p.resize(at + 4, 0);
  for (size_t b = 0; b < 4; ++b) p[at + b] = static_cast<unsigned char>(value >> (8 * b));
}

// Turns a payload field into an array position, or -1 when out of range. The field is read as
// signed, so 0xFFFFFFFF is -1 and is refused like any number of count or more.
int zynbFE2MODEL::Index(uint32_t field, size_t count) {
  const auto value = static_cast<int32_t>(field);
  return value >= 0 && static_cast<size_t>(value) < count ? static_cast<int>(value) : -1;
}

void zynbFE2MODEL::PutFloat(std::vector<unsigned char>& p, size_t at, float value) {
  PutWord(p, at, std::bit_cast<uint32_t>(value));
}

namespace {

size_t Channels(zynbFE2FW::Board board) {
  switch (board) {
    case zynbFE2FW::Board::B24: return 88 + 14;
    case zynbFE2FW::Board::C20B20: return 70 + 13;
    case zynbFE2FW::Board::C24: return 80;
    case zynbFE2FW::Board::ZyniiSS: return 11;
    case zynbFE2FW::Board::ZyniiDS: return 19;
  }
  return 0;
}

}  // namespace

zynbFE2FW::zynbFE2FW(Board kind) : board(kind), tel(Channels(kind)) {
  for (size_t k = 0; k < tel.size(); ++k) tel[k].name = "CH" + std::to_string(k);
}

std::string zynbFE2FW::Kind() const {
  switch (board) {
    case Board::B24: return "B24";
    case Board::C20B20: return "C20B20";
    case Board::C24: return "C24";
    case Board::ZyniiSS: return "ZYNII-SS";
    case Board::ZyniiDS: return "ZYNII-DS";
  }
  return "";
}

void zynbFE2FW::Ramp(float offset) {
  for (size_t k = 0; k < tel.size(); ++k) tel[k].value = static_cast<float>(k) + offset;
}

// Returns false only for a code the board does not have, which is neither journaled nor given a
// status. Otherwise the payload is turned from request into reply in place, and a refusal still
// returns true with its code in status.
bool zynbFE2FW::Answer(int channel, int code, std::vector<unsigned char>& payload, uint32_t& status) {
  if (!Knows_(code)) return false;
  // Half the journal goes at once, so entries are shifted once per 2048 calls rather than on every
  // call. After the push below, a trimmed journal holds 2049 entries and grows back to 4096.
  if (journal.size() >= kJournal) journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(kJournal / 2));
  // The copy must be taken before Serve_, which writes the reply over the request.
  journal.push_back({channel, code, payload});
  const auto fail = failing.find(code);
  // The channel is checked first, so a wrong channel hides a fault set in failing. In both cases
  // Serve_ does not run and the board's state stays as it was.
  if (channel != kChannel) {
    status = kUnknownChannel;
  } else if (fail != failing.end()) {
    status = fail->second;
  } else {
    status = Serve_(code, payload);
  }
  // Refusals are emptied before replyBytes applies, so a refused code with a set length of 8 still
  // sends eight zero bytes.
  if (status != 0) payload.clear();
  const auto cut = replyBytes.find(code);
  if (cut != replyBytes.end()) payload.resize(cut->second, 0);
  return true;
}

bool zynbFE2FW::Knows_(int code) const {
  return code == kSnapshot || code == kReadChan || code == kSetOutput || code == kOutState || code == kOutOn ||
         code == kOutOff;
}

uint32_t zynbFE2FW::Serve_(int code, std::vector<unsigned char>& p) {
  switch (code) {
    case kSnapshot: {
      if (p.size() < 4) return kBufferTooSmall;
      // Only whole items are sent: a 100-byte request has room for (100 - 4) / 48 = 2, and the
      // reply is again 100 bytes.
      const size_t items = std::min(tel.size(), (p.size() - 4) / kItemSize);
      // Zeroing the reply also ends the strings: at most 31 of 32 name bytes and 7 of 8 unit bytes
      // are copied below, so a zero always follows.
      p.assign(4 + kItemSize * items, 0);
      PutWord(p, 0, announce >= 0 ? static_cast<uint32_t>(announce) : static_cast<uint32_t>(items));
      for (size_t k = 0; k < items; ++k) {
        unsigned char* item = p.data() + 4 + kItemSize * k;
        std::memcpy(item, tel[k].name.data(), std::min<size_t>(tel[k].name.size(), 31));
        std::memcpy(item + 32, tel[k].unit.data(), std::min<size_t>(tel[k].unit.size(), 7));
        PutFloat(p, 4 + kItemSize * k + kItemValue, tel[k].value);
      }
      return 0;
    }
    case kReadChan: {
      // The value is written into the request's own buffer, so the request must already reach the
      // end of that field, 44 bytes.
      if (p.size() < kItemValue + 4) return kBufferTooSmall;
      const int k = Index(Word(p, 0), tel.size());
      if (k < 0) return kUnknownChannel;
      PutFloat(p, kItemValue, tel[static_cast<size_t>(k)].value);
      return 0;
    }
    case kSetOutput: {
      if (p.size() < 8) return kBufferTooSmall;
      // The limit is the fixed kOutputs, not the board's telemetry count, so it is the same 128
      // for every board.
      const int k = Index(Word(p, 0), kOutputs);
      if (k < 0) return kUnknownChannel;
      volts[k] = Float(p, 4);
      return 0;
    }
    case kOutState:
      if (p.empty()) return kBufferTooSmall;
      p[0] = on ? 1 : 0;
      return 0;
    case kOutOn:
    case kOutOff:
      // The status is 0 even when holdOutputs keeps the switch from moving; only kOutState shows
      // the difference.
      if (!holdOutputs) on = code == kOutOn;
      return 0;
    default:
      return kUnknownCommand;
  }
}

uint32_t zynbFE2MON::Monitor_(int code, std::vector<unsigned char>& p) {
  using M = zynbFE2MODEL;
  using F = zynbFE2FW;
  if (code == kSignalNames) {
    if (p.size() < 4) return F::kBufferTooSmall;
    // A 40-byte request has room for (40 - 4) / 16 = 2 names, giving a reply of 36 bytes.
    const size_t count = std::min(names.size(), (p.size() - 4) / 16);
    p.assign(4 + 16 * count, 0);
    M::PutWord(p, 0, announceNames >= 0 ? static_cast<uint32_t>(announceNames) : static_cast<uint32_t>(count));
    for (size_t s = 0; s < count; ++s) {
      // Copying at most 15 bytes into a zeroed slot of 16 keeps a terminator after every name.
      std::memcpy(p.data() + 4 + 16 * s, names[s].data(), std::min<size_t>(names[s].size(), 15));
    }
    return 0;
  }
  // Reading a port needs all 12 bytes too, although it uses only the port number, because signal
  // and flags are written back into the same buffer.
  if (p.size() < 12) return F::kBufferTooSmall;
  const int port = M::Index(M::Word(p, 0), ports.size());
  if (port < 0) return F::kUnknownChannel;
  Port& at = ports[static_cast<size_t>(port)];
  if (code == kMonSet) {
    const auto signal = static_cast<int32_t>(M::Word(p, 4));
    // Only negative signals are refused; a number beyond the names list is accepted and kept.
    if (signal < 0) return F::kUnknownChannel;
    // Just the enable and invert bits are kept, so flags of 7 read back as 3.
    at = {signal, static_cast<int>(M::Word(p, 8) & 3u)};
    return 0;
  }
  M::PutWord(p, 4, static_cast<uint32_t>(at.signal));
  M::PutWord(p, 8, static_cast<uint32_t>(at.flags));
  return 0;
}
