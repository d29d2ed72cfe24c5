// The terminal tables of TFT terminals served from what the binary protocol carries. The vendor's
// control reads and writes these tables on TFT firmware; the driver reads a TFT terminal's keys,
// templates, windows and operation log through them and writes keys in bulk the same way.
#include "uZKEM.h"

#include "codepage.h"
#include "uZKEMSession.h"
#include "uZKEMTable.h"

#include <QDate>

#include <array>
#include <optional>

using namespace ZKProto;
using namespace ZKTable;

// Must stand first in a public table method: it holds the operation lock until the method returns
// and names the operation for Fail and the helpers. The mutex is recursive, so a method called
// under it may take it again on the same thread.
#define ZK_OP_TABLE(aName)                                                                                             \
  std::lock_guard<std::recursive_mutex> opGuard(FOpLock);                                                              \
  const char *const Op = aName

namespace {

// The order is a contract: TUserColumn holds the positions in this list, and a request for all
// columns answers in this order. A column added here needs its enumerator at the same place.
const QStringList UserColumns = {
    QStringLiteral("Pin"),           QStringLiteral("Name"),        QStringLiteral("Password"),
    QStringLiteral("CardNo"),        QStringLiteral("Pri"),         QStringLiteral("Group"),
    QStringLiteral("verified"),      QStringLiteral("StartDatetime"), QStringLiteral("EndDatetime"),
    QStringLiteral("Timezone1"),     QStringLiteral("Timezone2"),   QStringLiteral("Timezone3")};
// Timezone1 to Timezone3 must stay consecutive; reading and writing both take the zone slot as the
// column less ucTz1.
enum TUserColumn { ucPin, ucName, ucPassword, ucCardNo, ucPri, ucGroup, ucVerified, ucStart, ucEnd, ucTz1, ucTz2, ucTz3 };

const QStringList TemplateColumns = {QStringLiteral("Pin"),      QStringLiteral("Valid"),    QStringLiteral("Duress"),
                                     QStringLiteral("Type"),     QStringLiteral("MajorVer"), QStringLiteral("MinorVer"),
                                     QStringLiteral("Format"),   QStringLiteral("No"),       QStringLiteral("Index"),
                                     QStringLiteral("Tmp")};
// Positions in TemplateColumns, in the same order.
enum TTemplateColumn { tcPin, tcValid, tcDuress, tcType, tcMajorVer, tcMinorVer, tcFormat, tcNo, tcIndex, tcTmp };

// There is no enum for this table; the code counts instead. ID is column 0, and the 14 times after
// it stand in the order of the 56-digit week text, so column c begins at digit (c - 1) * 4.
const QStringList TimeZoneColumns = {
    QStringLiteral("ID"),         QStringLiteral("SunStart"), QStringLiteral("SunEnd"),   QStringLiteral("MonStart"),
    QStringLiteral("MonEnd"),     QStringLiteral("TuesStart"), QStringLiteral("TuesEnd"), QStringLiteral("WedStart"),
    QStringLiteral("WedEnd"),     QStringLiteral("ThursStart"), QStringLiteral("ThursEnd"), QStringLiteral("FriStart"),
    QStringLiteral("FriEnd"),     QStringLiteral("SatStart"), QStringLiteral("SatEnd")};

const QStringList OpLogColumns = {QStringLiteral("OpType"), QStringLiteral("Operator"), QStringLiteral("OpTime"),
                                  QStringLiteral("OpWho"),  QStringLiteral("Value1"),   QStringLiteral("Value2"),
                                  QStringLiteral("Value3")};
// The three values must stay consecutive: SelectOpLogs computes the parameter number from the
// distance to ocValue1.
enum TOpLogColumn { ocOpType, ocOperator, ocOpTime, ocOpWho, ocValue1, ocValue2, ocValue3 };

// Columns of the vendor's user table that the binary protocol has no place for. A read refuses
// them; a write takes them only with the value every key the driver writes gives them.
struct TUncarried {
  const char *Name;
  // The trimmed cell must equal one of these texts, otherwise WriteUserRows refuses the whole
  // write. So "valid=1" is passed over, while "valid=2" is an error.
  QStringList Accepted;
};
const std::vector<TUncarried> UncarriedUserColumns = {
    {"f", {QString(), QStringLiteral("0")}},
    {"h", {QString(), QStringLiteral("0")}},
    {"IsGroupTz", {QString(), QStringLiteral("0")}},
    {"valid", {QString(), QStringLiteral("0"), QStringLiteral("1")}},
    {"VaildCount", {QString(), QStringLiteral("0")}},
    {"TZ", {QString()}},
};

enum class TTableKind { None, User, Template, TimeZone, OpLog };

// Blanks around the name and letter case do not matter. A new table needs a kind here, its columns
// in ColumnsOf and a branch in SelectTable and SSR_SetDeviceData.
TTableKind KindOf(const QString &aName) {
  const QString n = aName.trimmed();
  if (n.compare(QStringLiteral("user"), Qt::CaseInsensitive) == 0) return TTableKind::User;
  if (n.compare(QStringLiteral("Pers_Biotemplate"), Qt::CaseInsensitive) == 0) return TTableKind::Template;
  if (n.compare(QStringLiteral("acctimezone"), Qt::CaseInsensitive) == 0) return TTableKind::TimeZone;
  if (n.compare(QStringLiteral("oplogs"), Qt::CaseInsensitive) == 0) return TTableKind::OpLog;
  return TTableKind::None;
}

const QStringList &ColumnsOf(TTableKind aKind) {
  // The function returns a reference, so the empty list has to outlive the call.
  static const QStringList none;
  switch (aKind) {
  case TTableKind::User: return UserColumns;
  case TTableKind::Template: return TemplateColumns;
  case TTableKind::TimeZone: return TimeZoneColumns;
  case TTableKind::OpLog: return OpLogColumns;
  case TTableKind::None: break;
  }
  return none;
}

// The result doubles as the enum value of the column; -1 matches no enumerator and so lands in the
// default branch of the switches over columns.
int ColumnIndex(const QStringList &aColumns, const QString &aName) {
  for (int i = 0; i < aColumns.size(); ++i)
    if (aColumns[i].compare(aName, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// On success vEntry points into UncarriedUserColumns, which lives as long as the program;
// otherwise it is left untouched.
bool IsUncarriedUserColumn(const QString &aName, const TUncarried **vEntry = nullptr) {
  for (const TUncarried &u : UncarriedUserColumns)
    if (aName.compare(QLatin1String(u.Name), Qt::CaseInsensitive) == 0) {
      if (vEntry) *vEntry = &u;
      return true;
    }
  return false;
}

// Both bounds are included, and vValue changes on success alone. The conversion takes a leading
// sign, which is why the card column tests for "+" itself.
bool ParseNumber(const QString &aText, qint64 aMin, qint64 aMax, qint64 &vValue) {
  const QString t = aText.trimmed();
  if (t.isEmpty()) return false;
  bool ok = false;
  const qint64 v = t.toLongLong(&ok);
  if (!ok || v < aMin || v > aMax) return false;
  vValue = v;
  return true;
}

// A validity date of a written row that means "no validity": nothing, 0, or a date before the
// terminal's clock begins (the driver writes the empty date of a key as 1899-12-30).
bool NoValidity(const QString &aText) {
  const QString t = aText.trimmed();
  if (t.isEmpty() || t == QStringLiteral("0")) return true;
  bool ok = false;
  const int year = t.left(4).toInt(&ok);
  // The fifth character must be a separator, so that the first four are really a year:
  // "1899-12-30" means no validity, "2024-01-01" is a real date, and "18991230" is not recognised
  // as empty.
  return ok && t.size() > 4 && !t[4].isDigit() && year < 2000;
}

} // namespace

// One selection: the table's columns, the columns asked for, the conditions, and the rows found.
struct TZKEM::TTableQuery {
  QString Table;
  QStringList Columns;
  // Indexes into Columns in the order asked for; a column named twice appears twice. Empty for a
  // count.
  std::vector<int> Output;
  struct TCond {
    int Column;
    TOp Op;
    QString Value;
  };
  // All of them must hold. OfferRow tests them in this order and stops at the first that fails, so
  // the order decides how many cells are read.
  std::vector<TCond> Conditions;
  std::vector<QStringList> Rows;
  // Rows that met the conditions. A count takes its result from here, since its rows have no
  // cells.
  int Matched = 0;

  // Tells whether a column can be read at all in this selection, as output or as a condition.
  bool Wants(int aColumn) const {
    for (int c : Output)
      if (c == aColumn) return true;
    for (const TCond &c : Conditions)
      if (c.Column == aColumn) return true;
    return false;
  }
};

// ------------------------------------------------------------------------------------------------
// reads

bool TZKEM::SelectTable(const char *aOperation, const QString &aTable, const QString &aFields, const QString &aFilter,
                        const QString &aOptions, bool aCountOnly, TTableQuery &vQuery) {
  const TTableKind kind = KindOf(aTable);
  if (kind == TTableKind::None)
    return Fail(aOperation, ZKE_FAILED,
                QStringLiteral("table \"%1\" is not carried by the terminal's public protocol").arg(aTable));
  // Drops what an earlier selection left in the caller's object, so Matched and Rows start from
  // nothing.
  vQuery = TTableQuery();
  vQuery.Table = aTable.trimmed();
  vQuery.Columns = ColumnsOf(kind);
  // Resolves a column name and keeps two refusals apart: ZKE_FAILED for a user column that is
  // known but not carried, ZKE_PARAM for a name the table does not have.
  auto column = [&](const QString &aName, int &vIndex) {
    vIndex = ColumnIndex(vQuery.Columns, aName);
    if (vIndex >= 0) return true;
    if (kind == TTableKind::User && (IsUncarriedUserColumn(aName) ||
                                     aName.compare(QStringLiteral("WiegandCode"), Qt::CaseInsensitive) == 0 ||
                                     aName.compare(QStringLiteral("QRCode"), Qt::CaseInsensitive) == 0 ||
                                     aName.compare(QStringLiteral("ExpDateTimeQRCode"), Qt::CaseInsensitive) == 0 ||
                                     aName.compare(QStringLiteral("AlcoholCheck"), Qt::CaseInsensitive) == 0))
      return Fail(aOperation, ZKE_FAILED,
                  QStringLiteral("column %1 of table %2 is not carried by the terminal's public protocol")
                      .arg(aName, vQuery.Table));
    return Fail(aOperation, ZKE_PARAM, QStringLiteral("table %1 has no column %2").arg(vQuery.Table, aName));
  };
  // A count ignores the field list and leaves Output empty, so that just the cells of the
  // conditions are read from the terminal.
  const QStringList fields = aCountOnly ? QStringList() : ParseFieldNames(aFields);
  if (fields.isEmpty() && !aCountOnly)
    for (int i = 0; i < vQuery.Columns.size(); ++i) vQuery.Output.push_back(i);
  for (const QString &name : fields) {
    int index = -1;
    if (!column(name, index)) return false;
    vQuery.Output.push_back(index);
  }
  // Filter and options have the same syntax and end up in one list, so a row must satisfy both.
  for (const QString &text : {aFilter, aOptions}) {
    std::vector<TCondition> conditions;
    QString error;
    if (!ParseConditions(text, conditions, error)) return Fail(aOperation, ZKE_PARAM, error);
    // For templates, a condition on Type is tried on "1", the one type the rows can have. "Type=1"
    // and "Type>=1" pass; "Type=2" and "Type<>1" are refused with an error, where an empty answer
    // would look as if the terminal held no faces or palms.
    for (const TCondition &c : conditions) {
      int index = -1;
      if (!column(c.Column, index)) return false;
      // Faces and palms share the template table on TFT firmware; the public protocol has none.
      if (kind == TTableKind::Template && index == tcType && !Compare(QStringLiteral("1"), c.Op, c.Value))
        return Fail(aOperation, ZKE_FAILED,
                    QStringLiteral("templates of type %1 (faces, palms) are not carried by the terminal's public "
                                   "protocol; only fingers (type 1) are")
                        .arg(c.Value));
      vQuery.Conditions.push_back({index, c.Op, c.Value});
    }
  }
  // The names and conditions are checked by now, so a malformed request fails without touching the
  // terminal.
  if (!EnsureConnected(aOperation)) return false;
  switch (kind) {
  case TTableKind::User: return SelectUsers(aOperation, vQuery);
  case TTableKind::Template: return SelectTemplates(aOperation, vQuery);
  case TTableKind::TimeZone: return SelectTimeZones(aOperation, vQuery);
  case TTableKind::OpLog: return SelectOpLogs(aOperation, vQuery);
  case TTableKind::None: break;
  }
  return false;
}

namespace {

// Offers one row to a selection: the conditions are tested first, reading only the cells they
// need; a matching row then gets the cells asked for. False when a cell could not be read (the
// cell reader has reported why) or cannot stand in the answer text (vBad names it).
template <typename TQuery, typename TCellReader>
bool OfferRow(TQuery &vQuery, TCellReader &&aCell, QString &vBad) {
  for (const auto &c : vQuery.Conditions) {
    QString value;
    // The cell reader may send a request to the terminal. A failure here ends the whole selection,
    // with vBad still empty.
    if (!aCell(c.Column, value)) return false;
    // A row that does not match is no failure: true lets the caller go on with the next one.
    if (!Compare(value, c.Op, c.Value)) return true;
  }
  ++vQuery.Matched;
  QStringList row;
  for (int column : vQuery.Output) {
    QString value;
    if (!aCell(column, value)) return false;
    if (!FitsTableText(value)) {
      // Callers tell the two failures apart by this text: empty means the cell reader has already
      // reported, a column name means the caller still has to.
      vBad = vQuery.Columns[column];
      return false;
    }
    row << value;
  }
  vQuery.Rows.push_back(row);
  return true;
}

} // namespace

// Works on a copy of the user list and asks the terminal for verification style and time zones per
// user, when a condition or an output column needs them. With the filter "Pin=5" the other users
// are dismissed by their ID alone and cost no such request.
bool TZKEM::SelectUsers(const char *aOperation, TTableQuery &vQuery) {
  if (!LoadUsers(aOperation)) return false;
  std::vector<TZKUser> users;
  {
    // The list is copied so that FUsersLock is not held during the requests that the cell reader
    // sends below.
    std::lock_guard<std::mutex> lock(FUsersLock);
    users = FUsers;
  }
  // The record size decides where the group stands in Extra: byte 0 in the wide record, byte 1
  // otherwise. WriteUserRows uses the same rule, and the two must change together.
  const bool wide = FUserRecordSize == UserSize72;
  // Logged once per selection and not per user. The request is still served, with empty cells.
  if (vQuery.Wants(ucStart) || vQuery.Wants(ucEnd))
    Log(QStringLiteral("ZKEM@%1@validity dates are not carried by the terminal's public protocol: StartDatetime and "
                       "EndDatetime are given empty")
            .arg(QLatin1String(aOperation)));
  for (const TZKUser &user : users) {
    // Both are filled on first use and belong to this user alone, so three zone columns, or a
    // column that is condition and output at once, cost one request.
    std::optional<quint8> verify;
    std::optional<std::array<quint16, 3>> zones;
    auto cell = [&](int aColumn, QString &vValue) {
      switch (aColumn) {
      case ucPin: vValue = QString::fromLatin1(user.UserID); return true;
      case ucName: vValue = EncodeName(CodePage::AnsiToString(user.Name)); return true;
      case ucPassword: vValue = CodePage::AnsiToString(user.Password); return true;
      // Card number 0 stands for no card and is shown as an empty cell; WriteUserRows turns the
      // empty cell back into 0.
      case ucCardNo: vValue = user.Card == 0 ? QString() : QString::number(user.Card); return true;
      case ucPri: vValue = QString::number(user.Privilege); return true;
      case ucGroup: {
        const int at = wide ? 0 : 1;
        // A record whose Extra is too short for the group byte gives an empty cell.
        vValue = user.Extra.size() > at ? QString::number(quint8(user.Extra[at])) : QString();
        return true;
      }
      case ucVerified:
        // Style 0 is shown as 4294967295, which is -1 in unsigned 32 bits; 128 is shown as 0 and
        // 129 as 1. The column ucVerified of WriteUserRows reverses this.
        if (!verify) {
          quint8 style = 0;
          if (!ReadUserVerify(aOperation, user.Uid, style)) return false;
          verify = style;
        }
        // The vendor's table keeps the identification type less 128; no style of its own is -1.
        vValue = *verify == 0 ? QStringLiteral("4294967295") : QString::number(int(*verify) - 128);
        return true;
      case ucStart:
      case ucEnd: vValue.clear(); return true;
      case ucTz1:
      case ucTz2:
      case ucTz3:
        // One request brings all three zones; the column then picks its slot, ucTz2 being slot 1.
        if (!zones) {
          std::array<quint16, 3> z{};
          if (!ReadUserZones(aOperation, user.Uid, z.data())) return false;
          zones = z;
        }
        vValue = QString::number((*zones)[size_t(aColumn - ucTz1)]);
        return true;
      default: return false;
      }
    };
    QString bad;
    if (!OfferRow(vQuery, cell, bad)) {
      // An empty name means the cell reader failed and has reported it; reporting again would
      // replace the real cause.
      if (bad.isEmpty()) return false;
      return Fail(aOperation, ZKE_FAILED,
                  QStringLiteral("the %1 of user %2 holds a comma or a line break and cannot stand in the table text")
                      .arg(bad, QString::fromLatin1(user.UserID)));
    }
  }
  return true;
}

// Reads the whole template area in one transfer and filters it here, so even a filter on one user
// costs the full read. The templates read also replace the control's template cache.
bool TZKEM::SelectTemplates(const char *aOperation, TTableQuery &vQuery) {
  QByteArray area;
  if (!ReadDataset(aOperation, CMD_DB_RRQ, FCT_FINGERTMP, area)) return false;
  std::vector<TZKTemplate> list;
  QString error;
  // Decoding comes before the cache is cleared: an area that cannot be decoded leaves the earlier
  // templates in place.
  if (!DecodeTemplates(area, list, error)) return Fail(aOperation, ZKE_BAD_LENGTH, error);
  FTemplates.clear();
  // The key joins user and finger, with the finger in the low eight bits: uid 5, finger 3 gives 5
  // * 256 + 3 = 1283.
  for (const TZKTemplate &t : list) FTemplates.insert((quint32(t.Uid) << 8) | t.Finger, t);
  FTemplatesLoaded = true;
  // The templates carry the internal uid while the table shows the user ID, so the user list is
  // needed to translate. With no templates there is nothing to translate and the load is spared.
  if (!list.empty() && !LoadUsers(aOperation)) return false;
  // Asked for at most once per selection, and only if a row reads MajorVer. An empty answer is
  // kept too, so a terminal that does not tell is not asked again for the next row.
  std::optional<QString> major;
  for (const TZKTemplate &t : list) {
    bool known = false;
    const QString pin = UserIDOfUid(t.Uid, &known);
    if (!known) continue; // a template whose user is gone belongs to no row of the user table
    auto cell = [&](int aColumn, QString &vValue) {
      switch (aColumn) {
      case tcPin: vValue = pin; return true;
      // Bit 0 says valid, bits 0 and 1 together say duress: flag 1 gives Valid 1 and Duress 0,
      // flag 3 gives 1 for both, flag 0 gives 0 for both.
      case tcValid: vValue = (t.Flag & 1) ? QStringLiteral("1") : QStringLiteral("0"); return true;
      case tcDuress: vValue = (t.Flag & 3) == 3 ? QStringLiteral("1") : QStringLiteral("0"); return true;
      case tcType: vValue = QStringLiteral("1"); return true;
      case tcMajorVer:
        if (!major) {
          // The algorithm the terminal's templates are made by; empty when it does not tell.
          TZKPacket reply;
          if (!Transact(aOperation, CMD_OPTIONS_RRQ, QByteArrayLiteral("~ZKFPVersion") + QByteArray(1, '\0'), reply))
            return false;
          // The answer repeats the option name before the value, and the prefix with its "=" is 13
          // characters long: "~ZKFPVersion=10" leaves "10". An answer without the prefix counts as
          // not told.
          const QByteArray text = FieldText(reply.Data, 0, int(reply.Data.size()));
          major = reply.Command == CMD_ACK_OK && text.startsWith("~ZKFPVersion=")
                      ? QString::fromLatin1(text.mid(13)).trimmed()
                      : QString();
        }
        vValue = *major;
        return true;
      case tcMinorVer:
      case tcFormat:
      case tcIndex: vValue = QStringLiteral("0"); return true;
      case tcNo: vValue = QString::number(t.Finger); return true;
      case tcTmp: vValue = QString::fromLatin1(t.Data.toBase64()); return true;
      default: return false;
      }
    };
    QString bad;
    if (!OfferRow(vQuery, cell, bad)) return bad.isEmpty() ? false : Fail(aOperation, ZKE_FAILED, bad);
  }
  return true;
}

// Offers the zones 1 to 50, with one request for each zone whose times are needed. Conditions are
// tested in order, so "ID=3 AND SunStart=0" reads one zone, while the reverse order reads all
// fifty.
bool TZKEM::SelectTimeZones(const char *aOperation, TTableQuery &vQuery) {
  for (int index = 1; index <= 50; ++index) {
    std::optional<QString> week; // 56 digits, Sunday first
    auto cell = [&](int aColumn, QString &vValue) {
      // The ID is the loop number itself and needs no request.
      if (aColumn == 0) {
        vValue = QString::number(index);
        return true;
      }
      if (!week) {
        TZKPacket reply;
        if (!Command(aOperation, CMD_TZ_RRQ, U32(quint32(index)), &reply)) return false;
        // The times start at byte 2, and the 14 of them take the remaining 28 bytes; a shorter
        // answer is refused before it is decoded.
        if (reply.Data.size() < 30)
          return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("time-zone answer of %1 bytes").arg(reply.Data.size()));
        week = TimeZoneFromBytes(reply.Data, 2);
      }
      // Cuts the four digits of this column: MonEnd is column 4, so digits 12 to 15, and "1730"
      // there is shown as 1730, "0800" as 800.
      vValue = TimeNumber(week->mid((aColumn - 1) * 4, 4));
      return true;
    };
    QString bad;
    // The cells are plain numbers, which fit the table text, so a failure here comes from the
    // request in the cell reader, and that has been reported.
    if (!OfferRow(vQuery, cell, bad)) return false;
  }
  return true;
}

// The log is read in full first and filtered here; the conditions do not shorten the transfer.
bool TZKEM::SelectOpLogs(const char *aOperation, TTableQuery &vQuery) {
  std::vector<TZKOpRecord> records;
  if (!ReadOpLog(aOperation, records)) return false;
  for (const TZKOpRecord &r : records) {
    auto cell = [&](int aColumn, QString &vValue) {
      switch (aColumn) {
      case ocOpType: vValue = QString::number(r.Operation); return true;
      // The record names the operator by internal uid, which NumberOfUid translates. Zero is kept
      // as 0 and not looked up.
      case ocOperator: vValue = QString::number(r.Admin == 0 ? 0 : NumberOfUid(r.Admin)); return true;
      // The time goes out as one encoded number, so a filter on OpTime compares as numbers when it
      // gives an integer in the same encoding.
      case ocOpTime: vValue = QString::number(EncodeTime(r.Time)); return true;
      // The first parameter is a user for some operations and a plain number for the others. It is
      // translated just where OpParamIsUser says so and it is not 0.
      case ocOpWho:
        vValue = QString::number(OpParamIsUser(r.Operation) && r.Params[0] != 0 ? NumberOfUid(r.Params[0]) : r.Params[0]);
        return true;
      case ocValue1:
      case ocValue2:
      // Parameter 0 is already shown as OpWho, so Value1 to Value3 are parameters 1 to 3.
      case ocValue3: vValue = QString::number(r.Params[aColumn - ocValue1 + 1]); return true;
      default: return false;
      }
    };
    QString bad;
    if (!OfferRow(vQuery, cell, bad)) return false;
  }
  return true;
}

// Returns 0 for a failure as well as for no matching row; GetDeviceDataCount keeps the two apart.
int TZKEM::SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options) {
  int count = 0;
  return GetDeviceDataCount(TableName, Filter, Options, count) ? count : 0;
}

// On failure vCount keeps the caller's value.
bool TZKEM::GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount) {
  ZK_OP_TABLE("SSR_GetDeviceDataCount");
  // A count reads the terminal's user list afresh, and leaves behind none that was not there
  // before: a user read afterwards (a key read again) asks the terminal, not what the count saw.
  bool usersKept = false;
  {
    // The flag is read before the selection, because SelectTable may load the users for the user
    // and template tables. FUsersLock guards the flag, as it does the list.
    std::lock_guard<std::mutex> lock(FUsersLock);
    usersKept = FUsersLoaded;
  }
  TTableQuery query;
  // Only the conditions' cells are read: the count needs no answer text.
  const bool selected = SelectTable(Op, TableName, QString(), Filter, Options, true, query);
  // Stands before the test of the result on purpose: a selection that failed halfway may have
  // loaded the list too, and it must be marked as not loaded in that case as well.
  if (!usersKept) {
    std::lock_guard<std::mutex> lock(FUsersLock);
    FUsersLoaded = false;
  }
  if (!selected) return false;
  vCount = query.Matched;
  Succeeded();
  return true;
}

