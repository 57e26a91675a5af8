// Whether a file kept open still stands at its name (zynbDataFile.h).
//
// A writer that keeps a file, or its folder, open for a whole exposure
// writes on whatever happens to the name meanwhile: a removed folder keeps
// its descriptor and takes the writes into an unlinked file, a renamed one
// takes them under its new name. The name is therefore judged once more when
// the file is closed, the way a new file's name is judged when it is made:
// the folder reached afresh from the root, the name looked up in it without
// following a link, and the node found compared with the open one. This
// costs one resolution and two stat calls per file closed, nothing per frame.
// A writer of one file per frame asks its kept folder instead
// (zynbDataFolder::StillAt), which shares the texts here and judges the
// folder alone, by one stat of its path.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zynb/zynbDataFile.h"
#include "zynbDataAt.h"

namespace {

constexpr const char* kGone = "removed or moved away while it was written";
constexpr const char* kReplaced = "replaced by another file while it was written";

int Refuse(std::string& error, const std::string& why) {
  error = why;
  return -1;
}

// A folder or name that is missing: the file is not at its name any more.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

int zynbFileStillAtAt(int dir, const std::string& name, int fd, std::string& error) {
  struct stat open {};
  if (::fstat(fd, &open) != 0) return Refuse(error, std::strerror(errno));
  struct stat named {};
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return Refuse(error, Missing(errno) ? std::string(kGone) : std::string(std::strerror(errno)));
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) return Refuse(error, kReplaced);
  return 0;
}

int zynbFolderGoneAway(int err, std::string& error) {
  return Refuse(error, err == 0 || Missing(err) ? std::string(kGone) : std::string(std::strerror(err)));
}

int zynbFileStillAtIn(const std::string& root, const std::string& path, int fd, std::string& error) {
  zynbDataPlace place;
  if (zynbDataPlaceOf(root, path, place, error) != 0) return Missing(errno) ? Refuse(error, kGone) : -1;
  return zynbFileStillAtAt(place.at.dir, place.leaf, fd, error);
}
