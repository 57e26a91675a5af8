// zyn-wexsub: subscribes to one display-data stream and prints the image id
// and size of every sample (WexSubOptions.h lists the options).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "WexSubCallback.h"
#include "WexSubOptions.h"
#include "wex/WexDataTransferFactory.h"
#include "wex/WexLogger.h"

namespace {

using namespace zyn::gateway::wexsub;

// Global because a signal handler receives only the signal number and has no other way to reach
// the stop flag.
State state;

// Only async-signal-safe calls: the text is put together by hand.
void OnSignal(int signal) {
  char text[48] = "\nInterrupt signal: ";
  // The prefix is 19 characters long. A 32-bit int adds at most 10 digits and the line feed one
  // more, so 30 of the 48 bytes suffice.
  std::size_t length = 19;
  char digits[12];
  int count = 0;
  // Digits come out lowest first: 15 yields '5' then '1', and the next loop copies them backwards.
  // The count test makes 0 print one digit.
  for (int value = signal; value > 0 || count == 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = '\n';
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text, length);
  state.stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ReadOptions(argc, argv, std::getenv("PYX_WEX"), options)) {
    case Parsed::kHelp:
      std::fputs(Usage().c_str(), stdout);
      return 0;
    case Parsed::kBad:
      std::fputs(Usage().c_str(), stderr);
      return 1;
    case Parsed::kRun:
      break;
  }
  // Must be set before connect, since callbacks read it from then on.
  state.test = options.test;

  std::unique_ptr<wex::WexLogger> logger;
  // With "OFF" the logger stays null and the factory receives a null pointer; an unknown name
  // still creates a logger, at level 6.
  if (options.logLevel != "OFF") {
    const std::string name = "ZynWexSubscriber";
    logger = std::make_unique<wex::WexLogger>(name, "ZynWexSubscriber");
    logger->SetLogLevel(LogLevelOf(options.logLevel));
  }
  auto subscriber = wex::WexDataTransferFactory::CreateSubscriber(logger.get());
  if (subscriber->Register(options.uri, options.stream, "", 10) < 0) {
    std::fprintf(stderr, "Error registering subscriber\n");
    return 1;
  }
  // Installed only after registration, so until then these signals keep the disposition the
  // process started with.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) std::signal(signal, OnSignal);

  auto decoder = std::make_shared<WexEncDecImage2D>();
  subscriber->connect(Callback(state, subscriber, decoder, stdout));
  if (state.test <= 0) {
    while (state.stop == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  } else {
    while (!state.done && state.stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Disconnecting comes before the wait on busy, so that a callback still printing can finish
  // before the main thread drops its references to the subscriber and decoder.
  subscriber->disconnect();
  while (state.busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  subscriber.reset();
  decoder.reset();
  return 0;
}
