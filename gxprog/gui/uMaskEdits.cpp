/*
 * Handles typing and pasting in the address and port edits, with the checks that decide whether a
 * finished text is usable. Both edits hook in at keyPressEvent and share IsPasteKey to catch a
 * paste before QLineEdit does. The address edit rewrites the clipboard into the mask's form and
 * then pastes, while the port edit filters each character and takes a pasted text whole or not at
 * all. The mask limits only the shape, so 999 can be typed as an octet and IsValidIPAddress has to
 * be asked separately.
 */
#include "uMaskEdits.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegularExpression>

#include "uTextUtil.h"

bool IsValidIPAddress(const QString &aText) {
  const QString ip = NormalizeIPAddress(aText);
  static const QRegularExpression zeroEnds(QStringLiteral("^((0{0,3})\\..*\\..*\\..*)|(.*\\..*\\..*\\.(0{0,3}))$"));
  static const QRegularExpression octets(
      QStringLiteral("^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
                     "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$"));
  return !zeroEnds.match(ip).hasMatch() && octets.match(ip).hasMatch();
}

bool IsValidPort(const QString &aText) {
  // Five digits at most, so toInt cannot overflow below; leading zeros pass, and "00080" counts as
  // 80.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
  if (!digits.match(aText).hasMatch()) return false;
  const int port = aText.toInt();
  return port >= 1 && port <= 65535;
}

QString PrepareIPForMask(const QString &aText) {
  QStringList parts = aText.split(QLatin1Char('.'));
  if (parts.size() != 4) return aText;
  for (QString &p : parts)
    if (p.size() < 3) p = QString(3 - p.size(), QLatin1Char(' ')) + p;
  return parts.join(QLatin1Char('.'));
}

bool IsPasteKey(const QKeyEvent *aEvent) {
  const Qt::KeyboardModifiers m = aEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  return (aEvent->key() == Qt::Key_Insert && m == Qt::ShiftModifier) ||
         (aEvent->key() == Qt::Key_V && m == Qt::ControlModifier);
}

TIPMaskEdit::TIPMaskEdit(QWidget *aParent) : QLineEdit(aParent) {
  // Each octet is three optional digits; a blank stands for a digit not typed.
  setInputMask(QStringLiteral("000.000.000.000; "));
  setMaxLength(15);
}

// An untouched mask leaves only its three dots once the blanks are gone, so removing them gives an
// empty text.
bool TIPMaskEdit::IsEmptyMask() const { return RawText().remove(QLatin1Char('.')).isEmpty(); }

QString TIPMaskEdit::RawText() const { return QString(displayText()).remove(QLatin1Char(' ')); }

QString TIPMaskEdit::IPText() const { return NormalizeIPAddress(displayText()); }

void TIPMaskEdit::SetIPText(const QString &aAddress) {
  const QString t = aAddress.trimmed();
  setText(t.isEmpty() ? QString() : PrepareIPForMask(t));
}

void TIPMaskEdit::PrepareClipboard() {
  QClipboard *c = QGuiApplication::clipboard();
  const QString prepared = PrepareIPForMask(c->text().trimmed());
  if (prepared != c->text()) c->setText(prepared);
  // The prepared text is as long as the whole mask, so it lines up only when pasted from the first
  // position.
  setCursorPosition(0);
}

void TIPMaskEdit::keyPressEvent(QKeyEvent *aEvent) {
  if (IsPasteKey(aEvent)) {
    PrepareClipboard();
    paste();
    aEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(aEvent);
}

TPortEdit::TPortEdit(QWidget *aParent) : QLineEdit(aParent) { setMaxLength(5); }

bool TPortEdit::AcceptsDigit(QChar aDigit) const {
  if (!aDigit.isDigit()) return false;
  QString t = text();
  // A selection is replaced by the typed digit, so the number is judged without it and with the
  // digit put where the selection began.
  if (hasSelectedText()) t.remove(selectionStart(), selectedText().size());
  const int at = hasSelectedText() ? selectionStart() : cursorPosition();
  if (t.isEmpty()) return true;
  t.insert(at, aDigit);
  // With "6553" and the caret at the end, 5 gives 65535 and is taken, 6 gives 65536 and is
  // refused.
  return t.size() <= 5 && t.toInt() < 65536;
}

void TPortEdit::keyPressEvent(QKeyEvent *aEvent) {
  const QString typed = aEvent->text();
  // Backspace, arrows and Ctrl or Alt shortcuts do not count as characters, so they skip the digit
  // test and, except for a paste, reach QLineEdit.
  const bool isChar = typed.size() == 1 && typed[0].isPrint() &&
                      !(aEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (isChar) {
    // Digits only, and never a number of 65536 or more.
    if (!AcceptsDigit(typed[0])) {
      aEvent->accept();
      return;
    }
  } else if (IsPasteKey(aEvent)) {
    // A paste could bring anything: only a valid number is taken.
    const QString clip = QGuiApplication::clipboard()->text().trimmed();
    // The clipboard number replaces the whole text, wherever the caret is; an invalid one leaves
    // the edit as it was.
    if (IsValidPort(clip)) setText(clip);
    aEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(aEvent);
}
