/*
 * Answers client requests for row counts and row texts from the server's copy of a terminal's
 * tables. Both handlers turn the table name and filter into a TGXTableFilter, wait for the copy to
 * follow the terminal, drop the enrolment user, and then query. The filter's Conditions and Params
 * are filled side by side because the SQL binds values by position, so a "?" needs its value added
 * in the same order. For rows, a converter chosen by the filter's table builds the header and
 * lines. User rows first pass through CompleteUsers, which fills in what other tables hold.
 */
#include "uGatrixTableCommands.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringBuilder>

#include "QVKbase64.h"
#include "ZKTecoPushSDKAliases.h"
#include "codepage.h"
#include "qvkSQLite.h"
#include "qvkstrings.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixCommandTools.h"
#include "uPushGatrix.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"

using namespace GXCommands;

namespace GXTableCommands {

const QString cTimeZoneFields = QStringLiteral(
    "ID,SunStart,SunEnd,MonStart,MonEnd,TuesStart,TuesEnd,WedStart,WedEnd,ThursStart,ThursEnd,FriStart,FriEnd,SatStart,SatEnd");
const QString cBioDataFields = QStringLiteral("Pin,Valid,Duress,Type,MajorVer,MinorVer,Format,No,Index,Tmp");
// UsersAsText looks for "vaildcount" with this same spelling, so the two must be changed together
// or the field falls through to a plain column lookup.
const QString cUserFields = QStringLiteral(
    "UID,Pin,Name,Password,CardNo,Group,TZ,Pri,f,h,IsGroupTz,verified,valid,VaildCount,StartDatetime,EndDatetime,"
    "Timezone1,Timezone2,Timezone3,QRCode,ExpDateTimeQRCode,AlcoholCheck,WiegandCode");

namespace {

const QString cLineBreak = QStringLiteral("\r\n");

// The wanted names of a field list, lower-cased, in its order.
QStringList Wanted(const QString &aFields) {
  // An empty name between two commas stays in the list as an entry. The user and fingerprint
  // converters then still put out a value for it, and the line keeps as many fields as the header.
  QStringList r;
  for (const QString &f : aFields.split(QLatin1Char(','))) r << TqvkCustomStrings::Trim(f).toLower();
  return r;
}

// A row's value by column name (any case); empty when the row has no such column.
QString Value(const QStringList &aNames, const QStringList &aValues, const QString &aName) {
  // The first matching column wins. The two lists run in parallel, so aValues must be at least as
  // long as aNames.
  for (qsizetype i = 0; i < aNames.size(); ++i)
    if (aNames[i].compare(aName, Qt::CaseInsensitive) == 0) return aValues[i];
  return QString();
}

// The header and the lines; nothing at all without rows.
QString Text(const QString &aFields, const QStringList &aLines) {
  if (aLines.isEmpty()) return QString();
  return aFields + cLineBreak + aLines.join(cLineBreak);
}

// Column filtering: the row's own columns that the list wants, in the row's order.
QString FilteredText(const TqvkCustomColumnList &aRows, const QString &aFiledNames, const QString &aDefault,
                     bool aFirstIsID) {
  const QString fields = FieldList(aFiledNames, aDefault);
  const QStringList wanted = Wanted(fields);
  QStringList lines;
  for (int r = 0; r < aRows.Count(); ++r) {
    QStringList names, values;
    if (!aRows.GetCells(r, names, values)) continue;
    QStringList kept;
    for (qsizetype i = 0; i < names.size(); ++i) {
      // The first column answers to "id" whatever the row calls it, so that the time zone list's
      // ID finds it. Columns after it go by their own names.
      const QString name = i == 0 && aFirstIsID ? QStringLiteral("id") : names[i].toLower();
      if (wanted.contains(name)) kept << values[i];
    }
    lines << kept.join(QLatin1Char(','));
  }
  return Text(fields, lines);
}

// The text becomes bytes of the ANSI code page before it is encoded. The Base64 alphabet has no
// comma, so a name such as "Smith, J" cannot shift the fields that follow it in the line.
QString Base64Ansi(const QString &aText) {
  return QString::fromLatin1(Base64Encode(CodePage::StringToAnsi(aText)));
}

// The table a request's table name reads, with its schema's spelling.
QString SchemaTable(const QString &aUpper) {
  // The spelling returned here matters, because later code compares f.Table case-sensitively with
  // "BioData", "AccTimeZone" and the rest. An unknown name gives an empty table.
  if (aUpper == QLatin1String("USER")) return QStringLiteral("USER");
  if (aUpper == QLatin1String("BIODATA")) return QStringLiteral("BioData");
  if (aUpper == QLatin1String("FP")) return QStringLiteral("FP");
  if (aUpper == QLatin1String("ACCTIMEZONE")) return QStringLiteral("AccTimeZone");
  return QString();
}

// The columns of a table of the terminal's kind.
QStringList TableColumns(const QString &aTable, int aDeviceType) {
  QStringList r;
  for (const auto &schema : TZKTecoPushSDKDeviceBase::Schemas(aDeviceType)) {
    if (schema.first.compare(aTable, Qt::CaseInsensitive) != 0) continue;
    // A schema line reads name=definition, and the part before the first "=" is the column.
    // CONSTRAINT lines describe the table itself and would otherwise pass for columns that a
    // filter could name.
    for (const QString &line : schema.second)
      if (!line.startsWith(QLatin1String("CONSTRAINT"), Qt::CaseInsensitive)) r << line.section(QLatin1Char('='), 0, 0);
  }
  return r;
}

// A condition's name as a column of aColumns: the column itself, or the SDK's name for it
// (CardNo, Password, Privilege, Group, Index, FingerID, ...); empty when neither.
QString ColumnOf(const QString &aName, const QStringList &aColumns) {
  static const TZKTecoPushDeviceAccDBAliases sdkNames;
  QString mapped, unused;
  TqvkCustomStructAliases::ReplaceAlias(&sdkNames, aName, QString(), mapped, unused);
  // The client's own name is tried before the SDK alias, so a real column wins over an alias of
  // the same name. What is returned is the schema's spelling, so the text that later goes into the
  // SQL comes from the schema and not from the client.
  for (const QString &candidate : {aName, mapped})
    for (const QString &col : aColumns)
      if (!candidate.isEmpty() && col.compare(candidate, Qt::CaseInsensitive) == 0) return col;
  return QString();
}

// A user has a card when the card is neither empty nor "0" (terminals write either for none).
const QString cHasCard = QStringLiteral("(\"Card\"<>'' AND \"Card\"<>'0')");

// A disabled user: the attendance kind keeps it as "Expires=4", the access-control kind as
// "Disable=1" beside its privilege.
bool Disabled(const QStringList &aNames, const QStringList &aValues) {
  // A table kind without one of these columns gives an empty text for it, which counts as 0 and so
  // as not disabled.
  return DecimalToIntDef(Value(aNames, aValues, QStringLiteral("Expires")), 0) == 4 ||
         DecimalToIntDef(Value(aNames, aValues, QStringLiteral("Disable")), 0) == 1;
}
// The privilege as the SDK's user table gives it, of a table that keeps the disabled flag apart
// (the access-control kind): one more for a disabled user.
const QString cPrivilegeOfDisabled =
    QStringLiteral("(COALESCE(\"Pri\",0)+(COALESCE(\"Disable\",0)=1))=CAST(? AS INTEGER)");

} // namespace

// The result serves twice: as the header sent back, with the client's spelling and order, and as
// the list that Wanted lower-cases for matching.
QString FieldList(const QString &aFiledNames, const QString &aDefault) {
  QString r = TqvkCustomStrings::Trim(aFiledNames);
  r.replace(QLatin1Char('\t'), QLatin1Char(','));
  return r.isEmpty() || r == QLatin1String("*") ? aDefault : r;
}

QString TimeZonesAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames) {
  return FilteredText(aRows, aFiledNames, cTimeZoneFields, true);
}

