/*
 * Turns Windows-style message-box flags into a dialog request and the answer back into a Windows
 * result code, runs a one-line input box, and paints a framed grid cell. Both kinds of box open
 * over the currently active window and go through TqvkDialogs. The input box edits a copy, so the
 * caller's text changes only on acceptance.
 */
#include "bwTypesGUI.h"

#include <QApplication>
#include <QPainter>

#include "formatsettings.h"
#include "qvkDialogs.h"

namespace {

QWidget *Owner() { return QApplication::activeWindow(); }

// The icon bits hold a number, not separate flags: 0x30 (warning) contains both 0x10 and 0x20, so
// the masked value is compared whole.
TqvkDialogRequest::TType TypeOf(unsigned aFlags) {
  switch (aFlags & 0xF0) {
  case MB_ICONERROR: return TqvkDialogRequest::mtError;
  case MB_ICONQUESTION: return TqvkDialogRequest::mtConfirmation;
  case MB_ICONWARNING: return TqvkDialogRequest::mtWarning;
  default: return TqvkDialogRequest::mtInformation;
  }
}

} // namespace

void MsgBox(const QString &aText, const QString &aCaption, unsigned aFlags) { MsgBoxResult(aText, aCaption, aFlags); }

int MsgBoxResult(const QString &aText, const QString &aCaption, unsigned aFlags) {
  const unsigned buttons = aFlags & 0x0F;
  TqvkDialogRequest r;
  r.Caption = aCaption;
  r.Text = aText;
  r.Type = TypeOf(aFlags);
  r.YesNo = buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
  r.Cancel = buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL;
  switch (aFlags & 0xF00) {
  case MB_DEFBUTTON2: r.Default = r.YesNo ? TqvkDialogRequest::anNo : TqvkDialogRequest::anCancel; break;
  case MB_DEFBUTTON3: r.Default = buttons == MB_YESNOCANCEL ? TqvkDialogRequest::anCancel : TqvkDialogRequest::anYes; break;
  default: break;
  }
  const TqvkDialogRequest::TAnswer answer = TqvkDialogs::Question(Owner(), r);
  // A box with only OK gives IDOK whatever the answer; with Cancel, anything but anYes gives
  // IDCANCEL.
  if (!r.YesNo) return answer == TqvkDialogRequest::anYes || !r.Cancel ? IDOK : IDCANCEL;
  switch (answer) {
  case TqvkDialogRequest::anYes: return IDYES;
  case TqvkDialogRequest::anCancel: return IDCANCEL;
  default: return IDNO;
  }
}

QString InputQueryInitial(const QString &aValue, bool aNumeric) {
  if (!aNumeric) return aValue.left(255);
  // Passing through a number normalises the text: "007" starts as "7".
  return QString::number(SysUtils::StrToIntDef(aValue, 0)).left(10);
}

bool InputQueryEx(const QString &aCaption, const QString &aPrompt, QString &vValue, const QString &aHint,
                  bool aNumeric) {
  TqvkDialogRequest r;
  r.Caption = aCaption;
  r.Text = aPrompt;
  r.Hint = aHint;
  r.Digits = aNumeric;
  r.MaxLength = aNumeric ? 10 : 255;
  QString value = InputQueryInitial(vValue, aNumeric);
  if (!TqvkDialogs::Input(Owner(), r, value)) return false;
  if (aNumeric) {
    // Digits only, as the edit lets through.
    QString digits;
    // Non-digits are dropped, not rejected: "1 250" becomes "1250". A cleared edit stays empty, so
    // callers must handle an empty numeric value.
    for (QChar c : value)
      if (c.isDigit()) digits += c;
    value = digits;
  }
  vValue = value.left(r.MaxLength);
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
  // For left 10, width 100 and text 30 wide: 10 + 50 - 15 = 45. Wider text spills over both sides,
  // as nothing clips it.
  const int left = aRect.left() + aRect.width() / 2 - fm.horizontalAdvance(aText) / 2;
  const int top = aRect.top() + aRect.height() / 2 - fm.height() / 2;
  // drawText takes the baseline, hence the added ascent.
  aCanvas.drawText(QPoint(left, top + fm.ascent()), aText);
  aCanvas.restore();
}
