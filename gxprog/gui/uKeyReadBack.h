#pragma once
// What a job on keys that the terminal did not confirm (a save, an edit, a delete: refused, cut off
// by a stall or by Cancel) left on the terminal, learnt by reading those keys back: the key cache,
// and with it the list, then holds what the terminal holds, and the page says what that is rather
// than what it had hoped.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class TBIODevice;
class TBIOKey;
class TDeviceTabHost;

namespace KeyReadBack {

// aIDs read back on the page's runner, in a run of its own under "Чтение ключей из прибора"
// (cancelling it, or the read lasting longer than cReadBackBoundMs, leaves them unread). The IDs
// the terminal did not give: still in doubt.
constexpr int cReadBackBoundMs = 10000;
QList<int> Run(TDeviceTabHost &aHost, const QList<int> &aIDs);

enum TState {
  ksUnknown,   // not read: the terminal did not answer
  ksAbsent,    // the terminal holds no such key (it had one before)
  ksAsBefore,  // as before the job (a key it did not have before: still none)
  ksAsWanted,  // as the job meant it
  ksPartly     // changed, but not as meant: vDiffs names what differs
};

// The state of key aID after the read back (aUnread: it was not read), against the cache's copy
// before the job (aBefore; null: none) and what a write meant (aWanted; null for a delete).
TState StateOf(TBIODevice &aDevice, int aID, bool aUnread, const TBIOKey *aBefore, const TBIOKey *aWanted,
               QStringList *vDiffs = nullptr);

// The cache of aDevice, the page's device, holds the terminal's keys whole (read whole, or written
// whole by an import): what the terminal counts beyond them (its administrators) is noted on the
// page's runner, so that the next connection of the terminal as it is now finds the cache in step
// and asks for no synchronisation.
void NoteKeysWhole(TDeviceTabHost &aHost, const std::shared_ptr<TBIODevice> &aDevice);

// "ID: 1, 2, 3" lines: aLead and the IDs on a line of their own after CR LF; empty for no IDs.
QString IDLine(const QString &aLead, const QList<int> &aIDs);

} // namespace KeyReadBack
