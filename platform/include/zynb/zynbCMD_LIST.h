// The command list: command words, their handlers, flags and help texts, and
// the handle that every handler receives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbReply.h"

class zynbCMD_SRV;

// Command flag bits as registered with a word.
enum : int {
  ZYNB_CMD_RESTORE = 0x01,   // restart what was running and update the event port afterwards
  ZYNB_CMD_TRUSTED = 0x02,   // refused unless the requesting client is logged in
  ZYNB_CMD_EXTERNAL = 0x04,  // set by the server when Execute was called with a non-zero flag
};

// The handle a command handler receives; one is built for every command.
struct zynb_cmd_handle_t {
  static constexpr size_t kMaxArgs = 1023;    // argument text bound
  static constexpr size_t kMaxOption = 31;    // option name bound

  virtual ~zynb_cmd_handle_t() = default;

  int flags = 0;          // registered flags, plus ZYNB_CMD_EXTERNAL
  int64_t reserved = 0;
  int restore = 0;        // set by the list to flags & ZYNB_CMD_RESTORE before the handler
  int fd = -1;            // client socket (>= 0), -1 macro line, -2 core-shell line
  std::string args;       // text after the command word and component id
  int index = -2;         // component id: -2 none, -1 invalid (negative), else the id
  bool beyond = false;    // index is -1 because the number lies outside int
  std::string option = "-id";  // option whose value `index` caches
  std::string word;       // that value as written ("2x" too); empty when the option is absent

  // The component index given with `option` at the start of the arguments
  // (" <option> <number> rest"): takes option and number off the arguments,
  // caches and returns the number (-1 when negative); -2 when the option is
  // not there. A value cached for the same option is returned directly.
  int Id(std::string_view option_name);
  // Id for a module or device index: a number that no int holds, of either
  // sign, gives zynbIndexBeyond (above every module count) where Id gives
  // -1, so that a command taking 0 or less for its default module refuses
  // it as out of range instead of taking it for the default. So does a word
  // that is no number as written ("2x"): `word` keeps it for the command to
  // name (zynbIndexWordText).
  int IdIndex(std::string_view option_name);
};

// A word in an index's place (the `word` of an option, a leading number a
// command read): true when it is empty or a number, also one that no int
// holds (the index's range check refuses that); otherwise false with the
// reply "invalid value <word> for <what>" (zynbIndexWordText): "2x" is a
// mistyped word, not module 2 nor an index out of range.
bool zynbIndexWordFits(std::string_view word, std::string_view what, zynbReply& reply);

// A handler: 0 success (reply holds "OK" or the result), -1 failure (reply
// holds the error text).
using zynbCmdHandler = std::function<int(zynb_cmd_handle_t&, zynbReply&)>;

class zynbCMD_LIST {
 public:
  struct Entry {
    std::string word;
    zynbCmdHandler handler;
    int flags = 0;
    std::string synopsis;
    std::string help;
  };

  // `owner` is asked for the login and lock state of the requesting client.
  explicit zynbCMD_LIST(zynbCMD_SRV* owner);
  virtual ~zynbCMD_LIST() = default;

  // 0: the list is empty and takes the server's own command set.
  virtual int Status() const;

  // Registers a word (case-sensitive). 0 added; -1 with the reason in
  // `error` (empty word, word longer than 63 characters, already defined,
  // no handler).
  int Add(const std::string& word, zynbCmdHandler handler, int flags, const std::string& synopsis,
          const std::string& help, void* context, std::string* error);

  bool Defined(std::string_view word) const;
  int Delete(std::string_view word);

  // Orders the words for the help listing.
  void Sort();

  // Runs the handler of `word`: copies the registered flags into the handle,
  // sets restore to flags & ZYNB_CMD_RESTORE, checks login (ZYNB_CMD_TRUSTED:
  // the owner's TrustedVoice)
  // and the system lock, and returns the handler's result. A word that is not
  // defined fails with "invalid command - <word> is not defined".
  int Execute(const std::string& word, zynb_cmd_handle_t& handle, zynbReply& reply);

  // Without arguments the list of words; with a word its synopsis and help;
  // with "all" every entry. 0, or -1 for a word that is not defined.
  int Help(std::string_view args, zynbReply& reply) const;

  size_t Count() const { return entries_.size(); }
  const Entry* Find(std::string_view word) const;

 private:
  zynbCMD_SRV* owner_;
  std::vector<Entry> entries_;  // registration order until Sort()
  std::map<std::string, size_t, std::less<>> index_;

  void Reindex_();
  static void AppendEntryHelp_(const Entry& entry, zynbReply& reply);
};
