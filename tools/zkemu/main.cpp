// gxzkemu: an emulated standalone ZKTeco terminal (binary protocol on TCP, optionally UDP) on
// 127.0.0.1, holding made-up users and attendance records, for manual checks and outside clients.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zkemulator.h"

using namespace zkemu;

namespace {

std::atomic<bool> GStop{false};

// Only sets a flag, as very little else is allowed inside a signal handler. The main loop sees it
// after at most one 100 ms sleep and stops the emulator in order.
void OnSignal(int) {
  GStop = true;
}

void Usage() {
  std::printf(
      "usage: gxzkemu [options]\n"
      "  --port P         TCP port on 127.0.0.1 (4370; 0 = any free port, printed at start)\n"
      "  --users N        made-up users (0)\n"
      "  --records M      made-up attendance records (0)\n"
      "  --udp            answer over UDP on the same port as well\n"
      "  --commkey K      require the communication key K\n"
      "  --records16      16-byte attendance and 28-byte user records (older firmware)\n"
      "  --pacing MS      pause after each packet of a bulk answer (20)\n"
      "  --option K=V     a terminal option (repeatable), e.g. ~DeviceName=VeskGX-F22 MachineType=1\n"
      "  --log            print every packet\n");
}

// Reads the word after option i and moves i onto it, so the loop's own increment goes on to the
// next option. A missing word, trailing characters, a negative number or one above 10000000 gives
// false.
bool IntArg(int& i, int argc, char** argv, int& vValue) {
  if (i + 1 >= argc) return false;
  char* end = nullptr;
  const long v = std::strtol(argv[++i], &end, 10);
  if (!end || *end || v < 0 || v > 10000000) return false;
  vValue = int(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TEmulatorSettings settings;
  settings.Port = 4370;
  int users = 0, records = 0;
  bool printLog = false;
  std::vector<std::pair<std::string, std::string>> options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int value = 0;
    // A value that fails its check makes the branch false, and since no later branch matches the
    // same option, the usage text follows: "--port 70000" ends with exit code 2.
    if (a == "--port" && IntArg(i, argc, argv, value) && value <= 65535) {
      settings.Port = value;
    } else if (a == "--users" && IntArg(i, argc, argv, value) && value <= 65000) {
      users = value;
    } else if (a == "--records" && IntArg(i, argc, argv, value)) {
      records = value;
    } else if (a == "--udp") {
      settings.Udp = true;
    } else if (a == "--commkey" && IntArg(i, argc, argv, value)) {
      settings.Terminal.HasCommKey = true;
      settings.Terminal.CommKey = uint32_t(value);
    } else if (a == "--records16") {
      settings.Terminal.UserRecordSize = 28;
      settings.Terminal.AttRecordSize = 16;
    } else if (a == "--pacing" && IntArg(i, argc, argv, value)) {
      settings.PacingMs = value;
    } else if (a == "--option" && i + 1 < argc && std::string(argv[i + 1]).find('=') != std::string::npos) {
      const std::string kv = argv[++i];
      // Split at the first equals sign, so a value may contain more of them: "A=b=c" gives name
      // "A" and value "b=c".
      options.emplace_back(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
    } else if (a == "--log") {
      printLog = true;
    } else {
      Usage();
      // Asking for help is a success; an unknown option or a bad value is an error to the calling
      // script.
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  TZKEmulator emulator(settings);
  // Users, records and options are put in before Start, so even the first client finds them
  // complete.
  FillMadeUp(emulator.Terminal(), users, records);
  for (const auto& o : options) emulator.Terminal().SetOption(o.first, o.second);
  std::string error;
  if (!emulator.Start(&error)) {
    std::fprintf(stderr, "gxzkemu: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Prints the port the emulator reports, not the one asked for, because with --port 0 the number
  // is known only after Start.
  std::printf("gxzkemu listening on 127.0.0.1:%d%s, %d users, %d records\n", emulator.Port(),
              settings.Udp ? " (TCP and UDP)" : "", users, records);
  // Output to a pipe or file is buffered in full; without the flush a script waiting for the port
  // would not see this line.
  std::fflush(stdout);
  size_t printed = 0;
  while (!GStop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (printLog) {
      const auto log = emulator.PacketLog();
      if (log.size() < printed) printed = 0;
      for (; printed < log.size(); ++printed) std::printf("%s\n", log[printed].c_str());
      std::fflush(stdout);
    }
  }
  // Ends and joins the emulator's threads before the process exits.
  emulator.Stop();
  return 0;
}