// The text is delivered whole or not at all: Buffer is assigned after the last check, so a failure
// leaves the caller's content as it was. An empty selection still succeeds and gives the header
// line.
bool TZKEM::SSR_GetDeviceData(int, QString &Buffer, int BufferSize, const QString &TableName,
                              const QString &FiledNames, const QString &Filter, const QString &Options) {
  ZK_OP_TABLE("SSR_GetDeviceData");
  if (BufferSize <= 0) return Fail(Op, ZKE_PARAM, QStringLiteral("buffer size %1").arg(BufferSize));
  TTableQuery query;
  if (!SelectTable(Op, TableName, FiledNames, Filter, Options, false, query)) return false;
  QStringList header;
  // The header follows the same indexes as the cells in OfferRow, so names and values line up. It
  // shows the table's own spelling, even if the request wrote the name in other letter case.
  for (int c : query.Output) header << query.Columns[c];
  const QString text = JoinTable(header, query.Rows);
  // The size is counted in characters of the joined text, header and line breaks included. It is
  // known only after the whole table has been read.
  if (text.size() > BufferSize)
    return Fail(Op, ZKE_PARAM,
                QStringLiteral("the %1 characters of table %2 do not fit a buffer of %3")
                    .arg(text.size())
                    .arg(query.Table)
                    .arg(BufferSize));
  Buffer = text;
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// writes

bool TZKEM::SSR_SetDeviceData(int, const QString &TableName, const QString &Datas, const QString &) {
  ZK_OP_TABLE("SSR_SetDeviceData");
  bool written = false;
  // Each writer checks all its rows before it sends the first, so a malformed row leaves the
  // terminal's tables unchanged. A request that fails during the sending stage does not undo the
  // rows before it.
  switch (KindOf(TableName)) {
  case TTableKind::User: written = WriteUserRows(Op, Datas); break;
  case TTableKind::Template: written = WriteTemplateRows(Op, Datas); break;
  case TTableKind::TimeZone: written = WriteTimeZoneRows(Op, Datas); break;
  case TTableKind::OpLog: return Fail(Op, ZKE_FAILED, QStringLiteral("the operation log is written by the terminal only"));
  case TTableKind::None:
    return Fail(Op, ZKE_FAILED,
                QStringLiteral("table \"%1\" is not carried by the terminal's public protocol").arg(TableName));
  }
  if (!written) return false;
  // The terminal takes written rows into its working tables with a refresh.
  TZKPacket ignored;
  // The rows have been accepted by now, so the outcome of the refresh does not decide the result
  // of the write.
  Transact(Op, CMD_REFRESHDATA, QByteArray(), ignored);
  Succeeded();
  return true;
}

// Works in two passes: all rows are checked and turned into a plan, then the plan is sent user by
// user. A bad value in the last row therefore stops the write before the first user is changed.
bool TZKEM::WriteUserRows(const char *aOperation, const QString &aDatas) {
  // An unset optional means the row did not mention the column, and the user's present value
  // stays. That differs from a value set to 0 or to an empty text, which is written.
  struct TUserWrite {
    QByteArray UserID;
    std::optional<QByteArray> Name, Password;
    std::optional<quint32> Card;
    std::optional<quint8> Privilege, Group, Verify;
    std::optional<quint32> Zones[3];
  };
  const std::vector<TRow> rows = ParseRows(aDatas);
  if (rows.empty()) return Fail(aOperation, ZKE_PARAM, QStringLiteral("no rows to write"));
  if (!EnsureConnected(aOperation)) return false;
  // The record size says how long passwords and names may be.
  if ((!FUsersLoaded || FUsersStale.load()) && !LoadUsers(aOperation)) return false;
  // The wide record takes names of 23 bytes and passwords of 8, the other one 8 and 5; both limits
  // apply to the text after conversion to the ANSI code page.
  const bool wide = FUserRecordSize == UserSize72;
  std::vector<TUserWrite> plan;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow &row = rows[i];
    TUserWrite w;
    QString pin;
    CellValue(row, QStringLiteral("Pin"), pin);
    if (!ValidUserID(pin.trimmed(), w.UserID))
      return Fail(aOperation, ZKE_PARAM, QStringLiteral("row %1: user ID \"%2\" not acceptable").arg(i + 1).arg(pin));
    const QString who = QStringLiteral("row %1 (user %2)").arg(i + 1).arg(pin.trimmed());
    auto bad = [&](const TCell &c) {
      return Fail(aOperation, ZKE_PARAM, QStringLiteral("%1: %2 \"%3\" not acceptable").arg(who, c.Name, c.Value));
    };
    for (const TCell &c : row) {
      qint64 number = 0;
      const TUncarried *uncarried = nullptr;
      // The cells are taken in the order of the row, so a column given twice keeps its last value.
      // That agrees with CellValue, by which the Pin was found.
      switch (ColumnIndex(UserColumns, c.Name)) {
      case ucPin: break;
      case ucName: {
        QString name;
        if (!DecodeName(c.Value, name)) return bad(c);
        QByteArray ansi = CodePage::StringToAnsi(name);
        // What follows a zero character is dropped before the length is measured.
        if (ansi.indexOf('\0') >= 0) ansi.truncate(ansi.indexOf('\0'));
        const int width = wide ? 23 : 8;
        if (ansi.size() > width) {
          Log(QStringLiteral("ZKEM@%1@name of user %2 cut to the terminal's %3 characters")
                  .arg(QLatin1String(aOperation), pin.trimmed())
                  .arg(width));
          ansi.truncate(width);
        }
        w.Name = ansi;
        break;
      }
      case ucPassword: {
        // The password comes as plain text and not as Base64, unlike the name. Its refusal does
        // not go through bad, which would quote the value in the error text.
        const QByteArray password = CodePage::StringToAnsi(c.Value);
        // A password cut short would lock the user out: refuse it instead.
        if (password.size() > (wide ? 8 : 5) || password.contains('\0'))
          return Fail(aOperation, ZKE_PARAM, QStringLiteral("%1: password longer than the terminal holds").arg(who));
        w.Password = password;
        break;
      }
      case ucCardNo:
        // An empty cell sets the card to 0 and so removes it, whereas a row without the column
        // keeps the card. Numbers up to 4294967295 are accepted.
        if (c.Value.trimmed().isEmpty())
          w.Card = 0;
        else if (ParseNumber(c.Value, 0, 0xFFFFFFFFll, number) && !c.Value.trimmed().startsWith(QLatin1Char('+')))
          w.Card = quint32(number);
        else
          return bad(c);
        break;
      case ucPri:
        if (!ParseNumber(c.Value, 0, 255, number)) return bad(c);
        w.Privilege = quint8(number);
        break;
      case ucGroup:
        // Here an empty cell counts as not mentioned and the group stays, unlike the card and the
        // zones, where empty writes 0.
        if (c.Value.trimmed().isEmpty()) break;
        if (!ParseNumber(c.Value, 0, 255, number)) return bad(c);
        w.Group = quint8(number);
        break;
      case ucVerified:
        // The identification type less 128; -1 (written unsigned) is none of the user's own.
        if (c.Value.trimmed() == QStringLiteral("4294967295") || c.Value.trimmed() == QStringLiteral("-1"))
          w.Verify = 0;
        else if (ParseNumber(c.Value, 0, 127, number))
          w.Verify = quint8(128 + number);
        else
          return bad(c);
        break;
      case ucStart:
      case ucEnd:
        // An empty or ancient date passes without effect. A real one refuses the write, because
        // dropping it silently would leave a key valid for longer than the caller asked.
        if (!NoValidity(c.Value))
          return Fail(aOperation, ZKE_FAILED,
                      QStringLiteral("%1: validity dates are not carried by the terminal's public protocol (%2=%3)")
                          .arg(who, c.Name, c.Value));
        break;
      case ucTz1:
      case ucTz2:
      case ucTz3: {
        // Slot 0 to 2 for Timezone1 to Timezone3. An empty cell sets the slot to 0; otherwise zone
        // numbers end at 50, the last one SelectTimeZones offers.
        const int slot = ColumnIndex(UserColumns, c.Name) - ucTz1;
        if (c.Value.trimmed().isEmpty())
          w.Zones[slot] = 0;
        else if (ParseNumber(c.Value, 0, 50, number))
          w.Zones[slot] = quint32(number);
        else
          return bad(c);
        break;
      }
      default:
        // Names the table does not know at all end here too, since ColumnIndex gives -1 for both
        // kinds.
        if (IsUncarriedUserColumn(c.Name, &uncarried) && uncarried->Accepted.contains(c.Value.trimmed())) break;
        return Fail(aOperation, ZKE_FAILED,
                    QStringLiteral("%1: column %2 (\"%3\") of table user is not carried by the terminal's public protocol")
                        .arg(who, c.Name, c.Value));
      }
    }
    plan.push_back(std::move(w));
  }
  for (const TUserWrite &w : plan) {
    quint16 uid = 0;
    // The callback changes just the fields the row named, on the record that PutUser hands it. It
    // also picks up the uid, which the verification and zone requests below need and which the
    // row, knowing the user ID alone, cannot supply.
    const bool written = PutUser(aOperation, w.UserID, [&](TZKUser &user, bool) {
      if (w.Name) user.Name = *w.Name;
      if (w.Password) user.Password = *w.Password;
      if (w.Card) user.Card = *w.Card;
      if (w.Privilege) user.Privilege = *w.Privilege;
      if (w.Group) {
        const int at = wide ? 0 : 1;
        // Pads Extra with zero bytes up to the group's place: with place 1 and an empty Extra, two
        // bytes are added and the second is then set.
        if (user.Extra.size() <= at) user.Extra.append(QByteArray(at + 1 - user.Extra.size(), '\0'));
        user.Extra[at] = char(*w.Group);
      }
      uid = user.Uid;
      return true;
    });
    if (!written) return false;
    // The style is not part of the user record; it takes a request of its own, made of the uid,
    // the style byte and 21 zero bytes.
    if (w.Verify) {
      QByteArray data = U16(uid);
      data.append(char(*w.Verify));
      data.append(QByteArray(21, '\0'));
      if (!Command(aOperation, CMD_VERIFY_WRQ, data)) return false;
    }
    if (w.Zones[0] || w.Zones[1] || w.Zones[2]) {
      quint16 current[3] = {0, 0, 0};
      // The three zones are written together, so the present ones are read first if the row leaves
      // any out. With 1, 0, 0 on the terminal and only Timezone2=5 in the row, 1, 5, 0 is written.
      if (!(w.Zones[0] && w.Zones[1] && w.Zones[2]) && !ReadUserZones(aOperation, uid, current)) return false;
      quint32 zones[3];
      for (int i = 0; i < 3; ++i) zones[i] = w.Zones[i] ? *w.Zones[i] : current[i];
      if (!WriteUserZones(aOperation, uid, zones)) return false;
    }
  }
  return true;
}

