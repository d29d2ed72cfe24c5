/*
 * Builds the command texts that write, query and delete users, their authorisation, time zones,
 * fingers and biometric templates on access-control terminals. The functions keep no state and
 * send nothing. Where one returns several lines, their order matters, as old rows are deleted
 * before new ones are written. TimeZoneRowLine rebuilds the 56-digit week and hands it to
 * TimeZoneLine, so both forms of a time zone pass the same checks, and an empty string from either
 * means the input was refused.
 */
#include "uGatrixAccLines.h"

#include "uGXServerConstants.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

#include <optional>

using namespace GXCommands;

namespace GXAccLines {

namespace {

// Sunday first, in the order of the eight-digit day pieces; each name is completed to a field such
// as SunTime1.
const char *const cDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// HHMM (or H, HMM) as the number hours * 100 + minutes; -1 when it is no time of day.
int TimeOfDay(const QString &aText) {
  const QString t = aText.trimmed();
  bool ok = false;
  const int v = t.toInt(&ok);
  // "930" gives 930 and "2400" passes as the end of a day, while "0960" and "2401" give -1.
  if (!ok || t.isEmpty() || v < 0 || v > 2400 || v % 100 > 59) return -1;
  return v;
}

// 800 and 1800 give 800 * 65536 + 1800 = 52430600. The end must fit in 16 bits, which TimeOfDay
// ensures with its limit of 2400.
QString Packed(int aStart, int aEnd) { return QString::number((qint64(aStart) << 16) | aEnd); }

} // namespace

bool IsAccessKind(const TZKTecoPushDevice *aDevice) { return aDevice && aDevice->DeviceType() == zkDEV_TYPE_ACC; }

TGXCommandLine UserLine(const QString &aPin, const QString &aName, const QString &aPassword, const QString &aCard,
                        int aPri) {
  // The odd bit is the disabled mark: 15 becomes Privilege 14 with Disable 1, and 14 stays 14 with
  // Disable 0. A negative value counts as 0.
  const int pri = qMax(aPri, 0);
  TGXCommandLine line(QStringLiteral("DATA UPDATE user"));
  line.Add(QStringLiteral("Pin"), aPin)
      .Add(QStringLiteral("Name"), aName)
      .Add(QStringLiteral("Password"), aPassword)
      .Add(QStringLiteral("CardNo"), aCard)
      .Add(QStringLiteral("Privilege"), QString::number(pri - pri % 2))
      .Add(QStringLiteral("Disable"), QString::number(pri % 2));
  return line;
}

QString QueryUserLine(const QString &aPin) {
  return QStringLiteral("DATA QUERY tablename=user,fielddesc=*,filter=") +
         (aPin.isEmpty() ? QStringLiteral("*") : QStringLiteral("Pin=") + aPin);
}

QStringList AuthorizeLines(const QString &aPin, const QStringList &aZones) {
  QStringList zones;
  // Zones that are not positive numbers are dropped: "3", "0", "5" leave 3 and 5, hence one
  // deletion and two rows.
  for (const QString &z : aZones)
    if (DecimalToIntDef(z, 0) > 0) zones << QString::number(DecimalToIntDef(z, 0));
  if (zones.isEmpty()) zones << QStringLiteral("1");
  // The deletion comes first; after the new rows it would remove them as well.
  QStringList lines{QStringLiteral("DATA DELETE userauthorize Pin=") + aPin};
  // Door 1: the terminal's own door.
  for (const QString &z : zones)
    lines << QStringLiteral("DATA UPDATE userauthorize Pin=") + aPin + QStringLiteral("\tAuthorizeTimezoneId=") + z +
                 QStringLiteral("\tAuthorizeDoorId=1");
  return lines;
}

QString QueryAuthorizeLine(const QString &aPin) {
  return QStringLiteral("DATA QUERY tablename=userauthorize,fielddesc=*,filter=") +
         (aPin.isEmpty() ? QStringLiteral("*") : QStringLiteral("Pin=") + aPin);
}

QString QueryTimeZoneLine(const QString &aIndex) {
  return QStringLiteral("DATA QUERY tablename=timezone,fielddesc=*,filter=") +
         (aIndex.isEmpty() ? QStringLiteral("*") : QStringLiteral("TimezoneId=") + aIndex);
}

QString TimeZoneLine(const QString &aIndex, const QString &aWeek) {
  // Seven days of eight digits; the length check lets the loop cut fixed pieces, such as Monday's
  // start at 8 and end at 12.
  if (aWeek.size() != 56) return QString();
  TGXCommandLine line(QStringLiteral("DATA UPDATE timezone"));
  line.Add(QStringLiteral("TimezoneId"), aIndex);
  for (int d = 0; d < 7; ++d) {
    const int start = TimeOfDay(aWeek.mid(d * 8, 4)), end = TimeOfDay(aWeek.mid(d * 8 + 4, 4));
    // A piece that is no time of day would pack into a window nobody asked for.
    if (start < 0 || end < 0) return QString();
    line.Add(QLatin1String(cDays[d]) + QStringLiteral("Time1"), Packed(start, end));
  }
  // The finished line is checked as a whole, because aIndex goes in unexamined.
  return line.IsSafe() ? line.Text() : QString();
}

QString TimeZoneRowLine(const QString &aIndex, const QStringList &aCells) {
  // These spellings differ from cDays in "Tues" and "Thurs", so the two tables cannot be merged.
  static const char *const cRowDays[] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
  // The first cell of that name wins, whatever its case. A missing cell gives nullopt and may mean
  // a closed day, while an empty value is no time and refuses the row.
  auto cell = [&aCells](const QString &aName) -> std::optional<QString> {
    for (const QString &c : aCells)
      if (c.section(QLatin1Char('='), 0, 0).compare(aName, Qt::CaseInsensitive) == 0) return c.section(QLatin1Char('='), 1);
    return std::nullopt;
  };
  QString week;
  for (const char *day : cRowDays) {
    const std::optional<QString> start = cell(QLatin1String(day) + QStringLiteral("Start"));
    const std::optional<QString> end = cell(QLatin1String(day) + QStringLiteral("End"));
    // A day the row does not name is closed; a day named by half is no window.
    if (!start && !end) {
      week += QStringLiteral("00000000");
      continue;
    }
    const int s = start ? TimeOfDay(*start) : -1, e = end ? TimeOfDay(*end) : -1;
    if (s < 0 || e < 0) return QString();
    // Padding to four digits keeps the offsets of TimeZoneLine right: 800 and 1800 become
    // "08001800".
    week += QStringLiteral("%1%2").arg(s, 4, 10, QLatin1Char('0')).arg(e, 4, 10, QLatin1Char('0'));
  }
  return TimeZoneLine(aIndex, week);
}

TGXCommandLine FingerLine(const QString &aPin, const QString &aFinger, const QString &aValid, const QString &aTemplate) {
  // An empty finger number writes finger 0, and an empty validity writes 1.
  TGXCommandLine line(QStringLiteral("DATA UPDATE templatev10"));
  line.Add(QStringLiteral("Pin"), aPin)
      .Add(QStringLiteral("FingerID"), aFinger.isEmpty() ? QStringLiteral("0") : aFinger)
      .Add(QStringLiteral("Valid"), aValid.isEmpty() ? QStringLiteral("1") : aValid)
      .Add(QStringLiteral("Template"), aTemplate);
  return line;
}

QString QueryFingersLine(const QString &aPin) {
  return QStringLiteral("DATA QUERY tablename=templatev10,fielddesc=*,filter=Pin=") + aPin;
}

QString QueryBioDataLine(const QString &aPin, const QString &aType) {
  return QStringLiteral("DATA QUERY tablename=biodata,fielddesc=*,filter=Pin=") + aPin + QStringLiteral("\tType=") + aType;
}

QStringList DeleteUserLines(const QString &aPin) {
  // The user row goes last, after the rows that refer to its PIN.
  return {QStringLiteral("DATA DELETE userauthorize Pin=") + aPin, QStringLiteral("DATA DELETE templatev10 Pin=") + aPin,
          QStringLiteral("DATA DELETE biodata Pin=") + aPin, QStringLiteral("DATA DELETE biophoto Pin=") + aPin,
          QStringLiteral("DATA DELETE user Pin=") + aPin};
}

QStringList DeleteFingerLines(const QString &aPin, const QString &aFinger) {
  const QString all = QStringLiteral("DATA DELETE templatev10 Pin=") + aPin;
  if (aFinger.isEmpty()) return {all};
  // Finger 3 gives the deletions of FingerID 3 and 19, the second being its duress form.
  return {all + QStringLiteral("\tFingerID=") + aFinger,
          all + QStringLiteral("\tFingerID=") + QString::number(DecimalToIntDef(aFinger, 0) + cDuressFinger)};
}

QStringList DeleteBioDataLines(const QString &aPin, const QStringList &aTypes) {
  // An empty type list gives no lines, so nothing is deleted, unlike an empty finger above, which
  // means all fingers.
  QStringList lines;
  for (const QString &type : aTypes)
    lines << QStringLiteral("DATA DELETE biodata Pin=") + aPin + QStringLiteral("\tType=") + type;
  return lines;
}

QStringList ClearUserLines() {
  QStringList lines;
  // The same tables in the same order as for one user; time zones are left alone.
  for (const char *table : {"userauthorize", "templatev10", "biodata", "biophoto", "user"})
    lines << QStringLiteral("DATA DELETE ") + QLatin1String(table) + QStringLiteral(" *");
  return lines;
}

} // namespace GXAccLines
