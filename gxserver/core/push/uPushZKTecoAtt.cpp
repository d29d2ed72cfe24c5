/*
 * Serves attendance terminals: it opens and seeds the terminal's database, queues the start-up
 * queries, sends the options text, and filters and converts uploads before they are stored. The
 * constructor sets a few short-lived flags around ServerInitCommands so that a freshly opened
 * database is neither cleared nor read twice. Uploads go through ConvertUploadPart and then
 * StoreUploadParts; the filters remember the last records across uploads, so records must reach
 * them in the order sent. Replies to door commands feed back into later uploads, as ending an
 * alarm sets the state that ConvertAccEvents looks at.
 */
#include "uPushZKTecoAtt.h"

#include <mutex>
#include <optional>

#include <cmath>

#include "qvkHTTPMessages.h"
#include "qvkHash.h"
#include "qvkRFCDateTime.h"
#include "qvklogger.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uTextRules.h"
#include "ZKTecoPushSDKAliases.h"
#include "uLineSeparators.h"

using lineseparators::cTab;

using namespace ZKTecoRows;

namespace {

// Times are in days, so the difference is scaled to milliseconds: 0.00001 of a day is 864. The
// result has no sign, so a record earlier than the reference counts as close to it too.
qint64 MsBetween(TDateTime a, TDateTime b) { return qAbs(qRound64((a - b) * double(MSecsPerDay))); }

// Grows the list with empty cells and leaves a longer one as it is; the callers index cells
// directly and rely on it.
void PadCells(QStringList &vCells, int aCount) {
  while (vCells.size() < aCount) vCells << QString();
}
} // namespace

// =============================================================================================

TACUnlockFilterCallback::TACUnlockFilterCallback(TUpdater aUpdater, TZKTecoPushDeviceCommandCallback aCallback,
                                                 int aTimeout)
    : FTimeout(aTimeout), FCallback(std::move(aCallback)), FUpdater(std::move(aUpdater)) {}

// The updater runs before the caller's callback, which can therefore read the state it has set.
// FDone turns true after both have returned, so whoever sees it set knows the work is over.
void TACUnlockFilterCallback::Callback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice,
                                       TqvkCustomStrings *aData) {
  if (FUpdater) FUpdater(nullptr);
  if (FCallback) FCallback(Sender, aDevice, aData);
  FDone = true;
}

TZKTecoPushDeviceCommandCallback TACUnlockFilterCallback::Make(TUpdater aUpdater,
                                                               TZKTecoPushDeviceCommandCallback aCallback,
                                                               int aTimeout) {
  // Read before aCallback is moved into the relay; afterwards the moved-from callback could no
  // longer be asked.
  const std::int64_t awaited = AwaitedUntil(aCallback);
  auto relay = std::make_shared<TACUnlockFilterCallback>(std::move(aUpdater), std::move(aCallback), aTimeout);
  // The lambda shares ownership of the relay, which keeps it alive as long as some copy of the
  // callback exists; copies work on the same relay and the same FDone.
  TZKTecoPushDeviceCommandCallback run = [relay](TZKTecoPushDeviceCommandListItem *s, TZKTecoPushDevice *d,
                                                 TqvkCustomStrings *data) { relay->Callback(s, d, data); };
  // Whoever waits on the caller's callback waits on the relay.
  if (awaited != 0) return TZKTecoPushDeviceAwaitedCallback(std::move(run), awaited);
  return run;
}

// =============================================================================================

TZKTecoPushDeviceAtt::TZKTecoPushDeviceAtt(TZKTecoPushDeviceHost *aParent, TqvkSQLiteWorkers &aWorkers,
                                           const QString &aDBPath)
    : TZKTecoPushDeviceExchanger(aParent), FAliases(SharedAliases<TZKTecoPushDeviceAttDBAliases>()) {
  // The database comes with its option seed list (a new one as a copy of an empty seeded one),
  // and the option names it then holds are read in the same call: opening a known terminal's
  // database is one wait.
  TqvkCustomColumnList names;
  // The steps given to Open write to names and namesRead by reference, so both must stay alive
  // until Open returns. If the read does not succeed, the flag stays false and ServerInitCommands
  // queries the names itself.
  bool namesRead = false;
  FDB = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(
      aWorkers, aDBPath, nullptr,
      [this, &names, &namesRead](TZKTecoPushSDKDeviceBaseAtt *aDB, QList<TqvkSQLiteStep> &vThen) {
        // The seed goes before the read, so the names read next include the seeded ones.
        vThen << aDB->RecordedWriteStep(OptionSeedWrite(), QStringLiteral("OptionInfo"), HashedOptionSeedRows(*aDB),
                                        FAliases, false);
        vThen << aDB->ReadStep(OptionNamesRead(&names), &namesRead);
      },
      QStringLiteral("att+options"));
  FFreshCopy = FDB->FromTemplate();
  if (namesRead) FOpenedOptionNames = names.ToStringList();
  // The tables the sequence empties were made empty by this opening.
  FJustOpened = true;
  // Uses both flags set above. They are cleared right after it, because a later run of the
  // sequence has to empty the tables and read the option names from this terminal's own database.
  ServerInitCommands();
  FJustOpened = false;
  FFreshCopy = false;
}

