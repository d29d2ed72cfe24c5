// The emulator held to outside clients: the npm packages zkteco-js and node-zklib, at pinned
// versions, connect to the gxzkemu program and read its users, attendance records and clock.
// Skipped when Node.js or npm is missing or the registry cannot be reached.
#include "zkterminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Runs the emulator as a separate process, lets a Node.js script read it through both packages,
// and compares the lines the script prints with a terminal filled in this process with the same
// counts. RunShell carries the npm install and the script, while TEmulatorProcess owns the
// emulator; its Start must come before ReadPort, since the port is known only from the program's
// output. Emulator and script both run in UTC, so times can be compared as text.
extern char** environ;

namespace {

// 300 users of 72 bytes each, plus the 4-byte length in front.
constexpr int Users = 300;      // 21 604 bytes: one slice
// 2000 records of 40 bytes plus 4; more than the 65 472 bytes of the largest slice, so clients
// must join two.
constexpr int Records = 2000;   // 80 004 bytes: two slices

// Collects standard output up to its end, then the exit code. The status is -1 when the shell
// could not be started or was ended by a signal; error output is included only if the command
// redirects it.
std::string RunShell(const std::string& aCommand, int* vStatus = nullptr) {
  std::string out;
  FILE* pipe = ::popen(aCommand.c_str(), "r");
  if (!pipe) {
    if (vStatus) *vStatus = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (vStatus) *vStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool Have(const char* aProgram) {
  int status = 0;
  RunShell(std::string("command -v ") + aProgram + " >/dev/null 2>&1", &status);
  return status == 0;
}

// The emulator program as a child with TZ pinned; its first line names the port.
class TEmulatorProcess {
public:
  // The child gets the pipe's write end as its standard output. Both pipe ends are close-on-exec,
  // but the copy made by adddup2 is not, so it alone survives into the program.
  bool Start(const std::vector<std::string>& aArgs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env;
    // Any inherited TZ is left out, so that the one added below is the only one. The prefix test
    // spares names such as TZDIR.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TZ=", 0) != 0) env.push_back(*e);
    env.push_back("TZ=UTC");
    std::vector<char*> envp, argv;
    // Pointers are taken only after env is complete, since a later push_back could move the
    // strings; args is treated the same way.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = aArgs;
    args.insert(args.begin(), GXZKEMU_BIN);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&FPid, GXZKEMU_BIN, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, a read here reports the end of output once the child
    // exits, instead of waiting on.
    FOut = fds[0];
    return rc == 0;
  }

  // Gives 0 on a timeout, on the end of output, or when the text names no address. The time limit
  // applies to each wait, not to the whole call.
  int ReadPort(int aTimeoutMs) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, aTimeoutMs) <= 0) return 0;
      char c[256];
      const ssize_t n = ::read(FOut, c, sizeof(c));
      if (n <= 0) return 0;
      line.append(c, size_t(n));
    }
    const size_t at = line.find("127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 10);
  }

  ~TEmulatorProcess() {
    // FPid must be positive: kill with -1 would signal every process this user may signal. waitpid
    // then blocks until the emulator has gone, leaving no zombie.
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int status = 0;
      ::waitpid(FPid, &status, 0);
    }
    if (FOut >= 0) ::close(FOut);
  }

private:
  pid_t FPid = -1;
  int FOut = -1;
};

// Zero-padded so it can match the script's text exactly: 2024, 7, 28, 1, 25, 24 becomes
// "2024-07-28 01:25:24".
std::string Stamp(const zkemu::TTime& t) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return text;
}

}  // namespace

