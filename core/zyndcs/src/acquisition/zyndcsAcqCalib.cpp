// Calibration frames: the dark frame, flat field and bad-pixel mask that an
// acquisition process applies to its frames, read from the first plane of
// a FITS file and uploaded into the process's buffers.
//
// The sizes come from the file's own header, so the reader checks them in
// 64 bits before anything is allocated, and the buffer lives in a vector:
// every failure path frees it and closes the file. Integer dark and flat
// frames (16 and 32 bits) become single-precision floats, since the process
// reads those buffers as floats; the bad-pixel mask goes as it is.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbCubePlane.h"
#include "zynb/zynbEndian.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqCalibUnit = "zyndcsAcqCalib";
constexpr int kFlatId = 1;
constexpr int kMaskId = 2;
constexpr int kDarkId = 4;
constexpr int kChunk = 65536;
constexpr int kNoRoom = 402;  // the process reserved no or too little space
// A line of the server's log ring holds 255 characters, 21 of them its time
// stamp ("YYYY-MM-DDThh:mm:ss: "); a longer line would lose its end there.
constexpr size_t kLogRingText = 255 - 21;

bool NoFrame(const char* name) {
  return name == nullptr || *name == '\0' || std::strcmp(name, "none") == 0 || std::strcmp(name, "None") == 0 ||
         std::strcmp(name, "NONE") == 0;
}

// "" when the frame's file `name` fits the module's field; else the
// refusal: cut, the name would be another file's.
std::string TooLong(const char* name) {
  const size_t size = NoFrame(name) ? 0 : std::strlen(name);
  if (size <= zyndcsACQ::kMaxPath) return std::string();
  return zynbFmt("file name is too long (%zu characters, at most %zu)", size, zyndcsACQ::kMaxPath);
}

// Integer pixels of `width` bytes to floats, into `out`.
template <class Int>
void IntToFloat(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  const size_t n = in.size() / sizeof(Int);
  out.resize(n * sizeof(float));
  for (size_t i = 0; i < n; ++i) {
    Int v;
    std::memcpy(&v, in.data() + i * sizeof(Int), sizeof(Int));
    const float f = static_cast<float>(v);
    std::memcpy(out.data() + i * sizeof(float), &f, sizeof(float));
  }
}

void Swap(std::vector<uint8_t>& data, size_t width) {
  for (size_t at = 0; at + width <= data.size(); at += width)
    for (size_t i = 0, j = width - 1; i < j; ++i, --j) std::swap(data[at + i], data[at + j]);
}

}  // namespace

int zyndcsACQ::DarkFrame(const char* name) {
  if (const std::string refusal = TooLong(name); !refusal.empty()) return Fail_(kAcqCalibUnit, __LINE__, refusal);
  const std::string file = NoFrame(name) ? std::string() : std::string(name);
  if (status != kIdle && UploadFits(kDarkId, file.c_str(), 1) != Success()) return BailOut(kAcqCalibUnit, __LINE__);
  darkFile = file;
  darkJudged = zynbJudgedStoredOf(file);
  return Success();
}

int zyndcsACQ::FlatField(const char* name) {
  if (const std::string refusal = TooLong(name); !refusal.empty()) return Fail_(kAcqCalibUnit, __LINE__, refusal);
  const std::string file = NoFrame(name) ? std::string() : std::string(name);
  if (status != kIdle && UploadFits(kFlatId, file.c_str(), 1) != Success()) return BailOut(kAcqCalibUnit, __LINE__);
  flatFile = file;
  flatJudged = zynbJudgedStoredOf(file);
  return Success();
}

int zyndcsACQ::BadPixMask(const char* name) {
  if (const std::string refusal = TooLong(name); !refusal.empty()) return Fail_(kAcqCalibUnit, __LINE__, refusal);
  const std::string file = NoFrame(name) ? std::string() : std::string(name);
  if (status != kIdle && UploadFits(kMaskId, file.c_str(), 1) != Success()) return BailOut(kAcqCalibUnit, __LINE__);
  bpmFile = file;
  bpmJudged = zynbJudgedStoredOf(file);
  return Success();
}