TZKTecoPushDeviceAtt::~TZKTecoPushDeviceAtt() = default;

// These names become OptionInfo rows without a value. ServerInitCommands reads the names back from
// that table and asks the terminal for them, so this list decides what is asked of a new terminal.
// The names are split at commas alone; a blank would become part of a name.
QStringList TZKTecoPushDeviceAtt::OptionSeedNames() {
  return QStringLiteral(
             "~DeviceName,~Platform,~RFCardOn,~ZKFPVersion,~ZKFVVersion,~ML,~ExtendFmt,~UserExtFmt,IPAddress,DHCP,"
             "NetMask,GATEIPAddress,DNS,NetworkOn,UDPPort,MachineType,BiometricType,PvFunOn,FvFunOn,FaceFunOn,"
             "FingerFunOn,MngCardFunOn,Is3678FunOn,Is3677FunOn,Is3212FunOn,MultiBioVersion,ZKFaceVersion,"
             "BuildVersion,ICLOCKSVRURL,IclockSvrPort,IsSyncCloudServerTime,IsSyncCloudServerTimeZone,ProxyServerIP,"
             "EnableProxyServer,ProxyServerPort,ProxyClientID,ProxyClientPwd,WiegandID,WiegandFmt,ExtWGInBitsCount,"
             "ExtWiegandInFmt,WiegandOutType,WGOutputType,WGSiteCode,DeviceID,GateModelSwitch,DtFmt,timeFormat,"
             "DoorSensorTimeout,LockOn,ODD,DSM,VoiceOn,VOLUME,LimitFpCount,ERRTimes,OnlyPINCard,SaveFailedLog,"
             "OverValidTime,StateMode,FaceBreak,UserValidTimeFun,KeyPadBeep,Usetesmarcontrol,TesmarControId")
      .split(QLatin1Char(','));
}

// Works without a database too, since SeedOptions returns on a null pointer.
void TZKTecoPushDeviceAtt::InitOptionList() { SeedOptions(FDB.get()); }

// Passes the same recorded seed write as the constructor along with the creation of the tables, so
// the option rows are there once the table is.
void TZKTecoPushDeviceAtt::CompleteSchema() {
  if (!FDB) return;
  FDB->CreateTables(nullptr, {FDB->RecordedWriteStep(OptionSeedWrite(), QStringLiteral("OptionInfo"),
                                                     HashedOptionSeedRows(*FDB), FAliases, false)});
}

// Makes a new list at each call, because HashedOptionSeedRows changes the rows it gets by adding
// hashes.
std::shared_ptr<TqvkCustomColumnList> TZKTecoPushDeviceAtt::OptionSeedRows() {
  auto rows = std::make_shared<TZKTecoPushOptionList>();
  for (const QString &name : OptionSeedNames()) rows->Add(name, QString());
  return rows;
}

TqvkSQLiteRecordedWrite &TZKTecoPushDeviceAtt::OptionSeedWrite() {
  // The seed rows and the aliases are the same for every attendance terminal. Never freed:
  // database workers may still open a terminal while the program ends.
  static auto *write = new TqvkSQLiteRecordedWrite();
  // A function-local static is initialised once even when several threads arrive together, so
  // parallel openings share one object.
  return *write;
}

