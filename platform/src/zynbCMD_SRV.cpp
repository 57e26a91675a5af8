// The command server base: the command list, client sessions, login and the
// system lock. The keyword value parsers live in zynbKeyVal.cpp.
#include "zynb/zynbCMD_SRV.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "zynb/zynbDataRead.h"
#include "zynb/zynbStr.h"

namespace {

// The white-space separated words of `text`.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    size_t begin = pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) == 0) ++pos;
    if (pos > begin) words.emplace_back(text.substr(begin, pos - begin));
  }
  return words;
}

// Whether the password file at `path` holds an entry for `user` with
// `password`; an empty `user` matches any entry with that password. The file
// is read anew at every call so that edits take effect without a restart.
// A file that cannot be read matches nothing and says why in `failure`
// (a FIFO at the name is refused at once: it must not hold the server).
bool PasswordMatches(const std::string& path, const std::string& user, const std::string& password,
                     std::string& failure) {
  std::string text;
  std::string why;
  if (zynbLoadRegularFile(path, text, why) != 0) {
    const int err = errno;
    // A refusal names the file already ("<path> is not a regular file").
    failure = why.rfind(path, 0) == 0
                  ? "password file " + why
                  : zynbFmt("password file %s cannot be read - %s", path.c_str(), std::strerror(err));
    return false;
  }
  std::istringstream file(text);
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words.size() != 2) continue;  // not a "user password" line
    if (words[1] == password && (user.empty() || words[0] == user)) return true;
  }
  return false;
}

}  // namespace

zynbCMD_SRV::zynbCMD_SRV() : cmdList_(std::make_unique<zynbCMD_LIST>(this)) {}

zynbCMD_SRV::~zynbCMD_SRV() = default;

void zynbCMD_SRV::ForgetClient(int client) {
  trusted_.erase(client);
  if (lockOwner_ == client) lockOwner_ = kNoClient;
}

void zynbCMD_SRV::AssignPassword(const std::string& file) { passwordFile_ = file; }

void zynbCMD_SRV::PasswordResolver(std::function<std::string(const std::string&)> resolver) {
  passwordResolver_ = std::move(resolver);
}

int zynbCMD_SRV::LogIn(std::string_view text) {
  logInFailure_.clear();
  std::vector<std::string> words = SplitWords(text);
  if (words.empty() || words.size() > 2) return 0;
  if (passwordFile_.empty()) return 0;

  const std::string path = passwordResolver_ ? passwordResolver_(passwordFile_) : passwordFile_;
  const std::string user = words.size() == 2 ? words[0] : std::string();
  if (!PasswordMatches(path, user, words.back(), logInFailure_)) return 0;
  trusted_.insert(client_);
  return 1;
}

void zynbCMD_SRV::LogOut(zynb_cmd_handle_t& /*handle*/) { trusted_.erase(client_); }

int zynbCMD_SRV::LoggedIn() const { return trusted_.contains(client_) ? 1 : 0; }

void zynbCMD_SRV::Lock(zynb_cmd_handle_t& /*handle*/) { lockOwner_ = client_; }

void zynbCMD_SRV::Unlock(zynb_cmd_handle_t& /*handle*/) { lockOwner_ = kNoClient; }

bool zynbCMD_SRV::LockedByOther() const {
  return lockOwner_ != kNoClient && lockOwner_ != client_;
}
