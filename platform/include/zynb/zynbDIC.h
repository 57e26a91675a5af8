// The keyword dictionary: for each known keyword its type, print format,
// FITS-header attribute, flags, default value, unit and comment.
//
// Dictionary files are text files in our own format (docs/dictionary.md);
// names may hold index placeholders ("DET.SEQi.DIT" matches DET.SEQ1.DIT,
// DET.SEQ12.DIT and DET.SEQ.DIT). Several dictionaries may be loaded into one
// zynbDIC; a later one adds keywords and overrides earlier definitions.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbPARAM.h"

class zynbDIC {
 public:
  // Flag bits of a dictionary entry (the setup bit is the value 2 that the
  // setup transaction and the sequencer programs test).
  enum Flags : int {
    kSetup = 0x2,   // the keyword may be given to SETUP
    kStatus = 0x4,  // the keyword may be asked for with STATUS
  };
  // Largest dictionary file (bytes): the server's file buffer.
  static constexpr size_t kMaxText = 4194304;

  struct Loaded {
    std::string name;  // at most 63 characters: the name given to Load
    std::string id;    // at most 31 characters: the file's own identification

    // "name", or "name-id" when the file identifies itself.
    std::string Ident() const { return id.empty() ? name : name + "-" + id; }
  };

  // The search path starts as "<directory of the program>/../config".
  zynbDIC();

  // Buffer that holds the text of the dictionary loaded last (the server
  // scans it after loading). The caller keeps it alive while attached.
  void AttachBuffer(std::string* buffer) { buffer_ = buffer; }

  // Loads a dictionary by name: a path, or a name looked up on the
  // dictionary search path (the directories of SearchPath(), then each
  // "<dir>/config" of $INTROOT and $KWOROOT); "<name>" is tried as given
  // and with the extension ".did"; a name holding "/" is a path and is not
  // searched. 0 loaded, else -1 with ErrMsg(); a failed load changes nothing.
  // Loading a name again replaces its record in Dictionaries().
  int Load(std::string_view name);
  // Why the last Load failed, at most kZynbErrBuffer bytes: the file by the
  // path it was found at, or the directories searched for a name not found.
  const char* ErrMsg() const { return errText_.c_str(); }
  // The same reason with the file named only as it was given to Load: no
  // directory searched and no path found shows (for a caller that may not
  // learn where the installation lies).
  const char* ErrAsGiven() const { return errGiven_.c_str(); }

  // Directories searched before the environment's, in order.
  void SearchPath(std::vector<std::string> directories) { searchPath_ = std::move(directories); }
  const std::vector<std::string>& SearchPath() const { return searchPath_; }

  // The entry that describes `key` (indexes matched against placeholders),
  // or null. Its value is the keyword's default, its name the name as
  // written in the dictionary. An entry without placeholders that equals the
  // key wins; among the others the latest definition wins.
  const zynbPARAM* Lookup(std::string_view key) const;
  // The flag bits of `key`, or -1 when the key is unknown.
  int LookupFlags(std::string_view key) const;

  // A readable description of `key` in lines of at most `width` characters
  // (0: one unformatted line), or null when the key is unknown.
  std::unique_ptr<std::string> Info(std::string_view key, int width) const;

  const std::vector<Loaded>& Dictionaries() const { return loaded_; }

 private:
  struct Entry {
    std::string pattern;      // the name as written, with placeholders
    std::string base;         // the pattern without placeholders and indexes
    zynbPARAM param;
    int flags = 0;
    std::string description;  // free text for Info
    size_t order = 0;         // definition sequence: a later definition wins
  };

  const Entry* Find(std::string_view key) const;
  // Sets both error texts from `text`, a reason that names the file by
  // `path`; -1.
  int Fail_(const std::string& path, std::string_view given, const std::string& text);

  std::string* buffer_ = nullptr;
  std::string errText_;
  std::string errGiven_;
  std::vector<std::string> searchPath_;
  std::vector<Entry> entries_;
  std::map<std::string, std::vector<size_t>, std::less<>> byBase_;  // base -> entries_ indexes
  std::vector<Loaded> loaded_;
  size_t nextOrder_ = 0;
};