// The hashes are made with the database of whichever caller comes first and then serve the others,
// which holds as long as SetRowHashes gives the same result for each of them. What depends on one
// terminal must not go into these rows.
std::shared_ptr<TqvkCustomColumnList> TZKTecoPushDeviceAtt::HashedOptionSeedRows(const TZKTecoPushSDKDeviceBase &aDB) {
  // The same rows and hashes at every opening of every terminal's database: hashed once.
  static const QStringList hashed = [&aDB] {
    const std::shared_ptr<TqvkCustomColumnList> rows = OptionSeedRows();
    aDB.SetRowHashes(QStringLiteral("OptionInfo"), rows.get());
    return rows->ToStringList();
  }();
  // Each caller gets a list of its own, filled from the shared text, so changing one list does not
  // reach another opening.
  auto rows = std::make_shared<TZKTecoPushOptionList>();
  rows->AddStrings(hashed);
  return rows;
}

// Replaces the rows directly, without the shared write record, and brings its own alias object, so
// it needs nothing of an exchanger but the database it is given.
void TZKTecoPushDeviceAtt::SeedOptions(TZKTecoPushSDKDeviceBase *aDB) {
  if (!aDB) return;
  TZKTecoPushDeviceAttDBAliases aliases;
  aDB->ReplaceTable(QStringLiteral("OptionInfo"), OptionSeedRows().get(), &aliases);
}

// The returned read keeps the pointer vNames, so the list must outlive the query. The separators
// are set here, before rows arrive, because they decide how the rows are laid out.
TqvkCustomSQLite::TRead TZKTecoPushDeviceAtt::OptionNamesRead(TqvkCustomColumnList *vNames) {
  // Every row's bare value: a column list whose cells have no names.
  vNames->SetNameValueSeparator(QLatin1Char('\t'));
  vNames->SetColumnSeparator(QLatin1Char('\t'));
  vNames->SetCellNameValueSeparator(QChar());
  TqvkCustomSQLite::TRead read;
  read.Table = QStringLiteral("OptionInfo");
  read.S = vNames;
  read.Cols = QStringLiteral("OptionName");
  return read;
}

// Queues the start-up sequence: settings, door status, option queries, INFO, users, and last the
// time zones, whose reply ends it through AuthFinishCallback. Running it again repeats the whole
// sequence and first clears the tables that the terminal is about to fill.
void TZKTecoPushDeviceAtt::ServerInitCommands() {
  // The terminal sends its users and templates again; a database just opened has none to clear
  // (its opening made those tables anew).
  if (!FJustOpened) {
    TStringList clear;
    clear.AddStrings(QStringList{QStringLiteral("USER"), QStringLiteral("BIODATA"), QStringLiteral("Face"),
                                 QStringLiteral("FP"), QStringLiteral("FVein")});
    FDB->ClearTables(&clear);
  }
  FCommandList->AddCommand(
      QStringLiteral("auth_bgn"),
      QStringLiteral("SET OPTIONS IsSyncCloudServerTime=1,IsSyncCloudServerTimeZone=1,~ML=1,GateModelSwitch=0"));
  CommandControl(zkccStatus, QStringLiteral("auth_000"), QString());
  // QueueOptionQueries returns the number from which the command IDs go on: INFO takes n and the
  // users query n + 1. The database is asked just when the constructor has left no names.
  const int n = QueueOptionQueries(FOpenedOptionNames ? *FOpenedOptionNames : StoredOptionNames());
  // The names serve one run; a later one must see what the table holds by then.
  FOpenedOptionNames.reset();
  FCommandList->AddCommand(InitialCommandID(n), QStringLiteral("INFO"),
                           [this](auto *s, auto *d, auto *data) { InfoCallback(s, d, data); });
  // The template queries are not queued here. UserQueryCallback puts them right behind this
  // command once the reply shows which users query the terminal knows, so they still go out before
  // auth_end.
  FCommandList->AddCommand(InitialCommandID(n + 1), QStringLiteral("DATA QUERY USERINFO_ONLY"),
                           [this](auto *s, auto *d, auto *data) { UserQueryCallback(s, d, data); });
  FCommandList->AddCommand(QStringLiteral("auth_end"), QStringLiteral("DATA QUERY AccTimeZone"),
                           [this](auto *s, auto *d, auto *data) { AuthFinishCallback(s, d, data); });
}

