/*
 * Reads a control's JSON hint into its attributes, words the refusal of a value out of bounds and
 * converts temperatures between stored, shown and typed forms. The functions share no state beyond
 * the attributes that Parse fills and RangeError reads.
 */
#include "uParamHint.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

bool TParamAttribute::Parse(const QString &aHint, TParamAttribute &vAttr) {
  if (aHint.isEmpty()) return false;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(aHint.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  // Reset only once the hint is known to be an object, so that nothing of an earlier hint lingers
  // in fields this one leaves out.
  vAttr = TParamAttribute();
  const QJsonObject o = doc.object();
  if (o.value("param_name").isString()) vAttr.ParamName = o.value("param_name").toString();
  if (o.value("min").isDouble()) vAttr.Min = o.value("min").toInt();
  if (o.value("max").isDouble()) vAttr.Max = o.value("max").toInt();
  if (o.value("default").isString()) vAttr.Default = o.value("default").toString();
  if (o.value("after_checked").isString()) vAttr.AfterChecked = o.value("after_checked").toString();
  if (o.value("after_unchecked").isString()) vAttr.AfterUnchecked = o.value("after_unchecked").toString();
  if (o.value("readonly").isBool()) vAttr.ReadOnly = o.value("readonly").toBool();
  return true;
}

QString TParamAttribute::RangeError(double aValue, const QString &aTyped) const {
  // Unbounded has to be tested first: compared as a plain number, a missing minimum of 2147483647
  // would refuse nearly every value as too low.
  const bool low = Min != Unbounded && aValue < Min;
  const bool high = Max != Unbounded && aValue > Max;
  if (!low && !high) return QString();
  if (Min != Unbounded && Max != Unbounded)
    return QString::fromUtf8("Значение %1 должно быть не менее %2 и не более %3").arg(aTyped).arg(Min).arg(Max);
  if (high) return QString::fromUtf8("Значение %1 не может быть больше %2").arg(aTyped).arg(Max);
  return QString::fromUtf8("Значение %1 не может быть меньше %2").arg(aTyped).arg(Min);
}

QString TemperatureShown(const QString &aStored) {
  if (aStored.size() != 4 && aStored.size() != 2) return QString();
  bool ok = false;
  const int n = aStored.toInt(&ok);
  // The length chooses the unit: "3710" is 37.1 and "37" is 37. Four or two characters that are no
  // number show 37.3.
  const double degrees = !ok ? 37.3 : aStored.size() == 4 ? n / 100.0 : n;
  return QLocale().toString(degrees, 'f', QLocale::FloatingPointShortest);
}

double TemperatureTyped(const QString &aTyped) {
  QString t = aTyped.trimmed();
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = t.toDouble(&ok);
  return ok ? v : 37.3;
}

// Five degrees become 500 and then "0500", which TemperatureShown reads back as hundredths.
QString TemperatureStored(double aDegrees) { return QStringLiteral("%1").arg(qRound(aDegrees * 100), 4, 10, QLatin1Char('0')); }
