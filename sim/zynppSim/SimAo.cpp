// The AO camera model: the server query and the frame pixels.
#include "SimAo.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zynpp/zynppTypes.h"

namespace zynppsim {

namespace {

constexpr double kBias = 1000.0;
constexpr double kOnVolts = 1.0;
constexpr int kIoTimeoutSec = 20;
// Position q in this array belongs to quadrant q + 1, as in AoState::volts, so reordering the keys
// would give a quadrant another one's voltage.
constexpr std::array<const char*, 4> kHvKeys{"DET.CLDC1.DC1", "DET.CLDC1.DC3", "DET.CLDC1.DC5", "DET.CLDC1.DC7"};
constexpr const char* kDitKey = "DET.SEQ1.DIT";
constexpr const char* kRevKey = "DET.AO1.REV";

// AoTrueGain yields 20 dB (a factor of 10) at V2 and 60 dB (a factor of 1000) at V3. For quadrant
// 2 these points are 3.1 V and 4.08 V.
double TrueV2(int q) { return 3.0 + 0.05 * q; }
double TrueV3(int q) { return 4.0 + 0.04 * q; }

// Closes the descriptor when the query ends, however it ends.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Reads the file anew for each query, so the port may be written after this process has started. A
// missing file, text that is no number and a value outside 1 to 65535 fail alike.
bool ReadPort(int& port, std::string& err) {
  const char* file = std::getenv("ZYNPP_SIM_AO");
  std::ifstream in(file != nullptr ? file : "");
  if (!(in >> port) || port <= 0 || port > 65535) {
    err = std::string("no server port in <") + (file != nullptr ? file : "") + ">";
    return false;
  }
  return true;
}

// One command over the server's ascii framing: the text and a line feed
// out; '+' or '-', the decimal byte count, a line feed and the text back.
bool Command(int port, const std::string& text, std::string& reply, std::string& err) {
  Socket s;
  if (s.Fd() < 0) {
    err = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The limit holds for each blocking call, not for the exchange as a whole: a reply that arrives
  // in pieces may take longer than 20 seconds.
  timeval tv{kIoTimeoutSec, 0};
  ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    err = "cannot reach the server on port " + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = text + "\n";
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
  // would by default end the process.
  if (::send(s.Fd(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    err = std::string("send: ") + std::strerror(errno);
    return false;
  }
  std::string in;
  char buf[4096];
  // TCP may split the reply at any byte, so the text gathered so far is parsed again after each
  // piece. For a plus sign, 5, a line feed and hello, the line feed is at index 2 and the reply is
  // complete once 8 bytes are in.
  for (;;) {
    const std::size_t lf = in.find('\n');
    if (lf != std::string::npos && lf >= 2) {
      const std::size_t count = std::strtoul(in.substr(1, lf - 1).c_str(), nullptr, 10);
      if (in.size() >= lf + 1 + count) {
        reply = in.substr(lf + 1, count);
        if (in[0] != '+') {
          err = "server refused <" + text + ">: " + reply;
          return false;
        }
        return true;
      }
    }
    const ssize_t n = ::recv(s.Fd(), buf, sizeof buf, 0);
    // Zero means that the peer closed the connection early, a negative value an error or the
    // expired timeout; a partial reply is dropped either way.
    if (n <= 0) {
      err = "no reply to <" + text + ">";
      return false;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// The value behind `key` in a "key value key value ..." reply.
bool Value(const std::string& reply, const std::string& key, double& out) {
  std::istringstream words(reply);
  for (std::string word; words >> word;) {
    if (word != key) continue;
    std::string value;
    if (!(words >> value)) return false;
    // Words are split at white space alone, so quotes and a closing semicolon still cling to the
    // value: "0.5"; becomes 0.5. A value that does not start with a number, or is infinite or NaN,
    // fails the lookup.
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    value.erase(std::remove(value.begin(), value.end(), ';'), value.end());
    char* end = nullptr;
    out = std::strtod(value.c_str(), &end);
    return end != value.c_str() && std::isfinite(out);
  }
  return false;
}

template <class T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t i, double value, double low, double high) {
  // Limits the value while it is still a double, since converting an out-of-range double to an
  // integer type is undefined. As 16-bit unsigned, 72000 is stored as 65535 and -3.2 as 0.
  const T v = static_cast<T>(std::clamp(std::round(value), low, high));
  std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

bool AoMode() {
  static const bool on = std::getenv("ZYNPP_SIM_AO") != nullptr;
  return on;
}

double AoTrueGain(int q, double volts) {
  if (volts < kOnVolts) return 1.0;
  const double dB = 20.0 * std::pow(3.0, (volts - TrueV2(q)) / (TrueV3(q) - TrueV2(q)));
  return std::pow(10.0, dB / 20.0);
}

int AoQuadrantOf(int rev, int row, int col, int nx, int ny) {
  // Quadrant q starts, for revision 0, at (row, column) (ny/2, nx/2),
  // (0, nx/2), (ny/2, 0), (0, 0); later revisions read (0, nx/2),
  // (ny/2, nx/2), (0, 0), (ny/2, 0).
  const bool lower = row >= ny / 2;
  const bool right = col >= nx / 2;
  if (rev == 0) return lower ? (right ? 1 : 3) : (right ? 2 : 4);
  return lower ? (right ? 2 : 4) : (right ? 1 : 3);
}

// Asks for all six values in one status command and finds each by its key, so their order in the
// reply does not matter. The result is built in a local, and `out` keeps its earlier content on
// failure.
bool AoQuery(AoState& out, std::string& err) {
  int port = 0;
  if (!ReadPort(port, err)) return false;
  std::string text = std::string("status ") + kDitKey + " " + kRevKey;
  for (const char* key : kHvKeys) text += std::string(" ") + key;
  std::string reply;
  if (!Command(port, text, reply, err)) return false;
  AoState state;
  double rev = 0.0;
  bool ok = Value(reply, kDitKey, state.dit) && Value(reply, kRevKey, rev);
  for (std::size_t q = 0; q < kHvKeys.size() && ok; ++q) ok = Value(reply, kHvKeys[q], state.volts[q]);
  if (!ok) {
    err = "unexpected status reply <" + reply + ">";
    return false;
  }
  state.rev = static_cast<int>(rev);
  out = state;
  return true;
}

std::vector<std::uint8_t> AoImage(const AoState& state, std::int32_t dataType, int nx, int ny) {
  const std::size_t pixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  const std::size_t datum = static_cast<std::size_t>(zynppDatumSize(dataType));
  std::vector<std::uint8_t> bytes(pixels * datum);
  std::array<double, 4> gain{};
  for (std::size_t i = 0; i < gain.size(); ++i) gain[i] = AoTrueGain(static_cast<int>(i) + 1, state.volts[i]);
  for (int r = 0; r < ny; ++r) {
    for (int c = 0; c < nx; ++c) {
      // Depends on the position only, so equal states give equal frames. Pixel (10, 20) has 130 %
      // 100 = 30 and a flux of 14200; with 0.5 s and a gain of 10 its value is 1000 + 71000 =
      // 72000.
      const double flux = 13000.0 + 40.0 * ((r * 7 + c * 3) % 100);
      const int q = AoQuadrantOf(state.rev, r, c, nx, ny);
      const double value = kBias + flux * state.dit * gain[static_cast<std::size_t>(q - 1)];
      const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(c);
      switch (dataType) {
        case ZYNPP_TYPE_FLOAT: {
          const float v = static_cast<float>(value);
          std::memcpy(bytes.data() + i * sizeof v, &v, sizeof v);
          break;
        }
        case ZYNPP_TYPE_INT32: Put<std::int32_t>(bytes, i, value, -2147483648.0, 2147483647.0); break;
        case ZYNPP_TYPE_INT16: Put<std::int16_t>(bytes, i, value, -32768.0, 32767.0); break;
        default: Put<std::uint16_t>(bytes, i, value, 0.0, 65535.0); break;
      }
    }
  }
  return bytes;
}

}  // namespace zynppsim