QStringList TZKTecoPushDeviceAtt::StoredOptionNames() {
  // Reports success through vOk, because an empty list alone does not tell an empty table from a
  // failed read.
  auto query = [this](bool &vOk) {
    TqvkCustomColumnList names;
    vOk = FDB->QueryTables({OptionNamesRead(&names)});
    return names.ToStringList();
  };
  bool ok = false;
  // A database that is no fresh copy may hold option names of its own, so it must be read itself
  // and must not fill the shared answer.
  if (!FFreshCopy) return query(ok);
  // Every fresh copy of the empty database answers alike: the first one asked answers for all,
  // and a new terminal's start-up does not wait for its database.
  static std::mutex lock;
  static std::optional<QStringList> answer;
  {
    // The lock is released before the query so that exchangers do not wait on each other's
    // database. Two of them may then query at the same time; the first to store its answer wins,
    // which is fine as both read the same content.
    std::lock_guard<std::mutex> g(lock);
    if (answer) return *answer;
  }
  const QStringList names = query(ok);
  // A failed read is returned to this caller but not kept, or its list would stand for all later
  // terminals.
  if (ok) {
    std::lock_guard<std::mutex> g(lock);
    if (!answer) answer = names;
  }
  return names;
}

// A negative return code means the short query was refused. A missing reply is treated like an
// accepted query, and without a Sender there is no place to insert anything.
void TZKTecoPushDeviceAtt::UserQueryCallback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *,
                                             TqvkCustomStrings *) {
  if (!Sender) return;
  const TZKTecoPushDeviceCommandReply *reply = Sender->GetCommandReply(0);
  // Each query goes right after the users query: the last placed is sent first.
  if (reply && reply->Return() < 0) {
    SetRefusesShortUsersQuery();
    // A terminal that does not know the short users query gets the full one, which brings users
    // only: the templates are asked for after it, or a terminal enrolled before it met this server
    // would stay without templates here.
    FCommandList->AddAfter(QStringLiteral("auth_002_3"), QStringLiteral("DATA QUERY BIODATA"), Sender);
    FCommandList->AddAfter(QStringLiteral("auth_002_2"), QStringLiteral("DATA QUERY FINGERTMP"), Sender);
    // Placed last and so directly behind Sender: the terminal gets USERINFO, then FINGERTMP, then
    // BIODATA, in the order of the ID suffixes.
    FCommandList->AddAfter(QStringLiteral("auth_002_1"), QStringLiteral("DATA QUERY USERINFO"), Sender);
  } else {
    // Here the suffixes do not follow the order of sending: FINGERTMP is placed after this one and
    // goes out before it.
    FCommandList->AddAfter(QStringLiteral("auth_002_1"), QStringLiteral("DATA QUERY BIODATA"), Sender);
    FCommandList->AddAfter(QStringLiteral("auth_002_2"), QStringLiteral("DATA QUERY FINGERTMP"), Sender);
  }
}

// =============================================================================================

QString TZKTecoPushDeviceAtt::OptionsText() const {
  // These go into the single TransFlag line, separated by tabs, after the word TransData.
  const QStringList flags{QStringLiteral("AttLog"),  QStringLiteral("OpLog"),    QStringLiteral("AttPhoto"),
                          QStringLiteral("EnrollUser"), QStringLiteral("ChgUser"), QStringLiteral("EnrollFP"),
                          QStringLiteral("ChgFP"),    QStringLiteral("UserPic"),  QStringLiteral("WORKCODE"),
                          QStringLiteral("FACE")};
  const QStringList lines{QStringLiteral("GET OPTIONS FROM: ") + SerialNumber(),
                          QStringLiteral("ATTLOGStamp=9999"),
                          QStringLiteral("OPERLOGStamp=9999"),
                          QStringLiteral("BIODATAStamp=9999"),
                          QStringLiteral("ATTPHOTOStamp=None"),
                          QStringLiteral("ErrorDelay=120"),
                          QStringLiteral("Delay=2"),
                          QStringLiteral("TransTimes=00:00;16:35"),
                          QStringLiteral("TransInterval=1"),
                          QStringLiteral("TransFlag=TransData ") + flags.join(cTab),
                          QStringLiteral("TimeZone=") + QString::number(TqvkRFCDateTime::GetTimeZoneBias()),
                          QStringLiteral("Realtime=1"),
                          QStringLiteral("Encrypt=None")};
  // Lines are parted by a bare line feed and the last has none, unlike the CRLF after each
  // parameter line of the access-control handshake.
  return lines.join(QLatin1Char('\n'));
}

