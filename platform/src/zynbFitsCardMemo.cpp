// The memo of rendered cards (zynbFitsCardMemo.h).
#include "zynbFitsCardMemo.h"

#include <cstring>

namespace {

// Mixes the bytes of `bytes` into `hash`, eight at a time (the last word
// filled with zeros), and the length, so that "AB" + "C" and "A" + "BC"
// differ.
std::uint64_t MemoMix(std::uint64_t hash, std::string_view bytes) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  hash = (hash ^ bytes.size()) * kMul;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, bytes.size() - i < 8 ? bytes.size() - i : 8);
    hash = (hash ^ word) * kMul;
    hash ^= hash >> 32;
  }
  return hash;
}

std::uint64_t MemoHash(const zynbFitsCardInput& in) {
  std::uint64_t hash = (static_cast<std::uint64_t>(in.kind) << 1) | (in.cut ? 1U : 0U);
  hash = MemoMix(hash, in.key);
  hash = MemoMix(hash, in.comment);
  hash = MemoMix(hash, in.text);
  hash = (hash ^ in.bits) * 0xff51afd7ed558ccdULL;
  // The slot takes the low bits: fold the high ones in.
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace

const std::string* zynbFitsCardMemo::Find(const zynbFitsCardInput& in, std::uint64_t& hash) const {
  hash = MemoHash(in);
  const Entry& e = slots_[hash % kSlots];
  if (!e.used || e.hash != hash || e.kind != in.kind || e.bits != in.bits || e.cut != in.cut) return nullptr;
  if (e.key != in.key || e.comment != in.comment || e.text != in.text) return nullptr;
  return &e.card;
}

const std::string& zynbFitsCardMemo::Keep(const zynbFitsCardInput& in, std::uint64_t hash, const std::string& card) {
  Entry& e = slots_[hash % kSlots];
  e.used = true;
  e.hash = hash;
  e.kind = in.kind;
  e.bits = in.bits;
  e.cut = in.cut;
  e.key.assign(in.key);
  e.text.assign(in.text);
  e.comment.assign(in.comment);
  e.card.assign(card);
  return e.card;
}
