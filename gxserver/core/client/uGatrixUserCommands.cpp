#include "uGatrixUserCommands.h"

#include <QStringBuilder>


#include "QVKbase64.h"
#include "codepage.h"
#include "qvkTCPServer.h"
#include "qvkstrings.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixAccLines.h"
#include "uGatrixCommandTools.h"
#include "uPushGatrix.h"
#include "uPushZKTecoAtt.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

using namespace GXCommands;

namespace {

const QString cUpdateUser = QStringLiteral("DATA UPDATE USERINFO");
const QString cQueryUser = QStringLiteral("DATA QUERY USERINFO");

// Every write of a key may travel to the terminal with the other writes of the key queued right
// before it: one poll answer for all of them instead of one poll each.
bool KeyQueue(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines) {
  return Queue(aDevice, aID, aLines, true);
}
bool KeyQueue(TZKTecoPushDevice *aDevice, const QString &aID, const QString &aLine) {
  return Queue(aDevice, aID, aLine, true);
}
bool KeyQueueAll(TZKTecoPushDevice *aDevice, const QList<QPair<QString, QStringList>> &aCommands) {
  return QueueAll(aDevice, aCommands, true);
}
bool KeyQueueCommands(TZKTecoPushDevice *aDevice, const QList<TGXQueuedCommand> &aCommands) {
  return QueueCommands(aDevice, aCommands, true);
}
int KeySendAndWait(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines, int aTimeoutMs,
                   bool *vQueued = nullptr, bool *vAnswered = nullptr) {
  return SendAndWait(aDevice, aID, aLines, aTimeoutMs, vQueued, true, vAnswered);
}

QString QueryUserLine(const QString &aPin) { return cQueryUser + QStringLiteral(" PIN=") + aPin; }
QString QueryBioDataLine(const QString &aPin) { return QStringLiteral("DATA QUERY BIODATA Pin=") + aPin; }

// The queries that bring a user, or its templates of one type, back in the terminal's own kind
// (the access-control kind answers only its own form, and a biodata query there names a type).
QString QueryUserLine(TZKTecoPushDevice *aDevice, const QString &aPin) {
  return GXAccLines::IsAccessKind(aDevice) ? GXAccLines::QueryUserLine(aPin) : QueryUserLine(aPin);
}
QString QueryBioDataLine(TZKTecoPushDevice *aDevice, const QString &aPin, const QString &aType) {
  return GXAccLines::IsAccessKind(aDevice) ? GXAccLines::QueryBioDataLine(aPin, aType) : QueryBioDataLine(aPin);
}

// A user's validity as written to the terminal, line by line of a command ("" for a line that
// writes none).
struct TValidity {
  QString Pin, Start, End;
};

// The validity the terminal confirmed goes into the copy: an attendance-kind terminal's user
// records carry no dates, so the copy would otherwise say that its users have none.
TZKTecoPushDeviceCommandCallback KeepValidity(QList<TValidity> aLines) {
  return [aLines = std::move(aLines)](TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice,
                                      TqvkCustomStrings *) {
    if (!aDevice || !aDevice->DB()) return;
    std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
    for (int i : ConfirmedLines(aItem))
      if (i < aLines.size() && !aLines[i].Pin.isEmpty())
        rows->Add(QStringLiteral("Pin=") + aLines[i].Pin + QStringLiteral("\tStartDatetime=") + aLines[i].Start +
                  QStringLiteral("\tEndDatetime=") + aLines[i].End);
    if (rows->Count() > 0) aDevice->DB()->UpdateTable(QStringLiteral("UserValidity"), rows.get());
  };
}

// One field family: "DATA UPDATE USERINFO PIN=<pin>" and the fields, then the user is asked back.
// The access-control kind has no such fields: refused at once. aKept: what the copy keeps of the
// write once the terminal confirmed it.
void UpdateUserFields(TGatrixCommand &c, const QString &aPin, const QList<QPair<QString, QString>> &aFields,
                      const QString &aData = QString(), TZKTecoPushDeviceCommandCallback aKept = {}) {
  if (GXAccLines::IsAccessKind(c.Device)) return Answer(c, GXAccLines::cNotTaken);
  TGXCommandLine line(cUpdateUser);
  line.Add(QStringLiteral("PIN"), aPin);
  for (const auto &f : aFields) line.Add(f.first, f.second);
  if (!line.IsSafe()) return Answer(c, cParameterError);
  // Refused whole when the terminal's queue cannot take it.
  if (!KeyQueueCommands(c.Device, {{QStringLiteral("updu0"), {line.Text()}, std::move(aKept)},
                                {QStringLiteral("chku0"), {QueryUserLine(aPin)}}}))
    return Answer(c, cParameterError);
  Answer(c, 0, aData);
}

// The validity of 4171 and 4172.
void UpdateValidity(TGatrixCommand &c, const QString &aPin, const QString &aStart, const QString &aEnd) {
  UpdateUserFields(c, aPin, {{QStringLiteral("StartDatetime"), aStart}, {QStringLiteral("EndDatetime"), aEnd}}, QString(),
                   KeepValidity({{aPin, aStart, aEnd}}));
}

// A month or a day: up to 9 with a leading zero.
QString TwoDigits(const QString &aText) {
  const int n = DecimalToIntDef(aText, 0);
  return n <= 9 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

// "0001" and three time-zone numbers of four digits each, from "a:b:c" (missing parts are 0,
// parts beyond the third ignored). No zone at all is the user's group's zones: all zeros.
QString UserTimeZones(const QString &aT1, const QString &aT2, const QString &aT3) {
  if (DecimalToIntDef(aT1, 0) == 0 && DecimalToIntDef(aT2, 0) == 0 && DecimalToIntDef(aT3, 0) == 0)
    return QStringLiteral("0000000000000000");
  return QStringLiteral("0001") + PadWithZeros(aT1, 4) + PadWithZeros(aT2, 4) + PadWithZeros(aT3, 4);
}

QVariantList PinParam(const QString &aPin) { return {aPin}; }

// The photo table exists for attendance terminals only.
bool HasPhotos(TZKTecoPushDevice *aDevice) { return aDevice && aDevice->DeviceType() != 2; }

void DeleteLocal(TZKTecoPushDevice *aDevice, const QString &aTable, const QString &aWhere, const QVariantList &aParams) {
  if (aDevice && aDevice->DB()) aDevice->DB()->DeleteFromTable(aTable, aWhere, aParams);
}

// The first row of a local query; empty when there is none.
std::unique_ptr<TqvkCustomColumnList> ReadRows(TZKTecoPushDevice *aDevice, const QString &aTable, const QString &aCols,
                                               const QString &aWhere, const QVariantList &aParams) {
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  if (aDevice && aDevice->DB()) aDevice->DB()->QueryTable(aTable, rows.get(), nullptr, aCols, aWhere, aParams);
  return rows;
}

QString TemplateData(const QString &aTmp, const QString &aLength) {
  return QStringLiteral("{\"TmpData\":") % JSONString(aTmp) % QStringLiteral(",\"TmpLength\":") % aLength %
         QLatin1Char('}');
}

// A bulk-upload row: its cells by name, without regard to case.
QString RowCell(const QStringList &aCells, const QString &aName) {
  for (const QString &cell : aCells) {
    const qsizetype p = cell.indexOf(QLatin1Char('='));
    const QString name = p >= 0 ? cell.left(p) : cell;
    if (name.compare(aName, Qt::CaseInsensitive) == 0) return p >= 0 ? cell.mid(p + 1) : QString();
  }
  return QString();
}

// A base64 cell as the bytes it stands for, each byte one character of the ANSI code page (the
// queue sends them back as those bytes).
QString DecodedCell(const QStringList &aCells, const QString &aName) {
  return CodePage::AnsiToString(Base64Decode(RowCell(aCells, aName).toLatin1()));
}

const QString cUpdateBioData = QStringLiteral("DATA UPDATE BIODATA");
const QString cUpdatePhoto = QStringLiteral("DATA UPDATE BIOPHOTO");

// The users read back by the short query, which not every terminal knows: one that refuses it
// is asked for its users whole, as its start-up does, so that the copy here learns of them.
TZKTecoPushDeviceCommandCallback AskAllUsersIfRefused() {
  return [](TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *) {
    const TZKTecoPushDeviceCommandReply *reply = aItem ? aItem->GetCommandReply(0) : nullptr;
    if (!reply || reply->Return() >= 0 || !aDevice || !aDevice->CommandList()) return;
    if (auto *att = dynamic_cast<TZKTecoPushDeviceAtt *>(aDevice->Exchanger())) att->SetRefusesShortUsersQuery();
    aDevice->CommandList()->AddAfter(QStringLiteral("checkusrs"), cQueryUser, aItem);
  };
}

// The lines in packages, then the queries that read the table back; all queued or none. aValidity,
// when given, holds for each line what the copy keeps of it once the terminal confirmed it.
bool QueuePackages(TZKTecoPushDevice *aDevice, const QStringList &aLines, const QList<TGXQueuedCommand> &aQueries,
                   const QList<TValidity> &aValidity = {}) {
  QList<TGXQueuedCommand> commands;
  for (qsizetype i = 0; i < aLines.size(); i += GXUserCommands::cPackageLines)
    commands.append({QStringLiteral("updtusrs"), aLines.mid(i, GXUserCommands::cPackageLines),
                     aValidity.isEmpty() ? TZKTecoPushDeviceCommandCallback()
                                         : KeepValidity(aValidity.mid(i, GXUserCommands::cPackageLines))});
  commands.append(aQueries);
  return KeyQueueCommands(aDevice, commands);
}

} // namespace

namespace GXUserCommands {

QString UTF8CommandLine(const QString &aText) {
  const QString ansi = CodePage::AnsiToString(CodePage::StringToAnsi(aText));
  return CodePage::AnsiToString(ansi.toUtf8());
}

void SSR_SetUserInfo(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  const QString enabled = c.Param(QStringLiteral("Enabled")).toLower();
  QString pri = c.Param(QStringLiteral("Privilege"));
  QString expires = QStringLiteral("1");
  if (enabled == QLatin1String("false") || enabled == QLatin1String("0")) {
    pri = QString::number(DecimalToIntDef(pri, 0) + 1);
    expires = QStringLiteral("4");
  }
  if (GXAccLines::IsAccessKind(c.Device)) {
    const TGXCommandLine user = GXAccLines::UserLine(pin, c.Param(QStringLiteral("Name")), c.Param(QStringLiteral("Password")),
                                                     c.Param(QStringLiteral("CardNumber")), DecimalToIntDef(pri, 0));
    if (!user.IsSafe()) return Answer(c, cParameterError);
    const int result = KeySendAndWait(c.Device, QStringLiteral("updu0"), {UTF8CommandLine(user.Text())}, cUserWriteTimeout);
    KeyQueue(c.Device, QStringLiteral("chku0"), GXAccLines::QueryUserLine(pin));
    return Answer(c, result);
  }
  TGXCommandLine line(QStringLiteral("USERINFO"));
  line.Add(QStringLiteral("PIN"), pin)
      .Add(QStringLiteral("Name"), c.Param(QStringLiteral("Name")))
      .Add(QStringLiteral("Passwd"), c.Param(QStringLiteral("Password")))
      .Add(QStringLiteral("Card"), c.Param(QStringLiteral("CardNumber")))
      .Add(QStringLiteral("Pri"), pri)
      .Add(QStringLiteral("Expires"), expires);
  if (!line.IsSafe()) return Answer(c, cParameterError);
  const int result = KeySendAndWait(c.Device, QStringLiteral("updu0"),
                                 {QStringLiteral("DATA UPDATE ") + UTF8CommandLine(line.Text())}, cUserWriteTimeout);
  KeyQueue(c.Device, QStringLiteral("chku0"), QueryUserLine(pin));
  Answer(c, result);
}

void SetUserInfoEx(TGatrixClient &, TGatrixCommand &c) {
  UpdateUserFields(c, c.Param(QStringLiteral("dwEnrollNumber")),
                   {{QStringLiteral("Verify"), c.Param(QStringLiteral("VerifyStyle"))}},
                   QStringLiteral("{\"Reserved\":0}"));
}

void SetUserTZStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  const QString zones = c.Param(QStringLiteral("TZs"));
  const bool acc = GXAccLines::IsAccessKind(c.Device);
  // No zone on the access-control kind is window 1 there (AuthorizeLines).
  if (pin.isEmpty() || (zones.isEmpty() && !acc)) return Answer(c, 0);
  QStringList parts = zones.split(QLatin1Char(':'));
  while (parts.size() < 3) parts << QStringLiteral("0");
  if (acc) {
    if (!IsLineSafe(pin)) return Answer(c, cParameterError);
    if (!KeyQueueAll(c.Device, {{QStringLiteral("updu0"), GXAccLines::AuthorizeLines(pin, parts)},
                             {QStringLiteral("chku0"), {GXAccLines::QueryAuthorizeLine(pin)}}}))
      return Answer(c, cParameterError);
    // The copy takes the user's zones from the terminal's answer to the query.
    DeleteLocal(c.Device, QStringLiteral("UserAuthorize"), QStringLiteral("Pin=?"), PinParam(pin));
    return Answer(c, 0);
  }
  UpdateUserFields(c, pin, {{QStringLiteral("TZ"), UserTimeZones(parts[0], parts[1], parts[2])}});
}

void SetUserValidDate(TGatrixClient &, TGatrixCommand &c) {
  auto date = [&c](const char *aYear, const char *aMonth, const char *aDay) {
    return c.Param(QLatin1String(aYear)) + QLatin1Char('-') + TwoDigits(c.Param(QLatin1String(aMonth))) +
           QLatin1Char('-') + TwoDigits(c.Param(QLatin1String(aDay)));
  };
  UpdateValidity(c, c.Param(QStringLiteral("UserID")), date("StartYear", "StartMonth", "StartDay"),
                 date("EndYear", "EndMonth", "EndDay"));
}

void SetUserValidDateNew(TGatrixClient &, TGatrixCommand &c) {
  // The date alone: whatever follows the first blank is the time of day.
  auto date = [&c](const char *aName) { return c.Param(QLatin1String(aName)).section(QLatin1Char(' '), 0, 0); };
  UpdateValidity(c, c.Param(QStringLiteral("UserID")), date("StartDate"), date("EndDate"));
}

void SetUserSpecQRInfo(TGatrixClient &, TGatrixCommand &c) {
  UpdateUserFields(c, c.Param(QStringLiteral("UserID")),
                   {{QStringLiteral("QRCode"), c.Param(QStringLiteral("QRCode"))},
                    {QStringLiteral("ExpDateTimeQRCode"), c.Param(QStringLiteral("ExpDateTimeQRCode"))}});
}

void SetUserAlcoholCheck(TGatrixClient &, TGatrixCommand &c) {
  UpdateUserFields(c, c.Param(QStringLiteral("UserID")),
                   {{QStringLiteral("AlcoholCheck"), QString::number(DecimalToIntDef(c.Param(QStringLiteral("AlcoholCheck")), 0))}});
}

void SetUserWiegandCode(TGatrixClient &, TGatrixCommand &c) {
  UpdateUserFields(c, c.Param(QStringLiteral("UserID")),
                   {{QStringLiteral("WiegandCode"), QString::number(DecimalToInt64Def(c.Param(QStringLiteral("WiegandCode")), 0))}});
}

void SetTZInfo(TGatrixClient &, TGatrixCommand &c) {
  static const char *const days[] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
  const QString index = c.Param(QStringLiteral("TZIndex"));
  const QString zone = c.Param(QStringLiteral("TZ"));
  if (index.isEmpty() || zone.size() != 56) return Answer(c, 0);
  if (GXAccLines::IsAccessKind(c.Device)) {
    const QString line = GXAccLines::TimeZoneLine(index, zone);
    if (line.isEmpty()) return Answer(c, cParameterError);
    // The zone is read back, so that the copy holds what the terminal took.
    return Answer(c, KeyQueueAll(c.Device, {{QStringLiteral("updt0"), {line}},
                                         {QStringLiteral("chkt0"), {GXAccLines::QueryTimeZoneLine(index)}}})
                         ? 0
                         : cParameterError);
  }
  TGXCommandLine line(QStringLiteral("DATA UPDATE AccTimeZone"));
  line.Add(QStringLiteral("UID"), index);
  for (int d = 0; d < 7; ++d) {
    line.Add(QLatin1String(days[d]) + QStringLiteral("Start"), zone.mid(d * 8, 4));
    line.Add(QLatin1String(days[d]) + QStringLiteral("End"), zone.mid(d * 8 + 4, 4));
  }
  if (!line.IsSafe()) return Answer(c, cParameterError);
  if (!KeyQueueAll(c.Device, {{QStringLiteral("updt0"), {line.Text()}},
                           {QStringLiteral("chkt0"), {QStringLiteral("DATA QUERY AccTimeZone UID=") + index}}}))
    return Answer(c, cParameterError);
  Answer(c, 0);
}

void SSR_SetDeviceData(TGatrixClient &, TGatrixCommand &c) {
  const QString table = c.Param(QStringLiteral("TableName")).toUpper();
  if (c.Param(QStringLiteral("Datas")) != QLatin1String("\t") || !c.Params) return Answer(c, 0);
  const bool users = table == QLatin1String("USER"), fingers = table == QLatin1String("PERS_BIOTEMPLATE"),
             windows = table == QLatin1String("ACCTIMEZONE");
  if (!users && !fingers && !windows) return Answer(c, 0);
  const bool acc = GXAccLines::IsAccessKind(c.Device);
  // The rows follow the line "Datas=" TAB; only lines with a TAB are rows.
  int first = 0;
  while (first < c.Params->Count() && c.Params->Get(first) != QLatin1String("Datas=\t")) ++first;
  ++first;
  // A row's command lines, added to vLines (and, for each, the validity it writes to vValidity when
  // given); false when a decoded name or code would split a line or the row is no window the
  // terminal can take (the whole upload is refused then).
  const auto linesOf = [&](const QString &aRow, QStringList &vLines, QList<TValidity> *vValidity = nullptr) {
    const QStringList r = aRow.split(QLatin1Char('\t'));
    if (acc && users) {
      const QString pin = RowCell(r, QStringLiteral("Pin"));
      const TGXCommandLine user = GXAccLines::UserLine(pin, DecodedCell(r, QStringLiteral("Name")), RowCell(r, QStringLiteral("Password")),
                                                       RowCell(r, QStringLiteral("CardNo")), DecimalToIntDef(RowCell(r, QStringLiteral("Pri")), 0));
      if (!user.IsSafe()) return false;
      vLines << user.Text()
             << GXAccLines::AuthorizeLines(pin, {RowCell(r, QStringLiteral("Timezone1")), RowCell(r, QStringLiteral("Timezone2")),
                                                 RowCell(r, QStringLiteral("Timezone3"))});
    } else if (acc && fingers) {
      const TGXCommandLine finger = GXAccLines::FingerLine(RowCell(r, QStringLiteral("Pin")), RowCell(r, QStringLiteral("Index")),
                                                           RowCell(r, QStringLiteral("Valid")), RowCell(r, QStringLiteral("Tmp")));
      if (!finger.IsSafe()) return false;
      vLines << finger.Text();
    } else if (acc) {
      const QString line = GXAccLines::TimeZoneRowLine(RowCell(r, QStringLiteral("ID")), r);
      if (line.isEmpty()) return false;
      vLines << line;
    } else if (users) {
      const QString priText = RowCell(r, QStringLiteral("Pri"));
      const int pri = DecimalToIntDef(priText, 0);
      TGXCommandLine line(cUpdateUser);
      line.Add(QStringLiteral("PIN"), RowCell(r, QStringLiteral("Pin")))
          .Add(QStringLiteral("Name"), DecodedCell(r, QStringLiteral("Name")))
          .Add(QStringLiteral("Expires"), pri > 0 && pri % 2 == 1 ? QStringLiteral("4") : QStringLiteral("1"))
          .Add(QStringLiteral("Pri"), priText)
          .Add(QStringLiteral("Passwd"), RowCell(r, QStringLiteral("Password")))
          .Add(QStringLiteral("Card"), RowCell(r, QStringLiteral("CardNo")))
          .Add(QStringLiteral("Grp"), RowCell(r, QStringLiteral("Group")))
          .Add(QStringLiteral("TZ"), UserTimeZones(RowCell(r, QStringLiteral("Timezone1")), RowCell(r, QStringLiteral("Timezone2")),
                                                   RowCell(r, QStringLiteral("Timezone3"))))
          .Add(QStringLiteral("Verify"), RowCell(r, QStringLiteral("verified")));
      // Both dates always: empty ones take away the dates the terminal held.
      const TValidity validity{RowCell(r, QStringLiteral("Pin")), RowCell(r, QStringLiteral("StartDatetime")),
                               RowCell(r, QStringLiteral("EndDatetime"))};
      line.Add(QStringLiteral("StartDatetime"), validity.Start).Add(QStringLiteral("EndDatetime"), validity.End);
      line.Add(QStringLiteral("QRCode"), DecodedCell(r, QStringLiteral("QRCode")))
          .Add(QStringLiteral("ExpDateTimeQRCode"), RowCell(r, QStringLiteral("ExpDateTimeQRCode")))
          .Add(QStringLiteral("AlcoholCheck"), QString::number(DecimalToIntDef(RowCell(r, QStringLiteral("AlcoholCheck")), 0)));
      if (!line.IsSafe()) return false;
      vLines << line.Text();
      if (vValidity) *vValidity << validity;
    } else if (fingers) {
      vLines << TGXCommandLine(QStringLiteral("DATA UPDATE FINGERTMP"))
                    .Add(QStringLiteral("PIN"), RowCell(r, QStringLiteral("Pin")))
                    .Add(QStringLiteral("FID"), RowCell(r, QStringLiteral("Index")))
                    .Add(QStringLiteral("Valid"), RowCell(r, QStringLiteral("Valid")))
                    .Add(QStringLiteral("TMP"), RowCell(r, QStringLiteral("Tmp")))
                    .Text();
    } else {
      // The row names the terminal's fields itself ("ID=" becomes the field "UID").
      vLines << QStringLiteral("DATA UPDATE AccTimeZone U") + aRow;
    }
    return true;
  };
  // First what the lines would take of the terminal's queue, each line made and dropped again: an
  // upload beyond what the queue may still hold is refused before its lines are kept (a few
  // hundred thousand of them cost hundreds of megabytes). A queued line costs its text and its
  // "C:<id>:" in front.
  TZKTecoPushDeviceCommandList *queue = c.Device ? c.Device->CommandList() : nullptr;
  const qint64 room = queue ? queue->Room() : 0;
  const QString rowsID = windows ? QStringLiteral("updu1") : QStringLiteral("updtusrs");
  const qint64 perLine = 2 + rowsID.size() + 1;
  qint64 size = 0;
  QStringList made;
  for (int i = first; i < c.Params->Count(); ++i) {
    const QString row = c.Params->Get(i);
    if (!row.contains(QLatin1Char('\t'))) continue;
    made.clear();
    if (!linesOf(row, made)) return Answer(c, cParameterError);
    for (const QString &text : made) size += text.size() + perLine;
    if (size > room) return Answer(c, cParameterError);
  }
  QStringList lines;
  QList<TValidity> validity;
  for (int i = first; i < c.Params->Count(); ++i) {
    const QString row = c.Params->Get(i);
    if (row.contains(QLatin1Char('\t'))) linesOf(row, lines, &validity);
  }
  const QString check = QStringLiteral("checkusrs");
  if (users && acc) {
    // The users and their zones are read back whole: the copy holds what the terminal took.
    if (!QueuePackages(c.Device, lines, {{check, {GXAccLines::QueryUserLine(QString())}},
                                         {check, {GXAccLines::QueryAuthorizeLine(QString())}}}))
      return Answer(c, cParameterError);
    for (int i = first; i < c.Params->Count(); ++i) {
      const QString pin = RowCell(c.Params->Get(i).split(QLatin1Char('\t')), QStringLiteral("Pin"));
      if (!pin.isEmpty()) DeleteLocal(c.Device, QStringLiteral("UserAuthorize"), QStringLiteral("Pin=?"), PinParam(pin));
    }
  } else if (users) {
    // A terminal known to refuse the short query is asked for its users whole at once.
    const auto *att = dynamic_cast<const TZKTecoPushDeviceAtt *>(c.Device->Exchanger());
    const TGXQueuedCommand query = att && att->RefusesShortUsersQuery()
                                       ? TGXQueuedCommand{check, {cQueryUser}}
                                       : TGXQueuedCommand{check, {QStringLiteral("DATA QUERY USERINFO_ONLY")}, AskAllUsersIfRefused()};
    if (!QueuePackages(c.Device, lines, {query}, validity)) return Answer(c, cParameterError);
  } else if (fingers) {
    const QString query = acc ? QStringLiteral("DATA QUERY tablename=templatev10,fielddesc=*,filter=*") : QStringLiteral("DATA QUERY FINGERTMP");
    if (!QueuePackages(c.Device, lines, {{check, {query}}})) return Answer(c, cParameterError);
  } else if (acc) {
    if (!lines.isEmpty() && !KeyQueueAll(c.Device, {{rowsID, lines}, {QStringLiteral("chku1"), {GXAccLines::QueryTimeZoneLine(QString())}}}))
      return Answer(c, cParameterError);
  } else {
    QList<QPair<QString, QStringList>> commands;
    if (!lines.isEmpty()) commands.append({rowsID, lines});
    commands.append({QStringLiteral("chku1"), {QStringLiteral("DATA QUERY AccTimeZone")}});
    if (!KeyQueueAll(c.Device, commands)) return Answer(c, cParameterError);
  }
  Answer(c, 0);
}

void SetUserTmpExStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  if (GXAccLines::IsAccessKind(c.Device)) {
    const TGXCommandLine finger = GXAccLines::FingerLine(pin, c.Param(QStringLiteral("dwFingerIndex")), QString(),
                                                         c.Param(QStringLiteral("TmpData")));
    if (!finger.IsSafe()) return Answer(c, cParameterError);
    if (!KeyQueueAll(c.Device, {{QStringLiteral("updfp0"), {finger.Text()}}, {QStringLiteral("chkfp1"), {GXAccLines::QueryFingersLine(pin)}}}))
      return Answer(c, cParameterError);
    return Answer(c, 0);
  }
  TGXCommandLine line(QStringLiteral("DATA UPDATE FINGERTMP"));
  line.Add(QStringLiteral("PIN"), pin)
      .Add(QStringLiteral("FID"), c.Param(QStringLiteral("dwFingerIndex")))
      .Add(QStringLiteral("TMP"), c.Param(QStringLiteral("TmpData")));
  if (!line.IsSafe()) return Answer(c, cParameterError);
  if (!KeyQueueAll(c.Device, {{QStringLiteral("updfp0"), {line.Text()}},
                           {QStringLiteral("chkfp1"), {QStringLiteral("DATA QUERY FINGERTMP PIN=") + pin}}}))
    return Answer(c, cParameterError);
  Answer(c, 0);
}

void SetUserPalmStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  const QString tmp = c.Param(QStringLiteral("TmpData"));
  QStringList lines;
  const QStringList pieces = PalmPieces(tmp);
  for (int i = 0; i < pieces.size(); ++i) {
    const TGXCommandLine line =
        BioDataLine(cUpdateBioData, pin, i, "8", c.Device->PalmMajorVer(), c.Device->PalmMinorVer(), pieces[i]);
    if (!line.IsSafe()) return Answer(c, cParameterError);
    lines << line.Text();
  }
  if (!KeyQueueAll(c.Device, {{QStringLiteral("PALM_UPD"), lines}, {QStringLiteral("chkfc0"), {QueryBioDataLine(c.Device, pin, QStringLiteral("8"))}}}))
    return Answer(c, cParameterError);
  Answer(c, 0);
}

void SetUserFaceStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  const QString tmp = c.Param(QStringLiteral("TmpData"));
  if (IsBase64JPEG(tmp)) {
    const TGXCommandLine line = PhotoLine(cUpdatePhoto, pin, tmp);
    if (!line.IsSafe()) return Answer(c, cParameterError);
    if (!KeyQueue(c.Device, QStringLiteral("FACE_UPD"), line.Text())) return Answer(c, cNoReply);
    // The terminal derives the face template from the photo; ask for it once it has.
    KeySendAndWait(c.Device, QStringLiteral("chkfc0"), {QueryBioDataLine(c.Device, pin, QStringLiteral("9"))}, cPhotoTimeout);
    c.Device->Context()->Clock().SleepMs(cFacePhotoPause);
    KeyQueue(c.Device, QStringLiteral("chkfc0"), QueryUserLine(c.Device, pin));
    KeyQueue(c.Device, QStringLiteral("chkfc0"), QueryBioDataLine(c.Device, pin, QStringLiteral("9")));
  } else {
    const TGXCommandLine line = BioDataLine(cUpdateBioData, pin, 0, "9", c.Device->FaceMajorVer(), c.Device->FaceMinorVer(), tmp);
    if (!line.IsSafe()) return Answer(c, cParameterError);
    if (!KeyQueueAll(c.Device, {{QStringLiteral("FACE_UPD"), {line.Text()}}, {QStringLiteral("chkfc0"), {QueryBioDataLine(c.Device, pin, QStringLiteral("9"))}}}))
      return Answer(c, cNoReply);
  }
  Answer(c, 0);
}

