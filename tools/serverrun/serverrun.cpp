/*
 * Starts a server program as a child process, talks to it through hand-written requests on
 * loopback, reads its SQLite files and measures or pins processes. Start calls Spawn and then
 * polls until the child answers a ping on a listening socket of its own. Running and Stop collect
 * the child's exit status and set FPid back to -1, which the other methods take as "no process".
 * Spawn sets FPort and FLogPath, so Answers and Output refer to the latest spawn. The database
 * functions open a connection for each call and close it before they return.
 */
#include "serverrun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; Spawn copies the child's environment from it.
extern char** environ;

namespace serverrun {

namespace {

using TClock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither shortens nor stretches a
// wait.
int ElapsedMs(TClock::time_point aStart) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - aStart).count());
}

sockaddr_in Loopback(int aPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(aPort));
  return a;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs, int aStepMs) {
  const auto start = TClock::now();
  for (;;) {
    if (aCondition())
      return true;
    // Once the time is up the condition is tested a last time, so a change during a slow test or
    // sleep still counts. A timeout of 0 therefore gives two tests and no sleep.
    if (ElapsedMs(start) >= aTimeoutMs)
      return aCondition();
    std::this_thread::sleep_for(std::chrono::milliseconds(aStepMs));
  }
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick an unused port, which getsockname then reads back.
  sockaddr_in a = Loopback(0);
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  if (fd >= 0)
    ::close(fd);
  // Still 0 when one of the calls failed; StartOnFreePort counts that as a failed attempt.
  return port;
}

bool ListensOn(int aPid, int aPort) {
  // The listening sockets on the port (state 0A) by inode, from the kernel's table.
  char address[32];
  std::snprintf(address, sizeof address, "0100007F:%04X", unsigned(aPort));
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The inode is the tenth field, so the nine before it are read only to reach it. It is stored
    // in the form of a descriptor's link target, such as socket:[12345], to be compared directly
    // below.
    if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
        local == address && state == "0A")
      inodes.push_back("socket:[" + inode + "]");
  }
  if (inodes.empty())
    return false;
  std::error_code ec;
  // When the folder cannot be opened, for instance because the process is gone, the error code
  // form gives an empty range and the result is false.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(aPid) + "/fd", ec)) {
    // A descriptor may be closed between the listing and this read; its own error code lets the
    // loop skip it.
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
    if (!linkError && std::find(inodes.begin(), inodes.end(), target) != inodes.end())
      return true;
  }
  return false;
}

