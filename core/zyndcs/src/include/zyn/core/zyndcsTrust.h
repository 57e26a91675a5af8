// What a client may make the server run, read, write or delete: the one
// rule that every road asks (a road is a keyword or command whose value
// names a program, a script, a library, a host or a file).
//
// Who speaks decides, not which command carries the text:
//   - the server itself (its configuration file and what it includes, the
//     default setup files, the presets and macros the configuration names,
//     applied by start-up, init, DET.SYSCFG or online whoever sent the
//     command that triggered them) may take every road;
//   - a logged-in client may too: it keeps what trusted mode gave it;
//   - a client that is not logged in names no program, script (SCRIPT
//     block, TASK line, command macro), library or host; reads only what
//     the configuration search path finds; writes only inside the data
//     directory, by a relative name without ".." that no symbolic link
//     leads out of, and never replaces an existing file (its writers take
//     the next free version and reach the file from the data directory in
//     one step that no link can redirect, zynbDataFile.h); has the
//     server delete nothing but files the server wrote itself; and hands a
//     program the server starts only options that name no file.
// Names with a control character (NUL, newline, DEL, a C1 control), longer
// than a road takes, or with bytes that are no UTF-8 are refused for
// everyone: no reply or event line could name such a file as it is. For a
// client that is not logged in also a leading '-' and shell
// metacharacters.
//
// Every refusal names the keyword or command and the reason, and is given
// before the road changes anything. The rule itself is pure (no server
// state): the server supplies the voice, the search's result and the data
// directory (zyndcsSrvTrust.cpp).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbErrText.h"
#include "zynb/zynbJudgedFile.h"

// Who the text came from.
enum class zyndcsVoice {
  kServer,     // the server's own configuration
  kLoggedIn,   // a client in trusted mode
  kAnonymous,  // a client that is not logged in
};

// What a name makes the server do.
enum class zyndcsRoad {
  kRun,      // start a program or command line on this host
  kScript,   // execute a script or a command macro
  kLibrary,  // load a shared library
  kHost,     // connect to a host and port
  kRead,     // read a file
  kWrite,    // write a file, or files into a directory
  kOwnFile,  // read back (and then delete) a file the server wrote itself
  kOptions,  // options handed to a program the server starts
};

// An option a client without login may hand a program (kOptions): its
// word, and whether a whole number 0 or more follows it.
struct zyndcsTrustOption {
  std::string_view word;
  bool takesNumber = false;
};

struct zyndcsTrustAsk {
  zyndcsRoad road = zyndcsRoad::kRun;
  // The keyword or command, named at the front of every refusal.
  std::string_view what;
  // The client's text.
  std::string_view name;
  // kRead: the path the configuration search made of `name`. kWrite: where
  // the writer puts `name` when that is not `dataRoot`/`name` (an exposure
  // driver's own folders); the place is then judged: it must lie inside the
  // data directory by its text (zynbPathInRoot), and the part below it is
  // judged as a name would be. Empty: `name` is written beneath the data
  // directory.
  std::string_view path;
  // kWrite and kOwnFile: the data directory; empty stands for the working
  // directory.
  std::string_view dataRoot;
  // kRead: opens the file at `path` for the read that follows and answers
  // where the opened file lies, every link resolved ("" when nothing could
  // be opened: the read then fails with its own text). The rule asks it
  // only for a name whose text the search path finds, and judges the file
  // that is read, not the name once more (zynb/zynbJudgedFile.h). Unset:
  // there is no file to judge, and the name is refused.
  std::function<std::string()> opened;
  // kOwnFile: whether the file `name` names (zyndcsTrustReadBackPath) is one
  // the server wrote itself.
  bool serverWrote = false;
  // kOptions: the options (words separated by blanks) a client without
  // login may give; every other word is refused.
  std::span<const zyndcsTrustOption> options;
};

// Longest name a file road takes, and longest command line.
constexpr size_t kZyndcsTrustMaxName = 255;
constexpr size_t kZyndcsTrustMaxLine = 511;

// Empty when `voice` may take the road with `ask.name`; otherwise the
// refusal: "permission denied - <what> requires login" for a program,
// script, library or host; "<what> <name> outside the configuration path
// requires login" for a file to read; "<what> <name> outside the data
// directory" for output and for a relative name of a file to read back
// that leaves the data directory; "<what> <name> is no file the server
// wrote" for a file to read back or delete that the server did not write; "permission denied - <what> - option <word> requires login"
// for an option not in `ask.options`, and "<what> - option <word> takes a
// whole number, not <value>" for one whose number is missing or wrong;
// for a name no one may give and one a client without login may not, the
// text of zyndcsTrustNameRefusal. Quoted names are cut and show control
// characters and bytes that are no UTF-8 as \xNN.
std::string zyndcsTrustRefusal(zyndcsVoice voice, const zyndcsTrustAsk& ask);