// Nothing thrown while building or sending the text leaves this method; it ends in the log. The
// "OK!" entry comes after the send, so it is not written when sending throws, though it is written
// when there is no socket.
void TZKTecoPushDeviceAtt::InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  try {
    const QString text = OptionsText();
    // The options text goes with the common header whatever the kind.
    if (Sender) Sender->SendString(BaseReplyBytes(text, WallNow()));
    WriteLog({SerialNumber(), QStringLiteral("Инициализация прибора"), QStringLiteral("OK!"),
              TqvkObject::NormalizeJSONString(text)});
  } catch (...) {
    LogStepError(QStringLiteral("InitInfoExchange"), CaughtText());
  }
}

// =============================================================================================
// Uploads

QChar TZKTecoPushDeviceAtt::UploadRowNameSeparator(const QString &aTable) const {
  // ACC_EVENT rows arrive as tab-separated cells; ConvertAccEvents switches the list to a blank
  // once its rows begin with a table name.
  return aTable == QLatin1String("ACC_EVENT") ? QLatin1Char('\t') : QLatin1Char(' ');
}

void TZKTecoPushDeviceAtt::ConvertUploadPart(TZKTecoUpload &aUpload, std::unique_ptr<TqvkCustomColumnList> &vRows,
                                             TZKTecoRejectedLines &vRejected) {
  const QString &table = aUpload.Table;
  // Bad lines are taken out first so that the filters do not meet them. ACC_EVENT passes a second
  // split below, made for event rows.
  ZKTecoRejected::SplitAttUpload(table, vRows.get(), vRejected);
  if (table == QLatin1String("ACC_EVENT")) ZKTecoRejected::SplitEventUpload(vRows.get(), vRejected);
  if (vRows->Count() == 0) return;
  // Has to come before the filters: they rewrite and delete rows, and FilterOperLog is given
  // aUpload.FirstRowName to decide whether to act at all.
  NoteFirstRow(aUpload, *vRows);
  // Called before each filter so that the log shows the rows as received, including those about to
  // be dropped. The excerpt is built just when logging is on.
  auto logParsed = [&]() {
    if (IsLogging())
      WriteLog({SerialNumber(), QStringLiteral("ContentLength=") + QString::number(aUpload.ContentLength),
                QStringLiteral("ReadColumnsData"), TqvkObject::NormalizeJSONString(table),
                TqvkObject::NormalizeJSONString(TqvkCustomLogger::Excerpt(*vRows))});
  };
  if (table == QLatin1String("ATTLOG")) {
    logParsed();
    FilterAttLog(vRows.get());
  } else if (table == QLatin1String("OPERLOG")) {
    logParsed();
    FilterOperLog(vRows.get(), aUpload.FirstRowName);
  } else if (table == QLatin1String("ACC_EVENT")) {
    logParsed();
    ConvertAccEvents(vRows.get());
  } else if (table == QLatin1String("AC_STATUS")) {
    // A null list tells the caller that this part leaves nothing to store.
    if (!ReadACStatus(vRows.get())) vRows.reset();
  } else if (table == QLatin1String("OPTIONS"))
    PrepareOptions(vRows);
}

bool TZKTecoPushDeviceAtt::StoreUploadParts(
    const std::function<TqvkCustomColumnList *(TSQLiteDatabase &, bool &)> &aNext,
    const std::function<void(const QString &, const QString &)> &aRefused, bool aHere) {
  return FDB && FDB->WriteRowParts(QString(), FAliases, false, aNext, aHere, aRefused);
}

void TZKTecoPushDeviceAtt::FinishUpload(const TZKTecoUpload &aUpload, bool) {
  if (aUpload.Rows == 0)
    WriteLog({SerialNumber(), QStringLiteral("ReadColumnsData"), TqvkObject::NormalizeJSONString(aUpload.Table),
              QStringLiteral("Count=0")});
  // The terminal's administrators are kept like every other user: a clearing that keeps them
  // writes them back from here.
}

