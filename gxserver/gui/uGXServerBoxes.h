#pragma once
// The device server's message boxes, through the one dialog seam (TqvkDialogs): the main window,
// its pages and the program's start use them alike.
#include <QString>
#include <QStringList>

class QWidget;

namespace GXServerBoxes {

// A message box owned by aOwner, the main window (none: a box of its own), of a type (0 warning,
// 1 error, 2 information, 3 confirmation) showing Msg with each "%s" replaced by the next
// argument; true for Yes / OK.
bool MsgYesNo(QWidget *aOwner, const QString &Msg, const QStringList &Args, int DlgType);
bool MsgOk(QWidget *aOwner, const QString &Msg, const QStringList &Args, int DlgType);
QString FormatMsg(const QString &Msg, const QStringList &Args);

} // namespace GXServerBoxes