void SetUserFotoStr(TGatrixClient &s, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  const TGXCommandLine line = PhotoLine(cUpdatePhoto, pin, c.Param(QStringLiteral("TmpData")));
  if (!line.IsSafe()) return Answer(c, cParameterError);
  bool queued = false;
  bool answered = false;
  const int result = KeySendAndWait(c.Device, QStringLiteral("updpht"), {line.Text()}, cPhotoTimeout, &queued, &answered);
  if (!queued) return Answer(c, cNoReply);
  // A refusal must not reach the installer as a stored photo, and there is no photo to derive a
  // template from. Without an answer the outcome is unknown: the client reads the template back.
  if (answered && result != 0) return Answer(c, result);
  Answer(c, 0);
  // The client has its answer; the query of the derived template follows once the terminal has
  // had time to make it, without holding the client.
  if (c.Sender) {
    s.SendToClient(c.Sender, c.Data, c.Reply);
    c.Sender->CloseSocket();
    c.Reply.clear();
  }
  c.Device->Context()->Clock().SleepMs(cPhotoQueryPause);
  KeyQueue(c.Device, QStringLiteral("chkfc0"),
        GXAccLines::IsAccessKind(c.Device) ? GXAccLines::QueryBioDataLine(pin, QStringLiteral("9"))
                                           : QueryBioDataLine(pin) + QStringLiteral("\tType=9"));
}

void GetUserPalmStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  if (!CopyFollowsTerminal(c.Device, QStringLiteral("chk") + c.Cmd)) return Answer(c, cTerminalTimeout);
  std::unique_ptr<TqvkCustomColumnList> rows =
      ReadRows(c.Device, QStringLiteral("BioData"), QStringLiteral("Tmp,Idx"), QStringLiteral("Pin=? AND Type=8"), PinParam(pin));
  if (rows->Count() == 0) return Answer(c, 0);
  QString tmp;
  for (int i = 0; i < rows->Count(); ++i) tmp += rows->GetCellNameValue(i, QStringLiteral("Tmp"));
  Answer(c, 0, TemplateData(tmp, QString::number(tmp.size())));
}

void GetUserFaceStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  if (!CopyFollowsTerminal(c.Device, QStringLiteral("chk") + c.Cmd)) return Answer(c, cTerminalTimeout);
  std::unique_ptr<TqvkCustomColumnList> rows = ReadRows(c.Device, QStringLiteral("BioData"), QStringLiteral("Tmp"),
                                                        QStringLiteral("Pin=? AND (Type=2 OR Type=9) LIMIT 1"), PinParam(pin));
  if (rows->Count() == 0) return Answer(c, 0);
  const QString tmp = rows->GetCellNameValue(0, QStringLiteral("Tmp"));
  Answer(c, 0, TemplateData(tmp, QString::number(tmp.size())));
}

