#pragma once
// The texts of a time window as its editor and the window list show them. A window is a week mask
// of 56 digits: for each day, Monday first, the entry "hhmm" and then the exit "hhmm". The editor
// shows each time in a field "hh:mm" (a blank digit shows "_"); its fields are tagged 1..7 for the
// entries Monday..Sunday and 8..14 for the exits.
#include <QString>

#include <array>
#include <utility>

namespace TimeWinText {

// The last minute of a day (23:59).
constexpr int cLastMinute = 23 * 60 + 59;
// The digits of a week mask.
constexpr int cMaskLength = 56;

// A minute of the day as "hh:mm".
QString MinuteText(int aMinute);
// A field's text as a time of day in minutes; aFallback when the text is no time.
int FieldMinutes(const QString &aText, int aFallback);

// The day (1 Monday .. 7 Sunday) of a field tag, and whether the tag is an exit.
int DayOfTag(int aTag);
bool IsExitTag(int aTag);

// The days of a copy range of the editor's menu: 0 all, 1 working days, 2 the weekend.
std::pair<int, int> DayRange(int aRange);

// The span the day's timeline shows when a field reads aOwn and the other field of its day aOther
// (both in minutes): an exit before the day's entry spans from midnight, an entry after the day's
// exit spans to the day's end. First the entry, then the exit.
std::pair<int, int> TimeLineSpan(bool aExitField, int aOwn, int aOther);

// The field texts of a week mask, index = tag (index 0 unused); empty texts when the mask is not
// 56 characters long.
std::array<QString, 15> FieldTexts(const QString &aMask);

// A field's text as saved: its blanks become zeros.
QString FilledFieldText(const QString &aText);
// The four digits "hhmm" of a filled field text; false when it is no time of the day (a day ends
// at 24:00 at the latest).
bool FieldDigits(const QString &aFilled, QString &vDigits);
// The week mask of the digits of the fields, index = tag.
QString WeekMask(const std::array<QString, 15> &aDigits);

// The name a window is saved under: a window that grants any time is no longer called "Запрет".
QString SavedName(const QString &aMask, const QString &aName, const QString &aID);
// The names the editor's menu gives a cleared window and one of full access.
QString DenyName();
QString FullAccessName(const QString &aID);

// A line of the window list: the number in two digits, the mask and the name.
QString ListLine(int aNumber, const QString &aMask, const QString &aName);

} // namespace TimeWinText
