/*
 * Brings the keys and biometric templates of one terminal into line with the list the core sends,
 * either after clearing the terminal or by working out the differences. CoreSyncKeysDiff checks
 * the request and hands its decoded lines to a TSyncRun, whose Run handles time zones, then users,
 * then templates. Templates pass through a cache in the session's database: CompareTemplateCache
 * drops outdated rows, the core is asked for what is needed, and SendPendingTemplates polls the
 * cache and hands what has arrived to the writers. Keys collect in a written and a failed list,
 * from which SyncResultList makes the code and text of the closing result event.
 */
#include "uGatrixSyncCommands.h"

#include <QSet>
#include <QStringBuilder>

#include "codepage.h"
#include "qvkHTTPMessages.h"
#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixCommandTools.h"
#include "uGatrixSQL.h"
#include "uGatrixSyncPackages.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"
#include "uLineSeparators.h"

using lineseparators::cTab;

namespace GXSync {

namespace {

// The cells of a USERINFO line ("USERINFO PIN=5\tGrp=1\t..."), names in lower case.
QHash<QString, QString> LineCells(const QString &aLine) {
  QHash<QString, QString> cells;
  const qsizetype blank = aLine.indexOf(QLatin1Char(' '));
  // Drops the leading table word, so "USERINFO PIN=5" leaves "PIN=5"; a line without a blank is
  // read as cells from its start.
  const QString body = blank < 0 ? aLine : aLine.mid(blank + 1);
  for (const QString &cell : body.split(cTab)) {
    const qsizetype eq = cell.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString name = cell.left(eq).toLower();
    // Of repeated names the first one counts, here and in RowCells, so both sides of the
    // comparison in DropUnchangedKeys follow one rule. Only the first "=" splits a cell, so a
    // value may contain more of them.
    if (!cells.contains(name)) cells.insert(name, cell.mid(eq + 1));
  }
  return cells;
}

// The cells of a database row, names in lower case.
QHash<QString, QString> RowCells(const TqvkCustomColumnList &aRows, int aRow) {
  QHash<QString, QString> cells;
  QStringList names, values;
  if (!aRows.GetCells(aRow, names, values)) return cells;
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString name = names[i].toLower();
    if (!cells.contains(name)) cells.insert(name, values[i]);
  }
  return cells;
}

// The key of a row, taken by position. Queries that name their columns put Pin first; the one that
// reads all columns of USER relies on Pin being the first column of that table.
QString FirstCellValue(const TqvkCustomColumnList &aRows, int aRow) { return aRows.GetCellValue(aRow, 0); }

// The hash part of a kind line ("<key> <hash>").
QString LineHash(const TGXKeyLine &aLine) {
  // A line without a blank has no hash part and gives an empty string, which the comparisons read
  // as 0.
  const qsizetype blank = aLine.Text.indexOf(QLatin1Char(' '));
  return blank < 0 ? QString() : aLine.Text.mid(blank + 1);
}

QString DeviceText(TZKTecoPushDevice *aDevice) { return QStringLiteral("Прибор ") + QString::number(aDevice->DeviceID()); }

// Queues the lines in items of at most 252 lines under one ID, without a callback.
void QueueInPackages(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines) {
  for (qsizetype i = 0; i < aLines.size(); i += cDeletePackage)
    GXCommands::Queue(aDevice, aID, aLines.mid(i, cDeletePackage));
}

// "(?,?,...)" with n places and the keys as bound values.
QString KeyPlaces(const QList<qint64> &aKeys, QVariantList &vParams) {
  QStringList marks;
  for (qint64 k : aKeys) {
    marks << QStringLiteral("?");
    vParams << k;
  }
  return QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Works in slices because one SQL statement takes a limited number of bound values. With no keys
// the loop runs no statement, so an empty "IN ()" is never built.
void DeleteRowsOfKeys(TZKTecoPushDevice *aDevice, const QString &aTable, const QString &aColumn, const QList<qint64> &aKeys) {
  for (qsizetype i = 0; i < aKeys.size(); i += TGatrixSQL::cParamsPerStatement) {
    QVariantList params;
    const QString places = KeyPlaces(aKeys.mid(i, TGatrixSQL::cParamsPerStatement), params);
    aDevice->DB()->DeleteFromTable(aTable, aColumn + QStringLiteral(" IN ") + places, params);
  }
}

// One run of a synchronisation: its lists and what it tells the core.
class TSyncRun {
public:
  TSyncRun(TGatrixClient &s, TZKTecoPushDevice *aDevice, bool aDiff)
      : FSession(s), FDevice(aDevice), FDiff(aDiff), FToken(aDevice->Token()), FStop(TGXSyncStop::Create(aDevice->Context())) {}

  int Run(QStringList &aKeys);
  QString ResultData() const { return FResultData; }

private:
  void Progress(const QString &aEnding) { FSession.AddEventText(FToken, GX_EVENT_MESSAGE, DeviceText(FDevice) + aEnding); }
  void Log(const QStringList &aItems) {
    if (FSession.IsLogging()) FSession.Log(aItems);
  }
  void Clear() { TGatrixClient::ClearDeviceData(FDevice, false); }
  void Difference();
  bool DeleteOrphanTemplates(const QString &aDBTable, const QString &aCmdTable, const QString &aKeyColumn,
                             const QString &aSuffix, const QString &aCondition);
  void Templates(TGXTemplateKind aKind, TGXKeyLines &aList, bool aOn, TGXKeyList &aFailures);
  std::unique_ptr<TqvkCustomColumnList> TerminalRows(TGXTemplateKind aKind);

  TGatrixClient &FSession;
  TZKTecoPushDevice *FDevice;
  bool FDiff;
  qint64 FToken;
  // One stop object for the whole run: the user write, the template loops and the photo query
  // share it, so a stop ends whichever of them is waiting.
  std::shared_ptr<TGXSyncStop> FStop;
  std::unique_ptr<TGXCoreKeys> FKeys;
  // FWritten and FFailed decide the result. The failures of each template kind are kept apart
  // until the kinds are done and then moved to FFailed; FPhotosWritten is filled by the face pass
  // alone.
  TGXKeyList FWritten, FFailed, FFingerFailures, FFaceFailures, FPalmFailures, FPhotosWritten;
  // A package of templates went unanswered: the terminal is not to be told to delete anything
  // behind it.
  bool FTemplatesUnconfirmed = false;
  QString FResultData;
};

// Returns -1 for failure, 0 when nothing failed, or 1 or 2 when only some keys were written, with
// the matching list in FResultData. The order matters: the user write settles which keys failed,
// and the template passes skip those.
int TSyncRun::Run(QStringList &aKeys) {
  const int count = ConvertCoreKeys(&FSession, FDevice, aKeys, FKeys);
  FSession.AddStatusEvent(FToken, cStatusKeys, count);
  // An empty key list is a valid order to leave the terminal without keys, so it is cleared and
  // the run counts as a success.
  if (count == 0 || !FKeys) {
    Clear();
    return 0;
  }
  Progress(QStringLiteral(". Подготовка ключей к записи в прибор"));
  // Both ways leave FKeys->Users as the lines still to be written: Difference takes out the
  // unchanged ones, while after Clear the full list goes out.
  if (FDiff)
    Difference();
  else
    Clear();

  if (!FKeys->TimeZones.isEmpty()) {
    Progress(QStringLiteral(". Запись окон времени в прибор"));
    GXCommands::Queue(FDevice, QStringLiteral("SYNC_TZ"), FKeys->TimeZones);
    GXCommands::Queue(FDevice, QStringLiteral("GET_TZ"), QStringLiteral("DATA QUERY AccTimeZone"));
  }

  if (!FKeys->Users.isEmpty()) {
    QStringList lines;
    for (const TGXKeyLine &l : FKeys->Users) lines << l.Text;
    Progress(QStringLiteral(". Запись основной информации о ") + QString::number(lines.size()) +
             QStringLiteral(" ключах в прибор"));
    // Blocks until the terminal has answered or the wait is over, because the steps below need to
    // know which keys it accepted.
    const bool confirmed = WriteAndCollect(&FSession, FDevice, lines, QStringLiteral("DATA UPDATE "),
                                           QStringLiteral("SNC_USER"), cUserPackage, &FWritten, &FFailed, cAnswerSeconds, FStop);
    if (!confirmed) {
      // The terminal did not confirm every key: whatever it holds now stays as it is. Nothing
      // more is queued behind the unconfirmed writes (least of all "CLEAR DATA"); what it had not
      // fetched yet has been taken back.
      Log({QStringLiteral("CoreSyncKeysDiff"), QStringLiteral("Прибор не подтвердил запись ключей"),
           QStringLiteral("Written=") + QString::number(FWritten.Count()),
           QStringLiteral("Failed=") + QString::number(FFailed.Count())});
      return -1;
    }
    // In a differential run FWritten already holds the unchanged keys, so it is empty here only if
    // there were none of those and no new line was accepted either. Only then is the terminal
    // cleared.
    if (FWritten.IsEmpty()) {
      Clear();
      return -1;
    }
  } else {
    Progress(QStringLiteral(". Новых или измененных ключей не обнаружено"));
  }

  // Without an exchanger the map stays empty and every kind counts as switched off, as it does for
  // any option value other than "1".
  const QMap<QString, QString> options =
      FDevice->Exchanger() ? FDevice->Exchanger()->ReadOptions({QStringLiteral("FingerFunOn"), QStringLiteral("FaceFunOn"),
                                                               QStringLiteral("PvFunOn")})
                           : QMap<QString, QString>();
  const bool fingerOn = options.value(QStringLiteral("FingerFunOn")) == QLatin1String("1");
  const bool faceOn = options.value(QStringLiteral("FaceFunOn")) == QLatin1String("1");
  const bool palmOn = options.value(QStringLiteral("PvFunOn")) == QLatin1String("1");
  if ((fingerOn && !FKeys->Fingers.isEmpty()) || (faceOn && !FKeys->Faces.isEmpty()) || (palmOn && !FKeys->Palms.isEmpty()))
    Progress(QStringLiteral(". Проверка необходимости записи биометрических шаблонов в прибор"));
  Templates(TGXTemplateKind::tkFinger, FKeys->Fingers, fingerOn, FFingerFailures);
  Templates(TGXTemplateKind::tkFace, FKeys->Faces, faceOn, FFaceFailures);
  Templates(TGXTemplateKind::tkPalm, FKeys->Palms, palmOn, FPalmFailures);
  // Moved only after all three passes, so a key that failed with its finger template was still
  // offered its face and palm templates. From here on one failed template makes the whole key a
  // failed one.
  MoveIDs(FWritten, FFailed, FFingerFailures);
  MoveIDs(FWritten, FFailed, FFaceFailures);
  MoveIDs(FWritten, FFailed, FPalmFailures);
  // No key came through complete, so no faces are queried and no result text is built.
  if (FWritten.IsEmpty() && !FFailed.IsEmpty()) return -1;

  GXTemplates::QueryFacesFromPhotos(&FSession, FDevice, FPhotosWritten, GXTemplates::cFaceQueryLimit, FStop);

  const int result = SyncResultList(FFailed, FWritten, FResultData);
  // Tested first so that neither the clearing nor the deletion below is queued behind templates
  // the terminal never confirmed. The result code is still returned as computed.
  if (FTemplatesUnconfirmed) {
    Log({QStringLiteral("CoreSyncKeysDiff"), QStringLiteral("Прибор не подтвердил запись шаблонов")});
  } else if (result == -1) {
    Clear();
  } else if (result >= 1 && !FFailed.IsEmpty()) {
    // A failed key must not stay on the terminal half written, so its user record is deleted
    // there. SendCommandPackages gets the command word separately: key 5 goes out as "DATA DELETE
    // USERINFO PIN=5".
    QStringList lines;
    for (const QString &k : FFailed.Items()) lines << QStringLiteral("USERINFO PIN=") + k;
    SendCommandPackages(FDevice, lines, QStringLiteral("DATA DELETE "), QStringLiteral("DEL_USR"), cDeletePackage);
  }
  return result;
}

// Compares the core's keys with the terminal database, not with the terminal itself. It removes
// surplus users first, then templates without a fitting user, and last strikes the unchanged keys
// from the list to write.
void TSyncRun::Difference() {
  TZKTecoPushSDKDeviceBase *db = FDevice->DB();
  if (!db) return;
  std::unique_ptr<TqvkCustomColumnList> rows = GXCommands::NewRowList();
  rows->SetCaseSensitive(false);
  rows->SetLineBreak(QStringLiteral("\n"));
  db->QueryTable(QStringLiteral("USER"), rows.get(), nullptr, QStringLiteral("*"), QString());
  // With no local users there is nothing to compare, so every key of the core stays in the list
  // and is written.
  if (rows->Count() == 0) return;
  // The dates as the terminal's rows read through the date aliases.
  for (int r = 0; r < rows->Count(); ++r) {
    QStringList names, values;
    if (!rows->GetCells(r, names, values)) continue;
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (!TGXDBDateAliases::IsDateName(names[i])) continue;
      QString name, value;
      TGXDBDateAliases::ReplaceStruct(nullptr, names[i], values[i], name, value);
      rows->SetCellValue(r, int(i), value);
    }
  }

  QSet<int> keys;
  for (const TGXKeyLine &l : FKeys->Users) keys.insert(l.Key);
  QStringList work;
  QList<qint64> deleted;
  // Runs backwards because rows are deleted on the way and the indexes still to come must not
  // shift.
  for (int r = rows->Count() - 1; r >= 0; --r) {
    const QString key = FirstCellValue(*rows, r);
    bool isNumber = false;
    const int k = key.toInt(&isNumber);
    // A Pin that does not read as an int can match no key of the core, so it is deleted from the
    // terminal like any other surplus key.
    if (isNumber && keys.contains(k)) continue;
    work << QStringLiteral("DATA DELETE USERINFO PIN=") + key;
    rows->Delete(r);
    if (isNumber) deleted << k;
  }
  QueueInPackages(FDevice, QStringLiteral("delu0"), work);
  if (!work.isEmpty()) {
    Progress(QStringLiteral(". Удаление лишних ключей"));
    // Must come before the orphan conditions below: they look up the owner in USER, and a surplus
    // user still present there would keep its templates alive.
    DeleteRowsOfKeys(FDevice, QStringLiteral("USER"), QStringLiteral("Pin"), deleted);
  }

  // These become the IN lists of the conditions below: the Verify values with which a user keeps
  // templates of that kind.
  const QString face = TGXBioIdent::BytesToStr(TGXBioIdent::Face(), QLatin1Char(','));
  const QString palm = TGXBioIdent::BytesToStr(TGXBioIdent::Palm(), QLatin1Char(','));
  const QString finger = TGXBioIdent::BytesToStr(TGXBioIdent::Finger(), QLatin1Char(','));
  struct TOrphans {
    const char *DBTable, *CmdTable, *KeyColumn, *Suffix;
    QString Condition;
    const char *Progress;
  };
  // The first two entries remove templates whose user is gone; the other three remove those whose
  // user exists but has a Verify value outside the kind's list. The suffix narrows the terminal
  // command in the same way as the condition: "DATA DELETE BIODATA Pin=5\tType=9" removes the
  // faces of key 5 and leaves its palms.
  const TOrphans orphans[] = {
      {"BIODATA", "BIODATA", "Pin", "", QStringLiteral("NOT EXISTS (SELECT 1 FROM USER WHERE USER.Pin = BioData.Pin)"),
       ". Удаление шаблонов лиц и ладоней не связанных с ключами"},
      {"FP", "FINGERTMP", "PIN", "", QStringLiteral("NOT EXISTS (SELECT 1 FROM USER WHERE USER.Pin = FP.Pin)"),
       ". Удаление шаблонов отпечатков пальцев не связанных с ключами"},
      {"BIODATA", "BIODATA", "Pin", "\tType=9",
       QStringLiteral("BioData.Type=9 AND NOT EXISTS (SELECT 1 FROM USER WHERE USER.Pin = BioData.Pin AND USER.Verify IN (") +
           face + QStringLiteral("))"),
       ". Удаление лишних шаблонов лиц"},
      {"BIODATA", "BIODATA", "Pin", "\tType=8",
       QStringLiteral("BioData.Type=8 AND NOT EXISTS (SELECT 1 FROM USER WHERE USER.Pin = BioData.Pin AND USER.Verify IN (") +
           palm + QStringLiteral("))"),
       ". Удаление лишних шаблонов ладоней"},
      {"FP", "FINGERTMP", "PIN", "",
       QStringLiteral("NOT EXISTS (SELECT 1 FROM USER WHERE USER.Pin = FP.Pin AND USER.Verify IN (") + finger +
           QStringLiteral("))"),
       ". Удаление лишних шаблонов отпечатков пальцев"},
  };
  for (const TOrphans &o : orphans)
    if (DeleteOrphanTemplates(QLatin1String(o.DBTable), QLatin1String(o.CmdTable), QLatin1String(o.KeyColumn),
                              QLatin1String(o.Suffix), o.Condition))
      Progress(QString::fromUtf8(o.Progress));

  // Comes last, when the rows hold only keys the core also sent. Keys found unchanged go to
  // FWritten, since the terminal already has them and they count as successes.
  DropUnchangedKeys(FKeys->Users, *rows, ComparedFields(FDevice->Model()), &FWritten);
}

bool TSyncRun::DeleteOrphanTemplates(const QString &aDBTable, const QString &aCmdTable, const QString &aKeyColumn,
                                     const QString &aSuffix, const QString &aCondition) {
  TZKTecoPushSDKDeviceBase *db = FDevice->DB();
  std::unique_ptr<TqvkCustomColumnList> rows = GXCommands::NewRowList();
  // The condition holds a WHERE of its own (in the subquery), so the query's is written out.
  db->QueryTable(aDBTable, rows.get(), nullptr, aKeyColumn, QStringLiteral("WHERE ") + aCondition);
  if (rows->Count() == 0) return false;
  // The local rows that go are exactly those the terminal is told to delete (a key's other
  // template kinds stay).
  db->DeleteFromTable(aDBTable, aCondition);
  QStringList work;
  for (int r = rows->Count() - 1; r >= 0; --r)
    work << QStringLiteral("DATA DELETE ") % aCmdTable % QLatin1Char(' ') % aKeyColumn % QLatin1Char('=') %
                FirstCellValue(*rows, r) % aSuffix;
  QueueInPackages(FDevice, QStringLiteral("delbd0"), work);
  return true;
}

// Returns rows with the key in cell 0 and the hash in cell 1, the positions DropUnchangedTemplates
// reads. The caller must have checked that the terminal has a database.
std::unique_ptr<TqvkCustomColumnList> TSyncRun::TerminalRows(TGXTemplateKind aKind) {
  TZKTecoPushSDKDeviceBase *db = FDevice->DB();
  std::unique_ptr<TqvkCustomColumnList> rows = GXCommands::NewRowList();
  switch (aKind) {
  case TGXTemplateKind::tkFinger:
    db->QueryTable(QStringLiteral("FP"), rows.get(), nullptr, QStringLiteral("Pin,Hash"), QStringLiteral("FID=0"));
    break;
  case TGXTemplateKind::tkFace: {
    db->QueryTable(QStringLiteral("BioData"), rows.get(), nullptr, QStringLiteral("Pin,Hash"), QStringLiteral("Type=9"));
    std::unique_ptr<TqvkCustomColumnList> photos = GXCommands::NewRowList();
    db->QueryTable(QStringLiteral("BioPhoto"), photos.get(), nullptr, QStringLiteral("Pin,Hash"), QStringLiteral("Type=9"));
    // A face may be held as a template or as a photo, so a key can have two rows here. It counts
    // as unchanged when either hash matches the core's.
    rows->AddStrings(*photos);
    break;
  }
  case TGXTemplateKind::tkPalm: {
    // The parts in their order, so that the joined text is the template the core hashed.
    db->Query(QStringLiteral("SELECT Pin, group_concat(Tmp,'') AS Tmp FROM (SELECT Pin, Tmp FROM BioData WHERE Type=8 "
                             "ORDER BY Pin, Idx) GROUP BY Pin"),
              rows.get());
    // Palms are stored in parts, so the hash is computed over the joined text instead of being
    // read. The row is rewritten to the same two-cell layout the other kinds have.
    for (int r = 0; r < rows->Count(); ++r)
      rows->Put(r, QStringLiteral("Pin=") % FirstCellValue(*rows, r) % QStringLiteral("\tHash=") %
                       TqvkHash::SCRC32(rows->GetCellNameValue(r, QStringLiteral("Tmp"))));
    break;
  }
  }
  return rows;
}

// Handles one template kind: refreshes the cache from the core, drops what the terminal already
// holds, then sends the rest and waits for it.
void TSyncRun::Templates(TGXTemplateKind aKind, TGXKeyLines &aList, bool aOn, TGXKeyList &aFailures) {
  TZKTecoPushSDKDeviceBase *db = FDevice->DB();
  if (!aOn || aList.isEmpty()) {
    if (!db) return;
    switch (aKind) {
    case TGXTemplateKind::tkFinger: db->DeleteFromTable(QStringLiteral("FP"), QString()); break;
    case TGXTemplateKind::tkFace: db->DeleteFromTable(QStringLiteral("BIODATA"), QStringLiteral("Type=9")); break;
    case TGXTemplateKind::tkPalm: db->DeleteFromTable(QStringLiteral("BIODATA"), QStringLiteral("Type=8")); break;
    }
    return;
  }
  const TGXTemplateKindInfo &kind = GXTemplates::KindInfo(aKind);
  // A template is of no use without its user record, so keys the terminal refused are neither
  // requested from the core nor sent.
  DropFailedKeys(FFailed, aList);
  QList<qint64> need;
  QHash<qint64, QString> cacheRows;
  // Compared before the unchanged templates are dropped, so the cache is also brought up to date
  // for keys whose template the terminal already has.
  if (CompareTemplateCache(FSession.GetDB(), QLatin1String(kind.Table), aList, need, cacheRows))
    GXTemplates::RequestTemplatePackages(FSession, aKind, FToken, need);
  if (FDiff && db) {
    std::unique_ptr<TqvkCustomColumnList> rows = TerminalRows(aKind);
    DropUnchangedTemplates(aList, *rows);
  }
  if (aList.isEmpty()) {
    switch (aKind) {
    case TGXTemplateKind::tkFinger: Progress(QStringLiteral(". Новых или измененных шаблонов отпечатков пальцев не обнаружено")); break;
    case TGXTemplateKind::tkFace: Progress(QStringLiteral(". Новых или измененных шаблонов лиц или фотографий не обнаружено")); break;
    case TGXTemplateKind::tkPalm: Progress(QStringLiteral(". Новых или измененных шаблонов ладоней не обнаружено")); break;
    }
    return;
  }
  const qint64 limit = aKind == TGXTemplateKind::tkFace ? cFaceLimit : aKind == TGXTemplateKind::tkPalm ? cPalmLimit : cFingerLimit;
  // The time limit depends on the kind. Failed keys collect in the kind's own list, and only the
  // face pass records photos.
  SendPendingTemplates(FSession, FDevice, aKind, aList, aFailures,
                       aKind == TGXTemplateKind::tkFace ? &FPhotosWritten : nullptr, limit, FStop,
                       &FTemplatesUnconfirmed);
}

} // namespace

