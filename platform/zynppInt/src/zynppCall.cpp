// The reason convention and the command-link transaction.
#include "zynppCall.h"

#include "zynb/zynbErrText.h"
#include "zynpp/zynppNet.h"
#include "zynpp/zynppTypes.h"

namespace zynpp::detail {

// Returns `code` unchanged, so a caller can store the reason and leave in one statement.
int Fail(std::string& text, int code, std::string_view reason) {
  text = zynbErrKept(reason, kZynppMaxText);
  return code;
}

int Done(std::string& text) {
  text.clear();
  return 0;
}

// Returns 0 with `text` empty, -1 when the link or the reply fails, or the process's own nonzero
// result.
int Call(int fd, wire::Writer& request, std::vector<std::uint8_t>& reply, std::string& text) {
  if (fd < 0) return Fail(text, -1, "command link not open (descriptor " + std::to_string(fd) + ")");
  std::string err;
  if (!net::SendMessage(fd, request, err)) return Fail(text, -1, "command link: " + err);
  const int timeout = net::ReplyTimeoutMs();
  const net::Rx rx = net::RecvMessage(fd, reply, timeout, timeout, err);
  // `err` holds a reason only for kFailed, so a clean close needs its own text.
  if (rx == net::Rx::kClosed) return Fail(text, -1, "acquisition process closed the command link");
  if (rx != net::Rx::kOk) return Fail(text, -1, "command link: " + err);

  const auto& sent = request.Bytes();
  wire::Reader head(reply);
  const std::uint32_t op = head.U32();
  const std::int32_t result = head.I32();
  // The sent bytes still begin with the 4-byte length, which the received payload lacks; skip it
  // to reach the operation code.
  const std::uint32_t sentOp = wire::Reader(sent.data() + 4, sent.size() - 4).U32();
  if (!head.Ok() || op != sentOp) {
    return Fail(text, -1, "command link: reply " + std::to_string(op) + " does not answer request " +
                              std::to_string(sentOp));
  }
  // `head` now stands just past the result, where a refusal's text begins.
  if (result != 0) return Fail(text, result, RefusalReason(head));
  return Done(text);
}

// Use after Call returned 0; the reader points into `reply`, which must outlive it unchanged.
wire::Reader Answer(const std::vector<std::uint8_t>& reply) {
  wire::Reader r(reply);
  r.U32();
  r.I32();
  return r;
}

// A missing, unreadable or empty text gets a fixed one.
std::string RefusalReason(wire::Reader& r) {
  std::string reason = r.Text(kZynppMaxText);
  if (!r.Ok() || reason.empty()) reason = "refused without reason";
  return reason;
}

int Malformed(std::string& text, std::string_view what) {
  return Fail(text, -1, "command link: malformed reply to " + std::string(what));
}

}  // namespace zynpp::detail
