/*
 * Turns a message template and a type number into one dialog call; the two public functions share
 * the same path and differ only in the flag they pass on.
 */
#include "uGXServerBoxes.h"

#include "qvkDialogs.h"

namespace GXServerBoxes {

// One pass over the template, so a "%s" inside an argument stays as text. A place without an
// argument becomes empty: "%s-%s" with {"A"} gives "A-".
QString FormatMsg(const QString &Msg, const QStringList &Args) {
  QString out;
  int arg = 0;
  for (qsizetype i = 0; i < Msg.size(); ++i) {
    if (Msg[i] == QLatin1Char('%') && i + 1 < Msg.size() && Msg[i + 1] == QLatin1Char('s')) {
      out += arg < Args.size() ? Args[arg] : QString();
      ++arg;
      ++i;
      continue;
    }
    out += Msg[i];
  }
  return out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

namespace {
bool ShowMessage(QWidget *aOwner, const QString &Msg, const QStringList &Args, int DlgType, bool aYesNo) {
  static const char *const KCaptions[] = {"Предупреждение", "Ошибка", "Информация", "Подтверждение"};
  // A number outside 0 to 3, such as 7, becomes 2, which keeps the caption lookup inside the
  // array.
  const int type = DlgType >= 0 && DlgType <= 3 ? DlgType : 2;
  return TqvkDialogs::Message(aOwner, QString::fromUtf8(KCaptions[type]), FormatMsg(Msg, Args),
                              TqvkDialogRequest::TType(type), aYesNo);
}
} // namespace

bool MsgYesNo(QWidget *aOwner, const QString &Msg, const QStringList &Args, int DlgType) {
  return ShowMessage(aOwner, Msg, Args, DlgType, true);
}

bool MsgOk(QWidget *aOwner, const QString &Msg, const QStringList &Args, int DlgType) {
  return ShowMessage(aOwner, Msg, Args, DlgType, false);
}

} // namespace GXServerBoxes
