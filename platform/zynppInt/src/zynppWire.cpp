// Little-endian message building and parsing for the acquisition links.
#include "zynpp/zynppWire.h"

#include <bit>
#include <cstring>

namespace zynpp::wire {

namespace {

void PutLE(std::vector<std::uint8_t>& buf, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

Writer::Writer(Op op) {
  buf_.reserve(64);
  PutLE(buf_, 0, 4);  // length, set by Bytes()
  PutLE(buf_, static_cast<std::uint32_t>(op), 4);
}

Writer& Writer::U32(std::uint32_t v) {
  PutLE(buf_, v, 4);
  return *this;
}

Writer& Writer::U64(std::uint64_t v) {
  PutLE(buf_, v, 8);
  return *this;
}

Writer& Writer::F32(float v) { return U32(std::bit_cast<std::uint32_t>(v)); }

Writer& Writer::F64(double v) { return U64(std::bit_cast<std::uint64_t>(v)); }

Writer& Writer::Text(std::string_view v) {
  U32(static_cast<std::uint32_t>(v.size()));
  buf_.insert(buf_.end(), v.begin(), v.end());
  return *this;
}

Writer& Writer::Header(const zynpp_header_t& h) {
  I32(h.dataType).U32(h.frameType).I32(h.startX).I32(h.startY).I32(h.nx).I32(h.ny);
  I32(h.divisor).I32(h.counter).I32(h.setupId).I32(h.error).I32(h.nDet).U32(h.availTypes);
  F64(h.timeStamp).F32(h.expFactor).U32(h.flags).I32(h.lost).I32(h.appSize).I32(h.counter0).I32(h.bzero);
  buf_.insert(buf_.end(), h.appData.begin(), h.appData.end());
  return *this;
}

const std::vector<std::uint8_t>& Writer::Bytes() {
  const auto length = static_cast<std::uint32_t>(buf_.size() - 4);
  for (int i = 0; i < 4; ++i) buf_[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return buf_;
}

const std::uint8_t* Reader::Take(std::size_t n) {
  if (!ok_ || size_ - pos_ < n) {
    ok_ = false;
    return nullptr;
  }
  const std::uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

std::uint32_t Reader::U32() {
  const std::uint8_t* p = Take(4);
  return p ? static_cast<std::uint32_t>(GetLE(p, 4)) : 0;
}

std::uint64_t Reader::U64() {
  const std::uint8_t* p = Take(8);
  return p ? GetLE(p, 8) : 0;
}

float Reader::F32() { return std::bit_cast<float>(U32()); }

double Reader::F64() { return std::bit_cast<double>(U64()); }

std::string Reader::Text(std::size_t maxLength) {
  const std::uint32_t n = U32();
  if (n > maxLength) {
    ok_ = false;
    return {};
  }
  const std::uint8_t* p = Take(n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

zynpp_header_t Reader::Header() {
  zynpp_header_t h;
  h.dataType = I32();
  h.frameType = U32();
  h.startX = I32();
  h.startY = I32();
  h.nx = I32();
  h.ny = I32();
  h.divisor = I32();
  h.counter = I32();
  h.setupId = I32();
  h.error = I32();
  h.nDet = I32();
  h.availTypes = U32();
  h.timeStamp = F64();
  h.expFactor = F32();
  h.flags = U32();
  h.lost = I32();
  h.appSize = I32();
  h.counter0 = I32();
  h.bzero = I32();
  if (const std::uint8_t* p = Take(h.appData.size())) std::memcpy(h.appData.data(), p, h.appData.size());
  return ok_ ? h : zynpp_header_t{};
}

Writer Reply(Op op, std::int32_t result) {
  Writer w(op);
  w.I32(result);
  return w;
}

Writer Refusal(Op op, std::int32_t result, std::string_view reason) {
  Writer w(op);
  w.I32(result).Text(reason.substr(0, kZynppMaxText));
  return w;
}

}  // namespace zynpp::wire
