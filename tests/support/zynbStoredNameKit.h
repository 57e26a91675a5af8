// A stored file name set with or without a judgement, and what the
// installation (or someone else) puts at the name before its later read:
// the cases every reader of a stored name must tell apart.
//
// NameSet runs `set` inside a command's judged scope: for a client without
// login the judge has kept the file first with the server's own rule for a
// file to read (as the server's trust road does before it applies a
// keyword: the name `path`'s last part, found by the search in `path`'s
// folder), for a logged-in client nothing is kept. SwapStored puts a new
// file, or a link to one, at `path` by rename, so the name leads elsewhere
// while the judged file still exists: a link within `path`'s folder (an
// installation that switches versions by links), or one to a file in a
// folder of this kit's own, outside every test's folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbJudgedFile.h"

namespace zynb_stored {

enum class Swap { kNone, kFile, kLinkWithin, kLinkOut };

// The cases each reader's table walks: a name set without login is read
// unchanged, read as the new file the installation put there (a new
// version or a link within its folder), and refused once it leads out of
// the folder the search found it in; a logged-in client's name is read by
// its name wherever it leads.
struct StoredCase {
  const char* what;
  bool anonymous;
  Swap swap;
  bool refused;
};
inline constexpr StoredCase kStoredCases[] = {
    {"unchanged", true, Swap::kNone, false},
    {"a new version renamed over it", true, Swap::kFile, false},
    {"a link within its folder renamed over it", true, Swap::kLinkWithin, false},
    {"a link out of its folder renamed over it", true, Swap::kLinkOut, true},
    {"logged in, a link out of its folder", false, Swap::kLinkOut, false},
};

// The keyword the judge names in its refusals.
inline constexpr const char* kNamedBy = "DET.TEST.FILE";

inline std::string LastPart(const std::string& path) { return std::filesystem::path(path).filename().string(); }

inline void NameSet(const std::string& path, bool anonymous, const std::function<void()>& set) {
  const zynbJudgedScope command;
  if (anonymous) (void)zynbJudgedKeep(path, zyndcsTrustReadRule(kNamedBy, LastPart(path), path));
  set();
}

// What a later read of `path` answers once a link out of its folder lies
// there: the path and the rule's refusal.
inline std::string Refusal(const std::string& path) {
  return path + " - " + kNamedBy + " " + LastPart(path) + " outside the configuration path requires login";
}

// A folder outside every test's own, removed when the program that made it
// ends (not by a forked child that exits).
inline const std::filesystem::path& OutsideFolder() {
  struct Folder {
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zynbStoredOut.XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty() && ::getpid() == maker) std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
    pid_t maker = ::getpid();
  };
  static const Folder folder;
  return folder.path;
}

// Puts `content` at `path` as a new file, or as a link to one within the
// folder or outside it.
inline void SwapStored(const std::string& path, Swap how, const std::string& content) {
  if (how == Swap::kNone) return;
  const std::string fresh = path + ".new";
  if (how == Swap::kFile) {
    std::ofstream(fresh, std::ios::binary) << content;
  } else {
    static std::atomic<int> made{0};
    const std::string target = how == Swap::kLinkWithin
                                   ? path + ".target"
                                   : (OutsideFolder() / (LastPart(path) + "." + std::to_string(++made))).string();
    std::ofstream(target, std::ios::binary) << content;
    std::filesystem::create_symlink(target, fresh);
  }
  std::filesystem::rename(fresh, path);
}

}  // namespace zynb_stored