QString BioDataAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames) {
  return FilteredText(aRows, aFiledNames, cBioDataFields, false);
}

QString FingerTemplatesAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames) {
  const QString fields = FieldList(aFiledNames, cBioDataFields);
  const QStringList wanted = Wanted(fields);
  QStringList lines;
  for (int r = 0; r < aRows.Count(); ++r) {
    QStringList names, values;
    if (!aRows.GetCells(r, names, values)) continue;
    QStringList out;
    // One value is added for each wanted name, so the line stays aligned with the header. The
    // fingerprint table lacks the general biometric layout, so several fields are constants: for
    // "Pin,Type,No,Index" a row with Pin 5 and FID 6 gives "5,1,0,6".
    for (const QString &f : wanted) {
      if (f == QLatin1String("type"))
        out << QStringLiteral("1");
      else if (f == QLatin1String("duress") || f == QLatin1String("minorver") || f == QLatin1String("format") ||
               f == QLatin1String("no"))
        out << QStringLiteral("0");
      else if (f == QLatin1String("majorver"))
        out << QStringLiteral("10");
      else if (f == QLatin1String("index"))
        out << Value(names, values, QStringLiteral("FID"));
      else
        out << Value(names, values, f);
    }
    lines << out.join(QLatin1Char(','));
  }
  return Text(fields, lines);
}

