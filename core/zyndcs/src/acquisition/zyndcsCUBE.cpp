// The data cube record: its file's close (checked at every step) and the
// list of frame files that the acquisition process keeps itself.
#include "zyn/core/zyndcsCUBE.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "zynb/zynbDataFolder.h"
#include "zynb/zynbSTREAM.h"
#include "zynb/zynbStr.h"

zyndcs_cfile_t::~zyndcs_cfile_t() {
  // Unlink node by node: a recursive destruction of a chain of many
  // thousand frames would run out of stack.
  std::unique_ptr<zyndcs_cfile_t> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

// A fourth or fifth part of -1 is written as "*": first 3, second 7, type 2, fourth -1 and fifth 1
// give "3_7_2_*_1.frm".
std::string zyndcs_cfile_t::FileName(int type) const {
  const std::string four = fourth == -1 ? std::string("*") : std::to_string(fourth);
  const std::string five = fifth == -1 ? std::string("*") : std::to_string(fifth);
  return zynbFmt("%d_%d_%d_%s_%s.frm", first, second, type, four.c_str(), five.c_str());
}

zyndcs_kept_t zyndcs_cfile_t::Kept(const std::string& folder, int type, int64_t since) const {
  zyndcs_kept_t kept;
  kept.path = folder + "/" + FileName(type);
  kept.since = since;
  // Record sets the dump range only for a name with "*" in the fourth place; otherwise these two
  // fields keep their defaults.
  if (fourth == -1) {
    kept.first = dumpFirst;
    kept.files = files;
  }
  return kept;
}

// The list ends in a blank node that last points to. Record fills it and appends the next blank
// one, so a walk must stop before the tail.
zyndcs_cfilelist_t::zyndcs_cfilelist_t(int32_t typeBit) : type(typeBit) {
  first = std::make_unique<zyndcs_cfile_t>();
  last = first.get();
}

bool zyndcs_cfilelist_t::Record(const std::string& localName, int32_t dumpFirst, uint32_t files) {
  int a = 0;
  int b = 0;
  int d = 0;
  int e = 0;
  zyndcs_cfile_t& tail = *last;
  // The third number is read and dropped. For "3_7_2_*_1.frm" this scan stops at the star with 2
  // values; the next pattern takes the star literally and gets 3. The node is written only after a
  // full match, so a refused name leaves the list unchanged.
  if (std::sscanf(localName.c_str(), "%10d_%10d_%*d_%10d_%10d", &a, &b, &d, &e) == 4) {
    tail.first = a;
    tail.second = b;
    tail.fourth = d;
    tail.fifth = e;
  } else if (std::sscanf(localName.c_str(), "%10d_%10d_%*d_*_%10d", &a, &b, &e) == 3) {
    tail.first = a;
    tail.second = b;
    tail.fourth = -1;
    tail.fifth = e;
    tail.dumpFirst = dumpFirst;
    tail.files = files;
  } else {
    return false;
  }
  tail.next = std::make_unique<zyndcs_cfile_t>();
  last = tail.next.get();
  ++count;
  return true;
}

zyndcsCUBE::zyndcsCUBE() = default;

zyndcsCUBE::~zyndcsCUBE() { Close(0); }

// Goes on after a failed step, so the file is closed in any case, and returns the first error or
// 0.
int zyndcsCUBE::Close(int sync) {
  stream.reset();
  int err = 0;
  auto note = [&err](bool ok) {
    if (!ok && err == 0) err = errno != 0 ? errno : EIO;
  };
  if (fp != nullptr) {
    const int fd = ::fileno(fp);
    // Flushed before the cut, or bytes still in the stdio buffer would be written behind validlen
    // at fclose. A negative validlen leaves the length alone.
    if (validlen >= 0 && fd >= 0) {
      // Cleared so that a failure that sets no errno counts as EIO, not as a stale error.
      errno = 0;
      note(std::fflush(fp) == 0);
      errno = 0;
      note(::ftruncate(fd, static_cast<off_t>(validlen)) == 0);
    }
    if (sync != 0) {
      errno = 0;
      const bool flushed = std::fflush(fp) == 0;
      note(flushed);
      errno = 0;
      if (flushed && fd >= 0) note(::fsync(fd) == 0);
    }
    errno = 0;
    note(std::fclose(fp) == 0);
    fp = nullptr;
  }
  if ((nframes < 1 || validlen == 0) && !filename.empty()) {
    folder.RemoveFile(root, filename);
    // With the name gone, the destructor's Close does not remove the file again.
    filename.clear();
  }
  return err;
}
