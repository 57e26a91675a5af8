// Process queries: revisions, ports and the local data path.
#include "zynpp/zynppInt.h"
#include "zynppCall.h"

using zynpp::detail::Answer;
using zynpp::detail::Call;
using zynpp::detail::Malformed;
using zynpp::wire::Op;
using zynpp::wire::Writer;

namespace {

// A call whose answer is one integer.
int GetInt(int fd, Op op, const char* what, int* out, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(op);
  // A nonzero code from Call goes straight back to the caller: the reply is not parsed and *out
  // keeps its old value.
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  const int value = r.I32();
  // Ok() is asked after the read and before *out is written, so a malformed answer never reaches
  // the caller as a number.
  if (!r.Ok()) return Malformed(text, what);
  if (out != nullptr) *out = value;
  return 0;
}

}  // namespace

// Takes two integers from one answer, first the one for rev, then the one for appRev. Both are
// read before Ok() is checked, so an answer that holds only the first changes neither output.
// Either pointer may be null when that number is not wanted.
int zynppGetRev(int fd, int* rev, int* appRev, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetRev);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  const int a = r.I32();
  const int b = r.I32();
  if (!r.Ok()) return Malformed(text, "GetRev");
  if (rev != nullptr) *rev = a;
  if (appRev != nullptr) *appRev = b;
  return 0;
}

int zynppGetDataPort(int fd, int* port, std::string& text) {
  return GetInt(fd, Op::kGetDataPort, "GetDataPort", port, text);
}

int zynppGetErrPort(int fd, int* port, std::string& text) {
  return GetInt(fd, Op::kGetErrPort, "GetErrPort", port, text);
}

int zynppGetDataPath(int fd, std::string& path, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetDataPath);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  // Read into a local first, so path keeps its old content when the answer turns out malformed.
  std::string value = r.Text();
  if (!r.Ok()) return Malformed(text, "GetDataPath");
  path = std::move(value);
  return 0;
}

int zynppSetDataPath(int fd, const char* path, std::string& text) {
  // Writer::Text takes a string_view, which must not be built from a null pointer, so null is
  // refused before a request exists.
  if (path == nullptr) return zynpp::detail::Fail(text, 1, "invalid data path (NULL)");
  std::vector<std::uint8_t> reply;
  Writer request(Op::kSetDataPath);
  request.Text(path);
  return Call(fd, request, reply, text);
}
