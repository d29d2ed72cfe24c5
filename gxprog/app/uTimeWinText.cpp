/*
 * Converts a week mask into the editor's field texts and back, and builds the names and lines
 * shown for a window. FieldTexts cuts the mask up; the way back runs through FilledFieldText,
 * FieldDigits and WeekMask. The functions keep no state, and the tag numbering 1..14 ties them
 * together.
 */
#include "uTimeWinText.h"

#include <QTime>

#include <algorithm>

namespace TimeWinText {

namespace {

// Two digits of a field text read as a number; 99 when they are none.
int TwoDigits(const QString &aText, int aFrom) {
  bool ok = false;
  const QString part = aText.mid(aFrom, 2);
  const int v = part.toInt(&ok);
  // The size test refuses a text that ends early, such as "7"; 99 then exceeds both limits in
  // FieldDigits.
  return ok && part.size() == 2 ? v : 99;
}

} // namespace

QString MinuteText(int aMinute) {
  return QStringLiteral("%1:%2").arg(aMinute / 60, 2, 10, QLatin1Char('0')).arg(aMinute % 60, 2, 10, QLatin1Char('0'));
}

int FieldMinutes(const QString &aText, int aFallback) {
  // QTime knows no hour 24, so "24:00" gives aFallback here although FieldDigits accepts it.
  const QTime t = QTime::fromString(aText, QStringLiteral("hh:mm"));
  return t.isValid() ? t.hour() * 60 + t.minute() : aFallback;
}

// Tags 1 and 8 both give 1, tags 7 and 14 both give 7.
int DayOfTag(int aTag) { return (aTag - 1) % 7 + 1; }

bool IsExitTag(int aTag) { return aTag > 7; }

std::pair<int, int> DayRange(int aRange) {
  switch (aRange) {
  case 1: return {1, 5};
  case 2: return {6, 7};
  default: return {1, 7};
  }
}

std::pair<int, int> TimeLineSpan(bool aExitField, int aOwn, int aOther) {
  // An exit at 480 with the entry at 540 gives {0, 480}; with the entry at 420 it gives {420,
  // 480}.
  if (aExitField) return {aOwn >= aOther ? aOther : 0, aOwn};
  return {aOwn, aOwn > aOther ? cLastMinute : aOther};
}

std::array<QString, 15> FieldTexts(const QString &aMask) {
  std::array<QString, 15> texts;
  if (aMask.size() != cMaskLength) return texts;
  for (int d = 1; d <= 7; ++d) {
    // Day 2 starts at character 8: its "08001730" becomes "08:00" at index 2 and "17:30" at index
    // 9.
    const QString day = aMask.mid((d - 1) * 8, 8);
    texts[size_t(d)] = day.left(2) + QLatin1Char(':') + day.mid(2, 2);
    texts[size_t(d + 7)] = day.mid(4, 2) + QLatin1Char(':') + day.mid(6, 2);
  }
  return texts;
}

QString FilledFieldText(const QString &aText) {
  QString text = aText;
  return text.replace(QLatin1Char('_'), QLatin1Char('0'));
}

bool FieldDigits(const QString &aFilled, QString &vDigits) {
  const int hours = TwoDigits(aFilled, 0);
  const int minutes = TwoDigits(aFilled, 3);
  if (minutes > 59 || hours > 24 || (hours == 24 && minutes != 0)) return false;
  vDigits = aFilled.left(2) + aFilled.mid(3, 2);
  return true;
}

QString WeekMask(const std::array<QString, 15> &aDigits) {
  QString mask;
  // Entry and exit alternate day by day, as FieldTexts expects; each item must hold four digits
  // for the mask to reach 56.
  for (int d = 1; d <= 7; ++d) mask += aDigits[size_t(d)] + aDigits[size_t(d + 7)];
  return mask;
}

QString SavedName(const QString &aMask, const QString &aName, const QString &aID) {
  if (aMask != QString(cMaskLength, QLatin1Char('0')) && aName == DenyName()) return QStringLiteral("Окно ") + aID;
  return aName;
}

QString DenyName() { return QStringLiteral("Запрет"); }

QString FullAccessName(const QString &aID) { return QStringLiteral("Полный доступ ") + aID; }

QString ListLine(int aNumber, const QString &aMask, const QString &aName) {
  return QStringLiteral("%1").arg(aNumber, 2, 10, QLatin1Char('0')) + QString(6, QLatin1Char(' ')) + aMask +
         QString(5, QLatin1Char(' ')) + aName;
}

} // namespace TimeWinText
