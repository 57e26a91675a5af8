// The alarm object: raised on its system when constructed, withdrawn when
// deleted, and its value as text.
#include "zynb/zynbALARM.h"

#include <cctype>
#include <cstring>
#include <cstdio>

namespace {

// True when `format` holds exactly one conversion and that conversion takes
// a double (flags, width and precision allowed); "%%" counts as plain text.
// Anything else would make the printf call read an argument it was not given.
bool OneDoubleConversion(const std::string& format) {
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    }
    if (i >= format.size() || std::strchr("eEfFgGaA", format[i]) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

std::string Print(const char* format, double value) {
  const int n = std::snprintf(nullptr, 0, format, value);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, value);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

zynbALARM::zynbALARM(zynbALARM_SYS* system, int code, std::string_view name, std::string_view text, double value,
                     std::string_view format)
    : system_(system), code_(code), name_(name), text_(text), value_(value), format_(format) {
  if (system_ == nullptr) return;
  system_->Attach_(this);
  id_ = system_->Issue(this);
}

zynbALARM::~zynbALARM() {
  // A system that went first has set the pointer to null.
  if (system_ == nullptr) return;
  system_->Cancel(id_);
  system_->Detach_(this);
}

std::string zynbALARM::Value(int form) const {
  if (form != 1) return Print("%g", value_);
  if (format_.empty()) return {};
  return Print(OneDoubleConversion(format_) ? format_.c_str() : "%g", value_);
}
