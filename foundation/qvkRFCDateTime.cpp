/*
 * Converts between date-time values and the date texts of mail and HTTP headers. Reading first
 * splits the zone off the end with DecodeTimeZone, then sorts the remaining words by their shape
 * rather than by a fixed position, and at last subtracts the zone to reach GMT. Writing formats
 * the value unchanged and appends a zone text made from the bias. Date-time values count days, so
 * minutes are divided by MinsPerDay wherever a bias is applied. The functions keep no state
 * between calls.
 */
#include "qvkRFCDateTime.h"

#include <QLocale>
#include <QStringList>

#include <cstdlib>

namespace {

// English whatever the system's language, as the header format demands; Sunday comes first to fit
// DayOfWeek, which starts at 1 for Sunday.
const char *const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct TZoneName {
  const char *Name;
  int Hours;
};

// GMT and UTC come first, the rest by offset.
const TZoneName ZoneNames[] = {
    {"GMT", 0},   {"UTC", 0},   {"NZDT", 13}, {"IDLE", 12}, {"NZST", 12}, {"NZT", 12},
    {"EADT", 11}, {"GST", 10},  {"JST", 9},   {"CCT", 8},   {"WADT", 8},  {"WAST", 7},
    {"ZP6", 6},   {"ZP5", 5},   {"ZP4", 4},   {"BT", 3},    {"EET", 2},   {"MEST", 2},
    {"MESZ", 2},  {"SST", 2},   {"FST", 2},   {"CEST", 2},  {"CET", 1},   {"FWT", 1},
    {"MET", 1},   {"MEWT", 1},  {"SWT", 1},   {"UT", 0},    {"WET", 0},   {"WAT", -1},
    {"BST", -1},  {"AT", -2},   {"ADT", -3},  {"AST", -4},  {"EDT", -4},  {"EST", -5},
    {"CDT", -5},  {"CST", -6},  {"MDT", -6},  {"MST", -7},  {"PDT", -7},  {"PST", -8},
    {"YDT", -8},  {"YST", -9},  {"HDT", -9},  {"AHST", -10}, {"CAT", -10}, {"HST", -10},
    {"EAST", -10}, {"NT", -11}, {"IDLW", -12},
};

// The comparison is exact, so the caller passes the name in upper case; vHours stays untouched for
// an unknown name.
bool ZoneHours(const QString &aName, int &vHours) {
  for (const auto &z : ZoneNames)
    if (aName == QLatin1String(z.Name)) {
      vHours = z.Hours;
      return true;
    }
  return false;
}

// Two characters of a zone offset; a character that is not a digit counts as 0.
int TwoDigits(const QString &S, int aFrom) {
  int r = 0;
  for (int i = aFrom; i < aFrom + 2; ++i) {
    const QChar c = i < S.size() ? S[i] : QChar();
    r = r * 10 + (c.isDigit() ? c.digitValue() : 0);
  }
  return r;
}

// Accepts ASCII digits with an optional leading sign; an empty text, a lone sign or a number too
// large for int gives false.
bool WholeNumber(const QString &S, int &vValue) {
  bool ok = false;
  const int start = S.startsWith(QLatin1Char('+')) || S.startsWith(QLatin1Char('-')) ? 1 : 0;
  if (S.size() <= start) return false;
  for (int i = start; i < S.size(); ++i)
    if (S[i] < QLatin1Char('0') || S[i] > QLatin1Char('9')) return false;
  vValue = S.toInt(&ok);
  return ok;
}

// "hh:nn:ss" with nothing else; false when it is not a time of day.
bool ReadTime(const QString &S, TDateTime &vTime) {
  const QStringList parts = S.split(QLatin1Char(':'));
  if (parts.size() != 3) return false;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    // WholeNumber would let a sign through, so it is refused here; the test for an empty part
    // comes first because the first character is read afterwards.
    if (parts[i].isEmpty() || parts[i].size() > 2 || !WholeNumber(parts[i], v[i]) ||
        parts[i][0] == QLatin1Char('+') || parts[i][0] == QLatin1Char('-'))
      return false;
  }
  return TryEncodeTime(v[0], v[1], v[2], 0, vTime);
}

