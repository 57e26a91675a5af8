// Opening the server's data files (FITS files, cubes, extension files,
// merged files, exposure lists) so that nothing is lost or written through.
//
// Every data-file writer opens its file through these functions:
//
// - A new file never replaces anything. When its name is taken - by an
//   older file, a symbolic link (even a dangling one), a hard link, a FIFO,
//   a device or a directory - the file takes the first free version of the
//   name instead ("zyn_DIT_1.fits" -> "zyn_DIT_1.v2.fits", ".v3", ...), and
//   whatever held the name is left as it was. The writer reports the name
//   it got, so a client learns it from the file's announcement.
// - A file that is rewritten by design (a scratch or temporary copy, a
//   file the writer itself made and appends to) is opened only when it is
//   a regular file with a single name, never through a symbolic link: a
//   link, a second name of another file (hard link), a FIFO, a device or a
//   directory in its place is refused and left untouched.
// - A rename never replaces the target; a taken target gets the next free
//   version, as a new file does.
//
// All functions return a descriptor (or 0) on success and -1 with the
// reason in `error`: the system's error text (errno is kept from the
// failing call), or for a refusal a sentence that names the path. Callers
// put their own words and the file's name in front.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

// Highest version number tried before a new name is given up.
constexpr int kZynbMaxVersion = 9999;
// Characters a version adds to a name at most: ".v" and the four digits of
// kZynbMaxVersion. A name that stays within a length limit with them needs
// no look at which versions are taken.
constexpr size_t kZynbMaxVersionGrowth = 6;

// The name of version `n` of `path`: `path` itself for n up to 1, otherwise
// ".v<n>" put before the extension of the last path component
// ("/d/a.fits" -> "/d/a.v2.fits"), or appended when it has none.
std::string zynbVersionName(const std::string& path, int n);

// Creates a new file for writing (O_WRONLY, close-on-exec, mode 0666 less
// the umask) under `path`, or, when that name is taken, under its first free
// version. `path` receives the name taken. The descriptor, or -1 ("<n>
// versions of <path> exist" when every version up to kZynbMaxVersion is
// taken).
int zynbCreateNewFile(std::string& path, std::string& error);

// What an existing file may be opened for.
enum class zynbOwnFile {
  kReplace,  // truncated to 0 bytes (created when missing)
  kAppend,   // written at its end (created when missing)
};

// Opens the file `path` for writing when nothing is there or a regular file
// with a single name is; creates it when missing. A symbolic link is
// refused with "<path> is a symbolic link", another non-regular file with
// "<path> is not a regular file", a file with more than one name with
// "<path> has another name (hard link)"; in each case nothing is changed.
// The descriptor, or -1.
int zynbOpenOwnFile(const std::string& path, zynbOwnFile how, std::string& error);

// Why the node `st` (as lstat gives it) at `path` must not be written to
// or replaced: "" for a regular file with a single name, else "<path> is a
// symbolic link", "<path> is not a regular file" or "<path> has another
// name (hard link)". The one judgement of every writer, so that the save
// and dump commands and the data files refuse the same nodes.
std::string zynbOwnFileRefusal(const std::string& path, const struct stat& st);

// Renames `from` to `to`, or to the first free version of `to` when that
// name is taken; never replaces anything. `to` receives the name taken.
// 0, or -1.
int zynbRenameToFree(const std::string& from, std::string& to, std::string& error);

// Files inside a root directory (the server's data directory, which others
// may be able to write in).
//
// The root and the path to it are the administrator's and are opened as
// they are, links and all. Below it a name is resolved in one step that no
// symbolic link can redirect and no process can bend while it runs: the
// kernel's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, where the
// kernel lacks it or a sandbox refuses it, a walk one folder at a time from
// a descriptor of the root with O_NOFOLLOW. A folder swapped for a link
// while the walk runs is refused, never followed. The file itself is then
// created, opened, renamed or removed relative to the descriptor of its
// folder, with the rules of the functions above. No function makes
// folders: a missing one fails with the system's reason.
//
// The functions named "...In" take the root and a path as the caller would
// open it: a path that lies inside the root by its text (zynbPathInRoot)
// goes through the resolution beneath the root, any other path is opened as
// the path-based functions above open it. An empty root stands for none.
// Refusals of the resolution name the path: "<path> passes a symbolic
// link", "<path> leads out of <root>", "<path> names no file".

// Whether `path` lies inside the directory `root` by its text: both made
// absolute with the working directory and without "." components or
// repeated separators, `path` begins with `root` (as given, or its real
// path) and a separator. A path with a ".." component never does (where it
// leads depends on links). `rest` receives the part below the root.
bool zynbPathInRoot(const std::string& root, const std::string& path, std::string& rest);

// Opens the folder that holds `name` (relative, without ".."; "a/b/c.fits"
// gives the descriptor of root/a/b and the leaf "c.fits") beneath `root`.
// The descriptor (O_PATH is not used: the caller creates files in it), or
// -1 with the reason in `error`.
int zynbOpenBeneath(const std::string& root, const std::string& name, std::string& leaf, std::string& error);

// The same by the walk alone, as it runs where the kernel has no openat2.
int zynbOpenBeneathByWalk(const std::string& root, const std::string& name, std::string& leaf, std::string& error);

// zynbCreateNewFile, zynbOpenOwnFile and zynbRenameToFree for a path that
// may lie inside `root` (see above). `path` and `to` receive the name taken
// in the form they were given.
int zynbCreateNewFileIn(const std::string& root, std::string& path, std::string& error);
int zynbOpenOwnFileIn(const std::string& root, const std::string& path, zynbOwnFile how, std::string& error);
int zynbRenameToFreeIn(const std::string& root, const std::string& from, std::string& to, std::string& error);

// Removes the file `path` (never a folder) reached as above; for the
// clean-up of a file a writer made and could not complete. 0, or -1.
int zynbRemoveFileIn(const std::string& root, const std::string& path);

// Whether the file open as `fd` is still the file that `path` names, the
// path reached afresh as the functions above reach it (a folder kept open
// by a writer is not asked): the same device and inode at the name, not
// followed if it is a link. A writer asks this once when it closes a file
// it keeps open for a whole exposure, before it announces the name: a
// folder removed or moved meanwhile, or the file removed or replaced, leaves
// the writes going into a file that is not at that name any more. 0, or -1
// with the reason: "removed or moved away while it was written" (nothing at
// the name, or its folder gone), "replaced by another file while it was
// written", a refusal of the resolution ("<path> passes a symbolic link"),
// or the system's error text.
int zynbFileStillAtIn(const std::string& root, const std::string& path, int fd, std::string& error);

// Writes `text` as a new file at `path` or, when that name is taken, at
// its first free version (zynbCreateNewFileIn); `path` receives the name
// taken. A write that fails removes the new file through the descriptor of
// its folder, so nothing stays behind. 0, or -1 with a text that names the
// path, as zynbReplaceFile's do ("cannot create <path>: <reason>", "cannot
// write <file>: <reason>", or a refusal of the resolution).
int zynbWriteNewFileIn(const std::string& root, std::string& path, std::string_view text, std::string& error);