TEST(ZKEmulatorOutsideClients, NpmClientsReadUsersRecordsAndClock) {
  if (!Have("node") || !Have("npm")) GTEST_SKIP() << "Node.js or npm is not installed";
  // A writable array, because mkdtemp fills in the X's in place; dir points into it.
  char pattern[] = "/tmp/gxzkemu-npm-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  ASSERT_NE(dir, nullptr);
  // Removes the directory on every way out, including a skip or a failed ASSERT, which return from
  // the test early.
  struct TCleanup {
    std::string Dir;
    ~TCleanup() { std::filesystem::remove_all(Dir); }
  } cleanup{dir};

  int status = 0;
  // timeout ends a hanging install with a non-zero status, which leads to the skip below.
  // --ignore-scripts keeps the packages' own install scripts from running.
  const std::string install = RunShell(std::string("cd ") + dir + " && timeout 300 npm install --no-audit --no-fund --ignore-scripts " +
                                      "--no-package-lock --prefix " + dir + " zkteco-js@1.7.2 node-zklib@1.3.0 2>&1",
                                  &status);
  if (status != 0) GTEST_SKIP() << "the npm registry could not be reached:\n" << install;

  TEmulatorProcess emulator;
  // The JavaScript clients take one packet per socket read; a generous pause between the packets
  // of a bulk answer keeps them apart also on a loaded machine.
  ASSERT_TRUE(emulator.Start({"--port", "0", "--users", std::to_string(Users), "--records", std::to_string(Records),
                              "--pacing", "60"}));
  // Port 0 above let the system choose, so the real port has to be read back before the script can
  // start.
  const int port = emulator.ReadPort(10000);
  ASSERT_GT(port, 0);

  const std::string output = RunShell("TZ=UTC timeout 180 node " ZKEMU_NPM_SCRIPT " " + std::to_string(port) + " " + dir +
                                 "/node_modules 2>&1");
  // What the emulator holds: the same made-up content the program filled in.
  zkemu::TTerminal expected;
  zkemu::FillMadeUp(expected, Users, Records);
  std::map<std::string, std::string> users;
  for (const zkemu::TUser& u : expected.Users()) {
    std::string name = u.Name;
    // The script's lines are split at spaces, so a name has to be one word.
    for (char& c : name)
      if (c == ' ') c = '_';
    users[std::to_string(u.Uid)] = u.UserId + " " + name + " " + std::to_string(u.Privilege) + " " + std::to_string(u.Card);
  }
  std::vector<std::string> records;
  for (const zkemu::TAttRecord& a : expected.AttRecords()) records.push_back(a.UserId + " " + Stamp(a.Time));

  // Both libraries report into the same output; each pass reads all of it again and keeps the
  // lines whose second word is its own name.
  for (const std::string lib : {"zkteco-js", "node-zklib"}) {
    std::istringstream lines(output);
    std::string line;
    int userLines = 0;
    std::vector<std::string> seenRecords;
    bool done = false, timeSeen = false;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string kind, name;
      in >> kind >> name;
      if (name != lib) continue;
      std::string rest;
      std::getline(in, rest);
      // getline leaves the space after the library name. "USER zkteco-js 7 1007 A_B 0 5" becomes
      // "7 1007 A_B 0 5", from which the uid 7 is cut off below.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      if (kind == "ERROR") {
        ADD_FAILURE() << lib << ": " << rest;
      }
      if (kind == "USERS") {
        EXPECT_EQ(rest, std::to_string(Users)) << lib;
      }
      if (kind == "RECORDS") {
        EXPECT_EQ(rest, std::to_string(Records)) << lib;
      }
      if (kind == "USER") {
        const std::string uid = rest.substr(0, rest.find(' '));
        // A uid the expected terminal does not hold looks up as an empty string, so the user's
        // fields fail the comparison.
        EXPECT_EQ(rest.substr(uid.size() + 1), users[uid]) << lib << " uid " << uid;
        ++userLines;
      }
      if (kind == "RECORD") seenRecords.push_back(rest);
      if (kind == "TIME") {
        timeSeen = true;
        // The terminal's clock (UTC for both sides here) read by the client: now, give or take.
        std::tm tm{};
        ASSERT_NE(strptime(rest.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << rest;
        // timegm reads the fields as UTC, whatever zone the test itself runs in; up to 120 seconds
        // either way is accepted.
        EXPECT_LE(std::abs(double(timegm(&tm) - std::time(nullptr))), 120.0) << lib << " clock " << rest;
      }
      if (kind == "DONE") done = true;
    }
    EXPECT_TRUE(done) << lib << " did not finish:\n" << output;
    EXPECT_EQ(userLines, Users) << lib;
    // Compares order as well as content, so a lost, repeated or swapped record fails.
    EXPECT_EQ(seenRecords, records) << lib;
    // Only zkteco-js has to report a time; one from node-zklib would be checked above but is not
    // required.
    if (std::string(lib) == "zkteco-js") {
      EXPECT_TRUE(timeSeen) << output;
    }
  }
}
