// An emulated ZKTeco push-mode terminal ("iclock" PUSH protocol), attendance or access-control
// family, speaking as the real terminals do: a new TCP connection per request, handshake,
// command polls, command replies and record uploads. It is an independent peer for testing a
// push server: it holds its own users, templates, options and logs, answers commands against
// them, and lets a test choose how each command is answered (normally, with an error, late or
// never) and inspect every request and answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pushcommand.h"
#include "pushhttp.h"
#include "pushrecords.h"

namespace pushemu {

enum class TTerminalKind {
  Att,  // attendance family, push protocol 2.x
  Acc   // access-control ("security") family, push protocol 3.x
};

// How the terminal answers one command.
struct TCommandPolicy {
  enum TMode {
    cpExecute,    // execute and answer at once
    cpReturn,     // answer Return at once without executing
    cpNoAnswer,   // neither execute nor answer
    cpLatePolls,  // execute and answer on the Polls-th poll after the one that brought it
    cpLateMs,     // execute and answer on the first poll at least Ms after it came
    cpInterim     // answer -5000 at once, then execute and answer as cpLatePolls
  };
  TMode Mode = cpExecute;
  int Return = 0;
  int Polls = 0;
  int Ms = 0;

  static TCommandPolicy Execute() { return {}; }
  static TCommandPolicy Fail(int aReturn) { return {cpReturn, aReturn, 0, 0}; }
  static TCommandPolicy NoAnswer() { return {cpNoAnswer, 0, 0, 0}; }
  static TCommandPolicy AfterPolls(int aPolls) { return {cpLatePolls, 0, aPolls, 0}; }
  static TCommandPolicy AfterMs(int aMs) { return {cpLateMs, 0, 0, aMs}; }
  static TCommandPolicy Interim(int aPolls) { return {cpInterim, 0, aPolls, 0}; }
};

// A test's own answer to a command (for firmware-specific commands the emulator does not know).
struct TCommandAnswer {
  int Return = 0;
  std::string Cmd;                   // CMD echo; empty = the emulator's echo for the command
  std::vector<std::string> Lines;    // lines sent after the reply line
  // Records uploaded before the reply, as a query's results travel (table, record lines).
  std::vector<std::pair<std::string, std::vector<std::string>>> Uploads;
};
using TCommandHandler = std::function<std::optional<TCommandAnswer>(const TPushCommand&)>;

struct TPushTerminalSettings {
  std::string Host = "127.0.0.1";
  int Port = 8099;
  std::string SerialNumber = "EMU0000001";
  TTerminalKind Kind = TTerminalKind::Att;
  std::string PushVersion = "2.2.14";     // below the versions that negotiate encryption
  std::string Language = "69";
  std::string DeviceTypeParam;            // "DeviceType=" of the handshake query; empty: not sent
  bool PushOptionsFlag = false;           // "PushOptionsFlag=1" in the handshake, then the parameter push
  std::string DeviceName = "EMU-PUSH";
  std::string IPAddress = "127.0.0.1";
  std::string DeviceID = "1";
  std::string MAC = "00:17:61:00:00:01";
  std::string FirmwareVersion = "Ver 8.0.4.1-20180102";
  TFieldList Options;                     // reported options, added to or replacing the built-in ones

  // Wire habits.
  std::string UserAgent = "iClock Proxy/1.09";
  std::string ConnectionHeader = "close";
  int TimeoutMs = 5000;                   // bound of one whole exchange
  int UploadBatch = 100;                  // records per upload request
  int QueryPackage = 100;                 // records per "querydata" package (access control)
  TLineStyle LineStyle;                   // attendance upload lines
  bool InfoOnPoll = true;                 // "&INFO=" on the first poll after a handshake or a data change
  bool ShortDataEcho = true;              // "CMD=DATA" rather than "CMD=DATA UPDATE" / "DATA QUERY" ...
  std::string ReturnKey = "Return";
  bool OptionsToQueryData = false;        // GET OPTIONS values to "/querydata" (else after the reply line)
  bool RtLogSiteCode = false;             // rtlog lines with "sitecode" and "linkid"
  bool SendToken = true;                  // "Cookie: token=" after registration (access control)