// Drops repeats of the last record, meaning the same pin and status within FAttFilterTime, and
// turns the rest into AttLog rows. FAttFilter lives on between uploads, so a repeat at the start
// of the next upload is caught as well.
void TZKTecoPushDeviceAtt::FilterAttLog(TqvkCustomColumnList *aRows) {
  static const char *const cNames[] = {"Pin", "AccTime", "Status", "Verify", "WorkCode", "SensorNo", "AttFlag"};
  for (int r = 0; r < aRows->Count();) {
    QStringList cells = Cells(aRows, r);
    // Makes the pin, time and status cells exist even in a short record.
    PadCells(cells, 3);
    const int pin = DecimalToIntDef(CellValueOf(cells[0]), 0);
    bool badDate = false;
    const TDateTime time = DeviceTimeToDateTimeDef(CellValueOf(cells[1]), &badDate);
    // A record with an impossible date is kept as sent (its time counts as none) and logged;
    // it must not hold up the records after it.
    if (badDate)
      WriteLog({SerialNumber(), QStringLiteral("FilterAttLog"), QStringLiteral("Invalid date"),
                TqvkObject::NormalizeJSONString(CellValueOf(cells[1]))});
    const int status = DecimalToIntDef(CellValueOf(cells[2]), -1);
    if (pin == FAttFilter.Pin && status == FAttFilter.Status && MsBetween(time, FAttFilter.DateTime) < FAttFilterTime) {
      aRows->Delete(r);
      // The window moves along with each dropped record. With a window of W, records at 0, 0.8 W
      // and 1.6 W leave just the first, because the third is measured from the second.
      FAttFilter.DateTime = time;
      continue;
    }
    // Just the last kept record is remembered: for pins 1, 2, 1 in quick succession all three
    // stay, since pin 2 has replaced pin 1 as the reference.
    FAttFilter = TZKTecoAttFilter{pin, time, status};
    PadCells(cells, 7);
    // Names go by position, so the order of cNames has to match the order in which the terminal
    // sends its cells.
    for (int c = 0; c < 7; ++c) cells[c] = Renamed(cells[c], QLatin1String(cNames[c]));
    // With seven or eight cells all four extra values get their defaults; with nine or more the
    // sent values are kept and just gaps are filled. Either way the row ends up with at least
    // eleven cells.
    if (cells.size() <= 8) {
      PadCells(cells, 11);
      cells[7] = QStringLiteral("MaskFlag=255");
      cells[8] = QStringLiteral("TemperatureHun=255");
      cells[9] = QStringLiteral("TemperatureTen=255");
      cells[10] = QStringLiteral("AlcoValue=");
    } else {
      PadCells(cells, 11);
      // Fills gaps in cells 7 to 9 with 255. Cell 10 is left out, so an empty AlcoValue stays
      // empty, as in the short form above.
      for (int c = 7; c <= 9; ++c)
        if (CellValueOf(cells[c]).isEmpty()) cells[c] = CellName(cells[c]) + QStringLiteral("=255");
      static const char *const cMore[] = {"MaskFlag", "TemperatureHun", "TemperatureTen", "AlcoValue"};
      // The offset of 7 maps cell 7 to MaskFlag and cell 10 to AlcoValue; cells beyond that keep
      // the form they were sent in.
      for (int c = 7; c <= 10; ++c) cells[c] = Renamed(cells[c], QLatin1String(cMore[c - 7]));
    }
    // Built to its exact size: appending would leave each of a large upload's rows with spare
    // capacity of up to its own size again.
    const QString joined = TqvkCustomStrings::Trim(cells.join(cTab));
    const QLatin1String head("AttLog ID=0");
    QString row;
    row.reserve(head.size() + 1 + joined.size());
    row.append(head).append(cTab).append(joined);
    aRows->Put(r, row);
    ++r;
  }
  // The rows now begin with "AttLog", so the table name ends at the first blank.
  aRows->SetNameValueSeparator(QLatin1Char(' '));
}

