/*
 * Plays an attendance or access-control push terminal: it opens a session with a server over HTTP,
 * uploads queued records, fetches commands, carries them out on state held in memory and posts the
 * replies. Cycle runs these steps in that order, called directly or by the background thread, and
 * FRunLock lets one step run at a time. FDataLock guards the state and is released before a
 * request is sent, so other threads can read or script the terminal meanwhile. Execute changes
 * state and returns a result; DoPoll then sends the uploads and reply lines that the result holds.
 */
#include "pushemulator.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pushemu {

namespace {

using TClock = std::chrono::steady_clock;
using TLock = std::lock_guard<std::recursive_mutex>;

// Tables a terminal keeps without the emulator giving them a meaning: written by DATA UPDATE,
// read back by DATA QUERY, emptied by DATA DELETE.
const char* const kAttTables[] = {"WORKCODE", "SMS",    "USER_SMS",      "AccGroup",   "AccTimeZone",
                                  "AccHoliday", "AccUnLockComb", "ShortcutKey", "ADPIC", "WALLPAPER",
                                  "USERPIC",  "BIOPHOTO", "BLACKLIST",   "WHITELIST"};
// Tables with handling of their own, such as user, templatev10 and transaction, are not listed:
// the DATA methods test for those first and then look here. SetTableRow looks only here and so
// ignores them.
const char* const kAccTables[] = {
    "extuser",          "mulcarduser",     "identitycard",   "userauthorize",      "holiday",
    "timezone",         "firstcard",       "multimcard",     "inoutfun",           "outrelaysetting",
    "DSTSetting",       "DevProperty",     "DevParameters",  "DoorProperty",       "DoorParameters",
    "ReaderProperty",   "ReaderParameters", "AuxIn",         "AuxOut",             "DefaultWGFormat",
    "WGFormat",         "ReaderWGFormat",  "InputIOSetting", "DiffTimezoneVS",     "DoorVSTimezone",
    "PersonalVSTimezone", "SuperAuthorize", "biophoto",      "userpic",            "usereleauthorize",
    "ExtBoardID",       "gatepassrule",    "DeviceAuthorize"};

// Returns the list's own spelling of the name, whatever case the server used, or null for a table
// that is not listed. Taking the array by reference lets N follow the length of either list.
template <size_t N>
const char* KnownTable(const char* const (&aList)[N], const std::string& aName) {
  for (const char* t : aList)
    if (SameText(t, aName))
      return t;
  return nullptr;
}

// Compares characters, not whole words: the prefix "ENROLL_" covers ENROLL_FP and ENROLL_BIO
// alike.
bool StartsWithText(const std::string& aText, const std::string& aPrefix) {
  return aText.size() >= aPrefix.size() && SameText(aText.substr(0, aPrefix.size()), aPrefix);
}

// The whole text must be a number. "12" gives 12, while "12a" and an empty text give aDefault, so
// callers pick a default that tells a bad value from a real one where that matters.
int ToInt(const std::string& aText, int aDefault) {
  const std::string t = Trim(aText);
  if (t.empty())
    return aDefault;
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  return (end && *end == 0) ? int(v) : aDefault;
}

// The terminal's clock offset is already part of aUnix, so formatting it as UTC shows the
// terminal's local time.
std::string FormatUnixAsText(int64_t aUnix) {
  return FormatUtc(aUnix, "%Y-%m-%d %H:%M:%S");
}

// The lines after a command's first line: further records of a multi-record DATA command.
std::vector<std::string> FollowingLines(const std::string& aText) {
  std::vector<std::string> out;
  size_t pos = aText.find('\n');
  while (pos != std::string::npos) {
    size_t end = aText.find('\n', pos + 1);
    std::string line = aText.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    // Blank lines are dropped, but the others are kept untrimmed, as the blanks in them may belong
    // to a field's value.
    if (!Trim(line).empty())
      out.push_back(line);
    pos = end;
  }
  return out;
}

// Reads "2024-03-05 10:20:30" as if it were UTC, the counterpart of FormatUnixAsText, so local
// times go through both without a shift. The year is stored less 1900 and the month from zero,
// here 124 and 2. Text without all six numbers gives 0.
int64_t TextToUnix(const std::string& aText) {
  std::tm tm{};
  if (std::sscanf(aText.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return 0;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return int64_t(::timegm(&tm));
}

// Items are trimmed and empty ones left out, so "a, ,b" split at the comma gives a and b.
std::vector<std::string> SplitText(const std::string& aText, char aSeparator) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= aText.size()) {
    size_t end = aText.find(aSeparator, pos);
    std::string item = Trim(aText.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (!item.empty())
      out.push_back(item);
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return out;
}

// The name=value lines of a server answer (handshake, push), LF or CR LF.
std::map<std::string, std::string> ParseParamLines(const std::string& aBody) {
  std::map<std::string, std::string> params;
  for (const auto& line : SplitText(aBody, '\n')) {
    // The "GET OPTION" heading of a handshake answer is not a parameter even if it holds a "=".
    // When a name comes twice the later value stays.
    size_t eq = line.find('=');
    if (eq != std::string::npos && !StartsWithText(line, "GET OPTION"))
      params[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return params;
}

// The fields of an upload line after its keyword ("USER PIN=1\tName=..." -> PIN, Name).
TFieldList LineFields(const std::string& aLine) {
  // The keyword ends at the first blank, and the rest is split at TABs, so values may hold blanks.
  // A line without a blank has no fields.
  size_t sp = aLine.find(' ');
  return ParseFields(sp == std::string::npos ? std::string() : aLine.substr(sp + 1), '\t');
}

// A condition of DATA DELETE / DATA QUERY against a record line: every named field equal;
// "*" and an empty condition match everything.
bool LineMatches(const std::string& aLine, const TFieldList& aCond) {
  const TFieldList fields = LineFields(aLine);
  for (const auto& c : aCond) {
    if (c.first.empty() || c.first == "*")
      continue;
    // Presence is tested apart from the value: FieldValue gives an empty string for a missing
    // field, which would otherwise satisfy a condition with an empty value. Names are compared
    // without regard to case, values exactly.
    if (!HasField(fields, c.first) || FieldValue(fields, c.first) != c.second)
      return false;
  }
  return true;
}

// A template's stand-in content: fixed for a person, body part and type, so repeated
// enrolments give the same bytes.
std::string SyntheticTemplate(const std::string& aPin, int aType, int aNo) {
  // The identity is hashed and the hash then seeds a simple generator for the 96 bytes; the
  // unsigned arithmetic wraps by definition, so the result does not vary. The slashes keep
  // identities apart: "1/12/0" and "11/2/0" would be equal without them.
  unsigned seed = 2166136261u;
  for (char c : aPin + "/" + std::to_string(aType) + "/" + std::to_string(aNo))
    seed = (seed ^ (unsigned char)c) * 16777619u;
  std::string raw(96, '\0');
  for (size_t i = 0; i < raw.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    raw[i] = char(seed >> 16);
  }
  return Base64Encode(raw);
}

// A generic table row replaces the row with the same first field, else it is added.
// A row is the same record as another when its first aKeys fields are (a user holds one
// userauthorize row per time zone).
void UpsertRow(std::vector<TFieldList>& aRows, const TFieldList& aRow, size_t aKeys = 1) {
  auto same = std::find_if(aRows.begin(), aRows.end(), [&](const TFieldList& row) {
    // Rows are compared field by field from the front, so the key fields must come in the same
    // places. A row with fewer fields than the key matches nothing and is added.
    if (row.size() < aKeys || aRow.size() < aKeys || aKeys == 0)
      return false;
    for (size_t i = 0; i < aKeys; ++i)
      if (!SameText(row[i].first, aRow[i].first) || row[i].second != aRow[i].second)
        return false;
    return true;
  });
  // The old row is replaced as a whole, not merged: fields missing from the new row are gone.
  if (same != aRows.end())
    *same = aRow;
  else
    aRows.push_back(aRow);
}

void DeleteRows(std::vector<TFieldList>& aRows, const TFieldList& aCond) {
  // LineMatches skips the first word as a keyword, so a row needs one put in front; without it the
  // first field would be taken for the keyword if a blank followed. An empty condition removes all
  // rows.
  std::erase_if(aRows, [&](const TFieldList& row) { return LineMatches("row " + JoinFields(row, '\t'), aCond); });
}

// The fields of a unified template record, the same in both families but for the case of the names.
void ReadUnifiedTemplate(TPushTemplate& aTmp, const TFieldList& aFields) {
  // Fields the server left out get these defaults, so a bare record is a valid finger template
  // number 0. The caller fills in Pin and Tmp, and StoreTemplate the versions.
  aTmp.Type = ToInt(FieldValue(aFields, "Type"), btFinger);
  aTmp.No = ToInt(FieldValue(aFields, "No"), 0);
  aTmp.Index = ToInt(FieldValue(aFields, "Index"), 0);
  aTmp.Valid = ToInt(FieldValue(aFields, "Valid"), 1);
  aTmp.Duress = ToInt(FieldValue(aFields, "Duress"), 0);
  aTmp.Format = ToInt(FieldValue(aFields, "Format"), 0);
}

// Used when a server sends a template without MajorVer and for templates made here. The finger and
// face versions agree with ~ZKFPVersion and ZKFaceVersion in the constructor's options, so a
// change belongs in both places.
std::string MajorVersionFor(int aType) {
  switch (aType) {
    case btFinger: return "10";
    case btFace: return "7";
    case btVein: return "3";
    case btVisibleFace: return "58";
    default: return "1";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

TPushTerminalSettings TPushTerminalSettings::For(TTerminalKind aKind, const std::string& aSerialNumber) {
  // An attendance terminal keeps the defaults of the settings type. For access control,
  // OptionsToQueryData sends the answer to GET OPTIONS to /iclock/querydata instead of putting it
  // behind the reply line.
  TPushTerminalSettings s;
  s.Kind = aKind;
  s.SerialNumber = aSerialNumber;
  if (aKind == TTerminalKind::Acc) {
    s.PushVersion = "3.0.1";
    s.DeviceTypeParam = "acc";
    s.ConnectionHeader = "starting";
    s.OptionsToQueryData = true;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Construction and scripting

TPushTerminalEmulator::TPushTerminalEmulator(TPushTerminalSettings aSettings)
    : FSettings(std::move(aSettings)), FAcc(FSettings.Kind == TTerminalKind::Acc) {
  // The parameter has been moved from by now, so everything below reads FSettings.
  const TPushTerminalSettings& s = FSettings;
  // Counts such as UserCount and FPCount are not in this list, because OptionLocked works them out
  // from the stored records.
  FOptions = {{"~SerialNumber", s.SerialNumber},
              {"DeviceType", FAcc ? "acc" : "att"},
              {"~DeviceName", s.DeviceName},
              {"IPAddress", s.IPAddress},
              {"NetMask", "255.255.255.0"},
              {"GATEIPAddress", "0.0.0.0"},
              {"DNS", "0.0.0.0"},
              {"DHCP", "0"},
              {"DeviceID", s.DeviceID},
              {"MAC", s.MAC},
              {"FWVersion", s.FirmwareVersion},
              {"FirmVer", s.FirmwareVersion},
              {"PushVersion", s.PushVersion},
              {"~Platform", "ZMM220_TFT"},
              {"~OEMVendor", "ZKTeco Inc."},
              {"Language", s.Language},
              {"~ZKFPVersion", "10"},
              {"ZKFaceVersion", "7"},
              {"FingerFunOn", "1"},
              {"FaceFunOn", "0"},
              {"FvFunOn", "0"},
              {"PvFunOn", "0"},
              {"MultiBioVersion", "0:10.0:0:0:0:0:0:0:0:0"},
              {"~RFCardOn", "1"},
              {"MachineType", FAcc ? "101" : "0"},
              {"LockCount", "1"},
              {"LockOn", "5"},
              {"ODD", "10"},
              {"ERRTimes", "3"},
              {"UDPPort", "4370"},
              {"NetworkOn", "1"},
              {"~MaxUserCount", "10000"},
              {"~MaxAttLogCount", "100000"},
              {"~MaxFingerCount", "5000"},
              {"IsSyncCloudServerTime", "0"},
              {"IsSyncCloudServerTimeZone", "0"},
              {"UserValidTimeFun", "0"},
              {"DateFmtFunOn", "0"}};
  // Applied after the defaults, so that a scripted option replaces the default of the same name or
  // is added to the list.
  for (const auto& o : s.Options)
    SetField(FOptions, o.first, o.second);
  // Until a server sets it the clock is the machine's local time.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The offset is in seconds to be added to the machine's UTC time: two hours east of UTC gives
  // 7200.
  FClockOffset = local.tm_gmtoff;
}

TPushTerminalEmulator::~TPushTerminalEmulator() {
  // The background thread uses this object, and destroying a std::thread that has not been joined
  // ends the program.
  Stop();
}

// A user with a known Pin is replaced as a whole, unlike in UpsertUser, which changes only the
// fields that were sent.
void TPushTerminalEmulator::AddUser(const TPushUser& aUser, bool aUpload) {
  TLock lock(FDataLock);
  TPushUser user = aUser;
  auto it = std::find_if(FUsers.begin(), FUsers.end(), [&](const TPushUser& u) { return u.Pin == user.Pin; });
  if (it != FUsers.end()) {
    // The old Uid is kept when none is given, because access-control template lines name the
    // person by it.
    if (user.Uid.empty())
      user.Uid = it->Uid;
    *it = user;
  } else {
    if (user.Uid.empty())
      user.Uid = std::to_string(FNextUid);
    // Moves past a Uid given by the caller, so that it is not handed out again: with 5 next, a
    // given 20 makes 21 the next one. A given 3 makes it 6, which only leaves a gap.
    FNextUid = std::max(FNextUid, ToInt(user.Uid, 0)) + 1;
    FUsers.push_back(user);
  }
  if (aUpload)
    QueueUserUpload(user);
  MarkInfoDue();
}

void TPushTerminalEmulator::AddTemplate(const TPushTemplate& aTemplate, bool aUpload) {
  TLock lock(FDataLock);
  // Replaces a template of the same person, type, number and index; the upload is queued either
  // way when asked for.
  UpsertTemplate(aTemplate);
  if (aUpload)
    QueueTemplateUpload(aTemplate);
  MarkInfoDue();
}

void TPushTerminalEmulator::AddAttLog(TPushAttRecord aRecord) {
  TLock lock(FDataLock);
  if (aRecord.Time.empty())
    aRecord.Time = NowLocked();
  // The record is kept twice: FAttLogs answers ATTLOG queries and the VERIFY SUM count, and the
  // queued line is what the next upload sends.
  FAttLogs.push_back(aRecord);
  FQueues["ATTLOG"].Lines.push_back(AttLogLine(aRecord));
  MarkInfoDue();
}

void TPushTerminalEmulator::AddOperLog(TPushOperRecord aRecord) {
  TLock lock(FDataLock);
  if (aRecord.Time.empty())
    aRecord.Time = NowLocked();
  // Operation records are not stored apart from this queue, so no query reads them back.
  FQueues["OPERLOG"].Lines.push_back(OperLogLine(aRecord));
}

void TPushTerminalEmulator::AddRtLog(TPushRtEvent aEvent) {
  TLock lock(FDataLock);
  if (aEvent.Time.empty())
    aEvent.Time = NowLocked();
  // Index 0 asks for the next number. An index given by the caller moves the counter on: with 5
  // next, an event numbered 9 makes 10 the next one.
  if (aEvent.Index == 0)
    aEvent.Index = FNextRtIndex;
  FNextRtIndex = std::max(FNextRtIndex, aEvent.Index) + 1;
  // FRtEvents answers queries for the transaction table, while the line queued below goes out as a
  // live event.
  FRtEvents.push_back(aEvent);
  FQueues["rtlog"].Lines.push_back(RtLogLine(aEvent, FSettings.RtLogSiteCode));
}

void TPushTerminalEmulator::SetDoorState(TPushDoorState aState) {
  TLock lock(FDataLock);
  if (aState.Time.empty())
    aState.Time = NowLocked();
  // One state is held at a time, so a new one takes the place of a state that has not been sent
  // yet.
  FDoorState = aState;
}

void TPushTerminalEmulator::AddCustomUpload(const std::string& aQuery, const std::string& aBody) {
  TLock lock(FDataLock);
  // Sent after the queues, one request per entry in the order added. An entry stays first until
  // the server accepts it.
  FCustomUploads.push_back({aQuery, aBody});
}

void TPushTerminalEmulator::SetOption(const std::string& aName, const std::string& aValue) {
  TLock lock(FDataLock);
  SetOptionLocked(aName, aValue);
}

void TPushTerminalEmulator::SetTableRow(const std::string& aTable, const TFieldList& aRow) {
  TLock lock(FDataLock);
  const char* known = FAcc ? KnownTable(kAccTables, aTable) : KnownTable(kAttTables, aTable);
  if (!known)
    return;
  // A userauthorize row is identified by its first two fields and any other row by its first.
  // AccDataUpdate uses the same rule, so scripted and received rows replace each other.
  UpsertRow(GenericTable(known, true)->Rows, aRow, SameText(known, "userauthorize") ? 2 : 1);
}

void TPushTerminalEmulator::SetCommandPolicy(const std::string& aCommandPrefix, TCommandPolicy aPolicy) {
  TLock lock(FDataLock);
  // A prefix has one policy: setting it again changes the old entry instead of adding a second
  // one.
  for (auto& p : FPoliciesByPrefix)
    if (SameText(p.first, aCommandPrefix)) {
      p.second = aPolicy;
      return;
    }
  FPoliciesByPrefix.emplace_back(aCommandPrefix, aPolicy);
}

void TPushTerminalEmulator::SetCommandPolicyForId(const std::string& aId, TCommandPolicy aPolicy) {
  TLock lock(FDataLock);
  // A policy for an ID wins over any prefix policy, see PolicyFor.
  FPoliciesById[aId] = aPolicy;
}

void TPushTerminalEmulator::ClearCommandPolicies() {
  TLock lock(FDataLock);
  FPoliciesById.clear();
  FPoliciesByPrefix.clear();
}

void TPushTerminalEmulator::SetCommandHandler(TCommandHandler aHandler) {
  TLock lock(FDataLock);
  // The handler is called from Execute with both FRunLock and FDataLock held. It may read or
  // script the terminal, as the data lock is recursive, but calling Handshake, Poll, Upload or
  // Cycle from it would block on FRunLock.
  FHandler = std::move(aHandler);
}

void TPushTerminalEmulator::SetExchangeObserver(std::function<void(const TPushExchange&)> aObserver) {
  TLock lock(FDataLock);
  // The observer is called without the data lock, but still inside a running step, so it must not
  // start another step of the same terminal.
  FObserver = std::move(aObserver);
}

// ---------------------------------------------------------------------------------------------
// State for assertions

std::vector<TPushUser> TPushTerminalEmulator::Users() const {
  // The getters here return copies made under the lock, so a caller can go through them while the
  // terminal keeps running.
  TLock lock(FDataLock);
  return FUsers;
}

std::optional<TPushUser> TPushTerminalEmulator::FindUser(const std::string& aPin) const {
  TLock lock(FDataLock);
  for (const auto& u : FUsers)
    if (u.Pin == aPin)
      return u;
  return std::nullopt;
}

std::vector<TPushTemplate> TPushTerminalEmulator::Templates() const {
  TLock lock(FDataLock);
  return FTemplates;
}

std::string TPushTerminalEmulator::Option(const std::string& aName) const {
  TLock lock(FDataLock);
  return OptionLocked(aName);
}

std::vector<TFieldList> TPushTerminalEmulator::TableRows(const std::string& aTable) const {
  TLock lock(FDataLock);
  // GenericTable stores tables under lower-case names, so the lookup has to use the same form.
  auto it = FTables.find(LowerCase(aTable));
  return it == FTables.end() ? std::vector<TFieldList>() : it->second.Rows;
}

std::vector<TPushExchange> TPushTerminalEmulator::Exchanges() const {
  TLock lock(FDataLock);
  return FExchanges;
}

std::vector<TPushExchange> TPushTerminalEmulator::ExchangesTo(const std::string& aPath) const {
  TLock lock(FDataLock);
  std::vector<TPushExchange> out;
  for (const auto& ex : FExchanges)
    if (ex.Path() == aPath)
      out.push_back(ex);
  return out;
}

void TPushTerminalEmulator::ClearExchanges() {
  TLock lock(FDataLock);
  FExchanges.clear();
}

std::vector<TCommandRecord> TPushTerminalEmulator::Commands() const {
  TLock lock(FDataLock);
  return FCommands;
}

std::optional<TCommandRecord> TPushTerminalEmulator::FindCommand(const std::string& aId) const {
  TLock lock(FDataLock);
  // Searched from the newest entry back: when a server sends the same ID again, the latest record
  // is the one returned.
  for (auto it = FCommands.rbegin(); it != FCommands.rend(); ++it)
    if (it->Id == aId)
      return *it;
  return std::nullopt;
}

TPushCounters TPushTerminalEmulator::Counters() const {
  TLock lock(FDataLock);
  return FCounters;
}

int TPushTerminalEmulator::PendingUploads() const {
  TLock lock(FDataLock);
  // Counts what a server has not accepted yet: custom uploads, a waiting door state, and the lines
  // of each queue from its Cursor on. 10 lines with Cursor 4 add 6. The min keeps the unsigned
  // subtraction from wrapping.
  size_t n = FCustomUploads.size() + (FDoorState ? 1 : 0);
  for (const auto& q : FQueues)
    n += q.second.Lines.size() - std::min(q.second.Cursor, q.second.Lines.size());
  return int(n);
}

int TPushTerminalEmulator::PendingAnswers() const {
  TLock lock(FDataLock);
  // Counts commands held back by a policy, including those that have had their interim answer and
  // still owe the final one.
  return int(FDeferred.size());
}

bool TPushTerminalEmulator::Connected() const {
  TLock lock(FDataLock);
  return FConnected;
}

std::string TPushTerminalEmulator::ServerParam(const std::string& aName) const {
  TLock lock(FDataLock);
  // The map keeps names as the server wrote them, so a search without regard to case has to go
  // through all of them.
  for (const auto& p : FServerParams)
    if (SameText(p.first, aName))
      return p.second;
  return "";
}

std::string TPushTerminalEmulator::RegistryCode() const {
  TLock lock(FDataLock);
  return FRegistryCode;
}

std::string TPushTerminalEmulator::Token() const {
  TLock lock(FDataLock);
  return FToken;
}

std::string TPushTerminalEmulator::Now() const {
  TLock lock(FDataLock);
  return NowLocked();
}

int TPushTerminalEmulator::RebootCount() const {
  TLock lock(FDataLock);
  return FRebootCount;
}

bool TPushTerminalEmulator::DoorHeldOpen() const {
  TLock lock(FDataLock);
  return FDoorHeldOpen;
}

int TPushTerminalEmulator::DoorOpenings() const {
  TLock lock(FDataLock);
  return FDoorOpenings;
}

int TPushTerminalEmulator::AlarmEnds() const {
  TLock lock(FDataLock);
  return FAlarmEnds;
}

// ---------------------------------------------------------------------------------------------
// Steps and the background loop

bool TPushTerminalEmulator::Handshake() {
  // The public steps take FRunLock and the Do... methods expect it to be held. Inside a step, call
  // the Do... form: this lock is not recursive.
  std::lock_guard<std::mutex> run(FRunLock);
  return DoHandshake();
}

int TPushTerminalEmulator::Poll() {
  std::lock_guard<std::mutex> run(FRunLock);
  return DoPoll();
}

bool TPushTerminalEmulator::Upload() {
  std::lock_guard<std::mutex> run(FRunLock);
  return DoUpload();
}

bool TPushTerminalEmulator::Cycle() {
  std::lock_guard<std::mutex> run(FRunLock);
  // Without a session nothing is uploaded or polled; the next cycle tries the handshake again.
  if (!Connected() && !DoHandshake())
    return false;
  // The result is not used: records that were refused stay queued, and commands are fetched all
  // the same.
  DoUpload();
  return DoPoll() >= 0;
}

int TPushTerminalEmulator::RunCycles(int aCount, int aIntervalMs) {
  int ok = 0;
  for (int i = 0; i < aCount; ++i) {
    if (Cycle())
      ++ok;
    // The pause lies between cycles, not after the last: 3 cycles have 2 pauses. The result counts
    // the cycles whose poll was answered with status 200.
    if (aIntervalMs > 0 && i + 1 < aCount)
      std::this_thread::sleep_for(std::chrono::milliseconds(aIntervalMs));
  }
  return ok;
}

void TPushTerminalEmulator::Start(int aIntervalMs) {
  std::lock_guard<std::mutex> lock(FThreadLock);
  // A second Start while the thread exists changes nothing, not even the interval.
  if (FThread.joinable())
    return;
  // Must be cleared before the thread starts, or a loop started after a Stop would end at once.
  FStopping = false;
  FThread = std::thread([this, aIntervalMs] { Loop(aIntervalMs); });
}

void TPushTerminalEmulator::Stop() {
  std::lock_guard<std::mutex> lock(FThreadLock);
  if (!FThread.joinable())
    return;
  {
    // The flag changes under the lock that the loop waits with. Set without it, the change could
    // fall between the loop's test and its sleep, and the wake-up would be missed until the
    // interval ran out.
    std::lock_guard<std::mutex> wake(FWakeLock);
    FStopping = true;
  }
  FWake.notify_all();
  // Waits for a cycle in progress, including its open request. An observer or handler running on
  // the background thread must not call Stop, since a thread cannot join itself.
  FThread.join();
}

bool TPushTerminalEmulator::Running() const {
  std::lock_guard<std::mutex> lock(FThreadLock);
  return FThread.joinable();
}

void TPushTerminalEmulator::Loop(int aIntervalMs) {
  while (!FStopping) {
    Cycle();
    std::unique_lock<std::mutex> wake(FWakeLock);
    // Sleeps for the interval but returns early on Stop. At least 1 ms is waited, so an interval
    // of 0 does not become a busy loop.
    FWake.wait_for(wake, std::chrono::milliseconds(std::max(aIntervalMs, 1)), [this] { return FStopping.load(); });
  }
}

// ---------------------------------------------------------------------------------------------
// Wire

TPushExchange TPushTerminalEmulator::Send(const std::string& aMethod, const std::string& aPath,
                                          const std::string& aQuery, const std::string& aBody) {
  // All requests of the terminal pass through here, which gives them the same headers, counters
  // and record. aQuery is added as it is, so callers encode its values beforehand.
  const TPushTerminalSettings& s = FSettings;
  std::string target = aPath + "?SN=" + UrlEncode(s.SerialNumber);
  if (!aQuery.empty())
    target += "&" + aQuery;
  std::vector<THttpHeader> headers = {{"Host", s.Host + ":" + std::to_string(s.Port)},
                                      {"User-Agent", s.UserAgent},
                                      {"Connection", s.ConnectionHeader},
                                      {"Accept", FAcc ? "application/push" : "*/*"}};
  if (FAcc) {
    headers.push_back({"Accept-Charset", "UTF-8"});
    headers.push_back({"Accept-Language", "zh-CN"});
    // Empty until a registration has succeeded, so the first requests carry no Cookie header.
    const std::string token = Token();
    if (s.SendToken && !token.empty())
      headers.push_back({"Cookie", "token=" + token});
  }
  if (aMethod == "POST") {
    if (FAcc)
      headers.push_back({"Content-Type", "application/push;charset=UTF-8"});
    // Sent for an empty body as well: the push request of the access-control handshake goes out
    // with length 0.
    headers.push_back({"Content-Length", std::to_string(aBody.size())});
  }
  // Runs without the data lock, since it may take up to the time-out and would hold up every
  // reader and script call for that long.
  TPushExchange ex = HttpExchange(s.Host, s.Port, aMethod, target, headers, aBody, s.TimeoutMs);
  std::function<void(const TPushExchange&)> observer;
  {
    TLock lock(FDataLock);
    ++FCounters.Requests;
    FCounters.ElapsedUs += ex.ElapsedUs;
    // Counts answers with another status, and requests without one. A refusal inside a 200 answer
    // is counted by Acknowledged, so that neither place counts the same request twice.
    if (ex.Status != 200)
      ++FCounters.Failures;
    if (s.KeepExchanges)
      FExchanges.push_back(ex);
    // Copied so that it can be called after the lock is released, even if another thread sets a
    // new observer at that moment.
    observer = FObserver;
  }
  if (observer)
    observer(ex);
  return ex;
}

// An upload counts as done only when the server said "OK..." (or "<table>=<n>" for the
// access-control table uploads); anything else leaves it to be sent again.
bool TPushTerminalEmulator::Acknowledged(const TPushExchange& aEx, const std::string& aTable) {
  // For the table "user" both "OK" and "user=3" are accepted. With an empty aTable the body has to
  // begin with "OK", in capitals.
  const std::string body = Trim(aEx.ResponseBody);
  bool ok = aEx.Status == 200 &&
            (body.compare(0, 2, "OK") == 0 || (!aTable.empty() && StartsWithText(body, aTable + "=")));
  if (!ok && aEx.Status == 200) {
    TLock lock(FDataLock);
    ++FCounters.Failures;
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Handshake

bool TPushTerminalEmulator::DoHandshake() {
  return FAcc ? HandshakeAcc() : HandshakeAtt();
}

// The first request after every start, in each family's parameter order.
TPushExchange TPushTerminalEmulator::SendInitRequest() {
  const TPushTerminalSettings& s = FSettings;
  std::string query = FAcc ? "pushver=" + UrlEncode(s.PushVersion) + "&options=all"
                           : "options=all&pushver=" + UrlEncode(s.PushVersion) + "&language=" + UrlEncode(s.Language);
  if (!s.DeviceTypeParam.empty())
    query += "&DeviceType=" + UrlEncode(s.DeviceTypeParam);
  if (s.PushOptionsFlag)
    query += "&PushOptionsFlag=1";
  return Send("GET", "/iclock/cdata", query, "");
}

bool TPushTerminalEmulator::HandshakeAtt() {
  const TPushTerminalSettings& s = FSettings;
  TPushExchange ex = SendInitRequest();
  // The status alone decides: a 200 answer without any known key still opens the session.
  if (ex.Status != 200)
    return false;
  // Servers vary: the first line may be missing or spelled differently; the keys are what count.
  std::map<std::string, std::string> params = ParseParamLines(ex.ResponseBody);
  {
    TLock lock(FDataLock);
    FServerParams = params;
    // A stamp of 0 asks for everything of that kind again.
    const std::pair<const char*, const char*> stamps[] = {{"ATTLOGStamp", "ATTLOG"}, {"Stamp", "ATTLOG"},
                                                         {"OPERLOGStamp", "OPERLOG"}, {"OpStamp", "OPERLOG"},
                                                         {"BIODATAStamp", "BIODATA"}};
    // Lines stay in their queue after an upload, so setting Cursor back to 0 is enough to send all
    // of them again. Any other stamp leaves the position alone.
    for (const auto& st : stamps) {
      auto it = params.find(st.first);
      if (it != params.end() && it->second == "0")
        FQueues[st.second].Cursor = 0;
    }
    int64_t date = 0;
    if (ParseHttpDate(ex.ResponseHeader("Date"), date)) {
      int64_t offset = 0;
      auto tz = params.find("TimeZone");
      if (tz != params.end()) {
        // A TimeZone of 8 gives 28800 seconds, and 330 is taken as minutes and gives 19800.
        int v = ToInt(tz->second, 0);
        // Whole hours inside (-12, 12), minutes beyond.
        offset = (v > -12 && v < 12) ? int64_t(v) * 3600 : int64_t(v) * 60;
      }
      // The Date header is in UTC, so the zone is added to get the local time SetClock expects.
      // Without a readable Date the clock stays as it was.
      SetClock(date + offset);
    }
    FConnected = true;
    FInfoDue = true;
  }
  // Both sides must agree: the terminal offers the push in its request and the server asks for it
  // in its answer. The handshake counts as done even if the push is refused.
  if (s.PushOptionsFlag && ServerParam("PushOptionsFlag") == "1")
    SendParameterPush();
  return true;
}

bool TPushTerminalEmulator::SendParameterPush() {
  std::string body;
  {
    TLock lock(FDataLock);
    std::vector<std::string> names = {"~DeviceName", "MAC",       "FWVersion",   "IPAddress",     "UserCount",
                                      "FPCount",     "FaceCount", "FingerFunOn", "FaceFunOn",     "MultiBioVersion"};
    // Names the server lists in PushOptions are added behind the fixed ones, without repeating a
    // name. ServerParam takes the data lock again here, which works because that lock is
    // recursive.
    for (const auto& extra : SplitText(ServerParam("PushOptions"), ','))
      if (std::find(names.begin(), names.end(), extra) == names.end())
        names.push_back(extra);
    for (const auto& n : names) {
      if (!body.empty())
        body += ",";
      // An option the terminal does not have is sent with an empty value, whereas
      // ExecuteGetOptions leaves it out.
      body += n + "=" + OptionLocked(n);
    }
  }
  TPushExchange ex = Send("POST", "/iclock/cdata", "table=options", body);
  return Acknowledged(ex, "");
}

bool TPushTerminalEmulator::HandshakeAcc() {
  const TPushTerminalSettings& s = FSettings;
  TPushExchange ex = SendInitRequest();
  if (ex.Status != 200)
    return false;
  std::map<std::string, std::string> params = ParseParamLines(ex.ResponseBody);
  std::string code;
  // There are two ways to a session. A terminal the server already knows gets its code and
  // configuration in this answer; otherwise it registers to get a code and then fetches the
  // configuration with a push request.
  if (params.count("registry") && SameText(params["registry"], "ok")) {
    code = params["RegistryCode"];  // registered: the answer carries the configuration too
  } else {
    std::string body;
    {
      TLock lock(FDataLock);
      // Values read through OptionLocked follow SetOption; those written out here, such as
      // ReaderCount, stay the same whatever the options say.
      body = "DeviceType=acc,~DeviceName=" + OptionLocked("~DeviceName") + ",FirmVer=" + OptionLocked("FirmVer") +
             ",PushVersion=" + s.PushVersion + ",CommType=ethernet,MaxPackageSize=2048000,LockCount=" +
             OptionLocked("LockCount") +
             ",ReaderCount=2,AuxInCount=0,AuxOutCount=0,MachineType=101,~IsOnlyRFMachine=0,~MaxUserCount=" +
             OptionLocked("~MaxUserCount") + ",~MaxAttLogCount=" + OptionLocked("~MaxAttLogCount") +
             ",~MaxUserFingerCount=10,MThreshold=60,IPAddress=" + OptionLocked("IPAddress") +
             ",NetMask=" + OptionLocked("NetMask") + ",GATEIPAddress=" + OptionLocked("GATEIPAddress") +
             ",~ZKFPVersion=" + OptionLocked("~ZKFPVersion") + ",IclockSvrFun=1,OverallAntiFunOn=0,MAC=" +
             OptionLocked("MAC") + ",SimpleEventType=1,VerifyStyles=ff7f0000," +
             "EventTypes=BF0FE03D30000100000000007000000000000000000000000077002001000000," +
             "MaxLockCount=4,SupportReaderType=1";
    }
    TPushExchange reg = Send("POST", "/iclock/registry", "", body);
    const size_t at = reg.ResponseBody.find("RegistryCode=");
    // A 200 answer without a code has not been counted by Send as a failure, so it is added here;
    // another status has been counted already.
    if (reg.Status != 200 || at == std::string::npos) {
      // Refused (406) or no code: register again next time.
      if (reg.Status == 200) {
        TLock lock(FDataLock);
        ++FCounters.Failures;
      }
      return false;
    }
    // The name and its "=" are 13 characters long. For "RegistryCode=abc" followed by CR LF, the
    // code is the 3 characters up to the CR; without a line end it runs to the end of the body.
    code = Trim(reg.ResponseBody.substr(at + 13, reg.ResponseBody.find_first_of("\r\n", at) - at - 13));
    {
      TLock lock(FDataLock);
      FRegistryCode = code;
      // The push request below already needs a token, but the new session ID comes with its
      // answer. This token therefore uses the session ID left by the last handshake and is worked
      // out again at the end.
      FToken = Md5Hex(code + s.SerialNumber + FSessionId);
    }
    TPushExchange push = Send("POST", "/iclock/push", "", "");
    if (push.Status != 200)
      return false;
    params = ParseParamLines(push.ResponseBody);
  }
  // The session is taken over after the last request has succeeded; a failure before this point
  // leaves FConnected as it was.
  TLock lock(FDataLock);
  FServerParams = params;
  FRegistryCode = code;
  FSessionId = params.count("SessionID") ? params["SessionID"] : "";
  FToken = Md5Hex(code + s.SerialNumber + FSessionId);
  FConnected = true;
  FInfoDue = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Uploads

bool TPushTerminalEmulator::DoUpload() {
  // The list of queues is made first and sent afterwards, because the lock cannot be held during
  // requests and other threads may add queues meanwhile.
  std::vector<std::pair<std::string, std::string>> queues;  // key, query
  {
    TLock lock(FDataLock);
    // Access-control events go first, then the queues named "tabledata:<table>". The prefix has 10
    // characters, so "tabledata:user" gives tablename=user.
    if (FAcc) {
      queues.push_back({"rtlog", "table=rtlog"});
      for (const auto& q : FQueues)
        if (q.first.rfind("tabledata:", 0) == 0)
          queues.push_back({q.first, "table=tabledata&tablename=" + q.first.substr(10)});
    } else {
      // Users travel in OPERLOG, which goes before BIODATA, so a new person is uploaded before
      // that person's unified templates.
      for (const char* kind : {"ATTLOG", "OPERLOG", "BIODATA"})
        queues.push_back({kind, std::string("table=") + kind + "&Stamp=" + StampFor(kind)});
    }
  }
  for (const auto& q : queues) {
    const bool table = q.first.rfind("tabledata:", 0) == 0;
    // The first refusal ends the whole upload, and what has not been sent waits for the next one.
    if (!UploadQueue(q.first, q.second, table ? q.first.substr(10) : "", table))
      return false;
  }
  if (FAcc) {
    std::optional<TPushDoorState> state;
    {
      TLock lock(FDataLock);
      state = FDoorState;
    }
    if (state) {
      TPushExchange ex = Send("POST", "/iclock/cdata", "table=rtstate", RtStateLine(*state) + "\n");
      if (!Acknowledged(ex, ""))
        return false;
      TLock lock(FDataLock);
      // Another thread may have set a new state while this one was being sent. The waiting state
      // is cleared only if it still equals the one the server accepted; a newer one goes with the
      // next upload.
      if (FDoorState && FDoorState->Time == state->Time && FDoorState->Sensor == state->Sensor &&
          FDoorState->Relay == state->Relay && FDoorState->Alarm == state->Alarm)
        FDoorState.reset();
    }
  }
  for (;;) {
    TCustomUpload next;
    {
      TLock lock(FDataLock);
      if (FCustomUploads.empty())
        break;
      // Read here, but removed only after the server's answer, so a refused upload is not lost.
      next = FCustomUploads.front();
    }
    TPushExchange ex = Send("POST", "/iclock/cdata", next.Query, next.Body);
    if (!Acknowledged(ex, QueryValue("?" + next.Query, "tablename")))
      return false;
    TLock lock(FDataLock);
    if (!FCustomUploads.empty())
      FCustomUploads.erase(FCustomUploads.begin());
  }
  return true;
}

bool TPushTerminalEmulator::UploadQueue(const std::string& aKey, const std::string& aQueryBase,
                                        const std::string& aTable, bool aAppendCount) {
  // Sends batch after batch until Cursor reaches the end: 250 lines with a batch of 100 go out as
  // 100, 100 and 50. An empty queue sends nothing and counts as success.
  for (;;) {
    std::vector<std::string> batch;
    {
      TLock lock(FDataLock);
      TUploadQueue& q = FQueues[aKey];
      if (q.Cursor >= q.Lines.size())
        return true;
      // A batch size below 1 is taken as 1; with a batch of 0 lines Cursor would not move and the
      // loop would not end.
      const size_t n = std::min(q.Lines.size() - q.Cursor, size_t(std::max(FSettings.UploadBatch, 1)));
      batch.assign(q.Lines.begin() + long(q.Cursor), q.Lines.begin() + long(q.Cursor + n));
    }
    const TLineStyle style = FAcc ? TLineStyle{} : FSettings.LineStyle;
    std::string query = aQueryBase;
    if (aAppendCount)
      query += "&count=" + std::to_string(batch.size());
    TPushExchange ex = Send("POST", "/iclock/cdata", query, JoinLines(batch, style));
    if (!Acknowledged(ex, aTable))
      return false;
    TLock lock(FDataLock);
    // Looked up again, since the reference from before the request was taken under a lock that has
    // been given up. Only Cursor moves; the lines stay for a server that asks for everything
    // again.
    TUploadQueue& q = FQueues[aKey];
    q.Cursor = std::min(q.Cursor + batch.size(), q.Lines.size());  // a CLEAR may have emptied it meanwhile
    FCounters.RecordsUploaded += int64_t(batch.size());
  }
}

// Sends the result of a query at once, outside the queues. A refused upload is not tried again;
// DoPoll reports it in the command's return code.
bool TPushTerminalEmulator::PerformInline(const TInlineUpload& aUpload) {
  TPushExchange ex = Send("POST", aUpload.Path, aUpload.Query, aUpload.Body);
  return Acknowledged(ex, aUpload.Table);
}

bool TPushTerminalEmulator::PostReplies(const std::vector<std::string>& aLines) {
  TPushExchange ex = Send("POST", "/iclock/devicecmd", "", JoinLines(aLines, TLineStyle{}));
  // The status is enough here, while the body is not looked at as it is for uploads.
  return ex.Status == 200;
}

// ---------------------------------------------------------------------------------------------
// Poll

int TPushTerminalEmulator::DoPoll() {
  std::string query;
  {
    TLock lock(FDataLock);
    // INFO is sent by attendance terminals only, on the first poll after a handshake or a change
    // to the stored data.
    if (FInfoDue && FSettings.InfoOnPoll && !FAcc)
      query = "INFO=" + UrlEncode(InfoQuery());
  }
  TPushExchange ex = Send("GET", "/iclock/getrequest", query, "");
  // FInfoDue is still set at this point, so the next poll repeats the INFO. Held-back answers do
  // not move on either, as a failed poll is not counted for them.
  if (ex.Status != 200)
    return -1;
  const std::vector<TPushCommand> commands = ParseCommandBody(ex.ResponseBody);

  // Record is the command's place in FCommands, an index because the vector may move as it grows.
  // Final is false for an interim answer, after which the real one is still to come.
  struct TOutcome {
    std::string Id;
    size_t Record;
    TExecResult Result;
    bool Final;
  };
  std::vector<TOutcome> outcomes;
  {
    TLock lock(FDataLock);
    // Cleared before the commands run, because they may set it again: a DATA UPDATE in this answer
    // makes the next poll carry new counts.
    FInfoDue = false;
    FCounters.Commands += int64_t(commands.size());
    // Answers that were held back come first: they are older than this poll's commands.
    const auto now = TClock::now();
    std::vector<TDeferred> due;
    for (auto it = FDeferred.begin(); it != FDeferred.end();) {
      // A command received with PollsLeft 2 goes down to 1 at the next poll and is due at the one
      // after, two polls after it came.
      if (!it->ByTime)
        --it->PollsLeft;
      if (it->ByTime ? now >= it->Due : it->PollsLeft <= 0) {
        // Due commands are collected first and run after the loop. Run inside it, an enrolment
        // cancel would erase from FDeferred and invalidate the iterator.
        due.push_back(*it);
        it = FDeferred.erase(it);
      } else {
        ++it;
      }
    }
    // A held-back command is carried out now, not when it came, so its result reflects the
    // terminal's present state.
    for (const auto& d : due)
      outcomes.push_back({d.Command.Id, d.Record, Execute(d.Command), true});
    std::vector<std::pair<TPushCommand, size_t>> reboots;
    for (const auto& c : commands) {
      // Recorded before it is carried out, as not answered; the echo, return code and Answered are
      // filled in after the replies are sent.
      FCommands.push_back({c.Id, c.Text, "", 0, false});
      const size_t record = FCommands.size() - 1;
      const TCommandPolicy policy = PolicyFor(c);
      switch (policy.Mode) {
        case TCommandPolicy::cpExecute:
          // A restart ends the batch: everything else in it is done first.
          if (StartsWithText(c.Text, "REBOOT"))
            reboots.emplace_back(c, record);
          else
            outcomes.push_back({c.Id, record, Execute(c), true});
          break;
        // Gives the scripted return code without carrying out the command, so the terminal's state
        // does not change.
        case TCommandPolicy::cpReturn: {
          TExecResult r;
          r.Cmd = CommandEcho(c.Text);
          r.Return = policy.Return;
          outcomes.push_back({c.Id, record, r, true});
          break;
        }
        // The command is neither carried out nor answered; its record stays unanswered.
        case TCommandPolicy::cpNoAnswer:
          break;
        case TCommandPolicy::cpLatePolls:
          FDeferred.push_back({c, record, std::max(policy.Polls, 1), false, {}});
          break;
        case TCommandPolicy::cpLateMs:
          FDeferred.push_back({c, record, 0, true, now + std::chrono::milliseconds(policy.Ms)});
          break;
        // Gives two answers: -5000 at once, then the real result when the held-back copy comes due
        // after at least one more poll.
        case TCommandPolicy::cpInterim: {
          TExecResult r;
          r.Cmd = CommandEcho(c.Text);
          r.Return = -5000;
          outcomes.push_back({c.Id, record, r, false});
          FDeferred.push_back({c, record, std::max(policy.Polls, 1), false, {}});
          break;
        }
      }
    }
    for (const auto& r : reboots)
      outcomes.push_back({r.first.Id, r.second, Execute(r.first), true});
  }

  // Query results travel first, then the replies, all of this poll in one POST.
  std::vector<std::string> lines;
  {
    TLock lock(FDataLock);
    // Takes over replies whose POST failed at an earlier poll and empties the store; they go out
    // ahead of the new ones.
    lines.swap(FUnsentReplies);
  }
  bool reboot = false, rehandshake = false, uploadNow = false;
  for (auto& o : outcomes) {
    // Uploads go before the reply, so the reply can tell how they went. After a refused one the
    // rest are still sent, but the return code, for example a row count, becomes -3. A code that
    // is already negative is kept.
    for (const auto& u : o.Result.Uploads)
      if (!PerformInline(u) && o.Result.Return >= 0)
        o.Result.Return = -3;
    // The effects are only noted here. They follow after the replies are posted, so the server
    // still hears from a terminal about to restart.
    reboot |= o.Result.Reboot;
    rehandshake |= o.Result.Rehandshake;
    uploadNow |= o.Result.UploadNow;
    if (!o.Result.Answer)
      continue;
    // The suffix continues the reply line itself, while the result's further lines follow on lines
    // of their own.
    lines.push_back(CommandReplyLine(o.Id, o.Result.Return, o.Result.Cmd, FSettings.ReturnKey) + o.Result.Suffix);
    lines.insert(lines.end(), o.Result.Lines.begin(), o.Result.Lines.end());
  }
  bool posted = true;
  if (!lines.empty())
    posted = PostReplies(lines);
  {
    TLock lock(FDataLock);
    if (!posted)
      FUnsentReplies = lines;  // the next poll carries them again
    for (const auto& o : outcomes) {
      if (!o.Result.Answer || o.Record >= FCommands.size())
        continue;
      // Filled in whether the reply was posted or is held in FUnsentReplies for the next poll.
      FCommands[o.Record].Cmd = o.Result.Cmd;
      FCommands[o.Record].Return = o.Result.Return;
      FCommands[o.Record].Answered = o.Final;
      ++FCounters.Replies;
    }
    if (reboot) {
      // A restarted terminal has forgotten what it was still working on.
      FDeferred.clear();
      FConnected = false;
      ++FRebootCount;
    }
    // Dropping the session makes the next Cycle begin with a handshake.
    if (rehandshake)
      FConnected = false;
  }
  // Calls DoUpload because FRunLock is held already. With a restart in the same poll, the records
  // wait until after the new handshake.
  if (uploadNow && !reboot)
    DoUpload();
  return int(commands.size());
}

TCommandPolicy TPushTerminalEmulator::PolicyFor(const TPushCommand& aCommand) const {
  // The order of choice is a policy for the ID, the longest matching prefix, the settings for
  // enrolments, and last plain execution.
  auto id = FPoliciesById.find(aCommand.Id);
  if (id != FPoliciesById.end())
    return id->second;
  const TCommandPolicy* best = nullptr;
  size_t bestLength = 0;
  // With policies for "DATA" and "DATA QUERY", a DATA QUERY command gets the second one, in
  // whatever order they were set.
  for (const auto& p : FPoliciesByPrefix)
    if (StartsWithText(aCommand.Text, p.first) && (!best || p.first.size() > bestLength)) {
      best = &p.second;
      bestLength = p.first.size();
    }
  if (best)
    return *best;
  // An enrolment is answered when the person has finished at the terminal.
  if (StartsWithText(aCommand.Text, "ENROLL_") && !StartsWithText(aCommand.Text, "ENROLL_CANCEL")) {
    // The interim form is tried first and takes its number of polls from the same setting; without
    // either setting an enrolment is answered in the same poll.
    if (FSettings.EnrollInterim)
      return TCommandPolicy::Interim(FSettings.EnrollPolls);
    if (FSettings.EnrollPolls > 0)
      return TCommandPolicy::AfterPolls(FSettings.EnrollPolls);
  }
  return TCommandPolicy::Execute();
}

// Works out the CMD value of the reply, which is often not the command's text: "DATA UPDATE
// USERINFO PIN=1" gives "DATA UPDATE", or "DATA" with ShortDataEcho, and "CLEAR LOG" gives
// "CLEAR_LOG".
std::string TPushTerminalEmulator::CommandEcho(const std::string& aText) const {
  std::string rest = aText.substr(0, aText.find('\n'));
  const std::string w1 = UpperCase(TakeWord(rest));
  const std::string w2 = UpperCase(TakeWord(rest));
  if (w1 == "DATA") {
    if (w2 == "COUNT")
      return "DATA COUNT";
    if (!FSettings.ShortDataEcho && (w2 == "UPDATE" || w2 == "DELETE" || w2 == "QUERY"))
      return "DATA " + w2;
    return "DATA";
  }
  if (w1 == "CLEAR") {
    if (w2 == "LOG" || w2 == "DATA" || w2 == "BIODATA")
      return "CLEAR_" + w2;
    if (w2 == "ALL")
      return "CLEAR ALL USERINFO";
    return "CLEAR " + w2;
  }
  if (w1 == "GET" && w2 == "OPTION")
    return "GET OPTION";
  if ((w1 == "SET" || w1 == "GET" || w1 == "RELOAD") && (w2 == "OPTION" || w2 == "OPTIONS"))
    return w1 + " " + w2;
  if ((w1 == "VERIFY" && w2 == "SUM") || (w1 == "CONTROL" && w2 == "DEVICE"))
    return w1 + " " + w2;
  if (w1 == "SHELL")
    return "Shell";
  // Two words have been taken from rest by now, so the first line is cut out again. This way the
  // verb is echoed in the case the server used.
  std::string first = aText.substr(0, aText.find('\n'));
  return TakeWord(first);
}

// ---------------------------------------------------------------------------------------------
// Command execution (data lock held)

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::Execute(const TPushCommand& aCommand) {
  if (FHandler) {
    // A handler that returns no answer leaves the command to the built-in execution below; one
    // that returns an answer replaces it, and the terminal's state stays unchanged by the command.
    if (std::optional<TCommandAnswer> answer = FHandler(aCommand)) {
      TExecResult r;
      r.Cmd = answer->Cmd.empty() ? CommandEcho(aCommand.Text) : answer->Cmd;
      r.Return = answer->Return;
      r.Lines = answer->Lines;
      for (const auto& [table, lines] : answer->Uploads) {
        // The handler's lines are uploaded in the attendance form, in batches, whichever family
        // the terminal belongs to.
        const std::vector<TInlineUpload> uploads = AttUploads(table, lines);
        r.Uploads.insert(r.Uploads.end(), uploads.begin(), uploads.end());
      }
      return r;
    }
  }
  TExecResult r = FAcc ? ExecuteAcc(aCommand.Id, aCommand.Text) : ExecuteAtt(aCommand.Id, aCommand.Text);
  // Most commands leave Cmd empty and get the common echo; options and enrolments set their own.
  if (r.Cmd.empty())
    r.Cmd = CommandEcho(aCommand.Text);
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::ExecuteAtt(const std::string& aId, std::string aText) {
  TExecResult r;
  // Words and fields are read from the first line alone; DATA UPDATE goes back to the full text
  // for its further records.
  std::string rest = aText.substr(0, aText.find('\n'));
  const std::string verb = UpperCase(TakeWord(rest));

  if (verb == "DATA") {
    const std::string op = UpperCase(TakeWord(rest));
    const std::string table = TakeWord(rest);
    const TFieldList fields = ParseFields(rest, '\t');
    if (op == "UPDATE") {
      r = AttDataUpdate(table, fields);
      // Records are stored one after another until the first failure. Those before it stay stored,
      // and its code becomes the answer to the whole command.
      for (const auto& line : FollowingLines(aText))
        if (r.Return >= 0)
          r = AttDataUpdate(table, ParseFields(line, '\t'));
    } else if (op == "DELETE") {
      r = AttDataDelete(table, fields);
    } else if (op == "QUERY") {
      r = AttDataQuery(table, fields);
    } else {
      // In both families -1002 answers a command or form that is not understood, and -1004 a table
      // that is not known.
      r.Return = -1002;
    }
    MarkInfoDue();
  } else if (verb == "CLEAR") {
    const std::string what = UpperCase(Trim(rest));
    if (what == "LOG") {
      FAttLogs.clear();
      // Resets the lines and Cursor together; an old Cursor over an emptied list would make the
      // queue pass over new records.
      FQueues["ATTLOG"] = {};
    } else if (what == "PHOTO" || StartsWithText(what, "PHOTO ")) {
      // no photos are kept
    } else if (what == "DATA") {
      // Records, queues and generic tables go, but the options, the clock and the server's
      // parameters stay, so the session carries on.
      FUsers.clear();
      FTemplates.clear();
      FAttLogs.clear();
      FQueues.clear();
      FTables.clear();
    } else if (what == "BIODATA") {
      FTemplates.clear();
    } else if (what == "ALL USERINFO") {
      FUsers.clear();
      FTemplates.clear();
    } else {
      r.Return = -1002;
    }
    MarkInfoDue();
  } else if (verb == "CHECK") {
    r.Rehandshake = true;
  } else if (verb == "LOG") {
    r.UploadNow = true;
  } else if (verb == "VERIFY" && SameText(TakeWord(rest), "SUM") && SameText(TakeWord(rest), "ATTLOG")) {
    const TFieldList fields = ParseFields(rest, '\t');
    // The times are compared as text, which gives the right order because "yyyy-mm-dd hh:mm:ss"
    // has fixed widths from the largest unit down. Both ends are included, and an empty end is
    // open.
    const std::string from = FieldValue(fields, "StartTime"), to = FieldValue(fields, "EndTime");
    int n = 0;
    for (const auto& rec : FAttLogs)
      if ((from.empty() || rec.Time >= from) && (to.empty() || rec.Time <= to))
        ++n;
    r.Suffix = "&StartTime=" + from + "&EndTime=" + to + "&AttlogSum=" + std::to_string(n);
  } else if (verb == "SET") {
    const std::string what = UpperCase(TakeWord(rest));
    if (what == "OPTION") {
      // OPTION takes one name=value and keeps commas in the value; OPTIONS below takes a list
      // separated by commas.
      const size_t eq = rest.find('=');
      if (eq == std::string::npos)
        r.Return = -1;
      else
        SetOptionLocked(Trim(rest.substr(0, eq)), Trim(rest.substr(eq + 1)));
    } else if (what == "OPTIONS") {
      for (const auto& f : ParseFields(rest, ','))
        SetOptionLocked(f.first, f.second);
    } else {
      r.Return = -1002;
    }
  } else if (verb == "RELOAD" && SameText(TakeWord(rest), "OPTIONS")) {
    // options take effect at once here
  } else if (verb == "INFO") {
    for (const char* name : {"~DeviceName", "MAC", "UserCount", "FPCount", "TransactionCount", "FaceCount",
                             "FWVersion", "IPAddress", "~Platform", "~ZKFPVersion", "PushVersion", "DeviceID"})
      r.Lines.push_back(std::string(name) + "=" + OptionLocked(name));
  } else if (verb == "GET") {
    // Two forms are read: "GET OPTION FROM a,b" and "GET OPTIONS a,b". They differ in the echo
    // that goes back.
    const std::string what = UpperCase(TakeWord(rest));
    if (what == "OPTION" && SameText(TakeWord(rest), "FROM"))
      r = ExecuteGetOptions(aId, SplitText(rest, ','), "GET OPTION");
    else if (what == "OPTIONS")
      r = ExecuteGetOptions(aId, SplitText(rest, ','), "GET OPTIONS");
    else
      r.Return = -1002;
  } else if (verb == "ENROLL_FP" || verb == "ENROLL_MF" || verb == "ENROLL_BIO") {
    r = ExecuteEnroll(verb, aId, ParseFields(rest, '\t'));
  } else if (verb == "ENROLL_CANCEL") {
    CancelEnrolments();
  } else if (verb == "REBOOT") {
    // Only a flag: DoPoll restarts the terminal after the replies of this poll have been posted.
    r.Reboot = true;
  } else if (verb == "AC_UNLOCK" || verb == "AC_UNALARM") {
    // the lock opens, the alarm stops: nothing the server can see besides the answer
  } else {
    r.Return = -1002;
  }
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::ExecuteAcc(const std::string& aId, std::string aText) {
  TExecResult r;
  std::string rest = aText.substr(0, aText.find('\n'));
  const std::string verb = UpperCase(TakeWord(rest));

  if (verb == "DATA") {
    const std::string op = UpperCase(TakeWord(rest));
    if (op == "UPDATE") {
      const std::string table = TakeWord(rest);
      // The first record stands on the command line itself and the others on lines of their own;
      // they are handed over together.
      std::vector<TFieldList> records = {ParseFields(rest, '\t')};
      for (const auto& line : FollowingLines(aText))
        records.push_back(ParseFields(line, '\t'));
      r = AccDataUpdate(table, records);
    } else if (op == "DELETE") {
      const std::string table = TakeWord(rest);
      r = AccDataDelete(table, ParseFields(rest, '\t'));
    } else if (op == "COUNT") {
      const std::string table = TakeWord(rest);
      std::optional<std::vector<std::string>> lines = AccTableLines(table, ParseFields(rest, '\t'));
      // No value means an unknown table, while an empty list is a known table without matching
      // rows and is reported as "<table>=0".
      if (!lines) {
        r.Return = -1004;
      } else {
        r.Uploads.push_back({"/iclock/querydata",
                             "type=count&cmdid=" + UrlEncode(aId) + "&tablename=" + UrlEncode(table) +
                                 "&count=1&packcnt=1&packidx=1",
                             table + "=" + std::to_string(lines->size()), table});
      }
    } else if (op == "QUERY") {
      // "tablename=<t>,fielddesc=*,filter=<cond>"; the condition may itself hold TABs.
      const size_t f = rest.find("filter=");
      // The condition is cut off before the rest is split at commas, so it may hold commas itself.
      // The name "filter=" has 7 characters; without it "*" asks for all rows.
      const std::string filter = f == std::string::npos ? "*" : rest.substr(f + 7);
      const TFieldList head = ParseFields(rest.substr(0, f), ',');
      const std::string table = FieldValue(head, "tablename");
      std::optional<std::vector<std::string>> lines = AccTableLines(table, ParseFields(filter, '\t'));
      // Tested before the missing lines, as an empty table name is unknown as well and would
      // otherwise be answered with -1004 instead of -1.
      if (table.empty()) {
        r.Return = -1;
      } else if (!lines) {
        r.Return = -1004;
      } else {
        r.Uploads = QueryPackages(aId, table, *lines);
        // The number of rows, not of packages. No rows means no upload and a return code of 0.
        r.Return = int(lines->size());
      }
    } else {
      r.Return = -1002;
    }
    MarkInfoDue();
  } else if (verb == "SET" && SameText(TakeWord(rest), "OPTIONS")) {
    for (const auto& f : ParseFields(rest, ',')) {
      // The value is the vendor's count of seconds. It is turned into date text and read back as
      // Unix time, the form SetClock takes; the value is then stored as an option like any other.
      if (SameText(f.first, "DateTime"))
        SetClock(TextToUnix(VendorSecondsToText(std::atoll(f.second.c_str()))));
      SetOptionLocked(f.first, f.second);
    }
  } else if (verb == "GET" && SameText(TakeWord(rest), "OPTIONS")) {
    r = ExecuteGetOptions(aId, SplitText(rest, ','), "GET OPTIONS");
  } else if (verb == "CONTROL" && SameText(TakeWord(rest), "DEVICE")) {
    const std::string hex = Trim(rest);
    // The argument is read as pairs of hexadecimal digits, four or five of them, the first
    // choosing the action.
    const bool valid = (hex.size() == 8 || hex.size() == 10) &&
                       hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!valid) {
      r.Return = -801;
    } else if (hex.compare(0, 2, "03") == 0) {
      r.Reboot = true;
    } else if (hex.compare(0, 2, "01") == 0 && (hex.compare(2, 2, "00") == 0 || hex.compare(2, 2, "01") == 0) &&
               hex.compare(4, 2, "01") == 0) {
      // Door 1's lock (all doors or door 1): FF holds it open, 00 closes it, else open for seconds.
      const std::string time = UpperCase(hex.substr(6, 2));
      // "010101FF" sets the held-open state and "01010100" ends it; "01010105" counts one opening
      // and leaves that state alone.
      if (time == "FF")
        FDoorHeldOpen = true;
      else if (time == "00")
        FDoorHeldOpen = false;
      else
        ++FDoorOpenings;
    } else if (hex.compare(0, 2, "02") == 0) {
      ++FAlarmEnds;
    }
  } else if (verb == "ENROLL_BIO") {
    r = ExecuteEnroll(verb, aId, ParseFields(rest, '\t'));
  } else if (verb == "ENROLL_CANCEL") {
    CancelEnrolments();
  } else if (verb == "REBOOT") {
    r.Reboot = true;
  } else {
    r.Return = -1002;
  }
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::ExecuteGetOptions(const std::string& aId,
                                                                            const std::vector<std::string>& aNames,
                                                                            const std::string& aEcho) {
  TExecResult r;
  r.Cmd = aEcho;
  std::vector<std::string> pairs;
  for (const auto& name : aNames) {
    // Options the terminal does not have are left out of the answer.
    const std::string value = OptionLocked(name);
    // A value alone shows that counts worked out on request, such as UserCount, are known, though
    // they are not in FOptions. The second test finds options that are set but empty.
    bool known = !value.empty() || HasField(FOptions, name);
    if (known)
      pairs.push_back(name + "=" + value);
  }
  if (FSettings.OptionsToQueryData) {
    // With no known option there is no upload, and the reply line goes back alone.
    if (!pairs.empty()) {
      std::string body;
      for (const auto& p : pairs)
        body += (body.empty() ? "" : ",") + p;
      r.Uploads.push_back({"/iclock/querydata",
                           "type=options&cmdid=" + UrlEncode(aId) + "&tablename=options&count=1&packcnt=1&packidx=1",
                           body, "options"});
    }
  } else {
    r.Lines = pairs;
  }
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::ExecuteEnroll(const std::string& aVerb,
                                                                        const std::string& aId,
                                                                        const TFieldList& aFields) {
  TExecResult r;
  r.Cmd = aVerb;
  const std::string pin = FieldValue(aFields, "PIN");
  if (pin.empty()) {
    r.Return = -1;
    return r;
  }
  // A set EnrollResult plays an enrolment that ended with that code: nothing is stored or
  // uploaded.
  if (FSettings.EnrollResult != 0) {
    r.Return = FSettings.EnrollResult;
    return r;
  }
  if (aVerb == "ENROLL_MF") {
    // The card read at the terminal becomes the person's card.
    unsigned h = 0;
    // The card number follows from the PIN, so a repeated enrolment gives the same card. It has
    // seven digits: for PIN "1" h is 49 and the card 1000049, for "12" h is 1569 and the card
    // 1001569.
    for (char c : pin)
      h = h * 31 + (unsigned char)c;
    TFieldList fields = {{"PIN", pin}, {"Card", std::to_string(1000000 + h % 9000000)}};
    UpsertUser(fields);
    // The search cannot fail, because UpsertUser has just added the person if the PIN was new.
    QueueUserUpload(*std::find_if(FUsers.begin(), FUsers.end(), [&](const TPushUser& u) { return u.Pin == pin; }));
    return r;
  }
  TPushTemplate t;
  t.Pin = pin;
  if (aVerb == "ENROLL_FP") {
    t.Type = btFinger;
    t.No = ToInt(FieldValue(aFields, "FID"), 0);
    const bool exists = std::any_of(FTemplates.begin(), FTemplates.end(), [&](const TPushTemplate& x) {
      return x.Pin == pin && x.Type == btFinger && x.No == t.No;
    });
    // A finger that exists is replaced unless the server sends OVERWRITE=0; a missing field counts
    // as 1.
    if (exists && FieldValue(aFields, "OVERWRITE", "1") == "0") {
      r.Return = 2;  // finger already enrolled
      return r;
    }
  } else {
    t.Type = ToInt(FieldValue(aFields, "TYPE"), btFinger);
    t.No = ToInt(FieldValue(aFields, "NO"), 0);
  }
  t.MajorVer = MajorVersionFor(t.Type);
  t.Tmp = SyntheticTemplate(pin, t.Type, t.No);
  UpsertTemplate(t);
  // An attendance terminal also records the enrolment as an operation. It is queued before the
  // finger's template in the same queue, so the server gets the two in that order.
  if (!FAcc && t.Type == btFinger) {
    TPushOperRecord op;
    op.Op = 6;
    op.Time = NowLocked();
    op.Object = pin;
    op.Value1 = std::to_string(t.No);
    op.Value2 = std::to_string(t.Tmp.size());
    FQueues["OPERLOG"].Lines.push_back(OperLogLine(op));
  }
  QueueTemplateUpload(t);
  MarkInfoDue();
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::AttDataUpdate(const std::string& aTable,
                                                                        const TFieldList& aFields) {
  TExecResult r;
  const std::string table = UpperCase(aTable);
  if (table == "USERINFO") {
    if (!UpsertUser(aFields))
      r.Return = -1;
    return r;
  }
  if (table == "FINGERTMP" || table == "FACE" || table == "FVEIN" || table == "BIODATA") {
    TPushTemplate t;
    t.Pin = FieldValue(aFields, "PIN");
    t.Tmp = FieldValue(aFields, "TMP");
    // FINGERTMP uses Valid=3 for a duress finger, which is stored as Duress with Valid 1; other
    // values are kept as they are. A missing Valid counts as 1.
    const int valid = ToInt(FieldValue(aFields, "Valid"), 1);
    if (table == "FINGERTMP") {
      t.Type = btFinger;
      t.No = ToInt(FieldValue(aFields, "FID"), 0);
      t.Duress = valid == 3;
      t.Valid = valid == 3 ? 1 : valid;
    } else if (table == "FACE") {
      t.Type = btFace;
      // For FACE the FID numbers the parts of one face, so it goes to Index and not to No;
      // otherwise the parts would be stored as different faces.
      t.Index = ToInt(FieldValue(aFields, "FID"), 0);
      t.Valid = valid;
    } else if (table == "FVEIN") {
      t.Type = btVein;
      t.No = ToInt(FieldValue(aFields, "FID"), 0);
      t.Index = ToInt(FieldValue(aFields, "Index"), 0);
      t.Valid = valid;
    } else {
      ReadUnifiedTemplate(t, aFields);
    }
    r.Return = StoreTemplate(t, aFields);
    return r;
  }
  if (const char* known = KnownTable(kAttTables, aTable)) {
    // The row is kept under its first field: sending a row with the same first field and value
    // replaces it.
    UpsertRow(GenericTable(known, true)->Rows, aFields);
    if (table == "BIOPHOTO")
      ExtractPhotoTemplate(aFields);
    return r;
  }
  r.Return = -1004;
  return r;
}

// A visible-light terminal given a comparison photo extracts the person's face template from it,
// as if the face had been enrolled at the terminal: a whole JPEG (start and end marks) of type 9
// for a known person gives a visible-light face template that follows the picture, uploaded with
// the next upload. Anything else is only kept.
void TPushTerminalEmulator::ExtractPhotoTemplate(const TFieldList& aFields) {
  const std::string pin = FieldValue(aFields, "PIN");
  const std::string content = FieldValue(aFields, "Content");
  const std::string jpeg = Base64Decode(content);
  // At least 4 bytes are asked for so that the start and end marks cannot share bytes.
  const bool whole = jpeg.size() >= 4 && jpeg.compare(0, 2, "\xFF\xD8") == 0 && jpeg.compare(jpeg.size() - 2, 2, "\xFF\xD9") == 0;
  // A missing Type becomes -1 and so does not pass for a visible-light face.
  if (ToInt(FieldValue(aFields, "Type"), -1) != btVisibleFace || !whole)
    return;
  if (std::none_of(FUsers.begin(), FUsers.end(), [&](const TPushUser& u) { return u.Pin == pin; }))
    return;
  TPushTemplate t;
  t.Pin = pin;
  t.Type = btVisibleFace;
  t.MajorVer = MajorVersionFor(t.Type);
  // The picture's hash is part of the identity, so a new photo gives a new template and the same
  // photo the same one. std::hash promises equal results within one run of the program only.
  t.Tmp = SyntheticTemplate(pin + "/" + std::to_string(std::hash<std::string>{}(content)), t.Type, 0);
  UpsertTemplate(t);
  // Uploaded as a template made at the terminal is.
  QueueTemplateUpload(t);
  MarkInfoDue();
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::AttDataDelete(const std::string& aTable,
                                                                        const TFieldList& aFields) {
  TExecResult r;
  const std::string table = UpperCase(aTable);
  if (table == "USERINFO") {
    const std::string pin = FieldValue(aFields, "PIN");
    if (pin.empty()) {
      r.Return = -1;
      return r;
    }
    // Also removes the person's templates and photos. Deleting a PIN that is not there is answered
    // as a success.
    DeleteUser(pin);
  } else if (table == "FINGERTMP" || table == "FACE" || table == "FVEIN") {
    const int type = table == "FINGERTMP" ? btFinger : table == "FACE" ? btFace : btVein;
    // The condition is tested against the line the terminal would upload, so the server can use
    // the field names it receives. Without a condition all templates of the type go, but not those
    // of other types.
    std::erase_if(FTemplates, [&](const TPushTemplate& t) {
      return t.Type == type && LineMatches(AttTemplateLine(t, false), aFields);
    });
  } else if (table == "BIODATA") {
    std::erase_if(FTemplates, [&](const TPushTemplate& t) { return LineMatches(AttTemplateLine(t, true), aFields); });
  } else if (const char* known = KnownTable(kAttTables, aTable)) {
    // A known table that was never written has nothing to delete, which is no error.
    if (TTable* tab = GenericTable(known, false))
      DeleteRows(tab->Rows, aFields);
  } else {
    r.Return = -1004;
  }
  return r;
}

std::vector<TPushTerminalEmulator::TInlineUpload> TPushTerminalEmulator::AttUploads(
    const std::string& aTable, const std::vector<std::string>& aLines) {
  std::vector<TInlineUpload> out;
  // Splits as UploadQueue does: 250 lines with a batch of 100 make three uploads. No lines make
  // none.
  const size_t batch = size_t(std::max(FSettings.UploadBatch, 1));
  for (size_t i = 0; i < aLines.size(); i += batch) {
    std::vector<std::string> part(aLines.begin() + long(i), aLines.begin() + long(std::min(aLines.size(), i + batch)));
    // The empty table name means that only an answer beginning with "OK" is accepted.
    out.push_back({"/iclock/cdata", "table=" + aTable + "&Stamp=" + StampFor(aTable),
                   JoinLines(part, FSettings.LineStyle), ""});
  }
  return out;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::AttDataQuery(const std::string& aTable,
                                                                       const TFieldList& aFields) {
  // Query results travel over the ordinary upload tables; the answer carries their number.
  TExecResult r;
  const std::string table = UpperCase(aTable);
  std::vector<std::string> lines;
  // Users, templates of the older kinds and generic rows travel in OPERLOG; ATTLOG and BIODATA
  // results go to tables of their own. The upload queues and their Cursor are not touched by a
  // query.
  std::string upload = "OPERLOG";
  if (table == "ATTLOG") {
    const std::string from = FieldValue(aFields, "StartTime"), to = FieldValue(aFields, "EndTime");
    for (const auto& rec : FAttLogs)
      if ((from.empty() || rec.Time >= from) && (to.empty() || rec.Time <= to))
        lines.push_back(AttLogLine(rec));
    upload = "ATTLOG";
  } else if (table == "USERINFO") {
    for (const auto& u : FUsers)
      if (LineMatches(AttUserLine(u), aFields))
        lines.push_back(AttUserLine(u));
  } else if (table == "FINGERTMP" || table == "FACE" || table == "FVEIN") {
    const int type = table == "FINGERTMP" ? btFinger : table == "FACE" ? btFace : btVein;
    for (const auto& t : FTemplates)
      if (t.Type == type && LineMatches(AttTemplateLine(t, false), aFields))
        lines.push_back(AttTemplateLine(t, false));
  } else if (table == "BIODATA") {
    for (const auto& t : FTemplates)
      if (LineMatches(AttTemplateLine(t, true), aFields))
        lines.push_back(AttTemplateLine(t, true));
    upload = "BIODATA";
  } else if (const char* known = KnownTable(kAttTables, aTable)) {
    if (const TTable* tab = GenericTable(known, false))
      for (const auto& row : tab->Rows) {
        const std::string line = std::string(known) + " " + JoinFields(row, '\t');
        if (LineMatches(line, aFields))
          lines.push_back(line);
      }
  } else {
    r.Return = -1004;
    return r;
  }
  r.Uploads = AttUploads(upload, lines);
  // The number of records found, whatever number of uploads they are split into. DoPoll changes it
  // to -3 if one of these is refused.
  r.Return = int(lines.size());
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::AccDataUpdate(const std::string& aTable,
                                                                        const std::vector<TFieldList>& aRecords) {
  TExecResult r;
  const std::string table = LowerCase(aTable);
  // A record that cannot be stored sets the return code, but the ones after it are still stored,
  // and their success does not clear the code. An attendance terminal stops at the first failure
  // instead.
  for (const TFieldList& f : aRecords) {
    if (table == "user") {
      if (!UpsertUser(f))
        r.Return = -1;
    } else if (table == "templatev10" || table == "biodata") {
      TPushTemplate t;
      t.Pin = FieldValue(f, "Pin");
      if (table == "templatev10") {
        t.Tmp = FieldValue(f, "Template");
        // FingerID 3 is finger 3, and 19 is the same finger as a duress finger: 19 % 16 is 3.
        const int finger = ToInt(FieldValue(f, "FingerID"), 0);
        t.Duress = finger >= 16;  // duress fingers come as finger number + 16
        t.No = finger % 16;
        t.Valid = ToInt(FieldValue(f, "Valid"), 1);
      } else {
        t.Tmp = FieldValue(f, "Tmp");
        ReadUnifiedTemplate(t, f);
      }
      if (int code = StoreTemplate(t, f); code < 0)
        r.Return = code;
    } else if (const char* known = KnownTable(kAccTables, aTable)) {
      UpsertRow(GenericTable(known, true)->Rows, f, SameText(known, "userauthorize") ? 2 : 1);
    } else {
      r.Return = -1004;
      // The table name is shared by all records, so the first one settles that none can be stored.
      return r;
    }
  }
  return r;
}

TPushTerminalEmulator::TExecResult TPushTerminalEmulator::AccDataDelete(const std::string& aTable,
                                                                        const TFieldList& aCond) {
  TExecResult r;
  const std::string table = LowerCase(aTable);
  if (table == "user") {
    // Unlike DeleteUser, this removes the user rows alone; the server deletes templates through
    // their own tables.
    std::erase_if(FUsers, [&](const TPushUser& u) { return LineMatches(AccUserLine(u), aCond); });
  } else if (table == "templatev10") {
    std::erase_if(FTemplates, [&](const TPushTemplate& t) {
      return t.Type == btFinger && LineMatches(AccTemplateV10Line(t, AccUid(t.Pin)), aCond);
    });
  } else if (table == "biodata") {
    std::erase_if(FTemplates, [&](const TPushTemplate& t) { return LineMatches(AccBioDataLine(t), aCond); });
  } else if (table == "transaction") {
    std::erase_if(FRtEvents,
                  [&](const TPushRtEvent& e) { return LineMatches(TransactionLine(e, FSettings.DeviceID), aCond); });
  } else if (const char* known = KnownTable(kAccTables, aTable)) {
    if (TTable* tab = GenericTable(known, false))
      DeleteRows(tab->Rows, aCond);
  } else {
    r.Return = -1004;
  }
  return r;
}

std::optional<std::vector<std::string>> TPushTerminalEmulator::AccTableLines(const std::string& aTable,
                                                                             const TFieldList& aFilter) {
  const std::string table = LowerCase(aTable);
  std::vector<std::string> all;
  // Receives the conditions that name real fields of a row. NewRecord and the time limits are
  // taken out of the filter, since no row has such fields and LineMatches would reject every row.
  TFieldList cond;
  int64_t from = 0, to = 0;
  bool newOnly = false;
  for (const auto& c : aFilter) {
    if (SameText(c.first, "NewRecord"))
      newOnly = true;
    else if (SameText(c.first, "starttime") && table == "transaction")
      from = c.second.find('-') != std::string::npos ? VendorSeconds(c.second) : std::atoll(c.second.c_str());
    else if (SameText(c.first, "endtime") && table == "transaction")
      to = c.second.find('-') != std::string::npos ? VendorSeconds(c.second) : std::atoll(c.second.c_str());
    else
      cond.push_back(c);
  }
  if (table == "user") {
    for (const auto& u : FUsers)
      all.push_back(AccUserLine(u));
  } else if (table == "templatev10") {
    for (const auto& t : FTemplates)
      if (t.Type == btFinger)
        all.push_back(AccTemplateV10Line(t, AccUid(t.Pin)));
  } else if (table == "biodata") {
    for (const auto& t : FTemplates)
      all.push_back(AccBioDataLine(t));
  } else if (table == "transaction") {
    // "New" records are those the terminal has not yet uploaded as events.
    const auto q = FQueues.find("rtlog");
    const size_t uploaded = q == FQueues.end() ? 0 : q->second.Cursor;
    for (size_t i = 0; i < FRtEvents.size(); ++i) {
      const TPushRtEvent& e = FRtEvents[i];
      const int64_t secs = VendorSeconds(e.Time);
      // A limit of 0 means no limit, and both ends are included. A limit may come as date text,
      // recognised by its "-", or as the vendor's seconds; either way it is compared as seconds.
      if ((newOnly && i < uploaded) || (from && secs < from) || (to && secs > to))
        continue;
      all.push_back(TransactionLine(e, FSettings.DeviceID));
    }
  } else if (const char* known = KnownTable(kAccTables, aTable)) {
    if (const TTable* tab = GenericTable(known, false))
      for (const auto& row : tab->Rows)
        all.push_back(aTable + " " + JoinFields(row, '\t'));
  } else {
    // Tells an unknown table from a known one without rows, which gives an empty list; callers
    // answer the first with -1004.
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (const auto& line : all)
    if (LineMatches(line, cond))
      lines.push_back(line);
  return lines;
}

std::vector<TPushTerminalEmulator::TInlineUpload> TPushTerminalEmulator::QueryPackages(
    const std::string& aId, const std::string& aTable, const std::vector<std::string>& aLines) {
  std::vector<TInlineUpload> out;
  const size_t size = size_t(std::max(FSettings.QueryPackage, 1));
  // Rounds up: 250 rows in packages of 100 give (250 + 99) / 100 = 3, the last with count=50. No
  // rows give 99 / 100 = 0 packages. The package index sent to the server starts at 1.
  const size_t count = (aLines.size() + size - 1) / size;
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> part(aLines.begin() + long(i * size),
                                  aLines.begin() + long(std::min(aLines.size(), (i + 1) * size)));
    out.push_back({"/iclock/querydata",
                   "type=tabledata&cmdid=" + UrlEncode(aId) + "&tablename=" + UrlEncode(aTable) +
                       "&count=" + std::to_string(part.size()) + "&packcnt=" + std::to_string(count) +
                       "&packidx=" + std::to_string(i + 1),
                   JoinLines(part, TLineStyle{}), aTable});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Terminal state (data lock held)

bool TPushTerminalEmulator::UpsertUser(const TFieldList& aFields) {
  const std::string pin = FieldValue(aFields, "PIN");
  if (pin.empty())
    return false;
  auto it = std::find_if(FUsers.begin(), FUsers.end(), [&](const TPushUser& u) { return u.Pin == pin; });
  if (it == FUsers.end()) {
    TPushUser user;
    user.Pin = pin;
    user.Uid = std::to_string(FNextUid++);
    FUsers.push_back(user);
    // Adding to the vector may move its elements, so the iterator is taken again.
    it = FUsers.end() - 1;
  }
  // The table below holds pointers into this element, so FUsers must not change before the loop
  // over the fields is done.
  TPushUser& u = *it;
  // Only the fields the server sent change; both families' spellings are understood.
  const std::pair<std::string*, std::vector<const char*>> map[] = {
      {&u.Name, {"Name"}},          {&u.Privilege, {"Pri", "Privilege"}}, {&u.Password, {"Passwd", "Password"}},
      {&u.Card, {"Card", "CardNo"}}, {&u.Group, {"Grp", "Group"}},        {&u.TimeZones, {"TZ"}},
      {&u.Verify, {"Verify"}},      {&u.ViceCard, {"ViceCard"}},         {&u.StartTime, {"StartTime"}},
      {&u.EndTime, {"EndTime"}},    {&u.Disable, {"Disable"}},           {&u.Uid, {"uid"}}};
  for (const auto& f : aFields) {
    if (SameText(f.first, "PIN"))
      continue;
    bool mapped = false;
    for (const auto& m : map)
      for (const char* name : m.second)
        if (SameText(f.first, name)) {
          *m.first = f.second;
          mapped = true;
        }
    // Fields without a place of their own are kept in Extra, where sending one again replaces its
    // value.
    if (!mapped)
      SetField(u.Extra, f.first, f.second);
  }
  return true;
}

void TPushTerminalEmulator::UpsertTemplate(const TPushTemplate& aTemplate) {
  // A template is identified by person, type, number and index together; one that agrees in all
  // four is replaced, so repeated enrolments do not pile up.
  for (auto& t : FTemplates)
    if (t.Pin == aTemplate.Pin && t.Type == aTemplate.Type && t.No == aTemplate.No && t.Index == aTemplate.Index) {
      t = aTemplate;
      return;
    }
  FTemplates.push_back(aTemplate);
}

void TPushTerminalEmulator::DeleteUser(const std::string& aPin) {
  std::erase_if(FUsers, [&](const TPushUser& u) { return u.Pin == aPin; });
  // Templates refer to a person by PIN alone, so those left behind would pass to the next person
  // given the same PIN.
  std::erase_if(FTemplates, [&](const TPushTemplate& t) { return t.Pin == aPin; });
  // The person's photos go with the person.
  for (const char* photos : {"USERPIC", "BIOPHOTO"})
    if (TTable* tab = GenericTable(photos, false))
      std::erase_if(tab->Rows, [&](const TFieldList& row) { return FieldValue(row, "PIN") == aPin; });
}

// The enrolment under way ends without an answer of its own.
void TPushTerminalEmulator::CancelEnrolments() {
  // Removes enrolments that wait for their answer. Their entries in FCommands stay and remain
  // unanswered.
  std::erase_if(FDeferred, [](const TDeferred& d) { return StartsWithText(d.Command.Text, "ENROLL_"); });
}

// Completes a template received from the server and stores it; the command's return code.
int TPushTerminalEmulator::StoreTemplate(TPushTemplate aTemplate, const TFieldList& aFields) {
  // A version the server does not send is filled in by type, so that the uploaded line is
  // complete.
  aTemplate.MajorVer = FieldValue(aFields, "MajorVer", MajorVersionFor(aTemplate.Type));
  aTemplate.MinorVer = FieldValue(aFields, "MinorVer", "0");
  const std::string size = FieldValue(aFields, "Size");
  // Nothing is stored when a check fails, so a template already held for this finger or face stays
  // as it was.
  if (aTemplate.Pin.empty() || aTemplate.Tmp.empty())
    return -1;
  // Size is compared with the length of the template text as sent, not with the decoded bytes. It
  // may be missing; a Size that is not a number becomes -1 and is refused.
  if (!size.empty() && ToInt(size, -1) != int(aTemplate.Tmp.size()))
    return -9;  // the template does not match its stated size
  UpsertTemplate(aTemplate);
  return 0;
}

// Returns null only if the table does not exist and aCreate is false, so callers that pass true
// use the result unchecked. The pointer leads into FTables and may be used while the data lock is
// held.
TPushTerminalEmulator::TTable* TPushTerminalEmulator::GenericTable(const std::string& aName, bool aCreate) {
  const std::string key = LowerCase(aName);
  auto it = FTables.find(key);
  if (it != FTables.end())
    return &it->second;
  if (!aCreate)
    return nullptr;
  TTable& t = FTables[key];
  t.Name = aName;
  return &t;
}

std::string TPushTerminalEmulator::OptionLocked(const std::string& aName) const {
  // Counts come from the stored records at the time of asking, so they need no updating, and a
  // value set under one of these names is not used.
  auto count = [&](int aType) {
    return std::to_string(
        std::count_if(FTemplates.begin(), FTemplates.end(), [&](const TPushTemplate& t) { return t.Type == aType; }));
  };
  if (SameText(aName, "UserCount"))
    return std::to_string(FUsers.size());
  if (SameText(aName, "FPCount"))
    return count(btFinger);
  if (SameText(aName, "FaceCount"))
    return count(btFace);
  if (SameText(aName, "TransactionCount") || SameText(aName, "AttLogCount"))
    return std::to_string(FAcc ? FRtEvents.size() : FAttLogs.size());
  // An unknown name gives an empty string, the same as an option set to nothing; ExecuteGetOptions
  // tells them apart with HasField.
  return FieldValue(FOptions, aName);
}

void TPushTerminalEmulator::SetOptionLocked(const std::string& aName, const std::string& aValue) {
  SetField(FOptions, aName, aValue);
}

void TPushTerminalEmulator::SetClock(int64_t aLocalUnix) {
  // Only the difference to the machine's clock is kept, so the terminal's clock runs on by itself:
  // if the machine reads 1700000000 and the server says 1700007200, the offset is 7200.
  FClockOffset = aLocalUnix - int64_t(std::time(nullptr));
}

std::string TPushTerminalEmulator::NowLocked() const {
  return FormatUnixAsText(int64_t(std::time(nullptr)) + FClockOffset);
}

std::string TPushTerminalEmulator::StampFor(const std::string& aKind) const {
  // The server's last stamp for the kind goes back with the upload; without one, "9999".
  auto it = FServerParams.find(aKind + "Stamp");
  // A server may use the short names, "Stamp" for ATTLOG and "OpStamp" for OPERLOG; they are tried
  // after the full name.
  if (it == FServerParams.end() && aKind == "ATTLOG")
    it = FServerParams.find("Stamp");
  if (it == FServerParams.end() && aKind == "OPERLOG")
    it = FServerParams.find("OpStamp");
  if (it == FServerParams.end() || it->second.empty() || it->second == "0" || SameText(it->second, "None"))
    return "9999";
  return UrlEncode(it->second);
}

void TPushTerminalEmulator::QueueUserUpload(const TPushUser& aUser) {
  // The line is made now, so a later change to the user does not alter what is queued here.
  if (FAcc)
    FQueues["tabledata:user"].Lines.push_back(AccUserLine(aUser));
  else
    FQueues["OPERLOG"].Lines.push_back(AttUserLine(aUser));
}

void TPushTerminalEmulator::QueueTemplateUpload(const TPushTemplate& aTemplate) {
  if (FAcc) {
    // Fingers have a table of their own in the access-control family, and the other kinds share
    // the unified one. The person's uid is looked up at this moment, so the user should be added
    // before the template.
    if (aTemplate.Type == btFinger)
      FQueues["tabledata:templatev10"].Lines.push_back(AccTemplateV10Line(aTemplate, AccUid(aTemplate.Pin)));
    else
      FQueues["tabledata:biodata"].Lines.push_back(AccBioDataLine(aTemplate));
  } else if (aTemplate.Type == btFinger || aTemplate.Type == btFace || aTemplate.Type == btVein) {
    // These three kinds are sent in their older line forms with the operation records; other kinds
    // use the unified form in BIODATA.
    FQueues["OPERLOG"].Lines.push_back(AttTemplateLine(aTemplate, false));
  } else {
    FQueues["BIODATA"].Lines.push_back(AttTemplateLine(aTemplate, true));
  }
}

std::string TPushTerminalEmulator::AccUid(const std::string& aPin) const {
  for (const auto& u : FUsers)
    if (u.Pin == aPin)
      return u.Uid;
  // A template may belong to a PIN without a user, and its line then carries an empty uid.
  return "";
}

std::string TPushTerminalEmulator::InfoQuery() const {
  // Three digits: fingerprint on, face on, and a fixed 0. The constructor's options, finger on and
  // face off, give "100".
  const std::string flags = std::string(OptionLocked("FingerFunOn") == "1" ? "1" : "0") +
                            (OptionLocked("FaceFunOn") == "1" ? "1" : "0") + "0";
  // The values have no names, so the server knows them by place: an empty one must keep its comma,
  // and the order must not change.
  return OptionLocked("FWVersion") + "," + OptionLocked("UserCount") + "," + OptionLocked("FPCount") + "," +
         OptionLocked("AttLogCount") + "," + OptionLocked("IPAddress") + "," + OptionLocked("~ZKFPVersion") + "," +
         OptionLocked("ZKFaceVersion") + ",15," + OptionLocked("FaceCount") + "," + flags;
}

void TPushTerminalEmulator::MarkInfoDue() {
  // The INFO itself is built at the next poll, so several changes before it lead to a single
  // report with the latest counts.
  FInfoDue = true;
}

}  // namespace pushemu
