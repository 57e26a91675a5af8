// An environment variable set, or removed, for the life of the object, and
// put back as it was (or removed again) when the object ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

class zynbScopedEnv {
 public:
  // `value` null: the variable is removed for the scope.
  zynbScopedEnv(std::string name, const char* value)
      : zynbScopedEnv(std::move(name), value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
  // `value` empty (std::nullopt): the variable is removed for the scope.
  zynbScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~zynbScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  zynbScopedEnv(const zynbScopedEnv&) = delete;
  zynbScopedEnv& operator=(const zynbScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};
