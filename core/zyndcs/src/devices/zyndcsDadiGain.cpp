// The DADI gain map: reading a gain-map file, parsing its text and placing
// the values into the 206 x 24 map by how many there are.
//
// The text is parsed into a scratch array first and placed only when the
// whole text is good: a file in the wrong format never leaves a half or
// shifted map behind. Values are separated by commas and line ends only, so
// "1 2 3" is one malformed field, not three values; a field that is not one
// integer fails the load instead of being skipped.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "zyn/core/zyndcsDADI.h"
#include "zyndcsCamKeys.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kDadiGainUnit = "core/zyndcs/src/zyndcsDADI";
constexpr size_t kMaxField = 255;
constexpr int kMiddleRows = 200;
constexpr int kBorderRows = 3;
constexpr int kRepeat = 10;

bool IsSeparator(char c) { return c == ',' || c == '#' || c == '\n' || c == '\r'; }

// One decimal integer, blanks around allowed; false for anything else.
bool OneInteger(std::string_view field, int& value) {
  while (!field.empty() && zynbIsSpace(field.front())) field.remove_prefix(1);
  while (!field.empty() && zynbIsSpace(field.back())) field.remove_suffix(1);
  if (field.empty()) return false;
  size_t digits = field.front() == '-' || field.front() == '+' ? 1 : 0;
  if (digits == field.size()) return false;
  for (size_t i = digits; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
  }
  const std::string copy(field);
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(copy.c_str(), &end, 10);
  if (errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int zyndcsDADI::Gain(int row, int col) const {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return 0;
  return gainMap_[static_cast<size_t>(row * kCols + col)];
}

void zyndcsDADI::DefaultGain_() { std::fill(gainMap_.begin(), gainMap_.end(), 0); }

void zyndcsDADI::SetRow_(int row, const int* values) {
  std::copy_n(values, kCols, gainMap_.begin() + static_cast<std::ptrdiff_t>(row * kCols));
}

int zyndcsDADI::LdGain_(const char* path) {
  if (path == nullptr || *path == '\0') return SetErr("invalid gain-map file name");
  // The size and the text come from one open file: what was measured is
  // what is read, also when the name leads elsewhere meanwhile.
  std::string error;
  const int fd = zynbOpenRegularFile(path, error);
  if (fd < 0 && error.rfind(path, 0) == 0) return ErrMsg("cannot access gain-map file - %s", error.c_str());
  if (fd < 0) return ErrMsg("cannot access gain-map file %s - %s", path, error.c_str());
  std::string text;
  const int read = zynbReadOpenFile(fd, path, static_cast<size_t>(kMaxGainFile), text, error);
  ::close(fd);
  if (read == 1) return SetErr("invalid gain-map file (too large file)");
  if (read != 0) {
    SetErr(error);
    return BailOut(kDadiGainUnit, 520);
  }
  if (text.empty()) return SetErr("invalid gain-map file (empty file)");
  zyndcs_dev::Say(*this, zynbFmt("zyndcsDADI%d: loading gain-map from %s\n", N_(), path));
  return LdGain_(text.data(), text.size());
}

int zyndcsDADI::LdGain_(const char* text, unsigned long length) {
  std::vector<int> values(static_cast<size_t>(kMaxValues), 0);
  int n = 0;
  int line = 1;
  const std::string_view all(text != nullptr ? text : "", text != nullptr ? length : 0);
  size_t pos = 0;
  auto skipLine = [&] {
    while (pos < all.size() && all[pos] != '\n') ++pos;
  };
  while (n < kMaxValues) {
    // White space and comment lines before the field.
    while (pos < all.size()) {
      const char c = all[pos];
      if (c == '\n') {
        ++line;
        ++pos;
      } else if (zynbIsSpace(c)) {
        ++pos;
      } else if (c == '#') {
        skipLine();
      } else {
        break;
      }
    }
    size_t end = pos;
    while (end < all.size() && !IsSeparator(all[end])) ++end;
    if (end == pos) break;  // an empty field ends the reading
    const std::string_view field = all.substr(pos, end - pos);
    int value = 0;
    if (!OneInteger(field, value)) {
      ErrMsg("invalid gain-map value <%s> - line %d", zynbStrCut(field, kMaxField).c_str(), line);
      return BailOut(kDadiGainUnit, 560);
    }
    values[static_cast<size_t>(n++)] = value;
    // The separators after the field; a "#" among them comments out the
    // rest of its line.
    pos = end;
    while (pos < all.size() && IsSeparator(all[pos])) {
      if (all[pos] == '\n') ++line;
      if (all[pos] == '#') {
        skipLine();
        continue;
      }
      ++pos;
    }
  }
  Place_(values, n);
  return Success();
}

void zyndcsDADI::Place_(const std::vector<int>& values, int n) {
  const int* row = values.data();
  auto readRow = [row](int k) { return row + static_cast<std::ptrdiff_t>(k * kCols); };
  auto zeroBorders = [this] {
    const std::vector<int> zeros(static_cast<size_t>(kCols), 0);
    for (int r = 0; r < kBorderRows; ++r) {
      SetRow_(r, zeros.data());
      SetRow_(kRows - 1 - r, zeros.data());
    }
  };
  // Read rows `first`.. fill the 200 middle rows ten times each.
  auto middleInTens = [this, &readRow](int first) {
    for (int k = 0; k < kMiddleRows / kRepeat; ++k) {
      for (int r = 0; r < kRepeat; ++r) SetRow_(kBorderRows + kRepeat * k + r, readRow(first + k));
    }
  };
  constexpr int kRev0Values = 20 * kCols;
  if (Rev0()) {
    std::copy_n(values.begin(), kRev0Values, gainMap_.begin());
    return;
  }
  switch (n) {
    case 20 * kCols:
      zeroBorders();
      middleInTens(0);
      break;
    case 22 * kCols:
      for (int r = 0; r < kBorderRows; ++r) {
        SetRow_(r, readRow(0));
        SetRow_(kRows - kBorderRows + r, readRow(21));
      }
      middleInTens(1);
      break;
    case 26 * kCols:
      for (int r = 0; r < kBorderRows; ++r) {
        SetRow_(r, readRow(r));
        SetRow_(kRows - kBorderRows + r, readRow(23 + r));
      }
      middleInTens(kBorderRows);
      break;
    case kMiddleRows * kCols:
      zeroBorders();
      for (int r = 0; r < kMiddleRows; ++r) SetRow_(kBorderRows + r, readRow(r));
      break;
    default:
      gainMap_ = values;
      break;
  }
}