// Sends the request and collects bytes until the peer closes, an error occurs or the time is up;
// what came by then is still parsed. The clock starts after connecting and sending, so aTimeoutMs
// bounds the reading.
TRawAnswer RawExchange(int aPort, const std::string& aRequest, bool aHalfClose, int aTimeoutMs) {
  TRawAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return answer;
  const sockaddr_in a = Loopback(aPort);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return answer;
  }
  answer.Connected = true;
  size_t sent = 0;
  // A send may take only part of the bytes, so the loop goes on from the first unsent one. A
  // failed send does not skip the reading, since the server may have answered before it took the
  // whole request. MSG_NOSIGNAL gives an error instead of a SIGPIPE that would end this process.
  while (sent < aRequest.size()) {
    const ssize_t n = ::send(fd, aRequest.data() + sent, aRequest.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += size_t(n);
  }
  if (aHalfClose)
    ::shutdown(fd, SHUT_WR);
  std::string data;
  const auto start = TClock::now();
  for (;;) {
    // Worked out anew for each poll, so a peer that sends a byte now and then cannot stretch the
    // reading past aTimeoutMs.
    const int left = aTimeoutMs - ElapsedMs(start);
    if (left <= 0)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0)
      break;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  const size_t end = data.find("\r\n\r\n");
  // Without a status line and the blank line that ends the headers, the answer stays Connected but
  // not Answered.
  if (data.compare(0, 5, "HTTP/") == 0 && end != std::string::npos) {
    answer.Answered = true;
    answer.Head = data.substr(0, end);
    answer.Body = data.substr(end + 4);
    // In "HTTP/1.1 200 OK" the first space is at index 8; atoi reads from 9 and stops at the next
    // space, giving 200.
    const size_t sp = data.find(' ');
    answer.Status = std::atoi(data.c_str() + sp + 1);
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Server process

TServerProcess::~TServerProcess() {
  // No grace period here: SIGKILL cannot be caught, so the blocking waitpid ends soon and leaves
  // no zombie.
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

// Builds a chain in which each program replaces itself with the next: shell, prlimit, taskset,
// server, the first three only when set. With a limit of 100 and cores "0,1" it begins
// /usr/bin/prlimit --nofile=100:100 /usr/bin/taskset -c 0,1, followed by the program. FPid is
// overwritten, so an earlier child has to be stopped first. The strings must outlive the
// posix_spawn call, as argv and envp hold only pointers into them.
bool TServerProcess::Spawn(const std::string& aHome, int aPort) {
  FPort = aPort;
  FExitCode = -1;
  FLogPath = aHome + "/gxserver-" + std::to_string(aPort) + ".log";
  std::vector<std::string> env;
  // An inherited GXSERVER_HOME is left out, so the entry added below is not a second one of the
  // same name beside it.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GXSERVER_HOME=", 14) != 0)
      env.emplace_back(*e);
  env.push_back("GXSERVER_HOME=" + aHome);
  for (const std::string& e : FExtraEnv)
    env.push_back(e);
  // Pointers are taken only when env is complete, because a growing vector moves its strings.
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = FProgram;
  std::string form = "-form", tray = "-tray";
  std::string listener = "[ip=127.0.0.1,pt=" + std::to_string(aPort) + ",ss=r]";
  // Pinned through taskset and limited through prlimit, each of which runs the program in its own
  // place (the same process).
  std::string taskset = "/usr/bin/taskset", cpuFlag = "-c", cpus = FCpus;
  std::string prlimit = "/usr/bin/prlimit", files = "--nofile=" + std::to_string(FOpenFileLimit) + ":" +
                                                    std::to_string(FOpenFileLimit);
  // Joins the control group and becomes the program (the same process).
  std::string shell = "/bin/sh", dashC = "-c",
              join = "echo $$ > '" + FCgroup + "/cgroup.procs' && exec \"$@\"", name = "sh";
  std::vector<char*> argv;
  // sh -c takes the word after the script as $0, so name fills that place and "$@" begins with the
  // next program. If the write to the group fails, && keeps the program from starting outside it.
  if (!FCgroup.empty())
    argv = {shell.data(), dashC.data(), join.data(), name.data()};
  if (FOpenFileLimit > 0)
    for (std::string* a : {&prlimit, &files})
      argv.push_back(a->data());
  if (!FCpus.empty())
    for (std::string* a : {&taskset, &cpuFlag, &cpus})
      argv.push_back(a->data());
  for (std::string* a : {&program, &form, &tray})
    argv.push_back(a->data());
  if (FPlainListener)
    argv.push_back(listener.data());
  for (std::string& a : FExtraArgs)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in the order added: stdout must be open on the log before stderr
  // is duplicated from it. O_APPEND keeps the output of an earlier run on the same port.
  posix_spawn_file_actions_addopen(&actions, 1, FLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // A failed spawn leaves the id unspecified; without this the destructor could signal an
    // unrelated process.
    FPid = -1;
    return false;
  }
  return true;
}

// The wait also ends when the child has exited, as more waiting would gain nothing. Its true can
// thus mean ready or ended, which is why Running is asked once more.
bool TServerProcess::Start(const std::string& aHome, int aPort, int aTimeoutMs) {
  if (!Spawn(aHome, aPort))
    return false;
  // Answered on a listener of its own: another server that took the port meanwhile answers too,
  // and this one then ends by itself, saying why.
  const bool ready = WaitUntil([this] { return !Running() || (Answers() && ListensOn(FPid, FPort)); }, aTimeoutMs) &&
                     Running();
  if (!ready)
    Stop(5000);
  return ready;
}

bool StartOnFreePort(TServerProcess& aServer, const std::string& aHome, int& vPort, int aAttempts,
                     const std::function<int()>& aChoose) {
  for (int attempt = 0; attempt < aAttempts; ++attempt) {
    // Set before the outcome is known, so after a failure vPort holds the last port tried.
    vPort = aChoose();
    if (vPort > 0 && aServer.Start(aHome, vPort))
      return true;
    std::fprintf(stderr, "attempt %d: the server did not start on port %d\n%s\n", attempt + 1, vPort,
                 aServer.Output().c_str());
  }
  return false;
}

// A terminal request that registers nothing: the unregistered terminal's ping is answered "OK".
bool TServerProcess::Answers() {
  const TRawAnswer a = RawExchange(FPort, "GET /iclock/ping?SN=PROBE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 2000);
  // Status 200 alone is not enough, as another HTTP server on the port could send it; the head
  // must contain GXServer too.
  return a.Answered && a.Status == 200 && a.Head.find("GXServer") != std::string::npos;
}

// Collects the exit status as well. The system hands it out only once, so FExitCode is stored here
// and later calls answer from FPid alone.
bool TServerProcess::Running() {
  if (FPid <= 0)
    return false;
  int status = 0;
  const pid_t r = ::waitpid(FPid, &status, WNOHANG);
  if (r == 0)
    return true;
  if (r == FPid && WIFEXITED(status))
    FExitCode = WEXITSTATUS(status);
  FPid = -1;
  return false;
}

bool TServerProcess::Stop(int aTimeoutMs) {
  if (FPid <= 0)
    return false;
  ::kill(FPid, SIGTERM);
  const auto start = TClock::now();
  int status = 0;
  // waitpid has no timeout of its own, so it is polled every 10 ms. When the time is up, SIGKILL
  // makes the blocking wait after the loop end.
  for (;;) {
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
      FPid = -1;
      if (WIFEXITED(status))
        FExitCode = WEXITSTATUS(status);
      // A child that SIGTERM itself ended has not exited by WIFEXITED, so the result is false and
      // FExitCode stays as it was.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (ElapsedMs(start) >= aTimeoutMs)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
  return false;
}

std::string TServerProcess::Output() const {
  // A log that cannot be opened gives an empty string.
  std::ifstream in(FLogPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------------------------
// Databases

std::vector<TRow> TDbReader::Rows(const std::string& aSql, bool* vOk) const {
  std::vector<TRow> rows;
  // Stays false on each early return, which lets a caller tell a failed query from one without
  // rows.
  if (vOk)
    *vOk = false;
  if (!std::filesystem::exists(FPath))
    return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(FPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return rows;
  }
  // The server may hold a lock while it writes; a query waits up to 5 seconds for it.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, aSql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      TRow row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        // The text is copied because SQLite's pointer lasts only until the next step. Columns of
        // the same name share one key, and the last one wins.
        row[sqlite3_column_name(st, c)] = v ? reinterpret_cast<const char*>(v) : "";
      }
      rows.push_back(std::move(row));
    }
    // When stepping ends in an error the rows read so far are still returned, but vOk stays false.
    if (vOk)
      *vOk = rc == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::vector<TRow> TDbReader::Table(const std::string& aTable, const std::string& aWhere) const {
  return Rows("SELECT * FROM \"" + aTable + "\"" + (aWhere.empty() ? "" : " WHERE " + aWhere));
}

int TDbReader::Count(const std::string& aTable, const std::string& aWhere) const {
  bool ok = false;
  const auto rows = Rows("SELECT COUNT(*) AS n FROM \"" + aTable + "\"" + (aWhere.empty() ? "" : " WHERE " + aWhere), &ok);
  // The alias n in the query is the key looked up here.
  return ok && rows.size() == 1 ? std::atoi(rows[0].at("n").c_str()) : -1;
}

std::vector<std::string> TDbReader::Columns(const std::string& aTable) const {
  std::vector<std::string> names;
  for (const auto& r : Rows("PRAGMA table_info(\"" + aTable + "\")"))
    names.push_back(r.at("name"));
  return names;
}

bool TDbReader::Exists() const {
  return std::filesystem::exists(FPath);
}

TProcessStats ProcessStats(pid_t aPid) {
  TProcessStats r;
  std::ifstream in("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Skips the label: for "VmRSS:  1234 kB" atoll starts at index 6, passes the blanks and stops
    // before kB, giving 1234.
    auto number = [&](size_t aFrom) { return std::atoll(line.c_str() + aFrom); };
    if (line.rfind("VmRSS:", 0) == 0)
      r.RssKiB = number(6);
    else if (line.rfind("VmHWM:", 0) == 0)
      r.PeakRssKiB = number(6);
    else if (line.rfind("Threads:", 0) == 0)
      r.Threads = int(number(8));
  }
  std::error_code ec;
  int files = 0;
  // Advanced by hand with an error code, since a range-for would throw if the process ended during
  // the listing. A listing that broke off leaves OpenFiles at -1 instead of too low a count.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(aPid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++files;
  if (!ec)
    r.OpenFiles = files;
  std::ifstream limits("/proc/" + std::to_string(aPid) + "/limits");
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(14));
      std::string soft;
      if (fields >> soft && soft != "unlimited")
        r.OpenFileLimit = std::atoll(soft.c_str());
    }
  // Fields 14 and 15 of stat, after the command name in parentheses (which may hold spaces).
  std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The last closing parenthesis is searched because the command name may contain some itself.
  const size_t close = all.rfind(')');
  if (close != std::string::npos) {
    // Skipping ") " puts the stream at field 3, hence k starts at 3.
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 14)
        utime = std::atoll(field.c_str());
      else if (k == 15)
        stime = std::atoll(field.c_str());
    }
    // The times are in clock ticks: 250 and 50 at 100 ticks a second make 3.0 seconds.
    if (utime >= 0 && stime >= 0)
      r.CpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  }
  return r;
}

// Expands the list part by part: "2-4,7" gives 2, 3, 4, 7. On a false result vCpus may already
// hold the parts before the bad one.
bool ParseCpus(const std::string& aList, std::vector<int>& vCpus) {
  vCpus.clear();
  size_t i = 0;
  while (i < aList.size()) {
    size_t j = aList.find(',', i);
    if (j == std::string::npos)
      j = aList.size();
    const std::string part = aList.substr(i, j - i);
    const size_t dash = part.find('-');
    if (part.empty() || part.find_first_not_of("0123456789-") != std::string::npos)
      return false;
    // atoi stops at the dash, so "2-4" gives 2 here and 4 from the text after the dash.
    const int a = std::atoi(part.c_str());
    const int b = dash == std::string::npos ? a : std::atoi(part.c_str() + dash + 1);
    // CPU_SETSIZE bounds what a cpu_set_t can hold, so PinTo can pass each number to CPU_SET.
    if (a < 0 || b < a || b >= CPU_SETSIZE)
      return false;
    for (int c = a; c <= b; ++c)
      vCpus.push_back(c);
    i = j + 1;
  }
  return !vCpus.empty();
}

std::string OtherCpus(const std::string& aList) {
  std::vector<int> named;
  cpu_set_t all;
  if (!ParseCpus(aList, named) || sched_getaffinity(0, sizeof all, &all) != 0)
    return {};
  // With cores 0 to 3 allowed and "0,1" named, this becomes "2,3". An empty result means a bad
  // list, a failed query or no core left.
  std::string r;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all) && std::find(named.begin(), named.end(), c) == named.end())
      r += (r.empty() ? "" : ",") + std::to_string(c);
  return r;
}

