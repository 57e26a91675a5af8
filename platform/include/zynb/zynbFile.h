// File and path helpers.
#pragma once

#include <string>
#include <string_view>

class zynbErrText;

// Reads a whole file into `text`, opened as zynbOpenRegularFile opens it
// (zynbDataRead.h): symbolic links followed except inside a directory
// others may write in, only a regular file read, a FIFO refused without
// waiting. 0, or -1 with the reason in `error`, which always names the
// path: the refusal ("<path> is not a regular file", "<path> is a symbolic
// link", ...) or "cannot open <path>: <system's text>".
int zynbLoadFile(const std::string& path, std::string& text, std::string& error);

// Writes `text` to a file, replacing it. 0, or -1 with the reason in `error`.
int zynbWriteFile(const std::string& path, std::string_view text, std::string& error);

// Whether a new file may be put in the place of `path`: only when nothing
// is there or a plain regular file with a single name. A symbolic link, a
// second name of a file (hard link), a FIFO, a device, a socket or a
// directory is refused with "cannot save to <path> - not a regular file":
// renaming over any of them would replace the node itself (a device by a
// file) or, for a hard link, part a file from its other names. 0, or -1
// with the text in `error`. Other failures to look at the target are left
// to the write that follows, which reports them with their reason.
int zynbReplaceTargetCheck(const std::string& path, std::string& error);

// Replaces a file as a whole or not at all: `text` goes to a temporary file
// in the same directory, which is renamed over `path` once it is complete,
// so a full disk or a crash leaves either the old or the new file. The
// temporary name (".", at most the first 32 bytes of the name, "." and 8
// hexadecimal digits) has at most 42 bytes, so a name as long as the file
// system allows is replaced too. A target refused by
// zynbReplaceTargetCheck, or one that may not be written, is refused.
// The new file keeps the old one's permissions (0644 for a new file).
// 0, or -1 with the reason in `error` (errno keeps the failing call's
// error); on failure the old file is untouched and no temporary file stays
// behind. `opened`, when given, tells a failure to open from one to write:
// false when the target was refused or its folder, its temporary file or
// the permission to replace it was missing, true when the text could not
// be written, closed or put in place.
int zynbReplaceFile(const std::string& path, std::string_view text, std::string& error, bool* opened = nullptr);

// zynbReplaceFile for a path that may lie inside the directory `root`: such
// a path is reached beneath the root in one step that no symbolic link can
// redirect (zynbDataFile.h, "...In"), any other as zynbReplaceFile reaches
// it. Every text names the path: a refusal of the resolution ("<path>
// passes a symbolic link"), a folder that cannot be reached ("cannot create
// <path>: <reason>"), or zynbReplaceFile's. `opened` as there (false for
// a refused resolution or an unreachable folder).
int zynbReplaceFileIn(const std::string& root, const std::string& path, std::string_view text, std::string& error,
                      bool* opened = nullptr);

// Size in bytes, or -1 when the file cannot be examined.
long long zynbFileSize(const std::string& path);

bool zynbIsDir(const std::string& path);
// True for a regular file (after links).
bool zynbIsRegularFile(const std::string& path);
bool zynbReadPerm(const std::string& path);

// Extension without the dot ("x.cfg" -> "cfg"); empty when there is none.
std::string zynbGetFileExt(std::string_view name);

// Directory part with its trailing "/" ("a/b/c.cfg" -> "a/b/"); "./" for a
// bare name.
std::string zynbParentDir(std::string_view path);

// A path in normal form: repeated separators, "." components and "dir/.."
// pairs removed ("a//b/./c/../d" -> "a/b/d"); empty stays empty.
std::string zynbPathNormal(const std::string& path);

// The real path of an existing file: absolute, links followed, no "." or
// ".." left. "" when it cannot be resolved (no such file, no permission).
std::string zynbRealPath(const std::string& path);
// Where the open descriptor `fd` leads, every link resolved: the real path
// of the very file that was opened, which no later change of a name can
// redirect. "" when unknown.
std::string zynbFdRealPath(int fd);

// Replaces environment references "$NAME" and "${NAME}" by their values.
// 0, or -1 with "environment variable NAME is not defined" in `error` when
// a referenced variable is not set (NAME whole when the text fits,
// zynbErrFit); `out` is then left unchanged.
int zynbReplaceEnv(std::string_view text, std::string& out, std::string& error);
// The same with the text's words in `error`, NAME quoted, so that a caller
// fits it together with the place of the fault (zynbErrFit).
int zynbReplaceEnv(std::string_view text, std::string& out, zynbErrText& error);
