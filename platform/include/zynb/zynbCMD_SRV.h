// The command server base: the command list, client sessions with login
// (trusted mode) and the system lock, and the keyword value parsers.
//
// Sessions: every command runs on behalf of one client, named by the
// descriptor it came from (or -1 / -2 for macro and shell lines). The server
// tells the base which client the current command belongs to (Session) and
// when a client is gone (ForgetClient), so that a login or lock never passes
// to a new client that reuses the descriptor.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbCMD_LIST.h"

class zynbCMD_SRV {
 public:
  static constexpr int kNoClient = -1000;

  zynbCMD_SRV();
  virtual ~zynbCMD_SRV();

  // --- command list ---
  zynbCMD_LIST* CmdList() const { return cmdList_.get(); }
  void CmdList(std::unique_ptr<zynbCMD_LIST> list) { cmdList_ = std::move(list); }

  // --- sessions ---
  void Session(int client) { client_ = client; }
  int Session() const { return client_; }
  void ForgetClient(int client);

  // --- login (trusted mode) ---
  // Password file: lines "user password"; blank lines and lines beginning
  // with "#" are skipped. The name is resolved at each login through the
  // resolver (the server's configuration search path); without one it is
  // used as it is.
  void AssignPassword(const std::string& file);
  void PasswordResolver(std::function<std::string(const std::string&)> resolver);
  // "[name] <password>": nonzero when an entry matches (one word: any entry
  // with that password). The current client becomes trusted.
  int LogIn(std::string_view text);
  // Why the last LogIn failed when the password file could not be read
  // (missing, unreadable, no regular file): "password file <path> cannot be
  // read - <reason>" or "password file <path> is not a regular file" and
  // the like; empty when the accounts were read and no entry matched.
  const std::string& LogInFailure() const { return logInFailure_; }
  void LogOut(zynb_cmd_handle_t& handle);
  int LoggedIn() const;  // nonzero when the current client is trusted
  // Nonzero when the text that runs now may use what trusted mode gives
  // (the commands flagged ZYNB_CMD_TRUSTED and the like). Here: the client
  // is logged in. A server whose own files run commands (a start-up macro
  // applied for a client without login) says who speaks for them instead.
  virtual int TrustedVoice() const { return LoggedIn(); }

  // --- system lock ---
  // The current client takes the lock; while it holds it, commands with the
  // restore flag from any other client are refused. Unlock frees it.
  void Lock(zynb_cmd_handle_t& handle);
  void Unlock(zynb_cmd_handle_t& handle);
  bool LockedByOther() const;  // true when a client other than the current one holds the lock

  // --- keyword value parsers: nonzero for a valid value ---
  // Decimal integer / floating-point number (the whole text, blanks around allowed).
  static int KeyVal(std::string_view text, int* value);
  static int KeyVal(std::string_view text, double* value);
  // Integer in any notation: decimal, "0x" hexadecimal, "0b" binary, "0o" octal.
  static int KeyValFmt(std::string_view text, int* value);
  // Hexadecimal integer, with or without "0x"; the full 32 bits are accepted.
  static int KeyValHex(std::string_view text, int* value);
  // Decimal seconds with at most `digits` fraction digits (1..9), split into
  // whole seconds and the fraction scaled to 10^digits ("12.5", 9 ->
  // 12 and 500000000).
  static int KeyValFrac(std::string_view text, int digits, unsigned long long* seconds,
                        unsigned long long* fraction);
  // Splits "DET.SEQ2.DIT" into the name without indexes "DET.SEQ.DIT" and one
  // index per dotted component ({0, 2, 0}; 0 where none is written). 0, or -1
  // for an empty component or an index that does not fit an int.
  static int KeyIdx(std::string_view key, std::string& name, std::vector<int>& indexes);
  // Removes the index of the first component ("DET1.SEQ2.DIT" -> "DET.SEQ2.DIT").
  static void DiscardDetIdx(std::string& key);

 private:
  std::unique_ptr<zynbCMD_LIST> cmdList_;
  std::string passwordFile_;
  std::function<std::string(const std::string&)> passwordResolver_;
  std::string logInFailure_;
  int client_ = kNoClient;
  std::set<int> trusted_;
  int lockOwner_ = kNoClient;
};