// Acts just when the upload's first row is an OPLOG row; otherwise the rows stay as they are.
// Repeated operations are dropped by comparing them with the set of hashes in FOperFilter, which
// is kept between uploads.
void TZKTecoPushDeviceAtt::FilterOperLog(TqvkCustomColumnList *aRows, const QString &aFirstRowName) {
  if (aFirstRowName.compare(QLatin1String("OPLOG"), Qt::CaseInsensitive) != 0) return;
  static const char *const cNames[] = {"OpType", "Operator", "OpTime", "OpWho", "Value1", "Value2", "Value3"};
  for (int r = 0; r < aRows->Count();) {
    const QString rowName = RowName(aRows, r);
    // One upload mixes operation records with the users, templates and photos they concern;
    // only the operation records are converted, the others go to their own tables as sent.
    if (rowName.compare(QLatin1String("OPLOG"), Qt::CaseInsensitive) != 0) {
      ++r;
      continue;
    }
    QStringList cells = Cells(aRows, r);
    PadCells(cells, 7);
    // Cells 0 and 3, named OpType and OpWho below, decide what counts as a repeat; operator and
    // values do not. The tab keeps pairs apart: without it "1" with "23" and "12" with "3" would
    // hash alike.
    const quint32 key = TqvkHash::CRC32(CellValueOf(cells[0]) + cTab + CellValueOf(cells[3]));
    bool badDate = false;
    const TDateTime time = DeviceTimeToDateTimeDef(CellValueOf(cells[2]), &badDate);
    if (badDate)
      WriteLog({SerialNumber(), QStringLiteral("FilterOperLog"), QStringLiteral("Invalid date"),
                TqvkObject::NormalizeJSONString(CellValueOf(cells[2]))});
    if (MsBetween(time, FOperFilter.DateTime) < FOperFilterTime) {
      // The reference time moves on for new and repeated records alike, so a steady run of records
      // keeps the set of hashes alive.
      FOperFilter.DateTime = time;
      if (FOperFilter.Hashes.contains(key)) {
        aRows->Delete(r);
        continue;
      }
      FOperFilter.Hashes << key;
    } else {
      // A gap as long as the window or longer starts a new set holding just this record, which
      // also stops the set from growing without end.
      FOperFilter.Hashes = {key};
      FOperFilter.DateTime = time;
    }
    for (int c = 0; c < 7; ++c) cells[c] = Renamed(cells[c], QLatin1String(cNames[c]));
    PadCells(cells, 8);
    cells[7] = QStringLiteral("ID=0");
    // Puts the row name back in front with the list's own separator. That separator is not changed
    // here, because the users, templates and photos in the same list still depend on it.
    aRows->Put(r, (rowName.isEmpty() ? QString() : rowName + aRows->NameValueSeparator()) + cells.join(cTab));
    ++r;
  }
}

// Turns events into operation-log rows and deletes whatever yields none. FSensorState and
// FUnalarmed carry over from earlier uploads, so the result for a row depends on what came before
// it.
void TZKTecoPushDeviceAtt::ConvertAccEvents(TqvkCustomColumnList *aRows) {
  for (int r = 0; r < aRows->Count();) {
    const QStringList cells = Cells(aRows, r);
    bool hasEvent = false;
    const QString eventText = CellValue(cells, QStringLiteral("Event"), &hasEvent);
    QString row;
    if (!hasEvent) {
      // The exchange comes first in the condition, so the first row without an event uses up the
      // flag whatever its alarm value is. A row without an alarm cell reads as -1 and produces
      // nothing.
      if (FUnalarmed.exchange(false) && DecimalToIntDef(CellValue(cells, QStringLiteral("alarm")), -1) == 0)
        row = QStringLiteral("OpLog ID=1\tOpType=3\tOperator=0\tOpTime=") + CellValue(cells, QStringLiteral("time")) +
              QStringLiteral("\tOpWho=alarm\tValue1=65535\tValue2=0\tValue3=0");
    } else {
      // An unreadable number becomes INT32_MIN, which matches no case, so the row is deleted.
      const int event = DecimalToIntDef(eventText, INT32_MIN);
      QString opType, value1, value2;
      switch (event) {
      case 7:
      case 100:
        // Event 7 becomes OpType=3 with Value1=56 and Value2=7; event 100 differs in Value1=55 and
        // Value2=100.
        opType = QStringLiteral("3");
        value1 = event == 7 ? QStringLiteral("56") : QStringLiteral("55");
        value2 = QString::number(event);
        break;
      case 61:
        // Just a change of state makes a row: the events 61, 61, 62 starting from false give one
        // row of type 101 and one of type 100.
        if (!FSensorState) {
          opType = QStringLiteral("101");
          FSensorState = true;
        }
        break;
      case 62:
        if (FSensorState) {
          opType = QStringLiteral("100");
          FSensorState = false;
        }
        break;
      case 102:
        opType = QStringLiteral("54");
        // Also marks the sensor state, so a 61 that follows adds no second row, while a later 62
        // still gives its own.
        FSensorState = true;
        break;
      case 202:
        opType = QStringLiteral("102");
        break;
      default:
        break;
      }
      if (!opType.isEmpty()) {
        QStringList c = OpLogCells(cells);
        // An operator that is missing or no number is written as 0, so the column holds a number
        // in each converted row.
        c[2] = QStringLiteral("Operator=") + QString::number(DecimalToIntDef(CellValueOf(c[2]), 0));
        c[4] = QStringLiteral("OpType=") + opType;
        c[5] = QStringLiteral("Value1=") + (value1.isEmpty() ? QStringLiteral("0") : value1);
        c[6] = QStringLiteral("Value2=") + (value2.isEmpty() ? QStringLiteral("0") : value2);
        row = c.join(cTab);
      }
    }
    // Catches unknown events, repeated sensor states and rows without an event that end no alarm.
    if (row.isEmpty()) {
      aRows->Delete(r);
      continue;
    }
    aRows->Put(r, row);
    ++r;
  }
  // The converted rows name their tables before the first blank.
  aRows->SetNameValueSeparator(QLatin1Char(' '));
}