  // Enrolment on the terminal: polls until the user "has placed the finger", the result then,
  // and whether -5000 is answered first.
  int EnrollPolls = 1;
  int EnrollResult = 0;
  bool EnrollInterim = false;

  bool KeepExchanges = true;              // keep the exchange record (off for load runs)

  // The settings of a terminal of that family as the real ones come configured.
  static TPushTerminalSettings For(TTerminalKind aKind, const std::string& aSerialNumber);
};

// One command as received and answered.
struct TCommandRecord {
  std::string Id;
  std::string Text;
  std::string Cmd;          // CMD echo of the last answer
  int Return = 0;           // Return of the last answer (-5000 while only an interim answer went)
  bool Answered = false;    // a final answer was posted
};

struct TPushCounters {
  int64_t Requests = 0;
  int64_t Failures = 0;          // requests without a usable answer (no 200, or an upload not acknowledged)
  int64_t Commands = 0;          // command lines received
  int64_t Replies = 0;           // reply lines posted
  int64_t RecordsUploaded = 0;   // scripted records acknowledged by the server
  int64_t ElapsedUs = 0;         // sum over all requests
};

class TPushTerminalEmulator {
public:
  explicit TPushTerminalEmulator(TPushTerminalSettings aSettings);
  ~TPushTerminalEmulator();
  TPushTerminalEmulator(const TPushTerminalEmulator&) = delete;
  TPushTerminalEmulator& operator=(const TPushTerminalEmulator&) = delete;

  const TPushTerminalSettings& Settings() const { return FSettings; }

  // --- Scripted data. aUpload: the record came into being on the terminal (keypad enrolment)
  // and goes to the server with the next upload; otherwise it is only held.
  void AddUser(const TPushUser& aUser, bool aUpload = false);
  void AddTemplate(const TPushTemplate& aTemplate, bool aUpload = false);
  void AddAttLog(TPushAttRecord aRecord);            // attendance: uploaded as ATTLOG
  void AddOperLog(TPushOperRecord aRecord);          // attendance: uploaded as OPERLOG
  void AddRtLog(TPushRtEvent aEvent);                // access control: uploaded as rtlog, kept as transaction
  void SetDoorState(TPushDoorState aState);          // access control: uploaded as rtstate
  // Any other upload, e.g. aQuery "table=AC_STATUS" (joined to "/iclock/cdata?SN=...&"), sent once acknowledged.
  void AddCustomUpload(const std::string& aQuery, const std::string& aBody);
  void SetOption(const std::string& aName, const std::string& aValue);
  // A row of one of the tables the terminal keeps for the server (access control: timezone,
  // userauthorize, ...; attendance: AccTimeZone, ...), as the server's DATA UPDATE would leave it.
  void SetTableRow(const std::string& aTable, const TFieldList& aRow);
  void SetCommandPolicy(const std::string& aCommandPrefix, TCommandPolicy aPolicy);  // case-insensitive prefix of the text
  void SetCommandPolicyForId(const std::string& aId, TCommandPolicy aPolicy);
  void ClearCommandPolicies();
  void SetCommandHandler(TCommandHandler aHandler);
  void SetExchangeObserver(std::function<void(const TPushExchange&)> aObserver);

