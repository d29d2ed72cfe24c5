#pragma once
// The date picker of the key windows: "dd.MM.yyyy" with a calendar to drop down, blank for "no
// date" (day 0, 30.12.1899, its minimum). A date may be typed as it is written: with dots, one or
// two digits for the day and the month ("1.3.2025", "15.03.2025"), the year in four digits or two
// (taken as 20yy when the typing ends), or as eight digits "15032025". With no date the calendar
// opens at today's month, not at December 1899.
#include <QDate>
#include <QDateEdit>

#include <cmath>

#include "qvkClock.h"

class TDateEdit : public QDateEdit {
  Q_OBJECT
public:
  explicit TDateEdit(QWidget *aParent = nullptr);
  // The clock whose today the calendar opens at (it outlives the picker): given by whoever makes
  // the picker, before its calendar opens.
  void SetClock(TqvkClock &aClock) { FClock = &aClock; }

  // The day 0 of the key records: the picker's minimum, shown blank.
  static QDate NoDate() { return QDate(1899, 12, 30); }
  // The day of a date-time value of the key records (day 0 is NoDate()).
  static QDate DateOf(TDateTime aValue) { return NoDate().addDays(qint64(std::floor(aValue))); }
  // A typed text as a date: invalid unless it is a whole date in one of the forms above; a year
  // of two digits only with aShortYear.
  static QDate ParseTyped(const QString &aText, bool aShortYear);

protected:
  QValidator::State validate(QString &vText, int &vPos) const override;
  void fixup(QString &vText) const override;
  QDateTime dateTimeFromText(const QString &aText) const override;
  void keyPressEvent(QKeyEvent *aEvent) override;
  void focusOutEvent(QFocusEvent *aEvent) override;
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  TqvkClock *FClock = nullptr;
  // A date typed in a short form ("1.3.25") is completed as the typing ends (Enter, leaving the
  // field); what is no date then gives way to the date shown before.
  void FinishTyping();
};
