// The command list and the component-id parser of the command handle.
#include "zynb/zynbCMD_LIST.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxWord = 63;      // longest command word accepted
constexpr size_t kHelpColumn = 16;   // width of one column in the word listing
constexpr size_t kHelpPerLine = 5;   // words per line in the word listing

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && zynbIsSpace(text[pos])) ++pos;
  return pos;
}

struct IdMatch {
  int id;
  bool beyond;  // the number lay outside int, or the word is no number (id is then -1)
  std::string word;  // the number's word as written
  std::string rest;
};

// Matches " <option> <integer> <rest>" at the start of `args`: the option
// must be followed by white space, the integer takes an optional sign, and
// the rest (after white space) runs to the first newline, at most
// zynb_cmd_handle_t::kMaxArgs characters. A negative number, or one outside
// int (however many digits it has), yields -1 (an invalid component id).
std::optional<IdMatch> MatchIdOption(std::string_view args, std::string_view option) {
  size_t pos = SkipSpace(args, 0);
  if (args.substr(pos, option.size()) != option) return std::nullopt;
  pos += option.size();
  if (pos >= args.size() || !zynbIsSpace(args[pos])) return std::nullopt;

  int value = 0;
  bool beyond = false;
  const size_t used = zynbLeadIndex(args.substr(pos), value, &beyond);
  if (used == 0) return std::nullopt;

  IdMatch match;
  match.id = (beyond || value < 0) ? -1 : value;
  match.beyond = beyond;
  match.word = std::string(zynbStrTrimView(args.substr(pos, used)));
  pos += used;
  pos = SkipSpace(args, pos);
  std::string_view rest = args.substr(pos);
  rest = rest.substr(0, rest.find('\n'));
  match.rest = std::string(rest.substr(0, zynb_cmd_handle_t::kMaxArgs));
  return match;
}

}  // namespace

int zynb_cmd_handle_t::Id(std::string_view option_name) {
  if (index != -2 && option_name == option) return index;
  // Nothing to look at: keep whatever an earlier call cached.
  if (args.empty() || option_name.size() > kMaxOption) return -2;

  option = std::string(option_name);
  std::optional<IdMatch> match = MatchIdOption(args, option_name);
  if (!match) {
    index = -2;
    beyond = false;
    word.clear();
    return index;
  }
  args = std::move(match->rest);
  index = match->id;
  beyond = match->beyond;
  word = std::move(match->word);
  return index;
}

bool zynbIndexWordFits(std::string_view word, std::string_view what, zynbReply& reply) {
  const std::string refusal = zynbIndexWordText(word, what);
  if (refusal.empty()) return true;
  reply.Set(refusal);
  return false;
}

int zynb_cmd_handle_t::IdIndex(std::string_view option_name) {
  const int id = Id(option_name);
  return id == -1 && beyond ? zynbIndexBeyond : id;
}

zynbCMD_LIST::zynbCMD_LIST(zynbCMD_SRV* owner) : owner_(owner) {}

int zynbCMD_LIST::Status() const { return entries_.empty() ? 0 : 1; }

int zynbCMD_LIST::Add(const std::string& word, zynbCmdHandler handler, int flags,
                      const std::string& synopsis, const std::string& help, void* /*context*/,
                      std::string* error) {
  auto fail = [error](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return -1;
  };
  if (word.empty()) return fail("command word is empty");
  if (std::any_of(word.begin(), word.end(), zynbIsSpace))
    return fail("command word <" + word + "> contains blanks");
  if (word.size() > kMaxWord)
    return fail("command word <" + word + "> is longer than " + std::to_string(kMaxWord) +
                " characters (" + std::to_string(word.size()) + ")");
  if (Defined(word)) return fail("command <" + word + "> is already defined");
  if (!handler) return fail("command <" + word + "> has no handler");

  index_.emplace(word, entries_.size());
  entries_.push_back(Entry{word, std::move(handler), flags, synopsis, help});
  return 0;
}

bool zynbCMD_LIST::Defined(std::string_view word) const { return index_.contains(word); }

const zynbCMD_LIST::Entry* zynbCMD_LIST::Find(std::string_view word) const {
  auto it = index_.find(word);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

int zynbCMD_LIST::Delete(std::string_view word) {
  auto it = index_.find(word);
  if (it == index_.end()) return -1;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  Reindex_();
  return 0;
}

void zynbCMD_LIST::Sort() {
  // std::string compares through char_traits<char>, i.e. unsigned byte order.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.word < b.word; });
  Reindex_();
}

void zynbCMD_LIST::Reindex_() {
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].word, i);
}

int zynbCMD_LIST::Execute(const std::string& word, zynb_cmd_handle_t& handle, zynbReply& reply) {
  auto it = index_.find(word);
  if (it == index_.end()) {
    reply.Set("invalid command - " + zynbWordShown(word) + " is not defined");
    return -1;
  }
  // Copy the entry's handler: the handler may change the list (Delete/Add)
  // while it runs.
  const Entry& entry = entries_[it->second];
  zynbCmdHandler handler = entry.handler;

  handle.flags |= entry.flags;
  handle.restore = entry.flags & ZYNB_CMD_RESTORE;
  if (owner_ != nullptr) {
    if ((handle.flags & ZYNB_CMD_TRUSTED) != 0 && owner_->TrustedVoice() == 0) {
      handle.restore = 0;
      reply.Set("permission denied - " + word + " requires login");
      return -1;
    }
    if ((handle.flags & ZYNB_CMD_RESTORE) != 0 && owner_->LockedByOther()) {
      handle.restore = 0;
      reply.Set("system is locked by another client");
      return -1;
    }
  }
  reply.Clear();
  return handler(handle, reply);
}

void zynbCMD_LIST::AppendEntryHelp_(const Entry& entry, zynbReply& reply) {
  std::string text = entry.synopsis;
  text += "\n    ";
  for (char c : entry.help) {
    text += c;
    if (c == '\n') text += "    ";
  }
  text += '\n';
  reply.Append(text);
}

int zynbCMD_LIST::Help(std::string_view args, zynbReply& reply) const {
  reply.Clear();
  std::string_view what = zynbStrTrimView(args);

  if (what.empty()) {
    std::string text = "commands:\n";
    size_t column = 0;
    size_t pad = 0;  // blanks owed before the next word on the same line
    for (const Entry& entry : entries_) {
      text.append(pad, ' ');
      text += entry.word;
      // A word that fills the column still gets one blank after it.
      pad = std::max(kHelpColumn, entry.word.size() + 1) - entry.word.size();
      if (++column == kHelpPerLine) {
        text += '\n';
        column = 0;
        pad = 0;
      }
    }
    if (column != 0) text += '\n';
    reply.Set(text);
    return 0;
  }

  if (what == "all") {
    for (const Entry& entry : entries_) {
      AppendEntryHelp_(entry, reply);
      reply.Append("\n");
    }
    return 0;
  }

  const Entry* entry = Find(what);
  if (entry == nullptr) {
    // The client's text, whole as far as the error text has room (a
    // request may hold a thousand bytes here).
    reply.Set(zynbErrFit(zynbErrText("help - ").Quote(zynbWordShown(what)).Say(" is not defined")));
    return -1;
  }
  AppendEntryHelp_(*entry, reply);
  return 0;
}
