// Parameter-table calls.
#include "zynpp/zynppInt.h"
#include "zynppCall.h"

using zynpp::detail::Answer;
using zynpp::detail::Call;
using zynpp::detail::Fail;
using zynpp::detail::Malformed;
using zynpp::wire::Op;
using zynpp::wire::Writer;

namespace {

// Shared refusal of the calls that take a name; they return it before a request is built, so the
// link stays unused.
int NullName(std::string& text) { return Fail(text, 1, "invalid parameter name (NULL)"); }

}  // namespace

// On success `names` and `values` have equal length, and entry i of one belongs to entry i of the
// other.
int zynppGetParamSetup(int fd, std::vector<std::string>& names, std::vector<std::uint32_t>& values,
                       std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetParamSetup);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  const std::uint32_t n = r.U32();
  // Bounds the count before the loop, which would otherwise run and grow the vectors for as long
  // as a corrupt count says.
  if (!r.Ok() || n > static_cast<std::uint32_t>(kZynppMaxParams)) return Malformed(text, "GetParamSetup");
  std::vector<std::string> gotNames;
  std::vector<std::uint32_t> gotValues;
  for (std::uint32_t i = 0; i < n; ++i) {
    gotNames.push_back(r.Text(255));
    gotValues.push_back(r.U32());
  }
  if (!r.Ok()) return Malformed(text, "GetParamSetup");
  // Both tables are replaced together after the whole reply has parsed, so a failure cannot leave
  // new names beside old values.
  names = std::move(gotNames);
  values = std::move(gotValues);
  return 0;
}

int zynppGetParamType(int fd, const char* name, int* type, std::string& text) {
  if (name == nullptr) return NullName(text);
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetParamType);
  request.Text(name);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  const int value = r.I32();
  if (!r.Ok()) return Malformed(text, "GetParamType");
  // With a null `type` the request still runs, and the return code tells whether the peer accepted
  // the name.
  if (type != nullptr) *type = value;
  return 0;
}

int zynppGetParam(int fd, const char* name, std::uint32_t* value, std::string& text) {
  if (name == nullptr) return NullName(text);
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetParam);
  request.Text(name);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  // Read into a local first, so a reply without a value leaves the caller's `*value` unchanged.
  const std::uint32_t word = r.U32();
  if (!r.Ok()) return Malformed(text, "GetParam");
  if (value != nullptr) *value = word;
  return 0;
}

int zynppSetParam(int fd, const char* name, std::uint32_t value, std::string& text) {
  if (name == nullptr) return NullName(text);
  std::vector<std::uint8_t> reply;
  Writer request(Op::kSetParam);
  // The fields carry no tags, so their order is part of the protocol: name first, then value.
  request.Text(name).U32(value);
  return Call(fd, request, reply, text);
}

// Values come without names, just a count and then the words, so a caller matches them by
// position.
int zynppGetParamBuf(int fd, std::vector<std::uint32_t>& values, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetParamBuf);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  const std::uint32_t n = r.U32();
  if (!r.Ok() || n > static_cast<std::uint32_t>(kZynppMaxParams)) return Malformed(text, "GetParamBuf");
  std::vector<std::uint32_t> got(n);
  for (auto& w : got) w = r.U32();
  if (!r.Ok()) return Malformed(text, "GetParamBuf");
  values = std::move(got);
  return 0;
}

int zynppSetParamBuf(int fd, const std::vector<std::uint32_t>& values, std::string& text) {
  // An oversized table is refused here with 402 and nothing is sent. The same limit bounds the
  // counts accepted from the peer, so both directions agree.
  if (values.size() > static_cast<std::size_t>(kZynppMaxParams)) {
    return Fail(text, 402, "parameter table of " + std::to_string(values.size()) + " values exceeds " +
                               std::to_string(kZynppMaxParams));
  }
  std::vector<std::uint8_t> reply;
  Writer request(Op::kSetParamBuf);
  // The count goes first so that the receiver knows how many words follow: three values are sent
  // as 3, v0, v1, v2. An empty table is sent as a single 0.
  request.U32(static_cast<std::uint32_t>(values.size()));
  for (const auto w : values) request.U32(w);
  return Call(fd, request, reply, text);
}

int zynppParamSync(int fd, int arg, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kParamSync);
  // `arg` is passed on unchecked; whether it is acceptable shows in the returned result.
  request.I32(arg);
  return Call(fd, request, reply, text);
}

int zynppSetChipOffset(int fd, int x, int y, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kSetChipOffset);
  // Both offsets go out signed, x before y, with no range check here, so negative values reach the
  // peer as they are.
  request.I32(x).I32(y);
  return Call(fd, request, reply, text);
}
