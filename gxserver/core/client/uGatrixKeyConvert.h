#pragma once
// The core's key table turned into what a PUSH terminal is written with: one USERINFO line per
// key, the template hashes of the keys that need a finger, face or palm, and exactly 50 week time
// windows. Nothing is sent and no database is touched here; the synchronisation does that.
//
// Week window: 56 digits, Monday first and Sunday last, each day start hour, start minute, end
// hour, end minute (two digits each). All zeros is the closed window (no access), "00002359"
// seven times the all-day window; a terminal has 50 windows and window 1 is always the all-day
// one.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "qvkstrings.h"

class TGatrixClient;
class TZKTecoPushDevice;

// One line that belongs to one key: a USERINFO line, or "<key> <hash>" of a template kind.
struct TGXKeyLine {
  int Key = 0;
  QString Text;
};
using TGXKeyLines = QList<TGXKeyLine>;

// The results of one conversion.
struct TGXCoreKeys {
  TGXKeyLines Users;
  TGXKeyLines Fingers;
  TGXKeyLines Faces;
  TGXKeyLines Palms;
  // Exactly 50 lines "DATA UPDATE AccTimeZone UID=<n>" and the day fields, n from 1 to 50.
  QStringList TimeZones;
};

namespace GXWeekWindow {
extern const QString cClosed;
extern const QString cAllDay;
constexpr int cLength = 56;
constexpr int cWindows = 50;
// 56 digits, not all of them "0".
bool IsValid(const QString &aWindow);
// The fourteen day fields, each after a TAB: "\tSunStart=hhmm\tSunEnd=hhmm\tMonStart=..." to
// "SatEnd=" (Sunday first, as the terminal's table has them).
QString DayFields(const QString &aWindow);
// The 56 digits from the terminal's day values (each padded to four digits), Monday first;
// values in the order MonStart, MonEnd, TuesStart, ... SunStart, SunEnd.
QString FromDayValues(const QStringList &aValues);
} // namespace GXWeekWindow

// Converts the key table of a synchronisation request (header line, then one line per key; the
// list is consumed). Returns the number of key lines; 0 when there is nothing to convert, and then
// vKeys stays empty. aClient (may be none) logs the lists and hears of keys left out (status 3010,
// code 12, for aDevice's token): a key that needs a 51st window, or one with a value that would
// split its terminal line (a TAB).
int ConvertCoreKeys(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, QStringList &aKeys,
                    std::unique_ptr<TGXCoreKeys> &vKeys);

// Date columns of the terminal database's USER rows: "2025-01-31" read as "20250131" and back.
class TGXDBDateAliases : public TqvkCustomStructAliases {
  Q_OBJECT
public:
  using TqvkCustomStructAliases::TqvkCustomStructAliases;
  static bool IsDateName(const QString &aName);
  static bool ReplaceStruct(const TStringList *aAliases, const QString &aStructName, const QString &aStructValue,
                            QString &vAliasName, QString &vAliasValue);
  static bool ReplaceAlias(const TStringList *aAliases, const QString &aAliasName, const QString &aAliasValue,
                           QString &vStructName, QString &vStructValue);
};