bool PinTo(const std::string& aList) {
  std::vector<int> cpus;
  if (!ParseCpus(aList, cpus))
    return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus)
    CPU_SET(c, &set);
  // Id 0 means the calling thread. Threads started later inherit the set, those already running
  // keep theirs, so pin before starting any.
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

void RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    // An unprivileged process may raise its soft limit up to the hard one but no further.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

std::string ConfFolder(const std::string& aHome) {
  return aHome + "/DevConf/gxserver";
}

std::string MasterPath(const std::string& aHome) {
  return ConfFolder(aHome) + "/gxdevices.db";
}

// Home "/tmp/h" and serial number "A1" give /tmp/h/DevConf/gxserver/gxdevices/A1.db.
std::string TerminalPath(const std::string& aHome, const std::string& aSerialNumber) {
  return ConfFolder(aHome) + "/gxdevices/" + aSerialNumber + ".db";
}

bool InsertRows(const std::string& aPath, const char* aSQL, int64_t aCount,
                const std::function<void(sqlite3_stmt*, int64_t)>& aBind) {
  sqlite3* db = nullptr;
  // From here each step runs only if ok still holds, while finalize and close run in any case.
  bool ok = sqlite3_open(aPath.c_str(), &db) == SQLITE_OK;
  if (ok) sqlite3_busy_timeout(db, 5000);
  ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, aSQL, -1, &st, nullptr) == SQLITE_OK;
  for (int64_t i = 0; ok && i < aCount; ++i) {
    aBind(st, i);
    ok = sqlite3_step(st) == SQLITE_DONE;
    // Readies the statement for the next row. Bound values survive a reset, so aBind has to set
    // each parameter that changes.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Closing with the transaction still open rolls it back, which is how a failure keeps nothing.
  sqlite3_close(db);
  return ok;
}

}  // namespace serverrun