  // --- State for assertions.
  std::vector<TPushUser> Users() const;
  std::optional<TPushUser> FindUser(const std::string& aPin) const;
  std::vector<TPushTemplate> Templates() const;
  std::string Option(const std::string& aName) const;        // "" when unknown
  std::vector<TFieldList> TableRows(const std::string& aTable) const;  // other tables the server wrote
  std::vector<TPushExchange> Exchanges() const;
  std::vector<TPushExchange> ExchangesTo(const std::string& aPath) const;  // e.g. "/iclock/devicecmd"
  void ClearExchanges();
  std::vector<TCommandRecord> Commands() const;
  std::optional<TCommandRecord> FindCommand(const std::string& aId) const;
  TPushCounters Counters() const;
  int PendingUploads() const;       // scripted records not yet acknowledged
  int PendingAnswers() const;       // late answers still to come
  bool Connected() const;           // handshake (and registration) done and not undone by a reboot
  std::string ServerParam(const std::string& aName) const;   // from the handshake / push answer
  std::string RegistryCode() const;
  std::string Token() const;
  std::string Now() const;          // the terminal's clock, "YYYY-MM-DD hh:mm:ss"
  int RebootCount() const;
  // Access control: door 1's lock as "CONTROL DEVICE" left it: held open (normal open) or not, and
  // the number of timed openings and alarm ends it carried out.
  bool DoorHeldOpen() const;
  int DoorOpenings() const;
  int AlarmEnds() const;

  // --- Steps. Each is one protocol action; they and the background loop never overlap.
  bool Handshake();                 // attendance: options request; access control: + registry and push
  int Poll();                       // one getrequest with its commands and replies; -1 when it failed
  bool Upload();                    // sends the pending records; true when none is left
  bool Cycle();                     // handshake when needed, uploads, poll
  int RunCycles(int aCount, int aIntervalMs = 0);  // number of successful cycles

  // --- Background loop: a cycle every aIntervalMs until Stop.
  void Start(int aIntervalMs);
  void Stop();
  bool Running() const;

private:
  struct TUploadQueue {
    std::vector<std::string> Lines;
    size_t Cursor = 0;              // lines before it were acknowledged
  };
  struct TCustomUpload {
    std::string Query;
    std::string Body;
  };
  struct TInlineUpload {            // an upload made while executing a command
    std::string Path;               // "/iclock/cdata" or "/iclock/querydata"
    std::string Query;
    std::string Body;
    std::string Table;              // for the "<table>=<n>" acknowledgement
  };
  struct TExecResult {
    std::string Cmd;
    int Return = 0;
    std::string Suffix;             // "&StartTime=..." of VERIFY SUM
    std::vector<std::string> Lines;
    std::vector<TInlineUpload> Uploads;
    bool Reboot = false;
    bool Rehandshake = false;
    bool UploadNow = false;
    bool Answer = true;
  };
  struct TDeferred {
    TPushCommand Command;
    size_t Record = 0;              // index into FCommands
    int PollsLeft = 0;
    bool ByTime = false;
    std::chrono::steady_clock::time_point Due;
  };
  struct TTable {
    std::string Name;
    std::vector<TFieldList> Rows;
  };

  // Protocol (run lock held).
  bool DoHandshake();
  int DoPoll();
  bool DoUpload();
  TPushExchange Send(const std::string& aMethod, const std::string& aPath, const std::string& aQuery,
                     const std::string& aBody);
  TPushExchange SendInitRequest();
  bool HandshakeAtt();
  bool HandshakeAcc();
  bool SendParameterPush();
  bool UploadQueue(const std::string& aKey, const std::string& aQueryBase, const std::string& aTable,
                   bool aAppendCount);
  bool Acknowledged(const TPushExchange& aEx, const std::string& aTable);
  bool PerformInline(const TInlineUpload& aUpload);
  bool PostReplies(const std::vector<std::string>& aLines);

