// Data-port calls that work without a data link: each opens a short
// connection of its own, sends one query and reads one reply.
#include <unistd.h>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"
#include "zynppCall.h"

using zynpp::detail::Done;
using zynpp::detail::Fail;
using zynpp::net::Rx;
using zynpp::wire::Op;
using zynpp::wire::Reader;
using zynpp::wire::Writer;

namespace {

// Runs `query` against the data port of `address`. On 0 `reply` holds the
// answer (read it with Answer()).
int Query(const char* address, Writer& query, std::vector<std::uint8_t>& reply, std::string& text) {
  // `host`, `port` and `err` are filled by ParseAddress. An unusable or foreign address is refused
  // with 1 before a socket is opened, while transport failures further down give -1.
  std::string host;
  int port = 0;
  std::string err;
  if (!zynpp::net::ParseAddress(address, host, port, err)) return Fail(text, 1, err);
  if (!zynpp::net::IsLocalHost(host)) {
    return Fail(text, 1, "cannot connect to <" + host + "> - only the local host is served");
  }
  return zynpp::detail::DataPortQuery(port, query, reply, text);
}

// A data-port reply whose fields did not parse.
int MalformedDataReply(std::string& text) { return Fail(text, -1, "data port: malformed reply"); }

}  // namespace

// Returns 0 only when the peer's own result is 0, -1 when the exchange itself failed, otherwise
// the peer's result with its reason in `text`. `reply` keeps the whole payload, so the caller
// parses it a second time through Answer().
int zynpp::detail::DataPortQuery(int port, Writer& query, std::vector<std::uint8_t>& reply, std::string& text) {
  std::string err;
  const int fd = zynpp::net::ConnectLocal(port, err);
  if (fd < 0) return Fail(text, -1, "data port: " + err);
  const int timeout = zynpp::net::ReplyTimeoutMs();
  // Starting at kFailed lets a failed send skip the receive and still end in the `err` branch
  // below. The descriptor is closed before the outcome is looked at, so no return path leaks it.
  Rx rx = Rx::kFailed;
  if (zynpp::net::SendMessage(fd, query, err)) rx = zynpp::net::RecvMessage(fd, reply, timeout, timeout, err);
  ::close(fd);
  if (rx == Rx::kClosed) return Fail(text, -1, "data port: acquisition process closed the connection");
  if (rx != Rx::kOk) return Fail(text, -1, "data port: " + err);
  // The result is the second word of the payload. Framing accepts payloads from 4 bytes on, so a
  // reply can arrive whole and still lack it; Ok() is therefore asked before `result` is used.
  Reader r(reply);
  r.U32();
  const std::int32_t result = r.I32();
  if (!r.Ok()) return Fail(text, -1, "data port: malformed reply");
  if (result != 0) return Fail(text, result, zynpp::detail::RefusalReason(r));
  return Done(text);
}

int zynppDataProtocol(const char* address, int* version, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer query(Op::kQueryProtocol);
  const int rc = Query(address, query, reply, text);
  if (rc != 0) return rc;
  auto r = zynpp::detail::Answer(reply);
  const int v = r.I32();
  if (!r.Ok()) return MalformedDataReply(text);
  // A null `version` is allowed; the call then just tells whether the query succeeded.
  if (version != nullptr) *version = v;
  return 0;
}

int zynppGetTypeDef(const char* address, std::vector<zynpp_typedef_t>& types, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer query(Op::kQueryTypeDef);
  const int rc = Query(address, query, reply, text);
  if (rc != 0) return rc;
  auto r = zynpp::detail::Answer(reply);
  const std::uint32_t n = r.U32();
  // The count comes off the wire and sizes the vector below, so it is bounded before anything is
  // allocated.
  if (!r.Ok() || n > static_cast<std::uint32_t>(kZynppMaxFrameTypes)) return MalformedDataReply(text);
  // Entries are parsed into a local vector and moved out after the check behind the loop, so
  // `types` keeps its old content on failure. That single check relies on the reader remembering
  // an earlier failed read.
  std::vector<zynpp_typedef_t> got(n);
  for (auto& t : got) {
    t.type = r.U32();
    t.name = r.Text(kZynppMaxName);
    t.param = r.Text(kZynppMaxName);
  }
  if (!r.Ok()) return MalformedDataReply(text);
  types = std::move(got);
  return 0;
}

int zynppGetFrameTypes(const char* address, std::uint32_t* mask, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer query(Op::kQueryFrameTypes);
  const int rc = Query(address, query, reply, text);
  if (rc != 0) return rc;
  auto r = zynpp::detail::Answer(reply);
  const std::uint32_t m = r.U32();
  if (!r.Ok()) return MalformedDataReply(text);
  if (mask != nullptr) *mask = m;
  return 0;
}

// Nothing is read beyond the result, so `reply` is dropped and Query()'s return code is the whole
// answer.
int zynppAbortReq(const char* address, int pid, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer query(Op::kQueryAbortReq);
  query.I32(pid);
  return Query(address, query, reply, text);
}

int zynppKillDataClient(const char* address, int client, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer query(Op::kQueryKillClient);
  query.I32(client);
  return Query(address, query, reply, text);
}