// Plans all rows before the first template is sent, like WriteUserRows. The users must already
// exist on the terminal, so a bulk write sends the user table first.
bool TZKEM::WriteTemplateRows(const char *aOperation, const QString &aDatas) {
  struct TTemplateWrite {
    quint16 Uid = 0;
    // A row without No writes finger 0.
    int Finger = 0;
    int Flag = 1;
    QByteArray Bytes;
  };
  const std::vector<TRow> rows = ParseRows(aDatas);
  if (rows.empty()) return Fail(aOperation, ZKE_PARAM, QStringLiteral("no rows to write"));
  if (!EnsureConnected(aOperation)) return false;
  std::vector<TTemplateWrite> plan;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow &row = rows[i];
    QString pin;
    CellValue(row, QStringLiteral("Pin"), pin);
    QByteArray id;
    if (!ValidUserID(pin.trimmed(), id))
      return Fail(aOperation, ZKE_PARAM, QStringLiteral("row %1: user ID \"%2\" not acceptable").arg(i + 1).arg(pin));
    const QString who = QStringLiteral("row %1 (user %2)").arg(i + 1).arg(pin.trimmed());
    auto bad = [&](const TCell &c) {
      return Fail(aOperation, ZKE_PARAM, QStringLiteral("%1: %2 \"%3\" not acceptable").arg(who, c.Name, c.Value));
    };
    TTemplateWrite w;
    // A row that mentions neither Valid nor Duress stores a valid template without duress.
    bool valid = true, duress = false, haveTemplate = false;
    for (const TCell &c : row) {
      qint64 number = 0;
      switch (ColumnIndex(TemplateColumns, c.Name)) {
      case tcPin: break;
      case tcType:
        if (c.Value.trimmed() != QStringLiteral("1"))
          return Fail(aOperation, ZKE_FAILED,
                      QStringLiteral("%1: templates of type %2 (faces, palms) are not carried by the terminal's public "
                                     "protocol; only fingers (type 1) are")
                          .arg(who, c.Value));
        break;
      case tcNo:
        // Fingers are numbered 0 to 9.
        if (!ParseNumber(c.Value, 0, 9, number)) return bad(c);
        w.Finger = int(number);
        break;
      case tcValid:
      case tcDuress:
        // Both columns take 0 or 1; the conditional below chooses which of the two variables
        // receives the result.
        if (!ParseNumber(c.Value, 0, 1, number)) return bad(c);
        (ColumnIndex(TemplateColumns, c.Name) == tcValid ? valid : duress) = number == 1;
        break;
      case tcTmp:
        // An empty text is valid Base64, so the test for content is separate. Templates above
        // 65535 bytes are refused.
        if (!DecodeBase64(c.Value, w.Bytes) || w.Bytes.isEmpty() || w.Bytes.size() > 0xFFFF) return bad(c);
        haveTemplate = true;
        break;
      case tcMajorVer:
      case tcMinorVer:
      case tcFormat:
      case tcIndex:
        // How the vendor's store files the template; the binary write names none of it.
        break;
      default:
        return Fail(aOperation, ZKE_PARAM, QStringLiteral("%1: table Pers_Biotemplate has no column %2").arg(who, c.Name));
      }
    }
    // All other columns have a default or are passed over, but without Tmp there is nothing to
    // write.
    if (!haveTemplate) return Fail(aOperation, ZKE_PARAM, QStringLiteral("%1: no template (Tmp)").arg(who));
    // Duress outranks Valid: the flag is 3 for duress, whatever Valid says, else 1 or 0.
    // SelectTemplates reads 3 back as valid and duress.
    w.Flag = duress ? 3 : (valid ? 1 : 0);
    TZKUser user;
    // Looked up while planning, so an unknown user in a later row stops the write before any
    // template has gone out.
    if (!FindUser(aOperation, id, user)) return false;
    w.Uid = user.Uid;
    plan.push_back(std::move(w));
  }
  for (const TTemplateWrite &w : plan)
    if (!WriteTemplate(aOperation, w.Uid, w.Finger, w.Flag, w.Bytes)) return false;
  return true;
}

