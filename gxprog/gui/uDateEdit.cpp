#include "uDateEdit.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

// Day and month of one or two digits with dots, the year of four or two digits.
const QRegularExpression &Dotted() {
  static const QRegularExpression re(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4}|\\d{2})$"));
  return re;
}

// Eight digits: day, month, year.
const QRegularExpression &Compact() {
  static const QRegularExpression re(QStringLiteral("^(\\d{2})(\\d{2})(\\d{4})$"));
  return re;
}

// What may still become a date while it is being typed.
const QRegularExpression &Partial() {
  static const QRegularExpression re(QStringLiteral("^\\d{0,2}(\\.\\d{0,2}(\\.\\d{0,4})?)?$|^\\d{0,8}$"));
  return re;
}

} // namespace

TDateEdit::TDateEdit(QWidget *aParent) : QDateEdit(aParent) {
  setCalendarPopup(true);
  setMinimumDate(NoDate());
  setSpecialValueText(QStringLiteral(" "));
  setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  if (QCalendarWidget *calendar = calendarWidget()) calendar->installEventFilter(this);
}

QDate TDateEdit::ParseTyped(const QString &aText, bool aShortYear) {
  const QString t = aText.trimmed();
  QRegularExpressionMatch m = Dotted().match(t);
  if (!m.hasMatch()) m = Compact().match(t);
  if (!m.hasMatch()) return QDate();
  const QString year = m.captured(3);
  if (year.size() == 2 && !aShortYear) return QDate();
  return QDate(year.size() == 2 ? 2000 + year.toInt() : year.toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

QValidator::State TDateEdit::validate(QString &vText, int &) const {
  const QString t = vText.trimmed();
  // Nothing typed: no date.
  if (t.isEmpty()) return QValidator::Acceptable;
  const QDate d = ParseTyped(t, false);
  if (d.isValid() && d >= minimumDate() && d <= maximumDate()) return QValidator::Acceptable;
  return Partial().match(t).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void TDateEdit::fixup(QString &vText) const {
  const QDate d = ParseTyped(vText, true);
  if (d.isValid() && d >= minimumDate() && d <= maximumDate()) vText = d.toString(displayFormat());
}

QDateTime TDateEdit::dateTimeFromText(const QString &aText) const {
  if (aText.trimmed().isEmpty()) return minimumDateTime();
  const QDate d = ParseTyped(aText, true);
  return d.isValid() ? QDateTime(d, QTime(0, 0), timeSpec()) : dateTime();
}

void TDateEdit::FinishTyping() {
  QString t = lineEdit()->text();
  int pos = 0;
  if (validate(t, pos) == QValidator::Acceptable) return;
  fixup(t);
  if (validate(t, pos) == QValidator::Acceptable) lineEdit()->setText(t);
}

void TDateEdit::focusOutEvent(QFocusEvent *aEvent) {
  FinishTyping();
  QDateEdit::focusOutEvent(aEvent);
}

void TDateEdit::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) FinishTyping();
  const QString text = aEvent->text();
  const bool typed = text.size() == 1 && (text.at(0).isDigit() || text.at(0) == QLatin1Char('.')) &&
                     !(aEvent->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
  if (!typed) {
    QDateEdit::keyPressEvent(aEvent);
    return;
  }
  // Typing starts a new date over the one shown (or the blank); a date being typed goes on. The
  // characters go to the edit as they are (the validator above decides): the base class would take
  // a dot for a jump to the next field and refuse a day typed over the shown one.
  QLineEdit *edit = lineEdit();
  const QString shown = date() == minimumDate() ? specialValueText() : date().toString(displayFormat());
  if (edit->text() == shown) edit->selectAll();
  QAbstractSpinBox::keyPressEvent(aEvent);
}

bool TDateEdit::eventFilter(QObject *aWatched, QEvent *aEvent) {
  // The calendar of a picker without a date opens at today's month.
  if (aEvent->type() == QEvent::Show && aWatched == calendarWidget() && date() == minimumDate()) {
    const QDate today = DateTimeToQDateTime(TqvkClock::Required(FClock, "TDateEdit").WallNow()).date();
    calendarWidget()->setCurrentPage(today.year(), today.month());
  }
  return QDateEdit::eventFilter(aWatched, aEvent);
}
