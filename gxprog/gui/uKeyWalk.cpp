#include "uKeyWalk.h"

#include "qvkDialogs.h"
#include "uDeviceTabHost.h"
#include "uKeyListView.h"
#include "uKeysLeftOut.h"

bool TKeyWalk::Run(const QString &aCaption, const QString &aText, const QList<QTreeWidgetItem *> &aRows,
                   QList<int> &vFailed, const TOne &aOne, QList<int> *vNotReached) {
  TBusyRunner::TScope scope(FHost.Runner(), aText, int(aRows.size()), [this, aCaption] {
    return FHost.Ask(aCaption, QString::fromUtf8("Прервать операцию?"), TqvkDialogRequest::mtConfirmation, true);
  });
  // Taken first: a row's work may delete the row.
  QList<int> ids;
  for (QTreeWidgetItem *row : aRows) ids << TKeyListView::KeyIdOf(row);
  for (int i = 0; i < aRows.size(); ++i) {
    const int id = ids[i];
    const std::optional<bool> taken = aOne(aRows[i], scope);
    // A row cut off by the Cancel is not known to be done either.
    if (!taken || !*taken) vFailed << id;
    if (scope.Cancelled()) {
      if (vNotReached) *vNotReached << ids.mid(i + 1);
      return true;
    }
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