  // Commands (data lock held).
  TCommandPolicy PolicyFor(const TPushCommand& aCommand) const;
  std::string CommandEcho(const std::string& aText) const;
  TExecResult Execute(const TPushCommand& aCommand);
  TExecResult ExecuteAtt(const std::string& aId, std::string aText);
  TExecResult ExecuteAcc(const std::string& aId, std::string aText);
  TExecResult ExecuteEnroll(const std::string& aVerb, const std::string& aId, const TFieldList& aFields);
  TExecResult ExecuteGetOptions(const std::string& aId, const std::vector<std::string>& aNames,
                                const std::string& aEcho);
  TExecResult AttDataUpdate(const std::string& aTable, const TFieldList& aFields);
  void ExtractPhotoTemplate(const TFieldList& aFields);
  TExecResult AttDataDelete(const std::string& aTable, const TFieldList& aFields);
  TExecResult AttDataQuery(const std::string& aTable, const TFieldList& aFields);
  TExecResult AccDataUpdate(const std::string& aTable, const std::vector<TFieldList>& aRecords);
  TExecResult AccDataDelete(const std::string& aTable, const TFieldList& aCond);
  std::optional<std::vector<std::string>> AccTableLines(const std::string& aTable, const TFieldList& aFilter);
  std::vector<TInlineUpload> QueryPackages(const std::string& aId, const std::string& aTable,
                                           const std::vector<std::string>& aLines);
  std::vector<TInlineUpload> AttUploads(const std::string& aTable, const std::vector<std::string>& aLines);
  bool UpsertUser(const TFieldList& aFields);
  void UpsertTemplate(const TPushTemplate& aTemplate);
  void DeleteUser(const std::string& aPin);
  void CancelEnrolments();
  int StoreTemplate(TPushTemplate aTemplate, const TFieldList& aFields);
  TTable* GenericTable(const std::string& aName, bool aCreate);
  std::string OptionLocked(const std::string& aName) const;
  void SetOptionLocked(const std::string& aName, const std::string& aValue);
  void SetClock(int64_t aLocalUnix);
  std::string NowLocked() const;
  std::string StampFor(const std::string& aKind) const;
  void QueueUserUpload(const TPushUser& aUser);
  void QueueTemplateUpload(const TPushTemplate& aTemplate);
  std::string AccUid(const std::string& aPin) const;
  std::string InfoQuery() const;
  void MarkInfoDue();

  void Loop(int aIntervalMs);

  const TPushTerminalSettings FSettings;
  const bool FAcc;

  mutable std::mutex FRunLock;      // serialises the protocol steps
  // Guards everything below; never held over network I/O. Recursive so that a test's command
  // handler may call the scripting methods.
  mutable std::recursive_mutex FDataLock;

  std::vector<TPushUser> FUsers;
  std::vector<TPushTemplate> FTemplates;
  std::vector<TPushAttRecord> FAttLogs;
  std::vector<TPushRtEvent> FRtEvents;
  std::map<std::string, TTable> FTables;   // by lower-case name
  TFieldList FOptions;
  std::map<std::string, TUploadQueue> FQueues;  // "ATTLOG", "OPERLOG", "BIODATA", "rtlog", "tabledata:<t>"
  std::vector<TCustomUpload> FCustomUploads;
  std::optional<TPushDoorState> FDoorState;
  int FNextRtIndex = 1;
  int FNextUid = 1;

  std::map<std::string, TCommandPolicy> FPoliciesById;
  std::vector<std::pair<std::string, TCommandPolicy>> FPoliciesByPrefix;
  TCommandHandler FHandler;
  std::function<void(const TPushExchange&)> FObserver;
  std::vector<TDeferred> FDeferred;
  std::vector<std::string> FUnsentReplies;   // replies whose POST was not acknowledged
  std::vector<TCommandRecord> FCommands;
  std::vector<TPushExchange> FExchanges;
  TPushCounters FCounters;

  bool FDoorHeldOpen = false;
  int FDoorOpenings = 0;
  int FAlarmEnds = 0;

  bool FConnected = false;
  bool FInfoDue = true;
  int FRebootCount = 0;
  std::map<std::string, std::string> FServerParams;
  std::string FRegistryCode;
  std::string FSessionId;
  std::string FToken;
  int64_t FClockOffset = 0;   // terminal local time minus system UTC, seconds

  mutable std::mutex FThreadLock;
  std::thread FThread;
  std::atomic<bool> FStopping{false};
  std::condition_variable FWake;
  std::mutex FWakeLock;
};

}  // namespace pushemu