// aUpper must be in upper case. English names are tried before the system language's short names;
// 0 means that no month has this name.
int MonthNumber(const QString &aUpper) {
  for (int m = 0; m < 12; ++m)
    if (aUpper == QString::fromLatin1(MonthNames[m]).toUpper()) return m + 1;
  const QLocale loc = QLocale::system();
  for (int m = 1; m <= 12; ++m)
    if (aUpper == loc.monthName(m, QLocale::ShortFormat).toUpper()) return m;
  return 0;
}

} // namespace

int TqvkRFCDateTime::GetTimeZoneBias() {
  return DateTimeToQDateTime(Now()).offsetFromUtc() / 60;
}

QString TqvkRFCDateTime::RFCTimeZone(int aBias, bool aUseGMT) {
  const int a = std::abs(aBias);
  // The sign comes from aBias and the digits from its absolute value: -30 gives 30 / 60 = 0 and 30
  // % 60 = 30, so "-0030", where -30 / 60 alone would lose the sign.
  const QString offset = QString::asprintf("%s%.2d%.2d", aBias >= 0 ? "+" : "-", a / 60, a % 60);
  if (!aUseGMT) return offset;
  return aBias == 0 ? QStringLiteral("GMT") : QStringLiteral("GMT") + offset;
}

int TqvkRFCDateTime::Bias(const QString &S) {
  int zone = 0;
  return DecodeTimeZone(S, zone) ? zone : 0;
}

bool TqvkRFCDateTime::DecodeTimeZone(const QString &S, int &Zone) {
  QString dateText;
  return DecodeTimeZone(S, dateText, Zone);
}

bool TqvkRFCDateTime::DecodeTimeZone(const QString &S, QString &vDateTime, int &Zone) {
  Zone = 0;
  vDateTime.clear();
  // The zone is the last word; looking only at the last ten characters keeps the blanks of the
  // date itself out of the way.
  const int blank = S.indexOf(QLatin1Char(' '), qMax<qsizetype>(0, S.size() - 10));
  QString z = S;
  // "Sun, 6 Nov 1994 08:49:37 GMT" has 28 characters, so the search starts at index 18 and finds
  // the blank at 24: the date is what stands before it, the zone "GMT". Without a blank there, the
  // whole text is tried as a zone.
  if (blank >= 0) {
    vDateTime = S.left(blank);
    z = S.mid(blank + 1);
  }
  if (z.size() < 2) {
    vDateTime.clear();
    return false;
  }

  bool decoded = false;
  qsizetype sign = z.indexOf(QLatin1Char('+'));
  if (sign < 0) sign = z.indexOf(QLatin1Char('-'));
  if (sign >= 0) {
    if (z == QLatin1String("-0000")) {
      // RFC 2822: the time is local, its zone unknown.
      Zone = GetTimeZoneBias();
      decoded = true;
    } else if (z.size() - sign >= 5) {
      // "GMT+0130" splits into "GMT" and "+0130": 60 * 1 + 30 = 90 minutes. The name left in z is
      // looked up below and its own hours are added, here 0.
      const QString offset = z.mid(sign);
      z.truncate(sign);
      Zone = 60 * TwoDigits(offset, 1) + TwoDigits(offset, 3);
      if (offset[0] == QLatin1Char('-')) Zone = -Zone;
      decoded = true;
    }
  }
  int hours = 0;
  if (!z.isEmpty() && ZoneHours(z.toUpper(), hours)) {
    Zone += hours * 60;
    decoded = true;
  }
  // Text before something that was no zone is not handed out; RFCToDateTime falls back to the
  // whole value then.
  if (!decoded) vDateTime.clear();
  return decoded;
}

