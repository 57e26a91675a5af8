// libFuzzer target for the calibration-frame uploads of the acquisition
// proxy (DarkFrame, FlatField, BadPixMask): a FITS file's first plane read
// and uploaded into an acquisition process. The first byte picks the frame
// (0 dark, 1 flat, 2 bad-pixel mask); the rest is the file. The process is
// a stand-in on a thread of this program at the other end of a socket pair
// (no program, no network): it accepts every upload and keeps the bytes.
// Besides "no crash, no hang, no sanitizer report" it checks:
// - a refused file has an error text and nothing reaches the process;
// - an accepted one arrives whole: one buffer of NAXIS1 x NAXIS2 values,
//   floats for integer dark and flat frames, the file's own values for the
//   rest, in chunks that fill it from its start, then made the one in use.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbCubePlane.h"
#include "zynpp/zynppNet.h"
#include "zynpp/zynppWire.h"

namespace {

void Fail(int line, const std::string& why = "") {
  std::fprintf(stderr, "zyndcsAcqCalib_fuzz: check at line %d failed %s\n", line, why.c_str());
  std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))
#define CheckWhy(condition, why) ((condition) ? (void)0 : Fail(__LINE__, why))

using zynpp::wire::Op;

// What the stand-in process received since the last Reset.
struct Received {
  int uploads = 0;
  int syncs = 0;
  int id = -1;
  uint32_t total = 0;
  std::vector<uint8_t> buffer;
  bool inOrder = true;  // every chunk began where the one before ended
};

// The stand-in process: answers every request of the command link with
// success and keeps the uploaded bytes.
class Process {
 public:
  Process() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) Fail(__LINE__);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Process() {
    ::shutdown(ends_[0], SHUT_RDWR);
    thread_.join();
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int ClientEnd() const { return ends_[0]; }
  Received Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Received got = std::move(received_);
    received_ = Received{};
    return got;
  }

 private:
  void Serve() {
    std::vector<uint8_t> payload;
    std::string err;
    while (zynpp::net::RecvMessage(ends_[1], payload, -1, -1, err) == zynpp::net::Rx::kOk) {
      zynpp::wire::Reader r(payload);
      const uint32_t op = r.U32();
      Keep(op, r);
      zynpp::wire::Writer reply = zynpp::wire::Reply(static_cast<Op>(op), 0);
      if (!zynpp::net::SendMessage(ends_[1], reply, err)) return;
    }
  }
  void Keep(uint32_t op, zynpp::wire::Reader& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (op == static_cast<uint32_t>(Op::kMemSync)) {
      ++received_.syncs;
      return;
    }
    if (op != static_cast<uint32_t>(Op::kUpload)) return;
    ++received_.uploads;
    received_.id = r.I32();
    received_.total = r.U32();
    const uint32_t offset = r.U32();
    const std::string bytes = r.Text();
    if (!r.Ok() || offset != received_.buffer.size()) received_.inOrder = false;
    received_.buffer.insert(received_.buffer.end(), bytes.begin(), bytes.end());
  }

  int ends_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  Received received_;
};

struct Bench {
  std::string dir;
  std::string file;
  Process process;
  zyndcsACQ acq;

  Bench() {
    // The proxy logs each upload to standard output.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_acqcalib_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail(__LINE__);
    dir = pattern;
    file = dir + "/frame.fits";
    // A launched process as far as the uploads are concerned.
    acq.status = zyndcsACQ::kReady;
    acq.fdCmd = process.ClientEnd();
  }
  ~Bench() {
    acq.status = zyndcsACQ::kIdle;
    acq.fdCmd = -1;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The first plane's values as the process must get them, from the file
// bytes after the header: big-endian values of the file's BITPIX, as floats
// for an integer dark or flat frame.
std::vector<uint8_t> Expected(const zynb_cube_t& cube, std::string_view file, bool toFloat) {
  const size_t width = static_cast<size_t>(std::abs(cube.bitpix) / 8);
  const size_t count = static_cast<size_t>(cube.naxis1) * static_cast<size_t>(cube.naxis2);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    uint64_t value = 0;
    for (size_t b = 0; b < width; ++b)
      value = value << 8 | static_cast<uint8_t>(file[static_cast<size_t>(cube.dataOffset) + i * width + b]);
    if (toFloat && (cube.bitpix == 16 || cube.bitpix == 32)) {
      const float f = cube.bitpix == 16 ? static_cast<float>(static_cast<int16_t>(value))
                                        : static_cast<float>(static_cast<int32_t>(value));
      const auto* p = reinterpret_cast<const uint8_t*>(&f);
      out.insert(out.end(), p, p + sizeof f);
    } else {
      for (size_t b = 0; b < width; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    std::ofstream out(bench.file, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  int rc = 0;
  int id = 0;
  switch (kind) {
    case 0:
      rc = bench.acq.DarkFrame(bench.file.c_str());
      id = 4;
      break;
    case 1:
      rc = bench.acq.FlatField(bench.file.c_str());
      id = 1;
      break;
    default:
      rc = bench.acq.BadPixMask(bench.file.c_str());
      id = 2;
      break;
  }
  const Received got = bench.process.Take();
  if (rc != bench.acq.Success()) {
    CheckWhy(!std::string_view(bench.acq.ErrMsg()).empty(), "a refusal without a text");
    CheckWhy(got.uploads == 0 && got.syncs == 0, std::string("a refused file reached the process: ") + bench.acq.ErrMsg());
    return 0;
  }
  zynb_cube_t cube;
  std::string error;
  CheckWhy(zynbCubeOpen(bench.file, cube, error) == 0, "an upload of a file the reader refuses: " + error);
  const std::vector<uint8_t> want = Expected(cube, file, kind != 2);
  CheckWhy(got.uploads >= 1 && got.syncs == 1 && got.id == id && got.inOrder, "an incomplete upload");
  CheckWhy(got.total == want.size() && got.buffer == want, "the process got other values than the file holds");
  return 0;
}
