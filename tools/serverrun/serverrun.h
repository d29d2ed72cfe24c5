// The device server program as a child process on 127.0.0.1, requests written by hand, and its
// SQLite files read back with the plain sqlite3 C API: what the end-to-end tests and the load
// benchmark need to drive the real program from outside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace serverrun {

using TRow = std::map<std::string, std::string>;

// Polls aCondition every aStepMs until it holds or aTimeoutMs passed; its last result. The one
// bounded wait of the tests and benchmarks: a test waits on the condition it needs, never on a
// fixed sleep.
bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs = 10000, int aStepMs = 15);

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Whether the socket listening on 127.0.0.1:aPort belongs to process aPid: between FreePort and a
// server's start another process (a test running beside) may have taken the port, and a client
// would then talk to that one.
bool ListensOn(int aPid, int aPort);

// One request written by hand on a new connection. aHalfClose ends the sending side after the
// bytes (the peer sees the end of the stream at once); the answer is read until the server closes.
struct TRawAnswer {
  bool Connected = false;
  bool Answered = false;   // a status line came back
  int Status = 0;
  std::string Head;
  std::string Body;
};
TRawAnswer RawExchange(int aPort, const std::string& aRequest, bool aHalfClose, int aTimeoutMs = 10000);

// The server program as a child process.
class TServerProcess {
public:
  explicit TServerProcess(std::string aProgram) : FProgram(std::move(aProgram)) {}
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Starts the program with its folder in aHome (GXSERVER_HOME), listening on 127.0.0.1:aPort;
  // its output goes to a log file in aHome. False when it could not be started, ended (a port
  // another process took meanwhile: its output says so), or did not answer a terminal's ping on
  // a listener of its own within aTimeoutMs (it is stopped again then). The bound only catches a
  // program that never comes up: a loaded machine may take long to start one.
  bool Start(const std::string& aHome, int aPort, int aTimeoutMs = 60000);
  // SIGTERM and a bounded wait; true when it ended by itself with exit code 0. A program that does
  // not end in time is killed (and the result is false).
  bool Stop(int aTimeoutMs = 25000);
  bool Running();
  int Port() const { return FPort; }
  // The process id while it runs, else -1.
  pid_t Pid() const { return FPid; }
  // Cores the program is pinned to from its start ("0,1"; empty: no pinning, the default).
  void SetCpus(std::string aCpus) { FCpus = std::move(aCpus); }
  // Further command-line arguments after the plain listener (listener groups of its own).
  void SetExtraArgs(std::vector<std::string> aArgs) { FExtraArgs = std::move(aArgs); }
  // Without the plain listener on aPort (on by default): only the extra arguments' groups.
  void SetPlainListener(bool aOn) { FPlainListener = aOn; }
  // A control group the program joins before it starts (its folder, e.g. a pids cgroup whose
  // pids.max bounds its tasks; empty: none).
  void SetCgroup(std::string aFolder) { FCgroup = std::move(aFolder); }
  // Further environment entries ("NAME=value") for the program.
  void SetExtraEnv(std::vector<std::string> aEnv) { FExtraEnv = std::move(aEnv); }
  // The open-file limit (soft and hard) the program starts with (0: the test's own).
  void SetOpenFileLimit(int aLimit) { FOpenFileLimit = aLimit; }
  // Starts the program without waiting for it to answer (Start waits); false when it could not
  // be spawned.
  bool Spawn(const std::string& aHome, int aPort);
  // The exit code of a program that ended by itself (seen by Running or Stop); -1 while it runs,
  // when it was killed by a signal, or before it ran.
  int ExitCode() const { return FExitCode; }
  std::string Output() const;   // what the program wrote to stdout and stderr

private:
  bool Answers();

  std::string FProgram;
  std::string FCpus;
  std::vector<std::string> FExtraArgs;
  bool FPlainListener = true;
  std::string FCgroup;
  std::vector<std::string> FExtraEnv;
  int FOpenFileLimit = 0;
  int FExitCode = -1;
  pid_t FPid = -1;
  int FPort = 0;
  std::string FLogPath;
};

// Starts aServer (TServerProcess::Start) on a port aChoose gives, choosing again when the start
// failed (the port was free when chosen, but a process beside may take it before the server
// listens), at most aAttempts times; vPort: the port it listens on. False when no start worked;
// aServer's output then tells of the last one.
bool StartOnFreePort(TServerProcess& aServer, const std::string& aHome, int& vPort, int aAttempts = 3,
                     const std::function<int()>& aChoose = FreePort);

// A terminal database (or the master) opened read-only for one query at a time.
class TDbReader {
public:
  explicit TDbReader(std::string aPath) : FPath(std::move(aPath)) {}
  // The rows of a query (values as text, NULL as ""); empty when the file or table is not there yet.
  std::vector<TRow> Rows(const std::string& aSql, bool* vOk = nullptr) const;
  // Rows of a table (all columns) matching an optional condition.
  std::vector<TRow> Table(const std::string& aTable, const std::string& aWhere = "") const;
  // SELECT COUNT(*); -1 when the table cannot be read.
  int Count(const std::string& aTable, const std::string& aWhere = "") const;
  std::vector<std::string> Columns(const std::string& aTable) const;
  bool Exists() const;

private:
  std::string FPath;
};

// What /proc tells of a running process: resident memory (now and at its peak), threads and open
// descriptors; -1 each when the process is gone.
struct TProcessStats {
  int64_t RssKiB = -1;
  int64_t PeakRssKiB = -1;
  int Threads = -1;
  int OpenFiles = -1;
  double CpuSeconds = -1;  // user and system time of all its threads so far
  int64_t OpenFileLimit = -1;  // its soft limit of open files (-1: unknown or unlimited)
};
TProcessStats ProcessStats(pid_t aPid);

// A core list "0,1" or "2-7" (or a mix); false when it names none or is malformed.
bool ParseCpus(const std::string& aList, std::vector<int>& vCpus);
// The cores this process may run on that aList does not name, as a list ("2,3,4").
std::string OtherCpus(const std::string& aList);
// Pins the calling process (all its threads to come) to aList; false when it cannot.
bool PinTo(const std::string& aList);
// Lifts the soft limit of open descriptors to the hard one.
void RaiseOpenFileLimit();

// aCount rows written into the SQLite database at aPath in one transaction by the insert aSQL,
// aBind(statement, i) binding the i-th (from 0); false when any step failed (nothing is kept).
bool InsertRows(const std::string& aPath, const char* aSQL, int64_t aCount,
                const std::function<void(sqlite3_stmt*, int64_t)>& aBind);

// Where the server keeps its databases under its home folder.
std::string ConfFolder(const std::string& aHome);
std::string MasterPath(const std::string& aHome);
std::string TerminalPath(const std::string& aHome, const std::string& aSerialNumber);

}  // namespace serverrun
