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

#include <string>

// Highest version number tried before a new name is given up.
constexpr int kZynbMaxVersion = 9999;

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
