// File and path helpers.
#pragma once

#include <string>
#include <string_view>

// Reads a whole file into `text`. 0, or -1 with the reason in `error`.
int zynbLoadFile(const std::string& path, std::string& text, std::string& error);

// Writes `text` to a file, replacing it. 0, or -1 with the reason in `error`.
int zynbWriteFile(const std::string& path, std::string_view text, std::string& error);

// Replaces a file as a whole or not at all: `text` goes to a temporary file
// in the same directory, which is renamed over `path` once it is complete,
// so a full disk or a crash leaves either the old or the new file. A target
// that exists but may not be written, or is no regular file, is refused.
// The new file keeps the old one's permissions (0644 for a new file).
// 0, or -1 with the reason in `error`; on failure the old file is untouched
// and no temporary file stays behind.
int zynbReplaceFile(const std::string& path, std::string_view text, std::string& error);

// Size in bytes, or -1 when the file cannot be examined.
long long zynbFileSize(const std::string& path);

bool zynbIsDir(const std::string& path);
bool zynbReadPerm(const std::string& path);

// Extension without the dot ("x.cfg" -> "cfg"); empty when there is none.
std::string zynbGetFileExt(std::string_view name);

// Directory part with its trailing "/" ("a/b/c.cfg" -> "a/b/"); "./" for a
// bare name.
std::string zynbParentDir(std::string_view path);

// Replaces environment references "$NAME" and "${NAME}" by their values.
// 0, or -1 with "environment variable <NAME> is not defined" in `error` when
// a referenced variable is not set; `out` is then left unchanged.
int zynbReplaceEnv(std::string_view text, std::string& out, std::string& error);