void GetUserFotoStr(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  if (!IsLineSafe(pin)) return Answer(c, cParameterError);
  bool queued = false;
  KeySendAndWait(c.Device, QStringLiteral("getpht"), {QStringLiteral("DATA QUERY BIOPHOTO PIN=") + pin}, cPhotoTimeout, &queued);
  if (!queued) return Answer(c, cNoReply);
  // Access-control terminals keep no photos.
  if (!HasPhotos(c.Device)) return Answer(c, 0);
  std::unique_ptr<TqvkCustomColumnList> rows =
      ReadRows(c.Device, QStringLiteral("BioPhoto"), QStringLiteral("Content,Size"),
               QStringLiteral("Pin=? AND (Type=2 OR Type=9) LIMIT 1"), PinParam(pin));
  if (rows->Count() == 0) return Answer(c, 0);
  Answer(c, 0,
         TemplateData(rows->GetCellNameValue(0, QStringLiteral("Content")),
                      QString::number(DecimalToInt64Def(rows->GetCellNameValue(0, QStringLiteral("Size")), 0))));
}

void DelUserPalm(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  if (!IsLineSafe(pin)) return Answer(c, cParameterError);
  if (!pin.isEmpty()) {
    // What the terminal is not told to delete stays here too. The access-control kind keeps palms
    // in its table biodata only.
    const QStringList lines =
        GXAccLines::IsAccessKind(c.Device)
            ? GXAccLines::DeleteBioDataLines(pin, {QStringLiteral("6"), QStringLiteral("8")})
            : QStringList{QStringLiteral("DATA DELETE PALM PIN=") + pin, QStringLiteral("DATA DELETE BIODATA Pin=") + pin + QStringLiteral("\tType=6"),
                          QStringLiteral("DATA DELETE BIODATA Pin=") + pin + QStringLiteral("\tType=8")};
    if (!KeyQueue(c.Device, QStringLiteral("delpalm"), lines)) return Answer(c, cNoReply);
    DeleteLocal(c.Device, QStringLiteral("BioData"), QStringLiteral("Pin=? AND (Type=6 OR Type=8)"), PinParam(pin));
  }
  Answer(c, 0);
}