// `text`, a refusal to a client without login, with the paths it names
// taken off `places` (absolute directories: the installation's and the
// data directory): "<place>/<rest>" becomes "<rest>", so that a file is
// named as the client wrote it, relative to the folder the search put in
// front of it; the place alone is named by its last component ("data"). A
// place counts where a path begins (at the start of the text or behind a
// blank, a quote or a bracket), the longest first, so a place inside
// another is taken whole. A path cut in front ("...<end of a place>/
// <rest>", zynbErrText) loses the end of the place as well. A path the
// client wrote itself (found whole in `given`, its request) stays as it
// is: it tells the client nothing it did not know. Places shorter than two
// characters ("/") are left alone.
std::string zyndcsTrustPlacesHidden(std::string_view text, std::vector<std::string> places,
                                    std::string_view given = {});
// The same for an error text a buffer holds: the places come off its whole
// words (each path whole, wherever the buffer cut it), and the text is
// fitted anew within `most` as it was made (zynbErrHeld::Edited), so that
// no cut leaves a piece of a place and a name that fits without the place
// stays whole.
zynbErrHeld zyndcsTrustPlacesHidden(const zynbErrHeld& held, std::vector<std::string> places, std::string_view given,
                                    size_t most);
// Where zyndcsTrustPlacesHidden changes `text`: the edits it makes.
std::vector<zynbErrEdit> zyndcsTrustPlacesFound(std::string_view text, std::vector<std::string> places,
                                                std::string_view given = {});

// What is wrong with `name` as a name of `road` for `voice`, without the
// place checks: empty when nothing, else the refusal naming `what`. No one
// may give "<what> - name holds a control character (\xNN)" (C0, DEL, a C1
// control as its two bytes), "<what> - name is too long (<n> characters,
// at most <m>)" nor "<what> <name> is no UTF-8 text"; a client without
// login may not give a file name for which "<what> - name begins with '-'"
// or "<what> - name holds the shell metacharacter '<c>'". The one check of
// the characters of every name a road takes, also of the commands that
// only a logged-in client sends.
std::string zyndcsTrustNameRefusal(zyndcsVoice voice, zyndcsRoad road, std::string_view what,
                                   std::string_view name);

// Whether a file `name`, found as `path` by the configuration search, is
// one the search path finds: `name` is relative, has no ".." component,
// does not begin with "." and names no environment variable, and the file
// `opened` answers for (the file opened at `path` for the read, every
// symbolic link resolved; zyndcsTrustAsk::opened, asked only when the
// name passes) lies inside the directory the search put in front of
// `name`. A file that could not be opened passes: reading it fails.
bool zyndcsTrustSearchConfined(std::string_view name, std::string_view path,
                               const std::function<std::string()>& opened);

// The rule a file to read that a client without login named as `name`
// (found as `path` by the configuration search, keyword or command `what`)
// is judged by again at each later read of its stored name: the refusal
// zyndcsTrustRefusal gives that client for the same name when the file
// opened lies at the real path it is given; empty when it passes. It
// holds copies of its texts and no server state.
zynbJudgedRule zyndcsTrustReadRule(std::string_view what, std::string_view name, std::string_view path);

// Whether output named `name` stays inside directory `root` ("" = the
// working directory): `name` is not empty, begins with neither '/' nor '.'
// (the writers take such a name from the working directory), has no ".."
// component, and the part of root/name that exists, with its symbolic
// links resolved (a link to nowhere counts as outside), lies inside root.
bool zyndcsTrustInsideRoot(std::string_view root, std::string_view name);

// Where output named `name` goes for a client that is not logged in:
// root/name, with the working directory standing for an empty root.
std::string zyndcsTrustOutputPath(std::string_view root, std::string_view name);

// Where a file the server wrote, named `name` by a client, is read back
// (kOwnFile): a plain relative name beneath the data directory `root`
// (root/name, as output goes), a name beginning with '/' or '.' as it
// stands (from the working directory), as an exposure's base name is
// taken. For a client that is not logged in the rule takes only a plain
// name that stays inside the data directory (zyndcsTrustInsideRoot) or an
// absolute one.
std::string zyndcsTrustReadBackPath(std::string_view root, std::string_view name);

// The data directory as the rule sees it: `dataDir`, or the working
// directory when it is empty.
std::string zyndcsTrustDataRoot(std::string_view dataDir);

// Why the scripts of a file (the SCRIPT blocks of a program, the TASK lines
// of an instruction file) that a client without login named may not run:
// empty when the file, at `realFile` (every link resolved), lies inside
// one of `searchDirs` and not inside `dataDir` (real paths too): it is
// then the installation's. Otherwise "it lies in the data directory", "it
// lies outside the configuration search path" or "its place cannot be
// resolved" (an empty `realFile`).
std::string zyndcsTrustScriptPlace(std::string_view realFile, std::string_view dataDir,
                                   const std::vector<std::string>& searchDirs);

// Whether directory `dir` is, or lies above, one of `places` (all real
// paths): a data directory there would hold the installation.
bool zyndcsTrustHoldsAny(std::string_view dir, const std::vector<std::string>& places);
