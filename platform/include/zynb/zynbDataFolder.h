// The folder of a series of data files, resolved once and kept open, so
// that a writer that makes one file per frame pays for a plain create and
// not for a resolution beneath the data directory per file.
//
// The functions take the root and a path as the "...In" functions of
// zynbDataFile.h do and keep their rules: a path inside the root by its text
// is reached beneath it in one step that no link can redirect, any other
// path is opened as the path-based functions open it; a new file never
// replaces anything and takes the next free version of a taken name
// (O_CREAT | O_EXCL | O_NOFOLLOW); the texts are theirs. What differs is
// when the folder is resolved: at the first call, and again only when the
// root or the folder part of the path (everything up to the last '/') is
// not the one kept, after Forget(), or when the kept folder was removed
// (a create in it fails with ENOENT: a folder made again at its name is
// resolved once more). Between those, every file is made relative to the
// kept descriptor, one openat per file.
//
// The confinement is as strong as a resolution per file: the descriptor
// pins the folder that was reached inside the root, so a folder renamed
// away and replaced by a symbolic link afterwards cannot redirect a write -
// files go on landing in the folder reached (under whatever name it has
// now), never where the link points. What the kept descriptor adds is time:
// a folder the administrator renames goes on taking files until the writer
// asks StillAt before it announces one (a removed one fails at the next
// create), and a link put in its place is refused only at the next
// resolution, which is why a writer forgets its folders at every exposure
// start.
//
// Ownership and threads: a zynbDataFolder owns its descriptor (closed by
// Forget() and the destructor) and has no lock; it belongs to one writer
// and is used by one thread at a time. The acquisition proxy keeps one for
// its single-frame files and one for its temporary copy, used by its
// receiver thread alone; a data cube keeps one in its record, which goes
// with the cube from the exposure start to the receiver thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "zynb/zynbDataFile.h"

class zynbDataFolder {
 public:
  zynbDataFolder() = default;
  ~zynbDataFolder() { Forget(); }
  zynbDataFolder(const zynbDataFolder&) = delete;
  zynbDataFolder& operator=(const zynbDataFolder&) = delete;

  // zynbCreateNewFileIn in the kept folder: `path` receives the version
  // taken, in the form it was given.
  int CreateNewFile(const std::string& root, std::string& path, std::string& error);

  // The version CreateNewFile would give `path` now (the first free one
  // from version `from` on; 2 when `path` itself is to count as taken), found
  // by looking into the kept folder without following anything and without
  // making anything: for a writer's caller that must know a name before the
  // writer makes it (the length checks of an exposure start). `path`
  // receives it. 0, or -1 with CreateNewFile's reasons (a missing folder,
  // "<n> versions of <path> exist", a refusal of the resolution).
  int FreeVersion(const std::string& root, std::string& path, int from, std::string& error);

  // zynbOpenOwnFileIn in the kept folder.
  int OpenOwnFile(const std::string& root, const std::string& path, zynbOwnFile how, std::string& error);

  // zynbRenameToFreeIn: within the kept folder when `to` lies in the folder
  // of `from`, else as zynbRenameToFreeIn does it.
  int RenameToFree(const std::string& root, const std::string& from, std::string& to, std::string& error);

  // zynbRemoveFileIn in the kept folder (the clean-up of a file made here).
  int RemoveFile(const std::string& root, const std::string& path);

  // The names of the regular files in the folder of `path` (its folder
  // part; the name after its last '/' is not looked at), the folder kept
  // as for the functions above and read through a copy of its descriptor
  // (outside the root: opened by its path). A link, a FIFO or a folder in
  // it is passed by; the type each entry gives is taken, a stat made only
  // where the file system gives none (a data folder holds every
  // exposure's files). 0, or -1 with the reason in `error`.
  int RegularFiles(const std::string& root, const std::string& path, std::vector<std::string>& names,
                   std::string& error);

  // The kept folder (resolved and kept now when it is not) and the name of
  // `path` in it, for work on a file of the folder that has no function
  // here (the cube conversions, zynbCube.h): `dir` is the folder's
  // descriptor, owned by this object and valid until Forget(), and `leaf`
  // the last component; for a path outside the root `dir` is AT_FDCWD and
  // `leaf` the whole path. `shown` is the folder as the path names it, with
  // its '/', for texts. 0, or -1 with the reason (a path that names no
  // file in a folder is refused).
  int Reach(const std::string& root, const std::string& path, int& dir, std::string& shown, std::string& leaf,
            std::string& error);

  // zynbFileStillAtIn for a file just made or opened here as `path` and
  // still open as `fd`, asked before its name is announced: whether the
  // name still leads to that file. A writer of one file per frame asks it
  // for every file, so a folder moved away while the exposure runs is
  // noticed at its next frame, not left taking the frames at names where
  // none stands.
  //
  // For a path of the kept folder it costs one stat call: the folder's
  // path must still stand on the node the descriptor keeps (a folder
  // moved, removed, made again or swapped for a link, or the root moved,
  // no longer does). A folder beneath the root is looked up without
  // following its last component; the root itself (files written straight
  // into the data directory) is looked up through its name, which the
  // installation may have made a link (a data folder on a disk of its
  // own): it counts as its target, and a link pointed elsewhere meanwhile
  // counts as the folder gone, for the names then lead elsewhere. The file
  // itself was made in that folder moments before and is not looked up
  // again: a file removed or replaced by hand between its create and this
  // call is not seen, as one removed just after it is not; nor is a
  // component above the folder swapped for a link to where it went (the
  // name then leads to the file through that link), which the next
  // resolution refuses. A resolution and two more stat calls per frame
  // would cost several percent of a small frame's storage. Other paths
  // are judged by zynbFileStillAtIn (outside the root, by the name looked
  // up afresh). 0, or -1 with its reasons.
  int StillAt(const std::string& root, const std::string& path, int fd, std::string& error);

  // Closes the kept folder; the next call resolves its folder again.
  void Forget();

  // Whether a folder is kept (for the tests and the benchmark).
  bool Kept() const { return kept_; }

 private:
  // The folder of `path` (kept, or resolved and kept now) and the name in
  // it: `dir` and `shown` as zynbDataAt takes them, `leaf` the last
  // component (the whole path outside the root). 1 when the path has no
  // name to make (it ends in '/', "." or "..": the caller hands it to the
  // uncached function, which words the refusal), 0, or -1 with the reason.
  int Place_(const std::string& root, const std::string& path, int& dir, std::string& shown, std::string& leaf,
             std::string& error);
  // After a create in the folder failed: true (the folder forgotten) when
  // the failure says that the folder kept from an earlier call was removed
  // since, so that the caller tries once more with the folder resolved again.
  bool Gone_(bool wasKept, int dir, int attempt);

  bool kept_ = false;
  int fd_ = -1;          // the folder's descriptor; -1 for a path outside the root
  std::string root_;     // the root and the folder part of the paths it serves
  std::string folder_;
  std::string lookup_;   // the folder's path for a stat: folder_ without its last '/'
  bool lookupFollows_ = false;  // lookup_ is the root itself, whose own name may be a link
  dev_t dev_ = 0;        // the node the descriptor keeps, when pinned_
  ino_t ino_ = 0;
  bool pinned_ = false;
};
