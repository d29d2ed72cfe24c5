#include "bwTypesGUI.h"

#include <QApplication>
#include <QPainter>

#include "formatsettings.h"
#include "qvkDialogs.h"

namespace {

QWidget *Owner() { return QApplication::activeWindow(); }

TqvkDialogRequest::TType TypeOf(unsigned aFlags) {
  switch (aFlags & 0xF0) {
  case MB_ICONERROR: return TqvkDialogRequest::mtError;
  case MB_ICONQUESTION: return TqvkDialogRequest::mtConfirmation;
  case MB_ICONWARNING: return TqvkDialogRequest::mtWarning;
  default: return TqvkDialogRequest::mtInformation;
  }
}

} // namespace

void MsgInfo(const QString &aText, const QString &aCaption) {
  MsgBox(aText, aCaption, MB_OK | MB_ICONINFORMATION);
}

void MsgBox(const QString &aText, const QString &aCaption, unsigned aFlags) { MsgBoxResult(aText, aCaption, aFlags); }

int MsgBoxResult(const QString &aText, const QString &aCaption, unsigned aFlags) {
  const unsigned buttons = aFlags & 0x0F;
  const bool yesNo = buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
  const bool ok = TqvkDialogs::Message(Owner(), aCaption, aText, TypeOf(aFlags), yesNo);
  if (yesNo) return ok ? IDYES : IDNO;
  return ok || buttons == MB_OK ? IDOK : IDCANCEL;
}

QString InputQueryInitial(const QString &aValue, bool aNumeric) {
  if (!aNumeric) return aValue.left(255);
  return QString::number(SysUtils::StrToIntDef(aValue, 0)).left(10);
}

bool InputQueryEx(const QString &aCaption, const QString &aPrompt, QString &vValue, const QString &aHint,
                  bool aNumeric) {
  Q_UNUSED(aHint);
  QString value = InputQueryInitial(vValue, aNumeric);
  if (!TqvkDialogs::InputQuery(Owner(), aCaption, aPrompt, value)) return false;
  if (aNumeric) {
    // Digits only, as the edit's number style lets through.
    QString digits;
    for (QChar c : value)
      if (c.isDigit()) digits += c;
    value = digits.left(10);
  } else {
    value = value.left(255);
  }
  vValue = value;
  return true;
}

void DrawFramedCell(QPainter &aCanvas, const QRect &aRect, const QString &aText, const QColor &aFill,
                    const QColor &aFont) {
  aCanvas.save();
  aCanvas.fillRect(aRect, aFill);
  aCanvas.setPen(QPen(Qt::gray, 1));
  aCanvas.setBrush(Qt::NoBrush);
  // One pixel larger on each side than the filled rectangle.
  aCanvas.drawRect(aRect.adjusted(-1, -1, 0, 0));
  aCanvas.setPen(aFont);
  const QFontMetrics fm = aCanvas.fontMetrics();
  const int left = aRect.left() + aRect.width() / 2 - fm.horizontalAdvance(aText) / 2;
  const int top = aRect.top() + aRect.height() / 2 - fm.height() / 2;
  aCanvas.drawText(QPoint(left, top + fm.ascent()), aText);
  aCanvas.restore();
}
