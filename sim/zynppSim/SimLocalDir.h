// The local data folder of the simulated process: where it keeps frames
// (SimKeep.h). A process that was given no path (-lp, zynppSetDataPath)
// keeps them in the data directory ($ZYNPP_DATA_DIR, which the server's
// launch sets; else its working directory), so that a queue dump always has
// a folder it can be written to and the server always a path to list.
//
// The data directory may be written by others (clients, other local
// users). A path beneath it is reached from the data directory one folder
// at a time without following a symbolic link at any level
// (zynbOpenBeneath), and the folder is then kept open: frames are made in
// it with openat, so a folder swapped for a link afterwards changes nothing
// - frames still land in the folder reached, never where the link points.
// The data directory itself and the folders above it are the
// installation's and are followed, links and all; so is a path outside the
// data directory (only the installation or a logged-in client names one:
// the server keeps an anonymous client's path inside it).
//
// The folder is reached when a path is set and again at every exposure
// start (a start, a counter reset): once per exposure, not per frame.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace zynppsim {

// One reach of the folder: the descriptor frames are made in and the node
// it is. Closed when the last user lets it go (an exposure start may reach
// the folder anew while a data client still writes a frame into the old).
class ReachedDir {
 public:
  ReachedDir(int fd, std::string path, bool beneath, dev_t dev, ino_t ino)
      : fd_(fd), path_(std::move(path)), beneath_(beneath), dev_(dev), ino_(ino) {}
  ~ReachedDir();
  ReachedDir(const ReachedDir&) = delete;
  ReachedDir& operator=(const ReachedDir&) = delete;

  int Fd() const { return fd_; }
  // The folder as the process reports it (and the server lists it).
  const std::string& Path() const { return path_; }
  // Empty while Path() still leads to the folder reached; otherwise why not
  // ("data path <p> was moved or replaced during the exposure"): frames made
  // in it are then not where the server's list will name them. A folder
  // beneath the data directory is looked up without following its last
  // component. One stat call.
  std::string Moved() const;

 private:
  int fd_;
  std::string path_;
  bool beneath_;
  dev_t dev_;
  ino_t ino_;
};

using DirPtr = std::shared_ptr<const ReachedDir>;

// Opens the folder `path` as above, `root` being the data directory ("":
// the working directory). Null with `err`: "data path <p> passes a symbolic
// link", "data path <p> is not a directory", "data path <p> leads out of
// <root>" or "data path <p> cannot be opened - <system text>".
DirPtr ReachDir(const std::string& root, const std::string& path, std::string& err);

// The process's own place for its frames: `root` when given, else its
// working directory (absolute).
std::string DefaultDataPath(const std::string& root);

}  // namespace zynppsim
