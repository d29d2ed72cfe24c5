#pragma once
// A parameter control's hint: the JSON in its tool tip that names the terminal option it shows,
// the bounds of its value and what the user is told after a change.
#include <QString>

#include <stdexcept>

struct TParamAttribute {
  static constexpr int Unbounded = 2147483647;
  QString ParamName;
  int Min = Unbounded;
  int Max = Unbounded;
  QString Default;
  QString AfterChecked;
  QString AfterUnchecked;
  bool ReadOnly = false;

  // Reads a hint; false (and vAttr untouched) when it is not a JSON object. A field of the wrong
  // JSON type is left at its default.
  static bool Parse(const QString &aHint, TParamAttribute &vAttr);
  // The text that refuses aValue (typed as aTyped) for being out of the bounds; empty when it is
  // within them.
  QString RangeError(double aValue, const QString &aTyped) const;
};

// The body temperature as the terminal keeps it (hundredths of a degree, "3710"; whole degrees,
// "37") shown as a number ("37.1" with the locale's separator); empty for a text of another length.
QString TemperatureShown(const QString &aStored);
// A typed temperature: "." and "," both taken; 37.3 when it is no number.
double TemperatureTyped(const QString &aTyped);
// A temperature as the terminal keeps it: hundredths, at least four digits.
QString TemperatureStored(double aDegrees);

// A parameter value out of its bounds; its text names the value and the bounds.
class TParamRangeError : public std::runtime_error {
public:
  explicit TParamRangeError(const QString &aText) : std::runtime_error(aText.toStdString()), Text(aText) {}
  QString Text;
};