// Checks all rows without a connection and connects just before sending. A row has to give the
// complete week; there is no merging with the times the terminal holds.
bool TZKEM::WriteTimeZoneRows(const char *aOperation, const QString &aDatas) {
  const std::vector<TRow> rows = ParseRows(aDatas);
  if (rows.empty()) return Fail(aOperation, ZKE_PARAM, QStringLiteral("no rows to write"));
  std::vector<std::pair<int, QByteArray>> plan;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow &row = rows[i];
    QString id;
    qint64 index = 0;
    // The range matches the zones that SelectTimeZones offers, so a zone that can be written can
    // also be read back.
    if (!CellValue(row, QStringLiteral("ID"), id) || !ParseNumber(id, 1, 50, index))
      return Fail(aOperation, ZKE_PARAM, QStringLiteral("row %1: time zone \"%2\" not in 1..50").arg(i + 1).arg(id));
    // Unknown names are refused first, so a misspelled column is named itself and not reported as
    // the missing time it was meant to be.
    for (const TCell &c : row)
      if (ColumnIndex(TimeZoneColumns, c.Name) < 0)
        return Fail(aOperation, ZKE_PARAM, QStringLiteral("row %1: table acctimezone has no column %2").arg(i + 1).arg(c.Name));
    // Every day's start and end, Sunday first, as the terminal keeps them.
    QString week;
    // Goes by the column list and not by the row, which puts the times in the fixed order whatever
    // the order of the cells. All 14 must be present; at four digits each, "830" becoming "0830",
    // they make the 56 digits that TimeZoneToBytes gets.
    for (int column = 1; column < TimeZoneColumns.size(); ++column) {
      QString value, digits;
      if (!CellValue(row, TimeZoneColumns[column], value) || !TimeDigits(value, digits))
        return Fail(aOperation, ZKE_PARAM,
                    QStringLiteral("row %1 (time zone %2): %3 \"%4\" not a time")
                        .arg(i + 1)
                        .arg(index)
                        .arg(TimeZoneColumns[column], value));
      week += digits;
    }
    QByteArray days;
    if (!TimeZoneToBytes(week, days)) return Fail(aOperation, ZKE_PARAM, QStringLiteral("row %1: times").arg(i + 1));
    plan.emplace_back(int(index), days);
  }
  if (!EnsureConnected(aOperation)) return false;
  // Zones go out in the order of the rows, so if one is given twice the later row is sent last.
  // The first refused request ends the write.
  for (const auto &[index, days] : plan)
    if (!Command(aOperation, CMD_TZ_WRQ, U32(quint32(index)) + days)) return false;
  return true;
}
