#pragma once
// The window helpers of the utility: its message boxes (through the one dialog seam, so tests
// answer them), the run-time input box, and the framed cell painter of the grids.
#include <QColor>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

// The Windows message-box flags the utility passes, and the answers it reads back.
enum TMsgBoxFlags : unsigned {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
  // The box opens with its second (No, or Cancel of OK/Cancel) or third button (Cancel of
  // Yes/No/Cancel) as the default; without such a button, with the first.
  MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};
enum TMsgBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

void MsgBox(const QString &aText, const QString &aCaption, unsigned aFlags);
// The pressed button: IDYES / IDNO for Yes/No, IDYES / IDNO / IDCANCEL for Yes/No/Cancel, IDOK /
// IDCANCEL for OK/Cancel, IDOK for OK. Esc and the close button give IDCANCEL where the box has a
// Cancel button, IDNO in a Yes/No box, IDOK in an OK box.
int MsgBoxResult(const QString &aText, const QString &aCaption, unsigned aFlags);

// A modal input box: True and the text in vValue when OK was pressed. Numeric: digits only, at most
// 10 characters, a value that is not a number starts as 0; otherwise at most 255 characters. A hint
// that is not empty is the edit's tool tip.
bool InputQueryEx(const QString &aCaption, const QString &aPrompt, QString &vValue, const QString &aHint,
                  bool aNumeric);
// The input box's initial text.
QString InputQueryInitial(const QString &aValue, bool aNumeric);

// Fills the rectangle, frames it one pixel larger in grey and writes the text centred.
void DrawFramedCell(QPainter &aCanvas, const QRect &aRect, const QString &aText, const QColor &aFill,
                    const QColor &aFont);