// =============================================================================================
// Shared operations

bool CompareTemplateCache(TGatrixSQL *aDB, const QString &aTable, const TGXKeyLines &aHashList, QList<qint64> &vNeed,
                          QHash<qint64, QString> &vCacheRows) {
  // Returns true when templates must be requested from the core, with their keys in vNeed. After a
  // comparison vCacheRows keeps only the cached rows whose keys the list does not name.
  vNeed.clear();
  vCacheRows.clear();
  if (aHashList.isEmpty() || !aDB) return false;
  const QHash<qint64, QString> cache = aDB->ReadHashes(aTable);
  vCacheRows = cache;
  if (cache.isEmpty()) {
    for (const TGXKeyLine &l : aHashList) vNeed << l.Key;
    return true;
  }
  for (qsizetype i = aHashList.size() - 1; i >= 0; --i) {
    const TGXKeyLine &l = aHashList[i];
    const auto it = cache.constFind(l.Key);
    // Hashes are compared as numbers, not as text. A key line "5 17" matches a cached 17 and
    // leaves vNeed alone; with 18 in the cache, or no row at all, key 5 is needed.
    if (it == cache.constEnd() || DecimalToInt64Def(it.value(), 0) != DecimalToInt64Def(LineHash(l), 0)) vNeed << l.Key;
    vCacheRows.remove(l.Key);
  }
  if (vNeed.isEmpty()) return false;
  // Outdated rows must go before the new templates are requested: SendPendingTemplates takes any
  // cached row of a pending key as arrived and would otherwise send the old template.
  aDB->DeleteIDs(aTable, vNeed);
  return true;
}

