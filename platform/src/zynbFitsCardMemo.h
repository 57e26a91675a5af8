// The cards a thread rendered lately, kept with everything they were made
// from, so that a writer that builds one header per frame renders each
// card that stays the same from frame to frame once (the chip's cards, the
// coordinate cards, the exposure's start and id) and copies it after that.
// Internal to the base library (zynbFITS.cpp).
//
// A card is a function of its inputs alone - the keyword with its format,
// the value (its kind and its text or bits), the comment and whether a
// text is cut to one card - so a kept card is used only when every one of
// them is equal, byte for byte: a memo never changes what a header holds.
// A real value counts by its bits (-0.0 and 0.0 are two values; each
// renders as it always did).
//
// Costs: one pass over the inputs' bytes to find the slot and one compare
// per input on a hit, against a keyword parse, a printf and the card layout
// on a miss. The memo is a direct-mapped table of kSlots entries per
// thread: a card that changes with every frame (its number, its time) takes
// a slot now and then from a steady one, which is then rendered once more.
// Each entry's strings keep their room, so a warm memo allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a card is rendered from; the views belong to the caller.
struct zynbFitsCardInput {
  enum class Kind : std::uint8_t { kText, kInteger, kReal, kLogical, kFree };
  std::string_view key;      // keyword, with its printf format if any
  Kind kind = Kind::kText;
  std::string_view text;     // the text of kText and kFree
  std::uint64_t bits = 0;    // the integer, the real's bits, or the logical (0 or 1)
  std::string_view comment;
  bool cut = false;          // a text cut to its one card (AddCut)
};

class zynbFitsCardMemo {
 public:
  static constexpr size_t kSlots = 256;

  // The card rendered before from exactly `in`, or nullptr. `hash` receives
  // the inputs' hash, to hand to Keep on a miss.
  const std::string* Find(const zynbFitsCardInput& in, std::uint64_t& hash) const;
  // Keeps `card`, rendered from `in`, in the slot of `hash` (the card that
  // held it goes); returns the kept copy.
  const std::string& Keep(const zynbFitsCardInput& in, std::uint64_t hash, const std::string& card);

 private:
  struct Entry {
    bool used = false;
    std::uint64_t hash = 0;
    zynbFitsCardInput::Kind kind = zynbFitsCardInput::Kind::kText;
    std::uint64_t bits = 0;
    bool cut = false;
    std::string key;
    std::string text;
    std::string comment;
    std::string card;
  };
  std::array<Entry, kSlots> slots_{};
};
