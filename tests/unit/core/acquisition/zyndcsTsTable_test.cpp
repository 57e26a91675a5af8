// The TIMESTAMPS table of a cube:
// - the bytes: 16 header cards in 2 blocks, big-endian rows SLICE from 0 /
//   FRAMECNT / TIMESTAMP, zero padding to 2880 (3, 180, 181 and no rows),
//   as long as ExtensionBytes says;
// - a whole file of a primary header and the table passes fitsverify and
//   reads back with CFITSIO;
// - a write failing in the header, the rows or the padding leaves the file
//   as long as before, for Write and for Append, with the texts of each part;
// - Append creates a missing file and names an unopenable one; the plain
//   Append(path) takes only a regular file of one name, never a FIFO, a
//   directory or a link;
// - Clear starts the rows at SLICE 0 again.
#include "zyn/core/zyndcsTsTable.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbFITS.h"
#include "zynb/zynbFile.h"
#include "zynbFitsCheck.h"
#include "zynbFsizeLimit.h"
#include "zynbTempDir.h"

namespace {

using zyn::core::zyndcs::TsTable;
constexpr size_t kBlock = 2880;
constexpr size_t kHeader = 2 * kBlock;

std::string Load(const std::string& path) {
  std::string text, error;
  EXPECT_EQ(zynbLoadFile(path, text, error), 0) << error;
  return text;
}

void Fill(TsTable& table, int rows) {
  for (int i = 0; i < rows; ++i) table.Add(10 + i, 0.5 + 0.25 * i);
}

// Writes the table into a new file behind `prefix`; the file's content.
std::string Written(const TsTable& table, const zynbTempDir& dir, const std::string& prefix = {}) {
  const std::string path = dir.Path("table");
  FILE* fp = std::fopen(path.c_str(), "w");
  EXPECT_NE(fp, nullptr);
  std::fwrite(prefix.data(), 1, prefix.size(), fp);
  table.Write(fp);
  std::fclose(fp);
  return Load(path);
}

std::string TsTableCard(const std::string& bytes, int n) { return bytes.substr(static_cast<size_t>(n) * 80, 80); }

TEST(zyndcsTsTable, ThreeRowsGiveTheRowBytesAndPadding) {
  zynbTempDir dir;
  TsTable table;
  Fill(table, 3);
  const std::string file = Written(table, dir);
  ASSERT_EQ(file.size(), kHeader + kBlock);
  const char first[16] = {0, 0, 0, 0, 0, 0, 0, 0x0A, 0x3F, static_cast<char>(0xE0), 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(file.compare(kHeader, 16, first, 16), 0);
  const char third[16] = {0, 0, 0, 2, 0, 0, 0, 0x0C, 0x3F, static_cast<char>(0xF0), 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(file.compare(kHeader + 32, 16, third, 16), 0);
  EXPECT_EQ(file.substr(kHeader + 48), std::string(kBlock - 48, '\0'));

  const char* keys[] = {"XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT", "GCOUNT", "TFIELDS",
                        "TTYPE1",   "TTYPE2", "TTYPE3", "TFORM1", "TFORM2", "TFORM3", "TUNIT3", "EXTNAME"};
  for (int i = 0; i < 16; ++i) {
    std::string key = keys[i];
    key.resize(8, ' ');
    EXPECT_EQ(TsTableCard(file, i).substr(0, 10), key + "= ") << "card " << i + 1;
  }
  EXPECT_EQ(TsTableCard(file, 0).substr(0, 20), "XTENSION= 'BINTABLE'");
  EXPECT_NE(TsTableCard(file, 4).find("= " + std::string(19, ' ') + "3"), std::string::npos) << TsTableCard(file, 4);
  EXPECT_EQ(TsTableCard(file, 15).substr(0, 22), "EXTNAME = 'TIMESTAMPS'");
  EXPECT_EQ(TsTableCard(file, 16), std::string(80, ' '));
  EXPECT_EQ(TsTableCard(file, 71).substr(0, 4), "END ");
}

TEST(zyndcsTsTable, DataArePaddedToWholeBlocks) {
  struct Case {
    int rows;
    size_t length;  // of the whole extension
  };
  for (const Case c : {Case{0, kHeader}, Case{1, kHeader + kBlock}, Case{180, kHeader + kBlock},
                       Case{181, kHeader + 2 * kBlock}}) {
    SCOPED_TRACE(c.rows);
    zynbTempDir dir;
    TsTable table;
    Fill(table, c.rows);
    const std::string file = Written(table, dir);
    ASSERT_EQ(file.size(), c.length);
    EXPECT_EQ(TsTable::ExtensionBytes(static_cast<uint64_t>(c.rows)), c.length) << "what a cut cube makes room for";
    const size_t data = static_cast<size_t>(c.rows) * 16;
    EXPECT_EQ(file.find_first_not_of('\0', kHeader + data), std::string::npos) << "padding is not zero";
    if (c.rows > 0) {
      const size_t last = kHeader + data - 16;  // SLICE of the last row
      EXPECT_EQ(static_cast<unsigned char>(file[last + 3]), static_cast<unsigned>((c.rows - 1) & 0xff));
    }
  }
}

TEST(zyndcsTsTable, AFileWithTheTableIsValidFits) {
  zynbTempDir dir;
  zynbFITS primary(1);
  ASSERT_EQ(primary.Add("SIMPLE", "T", ""), 0);
  ASSERT_EQ(primary.Add("BITPIX", 8, ""), 0);
  ASSERT_EQ(primary.Add("NAXIS", 0, ""), 0);
  ASSERT_EQ(primary.Add("EXTEND", "T", ""), 0);
  primary.HeaderEnd();
  TsTable table;
  table.Add(7, 1.0);  // rows of an earlier file, cleared at a new file
  table.Clear();
  Fill(table, 181);
  table.Add(-1, -2.5);  // a negative counter stays two's complement
  const std::string prefix(primary.Header(), primary.Length());
  Written(table, dir, prefix);
  const std::string path = dir.Path("table");
  ZYN_EXPECT_FITS_VALID(path);
#ifdef ZYN_HAVE_CFITSIO
  zynbCfitsFile fits(path);
  ASSERT_TRUE(fits.Ok());
  ASSERT_EQ(fits.Hdus(), 2);
  ASSERT_EQ(fits.Move(2), BINARY_TBL);
  EXPECT_EQ(fits.Text("EXTNAME"), "TIMESTAMPS");
  EXPECT_EQ(fits.Text("TUNIT3"), "s");
  long rows = 0;
  int status = 0;
  fits_get_num_rows(fits.Fp(), &rows, &status);
  ASSERT_EQ(rows, 182);
  std::vector<int> slice(182), counter(182);
  std::vector<double> stamp(182);
  fits_read_col(fits.Fp(), TINT, 1, 1, 1, 182, nullptr, slice.data(), nullptr, &status);
  fits_read_col(fits.Fp(), TINT, 2, 1, 1, 182, nullptr, counter.data(), nullptr, &status);
  fits_read_col(fits.Fp(), TDOUBLE, 3, 1, 1, 182, nullptr, stamp.data(), nullptr, &status);
  ASSERT_EQ(status, 0);
  for (int i = 0; i < 181; ++i) {
    EXPECT_EQ(slice[i], i);
    EXPECT_EQ(counter[i], 10 + i);
    EXPECT_EQ(stamp[i], 0.5 + 0.25 * i);
  }
  EXPECT_EQ(counter[181], -1);
  EXPECT_EQ(stamp[181], -2.5);
#endif
}

TEST(zyndcsTsTable, AFailedWriteLeavesTheFileAsItWas) {
  const std::string before(kBlock, 'x');
  struct Case {
    const char* what;
    int rows;
    size_t room;  // bytes allowed behind the old content
    const char* text;
  };
  const Case cases[] = {
      {"header", 3, 100, "failed to write binary table header - "},
      {"rows", 181, kHeader + 100, "failed to write binary table data - "},
      {"padding", 181, kHeader + 181 * 16 + 10, "failed to write padding data - "},
  };
  for (const Case& c : cases) {
    for (const bool append : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (append ? " (Append)" : " (Write)"));
      zynbTempDir dir;
      const std::string path = dir.Write("cube", before);
      TsTable table;
      Fill(table, c.rows);
      std::string text;
      {
        zynbFsizeLimit limit(before.size() + c.room);
        try {
          if (append) {
            table.Append(dir.Dir().string(), path);
          } else {
            FILE* fp = std::fopen(path.c_str(), "r+");
            ASSERT_NE(fp, nullptr);
            std::fseek(fp, 0, SEEK_END);
            try {
              table.Write(fp);
            } catch (...) {
              // Writing goes on at the cut-back end.
              EXPECT_EQ(std::ftell(fp), static_cast<long>(before.size()));
              std::fclose(fp);
              throw;
            }
            std::fclose(fp);
          }
        } catch (const std::runtime_error& e) {
          text = e.what();
        }
      }
      EXPECT_EQ(text, c.text + std::string(std::strerror(EFBIG)));
      EXPECT_EQ(Load(path), before);
    }
  }
}

TEST(zyndcsTsTable, AppendCreatesAMissingFileAndNamesAnUnopenableOne) {
  zynbTempDir dir;
  TsTable table;
  Fill(table, 2);
  const std::string created = dir.Path("new.fits");
  table.Append(dir.Dir().string(), created);
  EXPECT_EQ(zynbFileSize(created), static_cast<long long>(kHeader + kBlock));
  table.Append(dir.Dir().string(), created);  // appended, not overwritten
  EXPECT_EQ(zynbFileSize(created), static_cast<long long>(2 * (kHeader + kBlock)));

  const std::string missing = dir.Path("no/such/dir.fits");
  try {
    table.Append(dir.Dir().string(), missing);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open file " + missing + " - " + std::strerror(ENOENT));
  }
}

// The table is appended to the cube's own file only: a link or a second
// name of another file at the path is refused and the other file kept.
TEST(zyndcsTsTable, AppendNeverWritesThroughALink) {
  zynbTempDir dir;
  TsTable table;
  Fill(table, 2);
  const std::string outside = dir.Write("outside.txt", "precious");
  const std::string symlink = dir.Path("sym.fits");
  const std::string hardlink = dir.Path("hard.fits");
  std::filesystem::create_symlink(outside, symlink);
  std::filesystem::create_hard_link(outside, hardlink);
  for (const auto& [path, why] : {std::pair{symlink, " is a symbolic link"},
                                  std::pair{hardlink, " has another name (hard link)"}}) {
    try {
      table.Append(dir.Dir().string(), path);
      FAIL() << "no exception for " << path;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "failed to open file " + path + " - " + path + why);
    }
  }
  EXPECT_EQ(zynbFileSize(outside), 8);
}

// Append(path), the form without a root: a missing file is created and a
// regular one appended to; whatever else stands at the path is refused at
// once - a FIFO no one reads never holds the writer - and left as it was.
TEST(zyndcsTsTable, ThePlainAppendTakesOnlyARegularFileOfOneName) {
  const size_t table = kHeader + kBlock;
  const struct {
    const char* what;
    const char* refusal;  // after the path; nullptr: appended
  } cases[] = {
      {"missing", nullptr},
      {"regular", nullptr},
      {"FIFO", " is not a regular file"},
      {"directory", " is not a regular file"},
      {"symbolic link", " is a symbolic link"},
      {"hard link", " has another name (hard link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    TsTable ts;
    Fill(ts, 2);
    const std::string outside = dir.Write("outside.txt", "precious");
    const std::string path = dir.Path("cube.fits");
    const std::string kind = c.what;
    if (kind == "regular") dir.Write("cube.fits", std::string(kBlock, 'x'));
    if (kind == "FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (kind == "directory") std::filesystem::create_directory(path);
    if (kind == "symbolic link") std::filesystem::create_symlink(outside, path);
    if (kind == "hard link") std::filesystem::create_hard_link(outside, path);
    const auto before = std::filesystem::symlink_status(path).type();
    if (c.refusal == nullptr) {
      ts.Append(path);
      EXPECT_EQ(zynbFileSize(path), static_cast<long long>(table + (kind == "regular" ? kBlock : 0)));
    } else {
      try {
        ts.Append(path);
        FAIL() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "failed to open file " + path + " - " + path + c.refusal);
      }
      EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
    }
    EXPECT_EQ(Load(outside), "precious");
  }
}

TEST(zyndcsTsTable, CreateHeaderMakesSixteenCardsInTwoBlocks) {
  TsTable table;
  Fill(table, 4);
  auto hdr = std::make_shared<zynbFITS>(2);
  table.CreateHeader(hdr);
  EXPECT_EQ(hdr->NumCards(), 16);
  EXPECT_EQ(hdr->Length(), kHeader);
  table.CreateHeader(hdr);  // starts anew
  EXPECT_EQ(hdr->NumCards(), 16);
}

}  // namespace
