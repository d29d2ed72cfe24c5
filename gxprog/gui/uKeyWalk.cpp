#include "uKeyWalk.h"

#include "qvkDialogs.h"
#include "uDeviceTabHost.h"
#include "uKeyListView.h"
#include "uKeysLeftOut.h"

bool TKeyWalk::Run(const QString &aCaption, const QString &aText, const QList<QTreeWidgetItem *> &aRows,
                   QStringList &vFailed, const TOne &aOne) {
  TBusyRunner::TScope scope(FHost.Runner(), aText, int(aRows.size()), [this, aCaption] {
    return FHost.Ask(aCaption, QString::fromUtf8("Прервать операцию?"), TqvkDialogRequest::mtConfirmation, true);
  });
  for (QTreeWidgetItem *row : aRows) {
    // Taken first: the row's work may delete the row.
    const int id = TKeyListView::KeyIdOf(row);
    const std::optional<bool> taken = aOne(row, scope);
    if (!taken) {
      vFailed << QString::number(id);
      continue;
    }
    if (!*taken && !scope.Cancelled()) vFailed << QString::number(id);
    if (scope.Cancelled()) return true;
  }
  return false;
}

void TKeyWalk::Report(const QString &aCaption, bool aStopped, const QStringList &aFailed, int aTotal,
                      const QString &aFailedText, const QString &aDoneText, const QMap<int, QStringList> &aLeftOut) {
  // Keys written without some of their values were written: that is a warning, not a failure.
  const QString leftOut = KeysLeftOutText(aLeftOut);
  const auto done = leftOut.isEmpty() ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtWarning;
  if (aStopped)
    FHost.Say(aCaption, QString::fromUtf8("Операция прервана!") + leftOut, done);
  else if (!aFailed.isEmpty())
    FHost.Say(aCaption, aFailedText.arg(aFailed.size()).arg(aTotal).arg(aFailed.join(QStringLiteral(", "))) + leftOut,
              TqvkDialogRequest::mtError);
  else
    FHost.Say(aCaption, aDoneText + leftOut, done);
}