void MoveIDs(TGXKeyList &A, TGXKeyList &B, TGXKeyList &C) {
  // Moves the keys of C from A to B and empties C. With A = 1,2,3, B = 4 and C = 2, the outcome is
  // A = 1,3 and B = 4,2; a key already in B is not added twice.
  const QStringList moved = C.Items();
  A.RemoveAll(QSet<QString>(moved.begin(), moved.end()));
  for (qsizetype i = moved.size() - 1; i >= 0; --i) B.AddUnique(moved[i]);
  C.Clear();
}

void SendPendingTemplates(TGatrixClient &s, TZKTecoPushDevice *aDevice, TGXTemplateKind aKind, TGXKeyLines &aPending,
                          TGXKeyList &aFailures, TGXKeyList *aPhotosWritten, qint64 aLimitMs,
                          const std::shared_ptr<TGXSyncStop> &aStop, bool *vUnconfirmed) {
  TGatrixSQL *db = s.GetDB();
  if (!db || !aDevice) return;
  // A caller inside a synchronisation passes its own stop object; without one, the loop gets a
  // stop bound to the terminal's context.
  const std::shared_ptr<TGXSyncStop> stop = aStop ? aStop : TGXSyncStop::Create(aDevice->Context());
  const QString table = QLatin1String(GXTemplates::KindInfo(aKind).Table);
  const TqvkClock &clock = aDevice->Context()->Clock();
  const std::int64_t start = clock.MonotonicMs();
  // Each pass looks up which pending templates have reached the cache, as the core delivers them
  // while this loop runs. The loop relies on the writer to take finished keys out of aPending.
  while (!aPending.isEmpty() && !stop->Stopped()) {
    QList<qint64> ids;
    for (const TGXKeyLine &l : aPending) ids << l.Key;
    const QHash<qint64, QString> found = db->ReadHashes(table, ids);
    if (!found.isEmpty()) {
      // Built in the order of the pending list, because the hash table of found rows has no order
      // of its own.
      QList<qint64> tempList;
      for (qint64 id : ids)
        if (found.contains(id)) tempList << id;
      GXTemplates::TGXTemplateWrite w;
      w.Client = &s;
      w.Device = aDevice;
      w.Kind = aKind;
      w.HashList = &aPending;
      w.TempList = &tempList;
      w.Failures = &aFailures;
      w.PhotosWritten = aPhotosWritten;
      w.KeysPerPass = GXTemplates::cKeysPerPass;
      w.TimeLimit = GXTemplates::cWriterTimeLimit;
      w.Stop = stop;
      w.Unconfirmed = vUnconfirmed;
      GXTemplates::WriterOf(aKind)(w);
    } else {
      // Nothing has arrived yet, so it waits before asking the database again instead of spinning.
      stop->SleepForTemplates(GXTemplates::cRetryMs);
    }
    // Checked after the pass, so at least one pass is made even with a tiny limit, and a running
    // pass is not cut short. Keys that had not arrived by then stay in aPending.
    if (clock.MonotonicMs() - start > aLimitMs) break;
  }
}

