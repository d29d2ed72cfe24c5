#include "uKeyReadBack.h"

#include <QTimer>

#include <memory>

#include "BIOClassesUnt.h"
#include "uBusyRunner.h"
#include "uDeviceTabHost.h"

namespace KeyReadBack {

QList<int> Run(TDeviceTabHost &aHost, const QList<int> &aIDs) {
  if (aIDs.isEmpty()) return {};
  QList<int> unread = aIDs;
  // A terminal (or device server) that still does not answer is not waited for long after the user
  // or a stall ended the job: the read ends as a cancel does, and the keys stay in doubt.
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [&aHost] { aHost.Runner().Cancel(); });
  bound.start(cReadBackBoundMs);
  aHost.OnDevice(QString::fromUtf8("Чтение ключей из прибора"),
                 [&unread, aIDs](TBIODevice &aDevice) { unread = aDevice.ReadKeysBack(aIDs); });
  bound.stop();
  // A read that was cancelled or threw left the keys in doubt.
  if (const TBIODeviceRef &d = aHost.Device())
    for (int id : aIDs)
      if (d->KeysCash()->InDoubt(id) && !unread.contains(id)) unread << id;
  return unread;
}

TState StateOf(TBIODevice &aDevice, int aID, bool aUnread, const TBIOKey *aBefore, const TBIOKey *aWanted,
               QStringList *vDiffs) {
  if (aUnread) return ksUnknown;
  const std::unique_ptr<TBIOKey> held = aDevice.KeysCash()->GetValue(aID, false);
  if (!held) return aBefore ? ksAbsent : ksAsBefore;
  if (aWanted) {
    const QStringList diffs = aDevice.KeyDifferences(*aWanted, *held);
    if (diffs.isEmpty()) return ksAsWanted;
    if (vDiffs) *vDiffs = diffs;
  }
  if (aBefore && aDevice.KeyDifferences(*aBefore, *held).isEmpty()) return ksAsBefore;
  return aWanted ? ksPartly : ksAsBefore;
}

void NoteKeysWhole(TDeviceTabHost &aHost, const std::shared_ptr<TBIODevice> &aDevice) {
  if (!aDevice || aHost.Device() != aDevice || !aDevice->Connected()) return;
  bool read = false;
  // The cache counted here, the terminal on the worker (as a connection compares them).
  const TLoadDeviceCache cache = aDevice->KeysCash()->LoadBIOKeysCash(&read);
  if (read)
    aHost.OnDevice(QString::fromUtf8("Сверка ключей с прибором"), [&cache](TBIODevice &d) { d.NoteKeysWhole(cache); });
}

QString IDLine(const QString &aLead, const QList<int> &aIDs) {
  if (aIDs.isEmpty()) return {};
  QStringList ids;
  for (int id : aIDs) ids << QString::number(id);
  return QStringLiteral("\r\n") + aLead + ids.join(QStringLiteral(", "));
}

} // namespace KeyReadBack
