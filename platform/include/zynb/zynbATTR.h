// One published value of the event port: a name bound to a variable of the
// server or of a module object.
//
// An attribute does not copy the value; it reads the bound variable each time
// the database renders it, so the variable must outlive the attribute (the
// server deletes and rebuilds its attributes whenever the modules that hold
// the variables are rebuilt).
//
// A value that an object exposes only through an accessor is bound through a
// reader function instead (the Reader* forms); the reader is called at every
// rendering and must stay callable as long as the attribute exists, exactly
// like a bound variable.
//
// Rendering of the value (what follows "name " on an event-port line):
// - int:    decimal, as printf "%d" writes it ("-17").
// - double: the shortest decimal text that reads back as exactly the same
//           double (std::to_chars without a precision), in fixed or exponent
//           notation, whichever is shorter: 0.1 -> "0.1", 1.2345678 ->
//           "1.2345678", 1e20 -> "1e+20", 1e-7 -> "1e-07"; "inf", "-inf",
//           "nan". A fixed "%.6g" would turn a voltage of 1.2345678 V into
//           1.23457 and hide changes below a tenth of a millivolt; "%.17g"
//           keeps every bit but writes 0.1 as "0.10000000000000001". The
//           shortest round-trip form keeps every bit and writes what a person
//           would, so a client reads back the very value the server holds and
//           a change of any size shows as a changed line.
// - text:   the bytes of the string up to the first NUL (the end of the
//           character field the string stands for), cut at capacity-1 bytes
//           (the server uses capacities 32, 64 and 256); a carriage return or
//           line feed inside becomes a blank, so a value never breaks the
//           one-line-per-value protocol. An empty text renders as nothing
//           ("name \n" on the line).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

class zynbATTR {
 public:
  // The three binding forms. The name is copied. A text attribute renders at
  // most `capacity` - 1 bytes of the string. The attribute only reads.
  zynbATTR(std::string name, const int* value);
  zynbATTR(std::string name, const double* value);
  zynbATTR(std::string name, const std::string* text, size_t capacity);

  // The same three kinds read through a function (named, since one lambda
  // could stand for an int and a double reader alike).
  static zynbATTR ReaderInt(std::string name, std::function<int()> read);
  static zynbATTR ReaderDouble(std::string name, std::function<double()> read);
  static zynbATTR ReaderText(std::string name, std::function<std::string()> read, size_t capacity);

  const std::string& Name() const { return name_; }

  // True when the attribute can go on a line: the name is not empty and
  // holds no blank, control character or DEL, a variable is bound (not null)
  // or a reader given (not empty), and a text capacity is at least 1.
  bool Valid() const;

  // Appends the current value of the bound variable, rendered as described
  // above. Only for a valid attribute.
  void AppendValue(std::string& out) const;

  // The current value as a text of its own (same rendering).
  std::string Value() const;

 private:
  using Bound = std::variant<const int*, const double*, const std::string*, std::function<int()>,
                             std::function<double()>, std::function<std::string()>>;
  zynbATTR(std::string name, Bound bound, size_t capacity);

  std::string name_;
  Bound bound_;
  size_t capacity_ = 0;  // texts only
};
