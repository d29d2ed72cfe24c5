#include "uKeyWalk.h"

#include "qvkDialogs.h"
#include "uDeviceTabHost.h"
#include "uKeyListView.h"
#include "uKeysLeftOut.h"

bool TKeyWalk::Run(const QString &aCaption, const QString &aText, const QList<QTreeWidgetItem *> &aRows,
                   QList<int> &vFailed, const TOne &aOne) {
  TBusyRunner::TScope scope(FHost.Runner(), aText, int(aRows.size()), [this, aCaption] {
    return FHost.Ask(aCaption, QString::fromUtf8("Прервать операцию?"), TqvkDialogRequest::mtConfirmation, true);
  });
  for (QTreeWidgetItem *row : aRows) {
    // Taken first: the row's work may delete the row.
    const int id = TKeyListView::KeyIdOf(row);
    const std::optional<bool> taken = aOne(row, scope);
    if (!taken) {
      vFailed << id;
      continue;
    }
    // A row cut off by the Cancel is not known to be done either.
    if (!*taken) vFailed << id;
    if (scope.Cancelled()) return true;
  }
  return false;
}

void TKeyWalk::Report(const QString &aCaption, bool aStopped, const QString &aFailedText, const QString &aDoneText,
                      const QMap<int, QStringList> &aLeftOut, const QString &aStoppedDetail) {
  // Keys written without some of their values were written: that is a warning, not a failure.
  const QString leftOut = KeysLeftOutText(aLeftOut);
  const auto done = leftOut.isEmpty() ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtWarning;
  if (aStopped)
    FHost.Say(aCaption, QString::fromUtf8("Операция прервана!") + aStoppedDetail + leftOut,
              aStoppedDetail.isEmpty() ? done : TqvkDialogRequest::mtWarning);
  else if (!aFailedText.isEmpty())
    FHost.Say(aCaption, aFailedText + leftOut, TqvkDialogRequest::mtError);
  else
    FHost.Say(aCaption, aDoneText + leftOut, done);
}
