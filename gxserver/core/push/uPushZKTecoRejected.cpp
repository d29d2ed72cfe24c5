#include "uPushZKTecoRejected.h"

#include <QVariantList>

#include "qvkSQLite.h"
#include "uPushZKTecoExchanger.h"

using namespace ZKTecoRows;

namespace {

// The row kinds an attendance upload of each table carries (an ATTLOG line has none), upper
// case. An OPERLOG upload carries the operation records and every table the terminal answers a
// data query with; never punches, options or the server's own tables.
QStringList RowKindsOf(const QString &aTable) {
  static const QStringList operLog{QStringLiteral("OPLOG"),       QStringLiteral("USER"),        QStringLiteral("FP"),
            QStringLiteral("FACE"),        QStringLiteral("FVEIN"),       QStringLiteral("BIODATA"),
            QStringLiteral("USERPIC"),     QStringLiteral("BIOPHOTO"),    QStringLiteral("SMS"),
            QStringLiteral("USER_SMS"),    QStringLiteral("WORKCODE"),    QStringLiteral("SHORTCUTKEY"),
            QStringLiteral("ADPIC"),       QStringLiteral("WALLPAPER"),   QStringLiteral("ACCGROUP"),
            QStringLiteral("ACCTIMEZONE"), QStringLiteral("ACCHOLIDAY"),  QStringLiteral("ACCUNLOCKCOMB"),
            QStringLiteral("BLACKLIST"),   QStringLiteral("WHITELIST"),   QStringLiteral("IDCARD"),
            QStringLiteral("ERRORLOG")};
  if (aTable == QLatin1String("OPERLOG")) return operLog;
  // A query's answer may also come as an upload of the queried table itself.
  if (aTable == QLatin1String("USERINFO")) return {QStringLiteral("USER")};
  if (aTable == QLatin1String("FINGERTMP")) return {QStringLiteral("FP")};
  if (aTable != QLatin1String("OPLOG") && operLog.contains(aTable)) return {aTable};
  return {};
}

// The row kinds keyed by a user's PIN, which must then be one the tables can hold.
bool HasPin(const QString &aKind) {
  static const QStringList kinds{QStringLiteral("USER"),    QStringLiteral("FP"),       QStringLiteral("FACE"),
                                 QStringLiteral("FVEIN"),   QStringLiteral("BIODATA"),  QStringLiteral("USERPIC"),
                                 QStringLiteral("BIOPHOTO"), QStringLiteral("USER_SMS")};
  return kinds.contains(aKind);
}

bool IsInteger(const QString &aText) {
  bool ok = false;
  TqvkCustomStrings::Trim(aText).toInt(&ok);
  return ok;
}

// A record whose time is none: stored, it would reach the core as an event of no time (or of a
// time made up from whatever numbers the terminal sent).
const QString cNoTime = QStringLiteral("time is not a date and time");

// Why the row cannot be taken as a record of aTable; empty when it can.
QString RejectionOf(const QString &aTable, const TqvkCustomColumnList *aRows, int aRow) {
  const QString kind = RowName(aRows, aRow);
  const QStringList cells = Cells(aRows, aRow);
  if (aTable == QLatin1String("ATTLOG")) {
    if (!kind.isEmpty() || cells.size() < 2) return QStringLiteral("not TAB-separated attendance fields");
    if (!ZKTecoRejected::IsPin(CellValueOf(cells[0]))) return QStringLiteral("PIN is not a number from 0 to 2147483647");
    if (!ZKTecoRejected::IsRecordTime(CellValueOf(cells[1]))) return cNoTime;
    return {};
  }
  const QStringList kinds = RowKindsOf(aTable);
  if (!kinds.contains(kind.toUpper())) return QStringLiteral("row kind not carried by this table");
  if (kind.compare(QLatin1String("OPLOG"), Qt::CaseInsensitive) == 0) {
    if (cells.isEmpty() || !IsInteger(CellValueOf(cells[0]))) return QStringLiteral("operation code is not a number");
    if (cells.size() < 3 || !ZKTecoRejected::IsRecordTime(CellValueOf(cells[2]))) return cNoTime;
    return {};
  }
  if (!HasPin(kind.toUpper())) return {};
  bool found = false;
  const QString pin = CellValue(cells, QStringLiteral("PIN"), &found);
  if (!found || !ZKTecoRejected::IsPin(pin)) return QStringLiteral("PIN is not a number from 0 to 2147483647");
  return {};
}

// A line is kept once: one the terminal sends again (an upload it was not answered, or sent again
// whole) finds itself by its table and text, through an index of the text's beginning (a rejected
// line may be as long as an upload).
const QString KIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS RejectedLines_Line ON RejectedLines(UploadTable, substr(Line,1,200))");
const QString KInsertOnce = QStringLiteral(
    "INSERT INTO RejectedLines (Time, Terminal, UploadTable, Reason, Line) SELECT ?1,?2,?3,?4,?5 WHERE NOT EXISTS "
    "(SELECT 1 FROM RejectedLines WHERE UploadTable=?3 AND substr(Line,1,200)=substr(?5,1,200) AND Line=?5)");

} // namespace

