// Independent checks of FITS files for the writers' tests: fitsverify's
// verdict and CFITSIO's view of the HDUs (when the test program is linked
// with CFITSIO, ZYN_HAVE_CFITSIO). Neither shares code with the writers.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

struct zynbFitsVerdict {
  bool available = false;  // fitsverify is installed
  int errors = -1;
  int warnings = -1;
  std::string report;
};

// Runs "fitsverify -q -e" style checking through the full report: the
// numbers of errors and warnings it counts for `path`.
inline zynbFitsVerdict zynbFitsVerify(const std::string& path) {
  zynbFitsVerdict verdict;
  if (!std::filesystem::exists("/usr/bin/fitsverify")) return verdict;
  verdict.available = true;
  FILE* pipe = ::popen(("/usr/bin/fitsverify '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return verdict;
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) verdict.report.append(chunk.data(), n);
  ::pclose(pipe);
  // The verdict line: "**** Verification found N warning(s) and M error(s). ****"
  const size_t at = verdict.report.find("Verification found ");
  if (at != std::string::npos)
    std::sscanf(verdict.report.c_str() + at, "Verification found %d warning(s) and %d error(s).", &verdict.warnings,
                &verdict.errors);
  return verdict;
}

#define ZYN_EXPECT_FITS_VALID(path)                                                          \
  do {                                                                                        \
    const zynbFitsVerdict verdict_ = zynbFitsVerify(path);                                    \
    if (verdict_.available) {                                                                 \
      EXPECT_EQ(verdict_.errors, 0) << verdict_.report;                                       \
      EXPECT_EQ(verdict_.warnings, 0) << verdict_.report;                                     \
    }                                                                                         \
  } while (0)

#ifdef ZYN_HAVE_CFITSIO
#include <fitsio.h>

#include <memory>

// An open FITS file (read only), closed with the object.
class zynbCfitsFile {
 public:
  explicit zynbCfitsFile(const std::string& path) { fits_open_file(&fp_, path.c_str(), READONLY, &status_); }
  ~zynbCfitsFile() {
    int ignored = 0;
    if (fp_ != nullptr) fits_close_file(fp_, &ignored);
  }
  zynbCfitsFile(const zynbCfitsFile&) = delete;
  zynbCfitsFile& operator=(const zynbCfitsFile&) = delete;

  bool Ok() const { return fp_ != nullptr && status_ == 0; }
  fitsfile* Fp() { return fp_; }
  int Hdus() {
    int n = 0, status = 0;
    fits_get_num_hdus(fp_, &n, &status);
    return status == 0 ? n : -1;
  }
  // Moves to HDU `n` (from 1); its type (IMAGE_HDU, BINARY_TBL) or -1.
  int Move(int n) {
    int type = 0, status = 0;
    fits_movabs_hdu(fp_, n, &type, &status);
    return status == 0 ? type : -1;
  }
  std::string Text(const char* key) {
    char value[FLEN_VALUE] = "";
    int status = 0;
    fits_read_key(fp_, TSTRING, key, value, nullptr, &status);
    return status == 0 ? value : "<missing>";
  }
  // A text with whatever the long-string convention continues of it.
  std::string LongText(const char* key) {
    char* value = nullptr;
    int status = 0;
    fits_read_key_longstr(fp_, key, &value, nullptr, &status);
    const std::string text = status == 0 && value != nullptr ? value : "<missing>";
    if (value != nullptr) fits_free_memory(value, &status);
    return text;
  }
  long long Int(const char* key) {
    long long value = 0;
    int status = 0;
    fits_read_key(fp_, TLONGLONG, key, &value, nullptr, &status);
    return status == 0 ? value : -999999;
  }
  double Real(const char* key) {
    double value = 0;
    int status = 0;
    fits_read_key(fp_, TDOUBLE, key, &value, nullptr, &status);
    return status == 0 ? value : -999999.0;
  }
  // Where the current HDU's data begin in the file.
  long long DataStart() {
    LONGLONG head = 0, data = 0, end = 0;
    int status = 0;
    fits_get_hduaddrll(fp_, &head, &data, &end, &status);
    return status == 0 ? data : -1;
  }

 private:
  fitsfile* fp_ = nullptr;
  int status_ = 0;
};
#endif
