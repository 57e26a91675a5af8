// Test kit of the merge stand-in's tests: a temporary folder removed with
// everything in it, FITS cards, whole files read and written, and where a
// FITS file's data begin.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace merge_test_kit {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zynmergeXXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// `text` as one 80-character card.
inline std::string Card(const std::string& text) {
  std::string card = text;
  card.resize(80, ' ');
  return card;
}

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the data of a FITS file begin: the block after its END card.
inline std::size_t DataStart(const std::string& file) {
  for (std::size_t at = 0; at + 80 <= file.size(); at += 80)
    if (file.compare(at, 80, Card("END")) == 0) return (at / 2880 + 1) * 2880;
  return std::string::npos;
}

}  // namespace merge_test_kit