QString TqvkRFCDateTime::DateTimeToRFC(TDateTime Value, int aBias, bool aUseGMT) {
  int year, month, day;
  DecodeDate(Value, year, month, day);
  return QStringLiteral("%1, %2 %3 %4 %5")
      .arg(QLatin1String(DayNames[DayOfWeek(Value) - 1]))
      .arg(day)
      .arg(QLatin1String(MonthNames[month - 1]))
      .arg(FormatDateTime(QStringLiteral("yyyy hh:nn:ss"), Value))
      .arg(RFCTimeZone(aBias, aUseGMT));
}

TDateTime TqvkRFCDateTime::RFCToDateTime(const QString &Value, int &vBias) {
  if (Value.isEmpty()) return 0;

  QString text;
  int zone = 0;
  if (DecodeTimeZone(Value, text, zone)) {
    vBias = zone;
  } else {
    // An asctime text such as "Sun Nov  6 08:49:37 1994" ends in its year, not in a zone, so all
    // of it must be read for the date.
    text = Value;
    vBias = 0;
  }

  int day = 0, month = 0, year = 0;
  TDateTime time = 0;
  // Splits the RFC 850 form "06-Nov-94" into words. It has to follow the zone's decoding, which
  // needs the minus sign.
  text.replace(QLatin1Char('-'), QLatin1Char(' '));
  for (const QString &piece : text.split(QLatin1Char(' '))) {
    const QString t = piece.trimmed().toUpper();
    int n = 0;
    const bool isNumber = WholeNumber(t, n);
    const qsizetype firstColon = t.indexOf(QLatin1Char(':'));
    const qsizetype lastColon = t.lastIndexOf(QLatin1Char(':'));
    // The first number from 1 to 31 is the day. A later number is taken as the year once a month
    // is known, or without one when it is above 12.
    if (isNumber && n > 0 && n < 32 && day == 0) {
      day = n;
    } else if (isNumber && n > 0 && year == 0 && (month != 0 || n > 12)) {
      // Short years: 20 becomes 2020, while 94 becomes 1994.
      if (n < 32) n += 2000;
      if (n < 1000) n += 1900;
      year = n;
    } else if (lastColon > firstColon) {
      TDateTime t2;
      // Anything behind the seconds is cut off: "08:49:37.123" is read as "08:49:37". An
      // unreadable time leaves the earlier value.
      if (ReadTime(t.left(lastColon + 3), t2)) time = t2;
    } else if (t == QLatin1String("DST")) {
      // Summer time lies one hour further east, so an hour more is subtracted at the end.
      vBias += 60;
    } else if (month == 0) {
      // Words that are no month, such as the day's name, give 0, and the search goes on with the
      // next word.
      month = MonthNumber(t);
    }
  }

  // A year the calendar cannot hold is as good as none.
  if (year < 1 || year > 9999) year = 1980;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  if (day == 0) day = 1;
  // Keeps EncodeDate within the month: 31 Feb 2023 becomes 28 Feb.
  day = qMin(day, DaysInAMonth(year, month));
  // 08:49:37 with "+0300" loses 180 minutes, or 0.125 of a day, and gives 05:49:37 GMT; the date
  // may change with it.
  return EncodeDate(year, month, day) + time - double(vBias) / MinsPerDay;
}

TDateTime TqvkRFCDateTime::DateTimeZone(TDateTime GMT, int aBias) {
  return GMT + double(aBias) / MinsPerDay;
}

QString TqvkRFCDateTime::NowRFC(bool aUseGMT) {
  return DateTimeToRFC(Now(), GetTimeZoneBias(), aUseGMT);
}

QString TqvkRFCDateTime::NowGMT() { return DateTimeToRFC(GMTTime(), 0, true); }

TDateTime TqvkRFCDateTime::GMTTime() { return LocalToGMT(Now()); }

TDateTime TqvkRFCDateTime::LocalToGMT(TDateTime aLocal) {
  // The offset is the one in force at aLocal, not today's, so a summer date is converted with
  // summer time even in winter.
  return aLocal - double(DateTimeToQDateTime(aLocal).offsetFromUtc() / 60) / MinsPerDay;
}
