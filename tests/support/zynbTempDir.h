// A private temporary directory for tests that read files, removed with
// everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class zynbTempDir {
 public:
  zynbTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zynbTest.XXXXXX").string();
    // mkdtemp fills in the X's in place, so `pattern` then holds the real name; on failure dir_
    // stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    EXPECT_FALSE(dir_.empty()) << "cannot create a temporary directory";
  }
  ~zynbTempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would remove the same folder a second time, while the other object still uses it.
  zynbTempDir(const zynbTempDir&) = delete;
  zynbTempDir& operator=(const zynbTempDir&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  // Needs a relative `name`, since an absolute one would replace dir_ in the join.
  std::string Path(std::string_view name) const { return (dir_ / name).string(); }

  // Writes `content` to the file `name` and returns its path.
  std::string Write(std::string_view name, std::string_view content) const {
    const std::string path = Path(name);
    // Lets `name` contain folders, as in "a/b.txt"; existing ones are no error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return path;
  }

 private:
  std::filesystem::path dir_;
};
