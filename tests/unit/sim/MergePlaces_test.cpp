// Where the merge stand-in reaches its files: beneath the data directory
// no symbolic link is followed at any level - a header, a frame or a
// pattern's folder that passes a folder link is refused naming the link,
// and nothing in the folder the link points to is read, written or removed
// (the merged file, its temporary file and -cleanup's removals included);
// a folder swapped for a link after the temporary file was made gets no
// merged file, there or in the folder reached. The data directory's own
// link and links outside the data directory are followed, and entries
// there merge as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MergeFits.h"
#include "MergeImage.h"
#include "MergePlaces.h"
#include "MergeTestKit.h"

namespace {

namespace fs = std::filesystem;
using merge_test_kit::Card;
using merge_test_kit::TempDir;
using merge_test_kit::Write;

// A header-only file of one 16 x 16 unsigned 16-bit frame and that frame,
// as x.hdr and x_0.frm in `dir`.
void WriteEntry(const fs::path& dir) {
  fs::create_directories(dir);
  std::string cards = Card("SIMPLE  =                    T") + Card("BITPIX  =                  -16") +
                      Card("NAXIS   =                    2") + Card("NAXIS1  =                   16") +
                      Card("NAXIS2  =                   16") + Card("END");
  cards.resize(2880, ' ');
  Write((dir / "x.hdr").string(), cards);
  Write((dir / "x_0.frm").string(), std::string(16 * 16 * 2, '\x5a'));
}

// Every file beneath `dir` with a hash of its content (short to show),
// links not followed.
std::map<std::string, std::size_t> Contents(const fs::path& dir) {
  std::map<std::string, std::size_t> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[e.path().string()] = std::hash<std::string>{}(merge_test_kit::Bytes(e.path().string()));
  return files;
}

// base/data (the data directory) with real/x.hdr and real/x_0.frm; base/
// outside with the same files and in/ with them again; the links data/lk
// -> outside, data/up -> outside (so that data/up/in is a real folder
// behind a link further up), base/datalink -> data (the data directory's
// own link) and base/outlink -> outside (outside the data directory).
struct Tree {
  Tree() {
    WriteEntry(data / "real");
    WriteEntry(outside);
    WriteEntry(outside / "in");
    fs::create_directory_symlink(outside, data / "lk");
    fs::create_directory_symlink(outside, data / "up");
    fs::create_directory_symlink(data, base / "datalink");
    fs::create_directory_symlink(outside, base / "outlink");
    before = Contents(outside);
  }
  ~Tree() { zyndcsmerge::SetDataDir(""); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  TempDir dir;
  fs::path base = dir.Path();
  fs::path data = base / "data";
  fs::path outside = base / "outside";
  std::map<std::string, std::size_t> before;
};

// The join of one entry, its frames found as the merge finds them.
bool Join(const std::string& header, const std::vector<std::string>& named, std::string& out, std::string& err) {
  std::vector<std::string> frames;
  return zyndcsmerge::FrameFiles(named, frames, err) &&
         zyndcsmerge::JoinEntry(header, frames, {}, {}, out, err);
}

TEST(MergePlaces, AnEntryPassingAFolderLinkIsRefusedNamingTheLink) {
  struct Case {
    const char* what;
    const char* root;    // the data directory as set, below base
    const char* header;  // below base
    const char* frame;
    const char* refusal;  // {base} stands for base; "" for a merge
  };
  const Case cases[] = {
      {"header and frame", "data", "data/lk/x.hdr", "data/lk/x_0.frm",
       "cannot read {base}/data/lk/x.hdr - {base}/data/lk is a symbolic link"},
      {"the merged file's folder", "data", "data/lk/x.hdr", "data/real/x_0.frm",
       "cannot read {base}/data/lk/x.hdr - {base}/data/lk is a symbolic link"},
      {"the frame's folder", "data", "data/real/x.hdr", "data/lk/x_0.frm",
       "cannot read {base}/data/lk/x_0.frm - {base}/data/lk is a symbolic link"},
      {"a folder further up", "data", "data/up/in/x.hdr", "data/up/in/x_0.frm",
       "cannot read {base}/data/up/in/x.hdr - {base}/data/up is a symbolic link"},
      {"a pattern's folder", "data", "data/real/x.hdr", "data/lk/x_*.frm",
       "cannot read {base}/data/lk - is a symbolic link"},
      {"beneath the data directory's own link", "datalink", "datalink/lk/x.hdr", "datalink/lk/x_0.frm",
       "cannot read {base}/datalink/lk/x.hdr - {base}/datalink/lk is a symbolic link"},
      {"the data directory through its own link", "datalink", "datalink/real/x.hdr", "datalink/real/x_*.frm", ""},
      {"outside the data directory", "data", "outside/x.hdr", "outside/x_0.frm", ""},
      {"a link outside the data directory", "data", "outlink/in/x.hdr", "outlink/in/x_0.frm", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    zyndcsmerge::SetDataDir((tree.base / c.root).string());
    const std::string header = (tree.base / c.header).string();
    std::string out;
    std::string err;
    const bool joined = Join(header, {(tree.base / c.frame).string()}, out, err);
    std::string refusal = c.refusal;
    for (std::size_t at; (at = refusal.find("{base}")) != std::string::npos;)
      refusal.replace(at, 6, tree.base.string());
    if (refusal.empty()) {
      ASSERT_TRUE(joined) << err;
      EXPECT_EQ(out, zyndcsmerge::MergedName(header));
      EXPECT_TRUE(fs::is_regular_file(out));
      continue;
    }
    EXPECT_FALSE(joined) << out;
    EXPECT_EQ(err, refusal);
    EXPECT_EQ(Contents(tree.outside), tree.before);
    EXPECT_EQ(Contents(tree.data / "real").size(), 2U);
  }
}

TEST(MergePlaces, NothingIsMadeOrRemovedThroughAFolderLink) {
  Tree tree;
  zyndcsmerge::SetDataDir(tree.data.string());
  const std::string linked = (tree.data / "lk").string();
  std::string err;
  EXPECT_EQ(zyndcsmerge::TempFile::Beside(linked + "/x.hdr", err), nullptr);
  EXPECT_EQ(err, "cannot write " + linked + "/_zynmerge" + std::to_string(::getpid()) + ".tmp - " + linked +
                     " is a symbolic link");
  // -cleanup's removals and its look for a merged file.
  EXPECT_FALSE(zyndcsmerge::RemoveFile(linked + "/x_0.frm"));
  EXPECT_FALSE(zyndcsmerge::Exists(linked + "/x.hdr"));
  EXPECT_TRUE(zyndcsmerge::Exists((tree.data / "real/x.hdr").string()));
  EXPECT_EQ(Contents(tree.outside), tree.before);
}

TEST(MergePlaces, AFolderSwappedForALinkAfterTheTemporaryFileGetsNoMergedFile) {
  Tree tree;
  zyndcsmerge::SetDataDir(tree.data.string());
  const fs::path folder = tree.data / "real";
  std::string err;
  const std::unique_ptr<zyndcsmerge::TempFile> file = zyndcsmerge::TempFile::Beside((folder / "x.hdr").string(), err);
  ASSERT_NE(file, nullptr) << err;
  ASSERT_TRUE(file->Write("merged", 6, err) && file->Finish(err)) << err;
  fs::rename(folder, tree.data / "moved");
  fs::create_directory_symlink(tree.outside, folder);
  std::string out;
  EXPECT_FALSE(file->Publish((folder / "x.fits").string(), out, err));
  EXPECT_EQ(err, "merged file " + (folder / "x.fits").string() + " - removed or moved away while it was written");
  EXPECT_EQ(Contents(tree.outside), tree.before);
  EXPECT_EQ(Contents(tree.data / "moved").size(), 2U);  // x.hdr and x_0.frm alone
}

}  // namespace
