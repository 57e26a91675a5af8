// The exposure's file list, as the acquisition modules append to it: one
// entry per file to merge (a header-only file and the frames kept for it,
// a cube of kept frames, a multi-extension file), written whole or not at
// all.
//
// The list is what the merger reads, so a line cut by a full disk or a
// file size limit would name a file that is not there, or leave an entry
// without its closing "!" that fails the whole merge. A write that fails
// is therefore taken back: the bytes that went out are cut off again, the
// bytes still in the stream are dropped, and the list ends with the last
// whole entry. Every entry is flushed as it is written, so the stream holds
// nothing of an earlier one when the next begins.
#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsEXP.h"
#include "zynb/zynbStr.h"

zyndcsEXP::ListAppend zyndcsEXP::AppendList(const std::string& entry, std::string& why) {
  zynbSemGuard guard(lock.get());
  if (listClosed != 0) return ListAppend::kClosed;
  std::FILE* list = listFile.get();
  if (list == nullptr) return ListAppend::kNoList;
  errno = 0;
  const off_t start = ::ftello(list);
  if (start >= 0 && std::fwrite(entry.data(), 1, entry.size(), list) == entry.size() && std::fflush(list) == 0)
    return ListAppend::kWritten;
  const int err = errno != 0 ? errno : EIO;
  ::__fpurge(list);
  std::clearerr(list);
  if (start >= 0 && ::ftruncate(::fileno(list), start) == 0) ::fseeko(list, start, SEEK_SET);
  why = zynbFmt("failed to write exposure file list - %s", std::strerror(err));
  return ListAppend::kFailed;
}
