// Reading the first image plane of a FITS file (the primary HDU): the
// reader behind calibration-frame uploads.
//
// zynbCubeOpen reads and checks the primary header: SIMPLE T, BITPIX 8,
// 16, 32, 64, -32 or -64, NAXIS of at least 2, NAXIS1 and NAXIS2 of at
// least 1, and a file long enough for the first plane. The plane's size is
// computed in 64 bits, so a header that claims more pixels than a buffer can
// hold is refused before anything is allocated. zynbCubeRead then reads the
// plane (NAXIS1 x NAXIS2 values) and returns the values in host byte order.
//
// Results: 0, or -1 with a one-line reason naming the file in `error`.
// The descriptor belongs to the zynb_cube_t; it is closed by Close() or by
// the destructor, so no failure path leaves the file open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct zynb_cube_t {
  std::string path;
  int bitpix = 0;           // FITS BITPIX of the pixels
  int naxis = 0;            // NAXIS (2 or more)
  long long naxis1 = 0;     // plane width
  long long naxis2 = 0;     // plane height
  uint64_t dataOffset = 0;  // where the first plane begins
  uint64_t planeBytes = 0;  // naxis1 * naxis2 * |bitpix| / 8

  zynb_cube_t() = default;
  ~zynb_cube_t() { Close(); }
  zynb_cube_t(const zynb_cube_t&) = delete;
  zynb_cube_t& operator=(const zynb_cube_t&) = delete;

  bool IsOpen() const { return fd >= 0; }
  void Close();

  int fd = -1;
};

// Largest plane the reader accepts (the upload interface counts in int).
constexpr uint64_t kZynbCubeMaxPlane = 0x7fffffffULL;

// Opens `path` as zynbOpenRegularFile opens it (zynbDataRead.h: a regular
// file, the judged one where the path was judged) and reads its primary
// header.
int zynbCubeOpen(const std::string& path, zynb_cube_t& cube, std::string& error);

// Reads the first plane into `data` of `size` bytes (at least planeBytes)
// and converts it to host byte order.
int zynbCubeRead(zynb_cube_t& cube, void* data, size_t size, std::string& error);