void zyndcsACQ::ReuploadCalib_() {
  const int inst = Instance() + 1;
  const struct {
    int id;
    const std::string* file;
    const zynbJudgedStored* judged;
    const char* key;
  } frames[] = {{kDarkId, &darkFile, &darkJudged, "DARK"},
                {kFlatId, &flatFile, &flatJudged, "FLAT"},
                {kMaskId, &bpmFile, &bpmJudged, "BPIXMASK"}};
  for (const auto& f : frames) {
    if (f.file->empty()) continue;
    const std::string name = *f.file;  // the upload must not change what is remembered
    // A frame named without login is judged again, on the file opened for
    // the upload, by the rule it was judged by when it was set.
    const zynbJudgedCheck check(*f.judged, zynbFmt("DET.ACQ%d.%s", inst, f.key));
    if (UploadFits(f.id, name.c_str(), 1) == Success()) continue;
    // The launch goes on without the frame, and the exposures run without
    // it: the log says so whatever the levels, its reason at the end of a
    // line that fits the log ring.
    zynbErrText prefix(zynbFmt("zyndcsACQ%d: calibration frame <", inst));
    prefix.QuoteFile(name).Say("> not uploaded - ");
    const std::string line = ErrHeld().Behind(prefix, kLogRingText).Shown();
    Verbose(0, "%s\n", line.c_str());
    ErrLog("%s\n", line.c_str());
  }
}

int zyndcsACQ::UploadFits(int id, const char* name, int tolerant) {
  if (status == kIdle) return Fail_(kAcqCalibUnit, __LINE__, "acquisition process not launched");
  if (NoFrame(name)) return Clear(id);

  zynb_cube_t cube;
  std::string text;
  if (zynbCubeOpen(name, cube, text) != 0) return Fail_(kAcqCalibUnit, __LINE__, text);
  if (cube.bitpix != 16 && cube.bitpix != 32 && cube.bitpix != -32 && cube.bitpix != -64)
    return Fail_(kAcqCalibUnit, __LINE__, zynbFmt("format BITPIX=%d is not supported", cube.bitpix));
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(cube.planeBytes));
  } catch (const std::bad_alloc&) {
    return Fail_(kAcqCalibUnit, __LINE__, "cannot allocate buffer for file");
  }
  Verbose(0, "zyndcsACQ: loading <%s> to process %d on <%s>\n", name, Instance() + 1, actualHost.c_str());
  if (zynbCubeRead(cube, data.data(), data.size(), text) != 0) return Fail_(kAcqCalibUnit, __LINE__, text);
  cube.Close();

  // Integer dark and flat frames are read by the process as floats.
  size_t width = static_cast<size_t>(std::abs(cube.bitpix) / 8);
  if (id == kDarkId || id == kFlatId) {
    std::vector<uint8_t> floats;
    if (cube.bitpix == 16) {
      IntToFloat<int16_t>(data, floats);
    } else if (cube.bitpix == 32) {
      IntToFloat<int32_t>(data, floats);
    }
    if (!floats.empty()) {
      data.swap(floats);
      width = sizeof(float);
    }
  }
  // A big-endian server talking to a process on another host sends the
  // process's (little-endian) order.
  if (zynbEndian() != 0 && zynbHostCompare(localHost, actualHost) != 0) Swap(data, width);
  if (data.size() > static_cast<size_t>(kZynbCubeMaxPlane))
    return Fail_(kAcqCalibUnit, __LINE__, "invalid image dimensions");
  return UploadBuf(id, data.data(), static_cast<int>(data.size()), tolerant);
}

int zyndcsACQ::UploadBuf(int id, const void* data, int size, int tolerant) {
  if (status == kIdle) return Fail_(kAcqCalibUnit, __LINE__, "acquisition process not launched");
  const int inst = Instance() + 1;
  std::string text;
  int result = 0;
  if (data != nullptr) {
    Verbose(0, "zyndcsACQ%d: uploading buffer (id = 0x%08x)\n", inst, static_cast<unsigned>(id));
    result = zynppUploadBuf(fdCmd, data, id, size, kChunk, text);
    if (result == 0) {
      result = zynppMemSync(fdCmd, id, text);
      if (result != 0) {
        CheckResult_(result);
        return Fail_(kAcqCalibUnit, __LINE__, "error synchronizing data buffer - " + text);
      }
      return Success();
    }
  } else {
    result = zynppUploadBuf(fdCmd, nullptr, id, size, kChunk, text);
    if (result == 0) return Success();
  }
  CheckResult_(result);
  if (result == kNoRoom) {
    const std::string why = zynbFmt("not enough space reserved (size = %d bytes)", size);
    if (tolerant != 0) {
      Verbose(0, "zyndcsACQ%d: %s\n", inst, why.c_str());
      return Success();
    }
    return Fail_(kAcqCalibUnit, __LINE__, why);
  }
  return Fail_(kAcqCalibUnit, __LINE__, "error loading buffer - " + text);
}

int zyndcsACQ::Clear(int id) {
  Verbose(0, "zyndcsACQ%d: clearing uploaded buffer (id = 0x%08x)\n", Instance() + 1, static_cast<unsigned>(id));
  return UploadBuf(id, nullptr, 0, 0);
}
