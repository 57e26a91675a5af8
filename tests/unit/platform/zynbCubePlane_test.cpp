// The first-plane reader of calibration frames, the program runner and the
// listening service of the log relay:
// - every supported BITPIX reads back the values written, in host order,
//   and only the first plane of a cube;
// - headers that would make the reader write past a buffer (huge or
//   negative axes, NAXIS 1) and files that are not FITS or too short are
//   refused before anything is read, and the descriptor is closed;
// - zynbExec runs words without a shell, reports the program's last error
//   line or its exit code; zynbHostCompare tells names of this host apart;
// - a thread waiting on the service wakes for a connection and for its stop
//   descriptor.
#include "zynb/zynbCubePlane.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbExec.h"
#include "zynb/zynbTcp.h"
#include "zynb/zynbTcpService.h"
#include "zynbFitsPlaneKit.h"
#include "zynbTempDir.h"

namespace {

template <class T>
std::vector<T> CubePlaneValues(size_t n) {
  std::vector<T> v(n);
  // Negative values only where the type holds them: converting one to an
  // unsigned type is undefined.
  const double first = std::numeric_limits<T>::is_signed ? -7.0 : 0.0;
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<double>(i) * 3.5 + first);
  return v;
}

template <class T>
void CheckRoundTrip(int bitpix) {
  zynbTempDir dir;
  const long long nx = 5, ny = 3;
  const std::vector<T> plane = CubePlaneValues<T>(static_cast<size_t>(nx * ny));
  const std::vector<T> second(plane.size(), static_cast<T>(99));
  std::string file = zynbfitskit::Header(bitpix, {nx, ny, 2});
  std::string data = zynbfitskit::BigEndian(plane.data(), plane.size() * sizeof(T), sizeof(T)) +
                     zynbfitskit::BigEndian(second.data(), second.size() * sizeof(T), sizeof(T));
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  const std::string path = dir.Write("cube.fits", file + data);
  zynb_cube_t cube;
  std::string error;
  ASSERT_EQ(zynbCubeOpen(path, cube, error), 0) << error;
  EXPECT_EQ(cube.bitpix, bitpix);
  EXPECT_EQ(cube.naxis, 3);
  EXPECT_EQ(cube.planeBytes, plane.size() * sizeof(T));
  std::vector<T> got(plane.size());
  ASSERT_EQ(zynbCubeRead(cube, got.data(), got.size() * sizeof(T), error), 0) << error;
  EXPECT_EQ(std::memcmp(got.data(), plane.data(), plane.size() * sizeof(T)), 0) << "BITPIX " << bitpix;
}

TEST(CubePlane, EverySupportedBitpixReadsTheFirstPlaneInHostOrder) {
  CheckRoundTrip<uint8_t>(8);
  CheckRoundTrip<int16_t>(16);
  CheckRoundTrip<int32_t>(32);
  CheckRoundTrip<int64_t>(64);
  CheckRoundTrip<float>(-32);
  CheckRoundTrip<double>(-64);
}

TEST(CubePlane, RefusesHeadersAndFilesThatCannotHoldThePlane) {
  zynbTempDir dir;
  const std::string pad(2880, '\0');
  const struct {
    const char* name;
    std::string content;
    const char* expected;
  } cases[] = {
      {"huge", zynbfitskit::Header(16, {100000, 100000}) + pad, "invalid image dimensions"},
      {"overflow", zynbfitskit::Header(-64, {4611686018427387904LL, 4}) + pad, "invalid image dimensions"},
      {"negative", zynbfitskit::Header(16, {-4, 4}) + pad, "invalid image dimensions"},
      {"one axis", zynbfitskit::Header(16, {16}, 1) + pad, "invalid image dimensions"},
      {"bitpix", zynbfitskit::Header(24, {4, 4}) + pad, "BITPIX 24"},
      {"short", zynbfitskit::Header(32, {64, 64}) + pad, "first plane expected"},
      {"no end", std::string(2880, ' '), "does not begin with SIMPLE"},
      {"text", "hello world\n", "no END card"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(std::string(c.name) + ".fits", c.content);
    zynb_cube_t cube;
    std::string error;
    EXPECT_EQ(zynbCubeOpen(path, cube, error), -1) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(cube.IsOpen()) << c.name;
  }
  zynb_cube_t cube;
  std::string error;
  EXPECT_EQ(zynbCubeOpen(dir.Path("missing.fits"), cube, error), -1);
  EXPECT_NE(error.find("missing.fits"), std::string::npos) << error;
  EXPECT_EQ(zynbCubeOpen(dir.Dir().string(), cube, error), -1);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(CubePlane, ReadRefusesASmallerBuffer) {
  zynbTempDir dir;
  const std::vector<int16_t> v(16, 3);
  const std::string path = dir.Write("a.fits", zynbfitskit::File(16, 4, 4, v.data(), 32));
  zynb_cube_t cube;
  std::string error;
  ASSERT_EQ(zynbCubeOpen(path, cube, error), 0) << error;
  std::vector<uint8_t> small(31);
  EXPECT_EQ(zynbCubeRead(cube, small.data(), small.size(), error), -1);
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
}

TEST(Exec, RunsWordsWithoutAShellAndReportsFailures) {
  zynbTempDir dir;
  const struct {
    std::vector<std::string> words;
    int result;
    const char* expected;
  } cases[] = {
      {{"true"}, 0, ""},
      {{"false"}, -1, "program <false> failed (exit code 1)"},
      // A word with shell characters reaches the program as it is.
      {{"ls", dir.Path("x;touch ") + "gotcha"}, -1, "x;touch gotcha"},
      {{"sh", "-c", "echo first >&2; echo the reason >&2; exit 3"}, -1, "the reason"},
      {{"zynbNoSuchProgram"}, -1, "program <zynbNoSuchProgram> not found"},
      {{}, -1, "no program"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(zynbExec("localhost", c.words, error), c.result) << c.expected;
    if (c.result != 0) {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("gotcha"));
}

TEST(Exec, HostCompare) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"localhost", "127.0.0.1", 0}, {"", "localhost", 0},         {"node1", "NODE1.example.org", 0},
      {"node1", "node2", 1},         {"localhost", "farhost", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(zynbHostCompare(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(TcpService, WaitsForAConnectionOrItsStopDescriptor) {
  int fd = -1;
  std::string error;
  ASSERT_EQ(zynbTcpService("0", true, fd, error), 0) << error;
  const int port = zynbSocketPort(fd);
  ASSERT_GT(port, 0);
  int stop[2] = {-1, -1};
  ASSERT_EQ(::pipe(stop), 0);
  EXPECT_EQ(zynbSocketWaitIntr(fd, stop[0], 0, error), 0);
  int client = -1;
  ASSERT_EQ(zynbTcpConnectTmo("127.0.0.1", port, 5, client, error), 0) << error;
  EXPECT_EQ(zynbSocketWaitIntr(fd, stop[0], 5000, error), 1);
  const int conn = zynbTcpAccept(fd, error);
  EXPECT_GE(conn, 0) << error;
  ::close(stop[1]);  // the way a thread handle asks its body to end
  EXPECT_EQ(zynbSocketWaitIntr(conn, stop[0], 5000, error), 2);
  EXPECT_EQ(zynbTcpService("70000", true, fd, error), -1);
  zynbTcpClose(conn);
  zynbTcpClose(client);
  zynbTcpClose(fd);
  ::close(stop[0]);
}

}  // namespace