// Answers arriving here take the same path as other command replies.
void TZKTecoPushDeviceAtt::QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) { CommandReply(Sender, Data); }

void TZKTecoPushDeviceAtt::StoreOptionRows(TqvkCustomColumnList *aRows) {
  FDB->ReplaceTable(QString(), aRows, FAliases);
}

// Leaves at once when logging is off, which spares the cost of the excerpts. A reply that matches
// no command is logged as an error.
void TZKTecoPushDeviceAtt::LogCommandReply(TZKTecoPushDeviceCommandListItem *aItem, TqvkCustomColumnList *aRows) {
  if (!IsLogging()) return;
  const QString head = QStringLiteral("Ответ обработки команды");
  if (!aItem) {
    WriteLog({head, QStringLiteral("Itm not Assigned"), QStringLiteral("ERROR!!!")});
    return;
  }
  QString itemText;
  {
    // Held just while the text is taken from the item, so that writing the log does not keep the
    // item locked.
    std::lock_guard<std::recursive_mutex> g(aItem->ItemLock());
    itemText = TqvkObject::NormalizeJSONString(TqvkCustomLogger::Excerpt(*aItem));
  }
  if (aRows && aRows->Count() > 0)
    WriteLog({head, itemText, TqvkObject::NormalizeJSONString(TqvkCustomLogger::Excerpt(*aRows))});
  else
    WriteLog({head, itemText});
}

// =============================================================================================
// Door and device commands

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceAtt::CommandControl(int aCmdType, const QString &aID,
                                                                     const QString &aCmd,
                                                                     TZKTecoPushDeviceCommandCallback aCallback) {
  const QString status = QStringLiteral("AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS");
  switch (aCmdType) {
  case zkccReboot:
    return FCommandList->AddCommand(aID, QStringLiteral("REBOOT"), std::move(aCallback));
  case zkccDoor:
    // Trimming removes the tab again when aCmd is empty, which leaves a bare AC_UNLOCK.
    return FCommandList->AddCommand(aID, TqvkCustomStrings::Trim(QStringLiteral("AC_UNLOCK") + cTab + aCmd),
                                    TACUnlockFilterCallback::Make({}, std::move(aCallback)));
  case zkccAlarm:
    // SetUnalarmed runs when the reply arrives, ahead of the caller's own callback.
    return FCommandList->AddCommand(aID, QStringLiteral("AC_UNALARM"),
                                    TACUnlockFilterCallback::Make([this](QObject *s) { SetUnalarmed(s); },
                                                                  std::move(aCallback)));
  case zkccFire: {
    // The caller gets the AC_FIRE item and its callback belongs to that command. The status query
    // added next has no callback of its own and refreshes the door state after the change.
    TZKTecoPushDeviceCommandItemPtr item =
        FCommandList->AddCommand(aID, TqvkCustomStrings::Trim(QStringLiteral("AC_FIRE") + cTab + aCmd),
                                 TACUnlockFilterCallback::Make({}, std::move(aCallback)));
    CommandControl(zkccStatus, QStringLiteral("acsts"), QString());
    return item;
  }
  case zkccStatus: {
    // Three commands share one ID: the status, the fire flag and the status again. UpdateDoorState
    // and the caller's callback hang on the third, so they run after the flag has been asked for;
    // the item returned is the second.
    FCommandList->AddCommand(aID, status);
    TZKTecoPushDeviceCommandItemPtr item = FCommandList->AddCommand(aID, QStringLiteral("GET OPTIONS FireAlarmFlag"));
    FCommandList->AddCommand(aID, status,
                             TACUnlockFilterCallback::Make([this](QObject *s) { UpdateDoorState(s); },
                                                           std::move(aCallback)));
    return item;
  }
  default:
    return nullptr;
  }
}
