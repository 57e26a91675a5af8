// libFuzzer target for command macros (zyndcsSRV::Macro): files of command
// lines that a server runs one after the other, nested through a command
// that runs another macro. The input is split at lines "%%" into up to
// three files, "main.mac", "a.mac" and "b.mac", and "main.mac" is run.
//
// The server is not started (no ports, no processes) and knows only a few
// commands of this target, so that no line can start a program, open a
// connection or write a file:
//   echo <text>      records its argument text and succeeds;
//   fail <text>      fails with its argument text;
//   macro <name>     runs the macro file <name> of the three (others refused);
//   guarded <text>   registered for logged-in clients only.
// Besides "no crash, no hang, no sanitizer report" it checks what the macro
// runner promises: a success answers "OK"; a failure has its text; a line
// reaches a command cleaned (no leading blank, no comment) and cut to 255
// characters; nesting stays within the limit; a macro never runs inside
// itself; and a second run of the same files does exactly what the first
// did, so that nothing of a run (running marks, nesting) is left behind.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbCMD_LIST.h"
#include "zynb/zynbReply.h"
#include "zynFuzzCheck.h"

namespace {

constexpr const char* kNames[] = {"main.mac", "a.mac", "b.mac"};

class QuietServer : public zyndcsSRV {
 public:
  void VerboseCB(const char*, int) override {}
  void LogCB(const char*, int) override {}
  int MergeNext() override { return 0; }
  int MergeStatus(int, std::string*) override { return -1; }
  int MergeMsg(int, std::string&) override { return -1; }
};

struct Run {
  int result = 0;
  std::string reply;
  std::vector<std::string> lines;  // what the commands were given, in order
  bool operator==(const Run&) const = default;
};

struct Bench {
  std::string dir;
  QuietServer server;
  Run* run = nullptr;
  int depth = 0;
  int deepest = 0;
  std::vector<std::string> running;  // macro files of the nested "macro" commands

  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_srvmacro_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ZYN_FUZZ_FAIL();
    dir = pattern;
    server.VerboseLevel(0);
    auto list = std::make_unique<zynbCMD_LIST>(&server);
    std::string error;
    const auto add = [&](const char* word, int flags, zynbCmdHandler handler) {
      if (list->Add(word, std::move(handler), flags, word, word, nullptr, &error) != 0) ZYN_FUZZ_FAIL(error);
    };
    add("echo", 0, [this](zynb_cmd_handle_t& h, zynbReply& reply) {
      run->lines.push_back("echo " + h.args);
      reply.Set("OK");
      return 0;
    });
    add("fail", 0, [this](zynb_cmd_handle_t& h, zynbReply& reply) {
      run->lines.push_back("fail " + h.args);
      reply.Set("failed: " + h.args);
      return -1;
    });
    add("guarded", ZYNB_CMD_TRUSTED, [this](zynb_cmd_handle_t& h, zynbReply& reply) {
      run->lines.push_back("guarded " + h.args);
      reply.Set("OK");
      return 0;
    });
    add("macro", 0, [this](zynb_cmd_handle_t& h, zynbReply& reply) {
      run->lines.push_back("macro " + h.args);
      std::string name = h.args;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      bool known = false;
      for (const char* n : kNames) known = known || name == n;
      if (!known) {
        reply.Set("no such macro");
        return -1;
      }
      // The runner refuses a file that is running already.
      bool again = false;
      for (const std::string& open : running) again = again || open == name;
      running.push_back(name);
      ++depth;
      deepest = std::max(deepest, depth);
      const int result = server.Macro(dir + "/" + name, reply, 0);
      --depth;
      running.pop_back();
      // The refusal names the running file; the name is the target's own,
      // so the whole text is known.
      if (again)
        ZYN_FUZZ_CHECK_WHY(result != 0 && reply.Text() == "macro " + dir + "/" + name + " is already running",
                           reply.Text());
      return result;
    });
    server.CmdList(std::move(list));
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  Run Once() {
    Run result;
    run = &result;
    deepest = 0;
    running = {"main.mac"};
    zynbReply reply(zyndcsSRV::kReplySize);
    result.result = server.Macro(dir + "/main.mac", reply, 0);
    result.reply = reply.Text();
    run = nullptr;
    ZYN_FUZZ_CHECK(depth == 0);
    return result;
  }
};

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (parts.size() < 2) {
    const size_t at = input.find("\n%%\n", from);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(from, at + 1 - from));
    from = at + 4;
  }
  parts.push_back(input.substr(from));
  parts.resize(3);
  for (size_t i = 0; i < 3; ++i) WriteFile(bench.dir + "/" + kNames[i], parts[i]);

  const Run first = bench.Once();
  if (first.result == 0) {
    ZYN_FUZZ_CHECK_WHY(first.reply == "OK", first.reply);
  } else {
    ZYN_FUZZ_CHECK_WHY(!first.reply.empty(), "a failure without a text");
  }
  ZYN_FUZZ_CHECK_WHY(bench.deepest < zyndcsSRV::kMaxMacroDepth, "nesting beyond the limit");
  for (const std::string& line : first.lines) {
    const std::string_view args = std::string_view(line).substr(line.find(' ') + 1);
    // The word, a blank and the arguments of a line of at most 255 characters.
    ZYN_FUZZ_CHECK_WHY(line.size() <= 255, line);
    ZYN_FUZZ_CHECK_WHY(args.empty() || (args.front() != ' ' && args.front() != '\t'), line);
  }
  const Run second = bench.Once();
  ZYN_FUZZ_CHECK_WHY(second == first, "a second run of the same macro did something else");
  return 0;
}