void DelUserFace(TGatrixClient &, TGatrixCommand &c) {
  const QString pin = c.Param(QStringLiteral("dwEnrollNumber"));
  if (!IsLineSafe(pin)) return Answer(c, cParameterError);
  if (!pin.isEmpty()) {
    const QStringList lines =
        GXAccLines::IsAccessKind(c.Device)
            ? GXAccLines::DeleteBioDataLines(pin, {QStringLiteral("2"), QStringLiteral("9")})
            : QStringList{QStringLiteral("DATA DELETE FACE PIN=") + pin, QStringLiteral("DATA DELETE BIODATA Pin=") + pin + QStringLiteral("\tType=2"),
                          QStringLiteral("DATA DELETE BIODATA Pin=") + pin + QStringLiteral("\tType=9")};
    if (!KeyQueue(c.Device, QStringLiteral("delface"), lines)) return Answer(c, cNoReply);
    DeleteLocal(c.Device, QStringLiteral("Face"), QStringLiteral("Pin=?"), PinParam(pin));
    DeleteLocal(c.Device, QStringLiteral("BioData"), QStringLiteral("Pin=? AND (Type=2 OR Type=9)"), PinParam(pin));
  }
  Answer(c, 0);
}

void DeleteUserByIndex(TGatrixClient &, TGatrixCommand &c, const QString &aPin, const QString &aIndex) {
  if (!IsLineSafe(aPin) || !IsLineSafe(aIndex)) return Answer(c, cParameterError);
  // Only the indexes of the table: any other number (one that wraps to 16 bits included) could
  // name another credential or the whole user.
  const int index = DecimalToIntDef(aIndex, -1);
  if (index < 0 || index > 12) return Answer(c, cParameterError);
  if (aPin.isEmpty()) return Answer(c, 0);
  const QString del = QStringLiteral("delenrll");
  if (GXAccLines::IsAccessKind(c.Device) && index <= 11) {
    // The access-control kind's own tables: the fingers, one finger, or the password cleared (of
    // a user the terminal has: an update would make one).
    if (index == 10) {
      if (ReadRows(c.Device, QStringLiteral("USER"), QStringLiteral("Pin"), QStringLiteral("Pin=?"), PinParam(aPin))->Count() == 0)
        return Answer(c, 0);
      if (!KeyQueueAll(c.Device, {{del, {QStringLiteral("DATA UPDATE user Pin=") + aPin + QStringLiteral("\tPassword=")}},
                               {QStringLiteral("chku0"), {GXAccLines::QueryUserLine(aPin)}}}))
        return Answer(c, cNoReply);
      return Answer(c, 0);
    }
    // One finger: the query brings the remaining ones back.
    QList<QPair<QString, QStringList>> commands{{del, GXAccLines::DeleteFingerLines(aPin, index == 11 ? QString() : aIndex)}};
    if (index < 10) commands.append({QStringLiteral("chku0"), {GXAccLines::QueryFingersLine(aPin)}});
    if (!KeyQueueAll(c.Device, commands)) return Answer(c, cNoReply);
    DeleteLocal(c.Device, QStringLiteral("FP"), QStringLiteral("Pin=?"), PinParam(aPin));
    return Answer(c, 0);
  }
  // A deletion the terminal's queue does not take fails, and nothing is deleted here either.
  switch (index) {
  case 12:
    if (!TGatrixClient::DeleteDeviceUser(c.Device, DecimalToIntDef(aPin, -1), true) && DecimalToIntDef(aPin, -1) > 0)
      return Answer(c, cNoReply);
    break;
  case 11:
    if (!KeyQueue(c.Device, del, QStringLiteral("DATA DELETE FINGERTMP PIN=") + aPin)) return Answer(c, cNoReply);
    DeleteLocal(c.Device, QStringLiteral("FP"), QStringLiteral("Pin=?"), PinParam(aPin));
    break;
  case 10:
    // The protocol deletes no password: a deletion of USERINFO takes the whole user. The field is
    // cleared instead, and the user read back (its local row with it). An update would make a
    // user the terminal does not have: such a user has no password to lose.
    if (ReadRows(c.Device, QStringLiteral("USER"), QStringLiteral("Pin"), QStringLiteral("Pin=?"), PinParam(aPin))->Count() == 0)
      break;
    if (!KeyQueueAll(c.Device, {{del, {cUpdateUser + QStringLiteral(" PIN=") + aPin + QStringLiteral("\tPasswd=")}},
                             {QStringLiteral("chku0"), {QueryUserLine(aPin)}}}))
      return Answer(c, cNoReply);
    break;
  default:
    // The query brings the remaining fingers back.
    if (!KeyQueueAll(c.Device, {{del, {QStringLiteral("DATA DELETE FINGERTMP PIN=") + aPin + QStringLiteral("\tFID=") + aIndex}},
                             {QStringLiteral("chku0"), {QStringLiteral("DATA QUERY FINGERTMP PIN=") + aPin}}}))
      return Answer(c, cNoReply);
    DeleteLocal(c.Device, QStringLiteral("FP"), QStringLiteral("Pin=?"), PinParam(aPin));
    break;
  }
  Answer(c, 0);
}

} // namespace GXUserCommands

