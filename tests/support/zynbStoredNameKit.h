// A stored file name set with or without a judgement, and the swap behind
// it before its later read: the three cases every reader of a stored name
// must tell apart.
//
// NameSet runs `set` inside a command's judged scope: for a client without
// login the judge has kept the file first (as the server's trust road does
// before it applies a keyword), for a logged-in client nothing is kept.
// SwapStored puts another file (or a link to one) at `path` by rename, so
// the name leads elsewhere while the judged file still exists.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "zynb/zynbJudgedFile.h"

namespace zynb_stored {

enum class Swap { kNone, kFile, kLink };

// The cases each reader's table walks: a name set without login is read
// unchanged and refused once another file or a link lies there; a
// logged-in client's name is read by its name whatever lies there.
struct StoredCase {
  const char* what;
  bool anonymous;
  Swap swap;
  bool refused;
};
inline constexpr StoredCase kStoredCases[] = {
    {"unchanged", true, Swap::kNone, false},
    {"another file", true, Swap::kFile, true},
    {"a link to another file", true, Swap::kLink, true},
    {"logged in, a link to another file", false, Swap::kLink, false},
};

inline void NameSet(const std::string& path, bool anonymous, const std::function<void()>& set) {
  const zynbJudgedScope command;
  if (anonymous) (void)zynbJudgedKeep(path);
  set();
}

// Puts `content` at `path` as a new file or as a link to one beside it.
inline void SwapStored(const std::string& path, Swap how, const std::string& content) {
  if (how == Swap::kNone) return;
  const std::string fresh = path + ".new";
  if (how == Swap::kFile) {
    std::ofstream(fresh, std::ios::binary) << content;
  } else {
    const std::string target = path + ".target";
    std::ofstream(target, std::ios::binary) << content;
    std::filesystem::create_symlink(target, fresh);
  }
  std::filesystem::rename(fresh, path);
}

}  // namespace zynb_stored