QString UserDateText(const QString &aValue) {
  QString r = aValue;
  // Text without a dash is taken as eight digits and cut into 4, 2 and 2. The test for a blank
  // below looks at aValue, so a value that already carries a time keeps it and a bare day gets
  // midnight.
  if (r.isEmpty() || r == QLatin1String("0"))
    r = QStringLiteral("1970-01-01");
  else if (!r.contains(QLatin1Char('-')))
    r = r.mid(0, 4) + QLatin1Char('-') + r.mid(4, 2) + QLatin1Char('-') + r.mid(6, 2);
  if (!aValue.contains(QLatin1Char(' '))) r += QStringLiteral(" 00:00:00");
  return r;
}

QString UsersAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames) {
  const QString fields = FieldList(aFiledNames, cUserFields);
  const QStringList wanted = Wanted(fields);
  QStringList lines;
  for (int r = 0; r < aRows.Count(); ++r) {
    QStringList names, values;
    if (!aRows.GetCells(r, names, values)) continue;
    auto v = [&](const char *aName) { return Value(names, values, QLatin1String(aName)); };
    const QString tz = v("TZ");
    // TZ holds four groups of four digits: the group, then three time zones. "0001000200030000"
    // gives group 1 and zones 2, 3 and 0. Going through a number drops the leading zeros, and a
    // group missing from a short text becomes 0.
    auto tzPart = [&tz](int aFrom) { return QString::number(DecimalToIntDef(tz.mid(aFrom, 4), 0)); };
    QStringList out;
    // Each branch adds exactly one value, and the last adds one even for an unknown name, so no
    // field can slide under another's heading. A new branch has to keep to that.
    for (const QString &f : wanted) {
      // The uid is the row's position in this result, not a stored number, so the same user can
      // have another uid under another filter. A row whose cells cannot be read leaves a gap.
      if (f == QLatin1String("uid"))
        out << QString::number(r);
      else if (f == QLatin1String("password"))
        out << v("Passwd");
      else if (f == QLatin1String("cardno"))
        out << v("Card");
      else if (f == QLatin1String("verified"))
        out << v("Verify");
      else if (f == QLatin1String("pri"))
        out << QString::number(DecimalToIntDef(v("Pri"), 0) + (Disabled(names, values) ? 1 : 0));
      else if (f == QLatin1String("tz"))
        out << tz;
      else if (f == QLatin1String("group"))
        out << tzPart(0);
      else if (f == QLatin1String("timezone1"))
        out << tzPart(4);
      else if (f == QLatin1String("timezone2"))
        out << tzPart(8);
      else if (f == QLatin1String("timezone3"))
        out << tzPart(12);
      else if (f == QLatin1String("valid"))
        out << QStringLiteral("1");
      else if (f == QLatin1String("vaildcount") || f == QLatin1String("f") || f == QLatin1String("h"))
        out << QStringLiteral("0");
      else if (f == QLatin1String("name"))
        out << Base64Ansi(v("Name"));
      else if (f == QLatin1String("qrcode"))
        out << Base64Ansi(v("QRCode"));
      else if (f == QLatin1String("startdatetime") || f == QLatin1String("enddatetime"))
        out << UserDateText(Value(names, values, f));
      else if (f == QLatin1String("alcoholcheck"))
        out << QString::number(DecimalToIntDef(v("AlcoholCheck"), 0));
      else if (f == QLatin1String("wiegandcode"))
        out << QString::number(DecimalToInt64Def(v("WiegandCode"), 0));
      else
        out << Value(names, values, f);
    }
    lines << out.join(QLatin1Char(','));
  }
  return Text(fields, lines);
}

// Applying this twice changes nothing. The handlers rely on that, as they pass a name already
// converted to ParseFilter, which converts it again.
QString RequestTable(const QString &aTableName) {
  const QString t = aTableName.toUpper();
  return t == QLatin1String("PERS_BIOTEMPLATE") ? QStringLiteral("BIODATA") : t;
}

// FP is left out on purpose: fingerprints are reached through BIODATA with the condition Type=1.
// The handlers therefore test the name requested, not the table ParseFilter ended up with.
bool IsAcceptedTable(const QString &aTable) {
  return aTable == QLatin1String("USER") || aTable == QLatin1String("BIODATA") || aTable == QLatin1String("ACCTIMEZONE");
}