// ---------------------------------------------------------------------------------------------

bool TGatrixClient::DeleteDeviceUser(TZKTecoPushDevice *aDevice, int aPIN, bool aDeleteLocal) {
  if (!aDevice || aPIN <= 0) return false;
  const QString pin = QString::number(aPIN);
  // Not queued: the terminal keeps the user, and so does its copy here.
  const QStringList lines = GXAccLines::IsAccessKind(aDevice)
                                ? GXAccLines::DeleteUserLines(pin)
                                : QStringList{QStringLiteral("DATA DELETE BIODATA Pin=") + pin, QStringLiteral("DATA DELETE BIOPHOTO PIN=") + pin,
                                              QStringLiteral("DATA DELETE FINGERTMP PIN=") + pin,
                                              QStringLiteral("DATA DELETE USERINFO PIN=") + pin};
  if (!Queue(aDevice, QStringLiteral("DEL_USR"), lines)) return false;
  if (aDeleteLocal) {
    for (const char *table : {"BioData", "BioPhoto", "FP", "USER"})
      if (qstrcmp(table, "BioPhoto") != 0 || HasPhotos(aDevice))
        DeleteLocal(aDevice, QLatin1String(table), QStringLiteral("Pin=?"), {aPIN});
    DeleteLocal(aDevice, GXAccLines::IsAccessKind(aDevice) ? QStringLiteral("UserAuthorize") : QStringLiteral("UserValidity"),
                QStringLiteral("Pin=?"), {aPIN});
  }
  return true;
}