namespace ZKTecoRejected {

bool IsKnownAttTable(const QString &aTable) {
  // Tables read by readers of their own: punches, options, door states, events, photos.
  static const QStringList own{QStringLiteral("ATTLOG"), QStringLiteral("OPTIONS"), QStringLiteral("ATTPHOTO"),
                               QStringLiteral("AC_STATUS"), QStringLiteral("ACC_EVENT")};
  return own.contains(aTable) || !RowKindsOf(aTable).isEmpty();
}

bool IsPin(const QString &aText) {
  const QString t = TqvkCustomStrings::Trim(aText);
  if (t.isEmpty() || t.size() > 10) return false;
  for (const QChar ch : t)
    if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return false;
  return t.toLongLong() <= 2147483647LL;
}

void SplitAttUpload(const QString &aTable, TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected) {
  if (!aRows) return;
  const bool known = IsKnownAttTable(aTable);
  // Tables read by readers of their own (options, door states, events, photos) keep them.
  if (known && aTable != QLatin1String("ATTLOG") && RowKindsOf(aTable).isEmpty()) return;
  for (int r = 0; r < aRows->Count();) {
    const QString reason = known ? RejectionOf(aTable, aRows, r) : QStringLiteral("unknown table");
    if (reason.isEmpty()) {
      ++r;
      continue;
    }
    vRejected << TZKTecoRejectedLine{aRows->Get(r), reason};
    aRows->Delete(r);
  }
}

bool IsRecordTime(const QString &aText) {
  TDateTime time = 0;
  return TZKTecoPushDeviceExchanger::ReadDeviceTime(aText, time);
}

void SplitEventUpload(TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected) {
  if (!aRows) return;
  for (int r = 0; r < aRows->Count();) {
    const QStringList cells = Cells(aRows, r);
    if (!cells.isEmpty() && IsRecordTime(CellValueOf(cells[0]))) {
      ++r;
      continue;
    }
    vRejected << TZKTecoRejectedLine{aRows->Get(r), cNoTime};
    aRows->Delete(r);
  }
}

void SplitAccUpload(TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected) {
  if (!aRows) return;
  static const QStringList keyed{QStringLiteral("USER"), QStringLiteral("TEMPLATEV10"), QStringLiteral("BIODATA"),
                                 QStringLiteral("BIOPHOTO"), QStringLiteral("USERPIC")};
  for (int r = 0; r < aRows->Count();) {
    bool found = false;
    const QString pin = keyed.contains(RowName(aRows, r).toUpper())
                            ? CellValue(Cells(aRows, r), QStringLiteral("pin"), &found)
                            : QString();
    if (!keyed.contains(RowName(aRows, r).toUpper()) || (found && IsPin(pin))) {
      ++r;
      continue;
    }
    vRejected << TZKTecoRejectedLine{aRows->Get(r), QStringLiteral("PIN is not a number from 0 to 2147483647")};
    aRows->Delete(r);
  }
}

bool Store(TSQLiteDatabase &aConnection, const QString &aTerminal, const QString &aTable,
           const TZKTecoRejectedLines &aLines, TDateTime aNow, QString *vError) {
  if (aLines.isEmpty()) return true;
  try {
    aConnection.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS RejectedLines (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "Time TEXT NOT NULL, Terminal TEXT NOT NULL, UploadTable TEXT NOT NULL, "
                                    "Reason TEXT NOT NULL, Line TEXT NOT NULL)"));
    aConnection.Exec(KIndex);
    const QString time = FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), aNow);
    TSQLiteStatement &insert = aConnection.Cached(KInsertOnce);
    for (const TZKTecoRejectedLine &line : aLines) {
      insert.Reset();
      insert.ClearBindings();
      insert.Bind(QVariantList{time, aTerminal, aTable, line.Reason, line.Line});
      insert.Run();
    }
    insert.Reset();
  } catch (const ESQLiteError &e) {
    if (vError) *vError = e.Message();
    return false;
  }
  return true;
}

} // namespace ZKTecoRejected
