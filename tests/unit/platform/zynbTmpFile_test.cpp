// Temporary files: what is written through the stream reads back whole,
// from its start and from its end; clearing keeps the stream usable;
// copies replace only regular files and, inside a root, pass no link;
// deleting removes the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zynb/zynbTmpFile.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string TmpFileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TmpFile, WrittenTextReadsBackAndTheFileGoesWithDelete) {
  zynbTMPFILE file;
  EXPECT_EQ(file.Head(10), "");
  ASSERT_EQ(file.Create("zynbTmpFileTest"), 0) << file.ErrMsg();
  const std::string path = file.Path();
  ASSERT_TRUE(Exists(path));
  ASSERT_EQ(file.Create("again"), 0);  // the file in use is kept
  EXPECT_EQ(file.Path(), path);

  std::fputs("0123456789", file.Stream());
  EXPECT_EQ(file.Head(4), "0123");
  EXPECT_EQ(file.Tail(4), "6789");
  EXPECT_EQ(file.Head(100), "0123456789");
  EXPECT_EQ(file.Tail(100), "0123456789");

  ASSERT_EQ(file.Clear(), 0) << file.ErrMsg();
  EXPECT_EQ(file.Head(100), "");
  std::fputs("after", file.Stream());
  EXPECT_EQ(file.Head(100), "after");

  file.Delete();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(file.Stream(), nullptr);
  EXPECT_EQ(file.Tail(10), "");
}

TEST(TmpFile, CopiesReplaceOnlyRegularFiles) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("zynbTmpFile" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  zynbTMPFILE file;
  EXPECT_NE(file.Copy(dir + "/none.txt"), 0);  // nothing to copy yet
  ASSERT_EQ(file.Create("zynbTmpFileTest"), 0) << file.ErrMsg();
  std::fputs("captured\n", file.Stream());

  const std::string target = dir + "/copy.txt";
  std::ofstream(target) << "old";
  ASSERT_EQ(file.Copy(target), 0) << file.ErrMsg();
  EXPECT_EQ(TmpFileText(target), "captured\n");

  std::filesystem::create_directory(dir + "/sub");
  EXPECT_NE(file.Copy(dir + "/sub"), 0);
  EXPECT_EQ(file.ErrMsg(), "cannot save to " + dir + "/sub - not a regular file");
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/sub"));

  // Inside a root a copy never passes a link; outside one it follows it.
  std::filesystem::create_directory_symlink(dir + "/sub", dir + "/link");
  EXPECT_NE(file.Copy(dir + "/link/x.txt", dir), 0);
  EXPECT_EQ(file.ErrMsg(), dir + "/link/x.txt passes a symbolic link");
  EXPECT_FALSE(Exists(dir + "/sub/x.txt"));
  ASSERT_EQ(file.Copy(dir + "/link/x.txt"), 0) << file.ErrMsg();
  EXPECT_EQ(TmpFileText(dir + "/sub/x.txt"), "captured\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