// Works in three steps: split the text into conditions, let a Type condition pick the table, then
// turn names into columns. BIODATA with "Type=1 AND Pin=5" gives the table FP, a condition on Pin
// with the parameter "5", and the enrolment user's exclusion. After an error the result is only
// partly filled, so callers must look at Error before using the rest.
TGXTableFilter ParseFilter(const QString &aTable, int aDeviceType, const QString &aFilter) {
  TGXTableFilter f;
  QString table = RequestTable(aTable);
  struct TCond {
    QString Name;
    QString Value;
  };
  QList<TCond> conds;
  const QString text = TqvkCustomStrings::Trim(aFilter);
  if (!text.isEmpty() && text != QLatin1String("*")) {
    // AND needs blanks on both sides to separate, so a value such as BRAND stays whole.
    static const QRegularExpression separators(QStringLiteral("\\t|\\s+AND\\s+"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &part : text.split(separators)) {
      const QString p = TqvkCustomStrings::Trim(part);
      // Doubled or trailing separators leave empty parts, which are no error.
      if (p.isEmpty()) continue;
      // The first "=" splits, so a value may contain more of them: "Tmp=QQ==" gives the name Tmp
      // and the value "QQ==". A part that starts with "=" has no name and is refused like one
      // without "=".
      const qsizetype eq = p.indexOf(QLatin1Char('='));
      if (eq <= 0) {
        f.Error = QStringLiteral("not a condition name=value: ") + p;
        return f;
      }
      conds << TCond{TqvkCustomStrings::Trim(p.left(eq)), TqvkCustomStrings::Trim(p.mid(eq + 1))};
    }
  }
  // The name matches in any case but the value must match exactly, so "Type=01" does not select
  // the fingerprints.
  auto isType = [](const TCond &c, const char *aValue) {
    return c.Name.compare(QLatin1String("Type"), Qt::CaseInsensitive) == 0 && c.Value == QLatin1String(aValue);
  };
  if (table == QLatin1String("BIODATA")) {
    // Fingerprints are kept in a table of their own.
    for (qsizetype i = 0; i < conds.size(); ++i)
      if (isType(conds[i], "1")) {
        table = QStringLiteral("FP");
        // The condition has done its work by choosing the table. Left in the list, it would be
        // looked up among the columns of FP. The loop ends here because the removal shifts the
        // indexes.
        conds.removeAt(i);
        break;
      }
  }
  f.Table = SchemaTable(table);
  const QStringList columns = TableColumns(f.Table, aDeviceType);
  for (const TCond &c : conds) {
    // The condition itself stays in the list, so the query still filters on type 8. The flag just
    // makes SSR_GetDeviceData join the pieces.
    if (f.Table == QLatin1String("BioData") && isType(c, "8")) f.Palm = true;
    // An empty CardNo asks for users who have a card, not for an empty column. No "?" is added,
    // hence the continue that skips Params; the empty Password below works the same way.
    if (c.Value.isEmpty() && c.Name.compare(QLatin1String("CardNo"), Qt::CaseInsensitive) == 0 &&
        columns.contains(QStringLiteral("Card"))) {
      f.Conditions << cHasCard;
      continue;
    }
    if (c.Value.isEmpty() && c.Name.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0 &&
        columns.contains(QStringLiteral("Passwd"))) {
      f.Conditions << QStringLiteral("\"Passwd\"<>''");
      continue;
    }
    const QString col = ColumnOf(c.Name, columns);
    // A table unknown to SchemaTable has no columns, so the first condition on it that gets here
    // ends in this error too.
    if (col.isEmpty()) {
      f.Error = QStringLiteral("no column ") + c.Name + QStringLiteral(" in ") + f.Table;
      return f;
    }
    // With Pri 14 and Disable 1 the sum is 15, the same figure UsersAsText prints, so a client can
    // filter by the privilege it was shown. SQLite applies no column affinity to such a sum, so
    // without the CAST a value bound as text would not equal it.
    if (col == QLatin1String("Pri") && columns.contains(QStringLiteral("Disable")))
      f.Conditions << cPrivilegeOfDisabled;
    else
      f.Conditions << TqvkSQLiteAliases::QuoteName(col) + QStringLiteral("=?");
    f.Params << c.Value;
  }
  // RemoveEnrollUser leaves the enrolment user in place while an enrolment runs, so the query has
  // to hide it as well. The number is written into the SQL and needs no parameter.
  if (f.Table != QLatin1String("AccTimeZone"))
    f.Conditions << QStringLiteral("\"Pin\"<>") + QString::number(cEnrollUserPIN);
  return f;
}

void RemoveEnrollUser(TZKTecoPushDevice *aDevice) {
  if (!aDevice || aDevice->EnrollActive() || !aDevice->DB()) return;
  // Only when the copy has it (an enrolment made it, or the terminal reported it): a deletion of a
  // user the terminal does not hold would go to it with every read.
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  // One row from any of the three tables is enough to know the user exists, hence LIMIT 1. The PIN
  // is bound three times, once for each part of the union.
  aDevice->DB()->Query(QStringLiteral("SELECT \"Pin\" FROM \"USER\" WHERE \"Pin\"=? UNION ALL SELECT \"Pin\" FROM \"FP\" "
                                      "WHERE \"Pin\"=? UNION ALL SELECT \"Pin\" FROM \"BioData\" WHERE \"Pin\"=? LIMIT 1"),
                       {cEnrollUserPIN, cEnrollUserPIN, cEnrollUserPIN}, rows.get());
  if (rows->Count() > 0) TGatrixClient::DeleteDeviceUser(aDevice, cEnrollUserPIN, true);
}

void CompleteUsers(TZKTecoPushDevice *aDevice, TqvkCustomColumnList &vRows) {
  if (!aDevice || !aDevice->DB() || vRows.Count() == 0) return;
  const bool acc = aDevice->DeviceType() == zkDEV_TYPE_ACC;
  std::unique_ptr<TqvkCustomColumnList> kept = NewRowList();
  // In the order the terminal gave them: the user's first zone first.
  aDevice->DB()->Query(acc ? QStringLiteral("SELECT \"Pin\",\"AuthorizeTimezoneId\" FROM \"UserAuthorize\" ORDER BY rowid")
                           : QStringLiteral("SELECT \"Pin\",\"StartDatetime\",\"EndDatetime\" FROM \"UserValidity\""),
                       QVariantList(), kept.get());
  // A user may have several zones, appended in rowid order, but has a single validity pair, where
  // a later row replaces an earlier one.
  QHash<QString, QStringList> zones;
  QHash<QString, QPair<QString, QString>> dates;
  for (int i = 0; i < kept->Count(); ++i) {
    const QString pin = kept->GetCellNameValue(i, QStringLiteral("Pin"));
    if (acc)
      zones[pin] << kept->GetCellNameValue(i, QStringLiteral("AuthorizeTimezoneId"));
    else
      dates.insert(pin, {kept->GetCellNameValue(i, QStringLiteral("StartDatetime")),
                         kept->GetCellNameValue(i, QStringLiteral("EndDatetime"))});
  }
  for (int r = 0; r < vRows.Count(); ++r) {
    const QString pin = vRows.GetCellNameValue(r, QStringLiteral("Pin"));
    if (acc) {
      // The zones the terminal lets the user pass in; none: no window of its own.
      const QStringList z = zones.value(pin);
      // The text built here has the layout UsersAsText cuts up. Zones 1 and 3 give "0001" + "0001"
      // + "0003" + "0000", read back as group 1 and time zones 1, 3 and 0. Zones after the third
      // have no place in it.
      QString tz = QStringLiteral("0000000000000000");
      if (!z.isEmpty()) {
        tz = QStringLiteral("0001");
        for (int i = 0; i < 3; ++i) tz += PadWithZeros(z.value(i, QStringLiteral("0")), 4);
      }
      vRows.SetCellNameValue(r, QStringLiteral("TZ"), tz);
    } else if (dates.contains(pin) && vRows.GetCellNameValue(r, QStringLiteral("StartDatetime")).isEmpty() &&
               vRows.GetCellNameValue(r, QStringLiteral("EndDatetime")).isEmpty()) {
      // The terminal's own record told none: what it confirmed of the server's writes.
      vRows.SetCellNameValue(r, QStringLiteral("StartDatetime"), dates.value(pin).first);
      vRows.SetCellNameValue(r, QStringLiteral("EndDatetime"), dates.value(pin).second);
    }
  }
}

namespace {

QString Where(const QStringList &aConditions) {
  return aConditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + aConditions.join(QStringLiteral(" AND "));
}

// The tables of the terminal's keys follow it (a table not served is not waited for).
bool CopyUpToDate(const TGatrixCommand &c, const QString &aTable) {
  // A table not served counts as up to date, so the caller goes on to its empty answer without a
  // wait.
  return !IsAcceptedTable(aTable) || CopyFollowsTerminal(c.Device, QStringLiteral("chk") + c.Cmd);
}

} // namespace

void SSR_GetDeviceDataCount(TGatrixClient &, TGatrixCommand &c) {
  const QString table = RequestTable(c.Param(QStringLiteral("TableName")));
  const TGXTableFilter f = ParseFilter(table, c.Device->DeviceType(), c.Param(QStringLiteral("Filter")));
  // A filter refused is refused at once, whatever waits for the terminal.
  if (IsAcceptedTable(table) && !f.Error.isEmpty()) return Answer(c, cParameterError);
  if (!CopyUpToDate(c, table)) return Answer(c, cTerminalTimeout);
  // Done after the wait, because it looks for the user in the copy, which by now follows the
  // terminal.
  RemoveEnrollUser(c.Device);
  if (!IsAcceptedTable(table)) return Answer(c, 0, QStringLiteral("{\"Count\":0}"));
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  if (c.Device->DB())
    c.Device->DB()->Query(QStringLiteral("SELECT COUNT(*) AS n FROM ") + TqvkSQLiteAliases::QuoteName(f.Table) +
                              Where(f.Conditions),
                          f.Params, rows.get());
  // Without a database or a result row the count is 0, and the command still succeeds.
  const qint64 n = rows->Count() > 0 ? DecimalToInt64Def(rows->GetCellNameValue(0, QStringLiteral("n")), 0) : 0;
  Answer(c, 0, QStringLiteral("{\"Count\":") + QString::number(n) + QLatin1Char('}'));
}

void SSR_GetDeviceData(TGatrixClient &s, TGatrixCommand &c) {
  const QString table = RequestTable(c.Param(QStringLiteral("TableName")));
  TGXTableFilter f = ParseFilter(table, c.Device->DeviceType(), c.Param(QStringLiteral("Filter")));
  if (IsAcceptedTable(table) && !f.Error.isEmpty()) return Answer(c, cParameterError);
  if (!CopyUpToDate(c, table)) return Answer(c, cTerminalTimeout);
  RemoveEnrollUser(c.Device);
  if (!IsAcceptedTable(table)) {
    // An empty body, not an empty JSON array: the SDK's call gives nothing for such a table.
    c.Reply.clear();
    s.SendToClient(c.Sender, c.Data, QString());
    return;
  }
  QString sql;
  if (f.Palm) {
    // One row per user with the pieces of the palm template joined.
    sql = QStringLiteral("SELECT pin,valid,duress,type,majorver,minorver,format,\"no\",idx,group_concat(tmp,'') AS tmp "
                         "FROM \"BioData\"") +
          Where(f.Conditions) + QStringLiteral(" GROUP BY pin");
  } else {
    // ParseFilter adds nothing of its own for this table, so no conditions means the client gave
    // no filter. A request that does filter, even for UID=0, is run as asked.
    if (f.Table == QLatin1String("AccTimeZone") && f.Conditions.isEmpty()) f.Conditions << QStringLiteral("\"UID\" > 0");
    sql = QStringLiteral("SELECT * FROM ") + TqvkSQLiteAliases::QuoteName(f.Table) + Where(f.Conditions);
    if (f.Table == QLatin1String("AccTimeZone")) sql += QStringLiteral(" ORDER BY \"UID\"");
  }
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  TZKTecoPushDeviceExchanger *ex = c.Device->Exchanger();
  if (c.Device->DB()) c.Device->DB()->Query(sql, f.Params, rows.get(), ex ? ex->CommonAliases() : nullptr);
  const QString fields = c.Param(QStringLiteral("FiledNames"));
  QString text;
  if (f.Table == QLatin1String("USER")) {
    // Must come before the conversion, since UsersAsText takes the group and time zones out of the
    // TZ field that is filled in here.
    CompleteUsers(c.Device, *rows);
    text = UsersAsText(*rows, fields);
  }
  else if (f.Table == QLatin1String("FP"))
    text = FingerTemplatesAsText(*rows, fields);
  else if (f.Table == QLatin1String("BioData"))
    text = BioDataAsText(*rows, fields);
  else
    text = TimeZonesAsText(*rows, fields);
  // The text has CR LF between its lines, so it has to go through JSONString to be valid inside
  // the reply.
  Answer(c, 0, QStringLiteral("{\"Buffer\":") + JSONString(text) + QLatin1Char('}'));
}

} // namespace GXTableCommands
