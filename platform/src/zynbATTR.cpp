// Event-port attribute: binding and rendering of one value.
#include "zynb/zynbATTR.h"

#include <array>
#include <charconv>
#include <type_traits>
#include <utility>

namespace {

// Large enough for any int and for the shortest round-trip form of any double
// ("-2.2250738585072014e-308" is 24 characters).
constexpr size_t kNumberChars = 32;

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  // Without a format argument, to_chars writes a double in its shortest round-trip form, so 0.1
  // comes out as "0.1". It adds no terminating NUL, which is why the append below stops at
  // result.ptr.
  std::array<char, kNumberChars> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

// Capacity counts a terminating NUL as a C buffer would, so a capacity of 8 lets at most 7
// characters through. Text behind an embedded NUL is dropped before the limit applies.
void AppendText(std::string& out, const std::string& text, size_t capacity) {
  size_t length = text.find('\0');
  if (length == std::string::npos) length = text.size();
  // Must come before the next test: capacity - 1 would wrap to the largest size_t and lift the
  // limit.
  if (capacity == 0) return;
  if (length > capacity - 1) length = capacity - 1;
  // Only the bytes appended here are searched for line ends; what the caller already had in `out`
  // keeps its own.
  const size_t start = out.size();
  out.append(text, 0, length);
  // A line end inside the value would end the event-port line early.
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
  }
}

bool ValidName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the blank test below. As
    // unsigned values they pass, so UTF-8 names are accepted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

zynbATTR::zynbATTR(std::string name, Bound bound, size_t capacity)
    : name_(std::move(name)), bound_(std::move(bound)), capacity_(capacity) {}

// The pointer is kept, not the number: each rendering reads the variable anew, so it must outlive
// the attribute. The capacity of 0 is never looked at for numbers.
zynbATTR::zynbATTR(std::string name, const int* value) : zynbATTR(std::move(name), Bound(value), 0) {}

zynbATTR::zynbATTR(std::string name, const double* value) : zynbATTR(std::move(name), Bound(value), 0) {}

zynbATTR::zynbATTR(std::string name, const std::string* text, size_t capacity)
    : zynbATTR(std::move(name), Bound(text), capacity) {}

zynbATTR zynbATTR::ReaderInt(std::string name, std::function<int()> read) {
  return zynbATTR(std::move(name), Bound(std::move(read)), 0);
}

zynbATTR zynbATTR::ReaderDouble(std::string name, std::function<double()> read) {
  return zynbATTR(std::move(name), Bound(std::move(read)), 0);
}

zynbATTR zynbATTR::ReaderText(std::string name, std::function<std::string()> read, size_t capacity) {
  return zynbATTR(std::move(name), Bound(std::move(read)), capacity);
}

// AppendValue has no checks of its own, so this has to hold first: a null pointer would be
// dereferenced there, and an empty reader would throw std::bad_function_call.
bool zynbATTR::Valid() const {
  if (!ValidName(name_)) return false;
  return std::visit(
      [this](const auto& source) {
        using Source = std::decay_t<decltype(source)>;
        const bool bound = static_cast<bool>(source);  // non-null pointer or non-empty reader
        if constexpr (std::is_same_v<Source, const std::string*> ||
                      std::is_same_v<Source, std::function<std::string()>>) {
          // Capacity 1 has room for the terminator alone: it is valid, but the value always
          // renders as empty text.
          return bound && capacity_ >= 1;
        }
        return bound;
      },
      bound_);
}

void zynbATTR::AppendValue(std::string& out) const {
  std::visit(
      [this, &out](const auto& source) {
        using Source = std::decay_t<decltype(source)>;
        // The text pointer has to be tested before the general pointer case, which would otherwise
        // hand a std::string to AppendNumber.
        if constexpr (std::is_same_v<Source, const std::string*>) {
          AppendText(out, *source, capacity_);
        } else if constexpr (std::is_same_v<Source, std::function<std::string()>>) {
          AppendText(out, source(), capacity_);
        } else if constexpr (std::is_pointer_v<Source>) {
          AppendNumber(out, *source);
        } else {
          AppendNumber(out, source());
        }
      },
      bound_);
}

std::string zynbATTR::Value() const {
  std::string value;
  AppendValue(value);
  return value;
}
