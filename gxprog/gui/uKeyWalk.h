#pragma once
// A walk over many rows of the key list under one busy scope, and the one message at its end: the
// access tab's deletion and mass edit of several keys go through it.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "uBusyRunner.h"

class QTreeWidgetItem;
class TDeviceTabHost;

class TKeyWalk {
public:
  // aOne's answer for a row: whether the terminal took it, or nothing for a row it passed over
  // (listed as failed, the walk goes on).
  using TOne = std::function<std::optional<bool>(QTreeWidgetItem *, TBusyRunner::TScope &)>;

  explicit TKeyWalk(TDeviceTabHost &aHost) : FHost(aHost) {}

  // The rows under one busy scope (aText; its Cancel asks "Прервать операцию?" first, under
  // aCaption): aOne does a row's work and tells the scope its step. The IDs not taken go to
  // vFailed, the row whose work the Cancel cut off among them; true when the user stopped the walk.
  // vNotReached (when given): the IDs of the rows the walk did not come to.
  bool Run(const QString &aCaption, const QString &aText, const QList<QTreeWidgetItem *> &aRows, QList<int> &vFailed,
           const TOne &aOne, QList<int> *vNotReached = nullptr);
  // The end of a walk over many keys: stopped (aStoppedDetail follows), failed (aFailedText, the
  // whole message; empty when nothing failed), or done. aLeftOut: what the route left out of keys
  // that were written, by key ID; it is added to the message.
  void Report(const QString &aCaption, bool aStopped, const QString &aFailedText, const QString &aDoneText,
              const QMap<int, QStringList> &aLeftOut = {}, const QString &aStoppedDetail = {});

private:
  TDeviceTabHost &FHost;
};
