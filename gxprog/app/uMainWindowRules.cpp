/*
 * Small rules without state behind the main window: where it opens, which pictures suit a model,
 * and how server log lines and files are written. Each function works from its arguments alone,
 * with screens and time passed in.
 */
#include "uMainWindowRules.h"

#include <algorithm>

QRect FittedWindowRect(const std::array<int, 4> &aSaved, const QList<QRect> &aScreens) {
  const QRect byDefault(350, 150, 1050, 735);
  const QSize least(400, 300);
  if (aScreens.isEmpty()) return byDefault;
  QPoint at(aSaved[0], aSaved[1]);
  QRect screen;
  // Only the saved top left corner decides the screen; a window may reach past its edge and is
  // moved back below.
  for (const QRect &s : aScreens)
    if (s.contains(at)) {
      screen = s;
      break;
    }
  if (screen.isNull()) {
    screen = aScreens.first();
    // The default corner may lie outside the first screen too; the clamps below bring it in.
    at = byDefault.topLeft();
  }
  // A size out of range falls back to the default, not to the nearest limit: a saved width of 300
  // becomes 1050, or 800 on a screen 800 wide.
  const auto fit = [](int aValue, int aLeast, int aMost, int aDefault) {
    return aValue >= aLeast && aValue <= aMost ? aValue : std::min(aDefault, aMost);
  };
  const int w = fit(aSaved[2], least.width(), screen.width(), byDefault.width());
  const int h = fit(aSaved[3], least.height(), screen.height(), byDefault.height());
  // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919, a window
  // 1050 wide saved at x 1000 moves to 870. The max keeps the upper bound from falling below the
  // lower, which std::clamp requires.
  const int x = std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - w));
  const int y = std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - h));
  return QRect(x, y, w, h);
}

QStringList ModelPictureNames(const QString &aTypeName) {
  if (aTypeName.isEmpty()) return {QStringLiteral("imBlankDevice")};
  const QString &t = aTypeName;
  const auto ends = [&t](const char *aTail) { return t.endsWith(QLatin1String(aTail), Qt::CaseInsensitive); };
  // Every test that holds adds its name, in this order, and a type that matches none gives an
  // empty list. The SF10 and SF50 tests look at the end of the name, so "SF10T" doesn't also give
  // "imSF10".
  const std::pair<bool, const char *> tests[] = {
      {t.contains(QLatin1String("F22")), "imF22"},     {t.contains(QLatin1String("F18")), "imF18"},
      {t.contains(QLatin1String("F8")), "imF8"},       {t.contains(QLatin1String("MA300")), "imMA300"},
      {ends("SF10"), "imSF10"},                        {ends("SF10T"), "imSF10T"},
      {ends("SF50"), "imSF50"},                        {t.contains(QLatin1String("SB101TC")), "imFace"},
      {t.contains(QLatin1String("PA10")), "imPalm"},   {t.contains(QLatin1String("W1")), "imW1"},
      {t.contains(QLatin1String("W2")), "imW2"},       {t.contains(QLatin1String("SF6P")), "imSF6P"}};
  QStringList names;
  for (const auto &test : tests)
    if (test.first) names << QLatin1String(test.second);
  return names;
}

QString ShortTypeName(const QString &aTypeName) {
  const int blank = int(aTypeName.indexOf(QLatin1Char(' ')));
  // "Model F22 Plus" gives "F22 Plus": only the first word is dropped, and a name without a blank
  // stays whole.
  return blank < 0 ? aTypeName : aTypeName.mid(blank).trimmed();
}

std::optional<QString> ServerLogText(const QString &aPayload) {
  const QStringList parts = aPayload.split(QLatin1Char('@'));
  // Exactly one "@" is accepted, so a message that holds another one is turned down. "2@disk full"
  // becomes "ERROR: disk full", and "1@" gives an empty text, not nullopt.
  if (parts.size() != 2 || (parts[0] != QLatin1String("1") && parts[0] != QLatin1String("2"))) return std::nullopt;
  return (parts[0] == QLatin1String("2") ? QStringLiteral("ERROR: ") : QString()) + parts[1];
}

QString ServerLogFileName(const QString &aFolder, const QDateTime &aNow) {
  // Fields run from year to second, so names sort by time within a century; two calls in the same
  // second give the same name.
  return aFolder + QStringLiteral("GXServer_log_") + aNow.toString(QStringLiteral("yy_MM_dd_hh_mm_ss")) +
         QStringLiteral(".log");
}

QString ServerLogStamp(const QDateTime &aNow, QChar aDateSeparator) {
  const QChar sep = aDateSeparator;
  // The separator goes into the format string itself; with "." the stamp reads like "25.01.31
  // 14:05:09 > ".
  return aNow.toString(QStringLiteral("yy") + sep + QStringLiteral("MM") + sep + QStringLiteral("dd hh:mm:ss > "));
}