QString NormalizeDate(const QString &aText) {
  // Brings a date to the form yyyymmdd and drops the time, so that "2024-1-5 00:00:00" and
  // "20240105" compare equal. Text without two dashes is returned as it is, up to the first blank.
  const qsizetype blank = aText.indexOf(QLatin1Char(' '));
  QString s = blank < 0 ? aText : aText.left(blank);
  const qsizetype first = s.indexOf(QLatin1Char('-'));
  const qsizetype second = first < 0 ? -1 : s.indexOf(QLatin1Char('-'), first + 1);
  if (first < 0 || second < 0) return s;
  // The day is treated first, while the position of the first dash still holds. A one-digit part
  // turns its dash into the leading zero, otherwise the dash is removed: "2024-1-5" becomes
  // "2024-105" and then "20240105".
  if (s.size() - second - 1 == 1)
    s[second] = QLatin1Char('0');
  else
    s.remove(second, 1);
  if (second - first - 1 == 1)
    s[first] = QLatin1Char('0');
  else
    s.remove(first, 1);
  return s;
}

void DropUnchangedKeys(TGXKeyLines &aUsers, TqvkCustomColumnList &aRows, const QStringList &aFields,
                       TGXKeyList *aWritten) {
  if (aUsers.isEmpty() || aRows.Count() == 0) return;
  QHash<int, qsizetype> byKey;
  // Filled from the end, so if a key occurs twice the index of its first line remains.
  for (qsizetype i = aUsers.size() - 1; i >= 0; --i) byKey.insert(aUsers[i].Key, i);
  QList<QString> fields;
  for (const QString &f : aFields) fields << f.toLower();
  QSet<qsizetype> unchanged;
  for (int r = aRows.Count() - 1; r >= 0; --r) {
    bool isNumber = false;
    const QString keyText = FirstCellValue(aRows, r);
    const int key = keyText.toInt(&isNumber);
    const auto it = isNumber ? byKey.constFind(key) : byKey.constEnd();
    if (it == byKey.constEnd() || unchanged.contains(it.value())) continue;
    const QHash<QString, QString> line = LineCells(aUsers[it.value()].Text);
    const QHash<QString, QString> row = RowCells(aRows, r);
    bool same = true;
    for (const QString &f : fields) {
      // A field missing on one side reads as empty, so it equals a missing or empty one on the
      // other side but differs from "0".
      QString a = line.value(f), b = row.value(f);
      if (f == QLatin1String("startdatetime") || f == QLatin1String("enddatetime")) {
        a = NormalizeDate(a);
        b = NormalizeDate(b);
      }
      if (a != b) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    if (aWritten) aWritten->Add(keyText);
    unchanged.insert(it.value());
    // The matched row leaves the caller's list as well, so afterwards aRows holds only rows that
    // matched no key line.
    aRows.Delete(r);
  }
  if (unchanged.isEmpty()) return;
  qsizetype i = 0;
  // The counter gives each line its original index, which works because the predicate sees every
  // element once from front to back. With 0 and 2 unchanged out of four lines, the second and
  // fourth remain.
  aUsers.removeIf([&](const TGXKeyLine &) { return unchanged.contains(i++); });
}

void DropUnchangedTemplates(TGXKeyLines &aKindList, TqvkCustomColumnList &aRows) {
  if (aKindList.isEmpty() || aRows.Count() == 0) return;
  QHash<int, qsizetype> byKey;
  for (qsizetype i = aKindList.size() - 1; i >= 0; --i) byKey.insert(aKindList[i].Key, i);
  QSet<qsizetype> unchanged;
  for (int r = aRows.Count() - 1; r >= 0; --r) {
    bool isNumber = false;
    const int key = FirstCellValue(aRows, r).toInt(&isNumber);
    const auto it = isNumber ? byKey.constFind(key) : byKey.constEnd();
    if (it == byKey.constEnd() || unchanged.contains(it.value())) continue;
    // Cut to 32 bits on both sides, so a hash kept as a signed number equals its unsigned form: -1
    // and 4294967295 are the same hash.
    const quint32 rowHash = quint32(DecimalToInt64Def(aRows.GetCellValue(r, 1), 0));
    const quint32 keyHash = quint32(DecimalToInt64Def(LineHash(aKindList[it.value()]), 0));
    if (rowHash != keyHash) continue;
    unchanged.insert(it.value());
    aRows.Delete(r);
  }
  if (unchanged.isEmpty()) return;
  qsizetype i = 0;
  aKindList.removeIf([&](const TGXKeyLine &) { return unchanged.contains(i++); });
}

void DropFailedKeys(const TGXKeyList &aFailed, TGXKeyLines &aKindList) {
  if (aFailed.IsEmpty() || aKindList.isEmpty()) return;
  QSet<int> keys;
  for (const QString &k : aFailed.Items()) keys.insert(DecimalToIntDef(k, 0));
  aKindList.removeIf([&keys](const TGXKeyLine &l) { return keys.contains(l.Key); });
}

int SyncResultList(const TGXKeyList &aFailed, const TGXKeyList &aWritten, QString &vText) {
  vText.clear();
  // The text carries the shorter of the two lists, and the code says which one. With 10 written
  // and 3 failed the answer is 2 and the failed keys; with 3 written and 10 failed it is 1 and the
  // written keys. A tie gives 2.
  if (aWritten.IsEmpty()) return -1;
  if (aFailed.IsEmpty()) return 0;
  if (aFailed.Count() > aWritten.Count()) {
    vText = aWritten.AsJSONArray();
    return 1;
  }
  vText = aFailed.AsJSONArray();
  return 2;
}

QStringList ComparedFields(const QString &aModel) {
  // Only these fields decide whether a user is written again; a difference in any other cell goes
  // unnoticed. The spelling of the names does not matter, as DropUnchangedKeys compares them in
  // lower case.
  QStringList fields{QStringLiteral("PIN"),  QStringLiteral("Pri"),    QStringLiteral("Passwd"),
                     QStringLiteral("Card"), QStringLiteral("Grp"),    QStringLiteral("TZ"),
                     QStringLiteral("Verify"), QStringLiteral("StartDatetime"), QStringLiteral("EndDatetime")};
  if (aModel.contains(QLatin1String("SF6P"))) fields << QStringLiteral("AlcoholCheck");
  return fields;
}

// =============================================================================================
// The handler

bool CoreSyncKeysDiff(TGatrixClient &s, TGatrixCommand &c, bool aDiff) {
  // Counted as under way until its session has been told how it ended (the server's end waits for
  // that; see TGatrixClientList::WaitSyncReports).
  struct TUnderWay {
    TGatrixClient &S;
    bool StoppedByEnd = false;
    explicit TUnderWay(TGatrixClient &aS) : S(aS) {
      if (S.Parent()) S.Parent()->SyncBegun();
    }
    // Runs on every way out of the handler, including the early return, and after the closing
    // event has been queued, so SyncEnded never comes before the session's answer.
    ~TUnderWay() {
      if (S.Parent()) S.Parent()->SyncEnded(S.ID(), StoppedByEnd);
    }
  } underWay(s);
  const qint64 token = c.TokenValue();
  // Stays -1 when there is no terminal list, the terminal is not found or the body is empty; the
  // core then still gets a result event.
  int result = -1;
  QString data;
  TZKTecoPushDevice *device = nullptr;
  const qint64 size = c.Data ? c.Data->Size() : 0;
  // Only a session that chose its terminals (4098) writes keys to one: the list of every
  // connected terminal is no choice of the core's.
  if (!s.Parent() || !s.DeviceList()) {
    if (s.IsLogging()) s.Log({QStringLiteral("not Assigned DeviceList"), QStringLiteral("CoreSyncKeysDiff")});
  } else if (s.FindDevice(c.Token, device) && size > 0) {
    const TqvkHTTPClientHeader *request = c.Data->Request();
    const int announced = request ? request->GetContentLength() : 0;
    // A body cut off in transit would look like a shorter key list, and the missing keys would be
    // deleted from the terminal. So nothing is touched, and the core gets the incomplete event in
    // place of a result, with 0 for a differential run and 1 for a full one.
    if (size < announced) {
      s.AddEventInt(token, cEventIncomplete, aDiff ? 0 : 1);
      if (s.IsLogging())
        s.Log({QStringLiteral("Content-Length (") + QString::number(announced) + QStringLiteral(") > DataSize (") +
                   QString::number(size) + QLatin1Char(')'),
               QStringLiteral("CoreSyncKeysDiff")});
      return false;
    }
    QStringList keys = SplitTextLines(CodePage::DecodeText(c.Data->Bytes()));
    TSyncRun run(s, device, aDiff);
    result = run.Run(keys);
    data = run.ResultData();
  }
  s.EventList()->Add(cEventResult, token, 0, QString::number(result), data);
  // Set before returning because the destructor of underWay passes it on. Only a failure while the
  // server is ending counts as stopped by that end.
  underWay.StoppedByEnd = result < 0 && s.Context()->Ending();
  return result >= 0;
}

} // namespace GXSync
