#pragma once
// TZKKeyImport: replacing a terminal's keys with the ones marked in the cache (an import, or a
// synchronisation with a table of keys that clears the terminal), reading back what the terminal
// took, and putting the terminal back when not all of them went.
//
// The keys marked for writing go to the terminal first (through TZKKeyWriter); only once all of
// them are there do the terminal's other users go (administrators stay), and a user the keys wrote
// over keeps only the templates its key holds. When they cannot all be written, the terminal is
// put back: the users the run added go again, the users it wrote over get the copies read before
// the write, the windows it made are freed. An import stopped before its end (cancelled, the
// terminal silent, the program ending) keeps what putting the terminal back needs until
// PutBackInterruptedImport runs; so the device keeps one import object for its whole life.
//
// It reaches the device only through TZKKeyImportHost: the key writer's host and the reads,
// deletes and settings of the terminal an import needs beside the writes.
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "uZKKeyWriterHost.h"

class TBIODataSet;

class TZKKeyImportHost : public TZKKeyWriterHost {
public:
  // --- the terminal's users
  // The numbers of the terminal's users and whether each is an administrator; false when the list
  // could not be read.
  virtual bool ReadTerminalUsers(QMap<int, bool> &vAdminByID) = 0;
  // The terminal's users (not its administrators) as keys, by the model's way, each handed to the
  // sink; false when the users could not be read.
  using TKeySink = std::function<void(std::unique_ptr<TBIOKey> aKey)>;
  virtual bool ReadTerminalKeys(bool aTemplates, const TKeySink &aSink) = 0;
  virtual bool DeleteKeyOnDevice(int aID, bool aSaveCache, bool aFreeWindows) = 0;
  virtual bool WriteShedules() = 0;
  virtual int DeviceStatus(int aInfo) = 0;
  // A job over many users stops at the terminal's first silence only while a watch lives (they
  // nest; the last to end lets the exchanges go again); whether it fell silent since.
  virtual void WatchSilence(bool aOn) = 0;
  virtual bool Silenced() const = 0;
  virtual void SetLastError(int aCode, const QString &aText) = 0;

  // --- what a synchronisation with a table of keys checks and writes
  virtual bool CheckCompatibilityKeyAndDevice(TBIOKey *aKey) = 0;
  virtual int GetAlgoVersion() = 0;
  virtual int GetAdminKeysCount() = 0;
  virtual bool WriteAllKeys() = 0;
  // The standard window table (window 1 always, the others free) as text.
  virtual QString DefaultWindowsText() const = 0;
};

class TZKKeyImport {
public:
  explicit TZKKeyImport(TZKKeyImportHost &aHost);
  TZKKeyImport(const TZKKeyImport &) = delete;
  TZKKeyImport &operator=(const TZKKeyImport &) = delete;

  // The terminal's keys become the cache's marked keys (aWindows, when not empty, the window
  // table first); false, the terminal put back, when not all of them went. The last error then
  // names the keys that were not written and why, and the users that could not be put back.
  bool ReplaceKeysOnDevice(const QString &aWindows);
  // The cache's keys from the table Mark, written to the terminal (ClearKeys: replacing its keys).
  bool SyncKeysWithDataSet(TBIODataSet *Mark, bool ClearKeys);

  // Whether an import stopped before it could put the terminal back waits, and whether it stopped
  // because the terminal stopped answering (not a cancel).
  bool ImportInterrupted() const { return FInterruptedImport != nullptr; }
  bool ImportInterruptedBySilence() const { return FInterruptedImport && FInterruptedImport->Silent; }
  // What the last import (or its putting back) has to say, whole; empty when it wrote everything.
  QString ImportMessage() const { return FImportMessage; }
  // Puts the terminal back as it was before such an import, in a run of its own (true when it is).
  bool PutBackInterruptedImport();

  // Whether the terminal holds each key of aIDs as the cache has it (its card and the templates
  // the bulk writers send); the keys it does not are reported failed. vNamesCut: the keys whose
  // name the terminal holds cut, with that name.
  bool ConfirmKeysOnTerminal(const std::set<int> &aIDs, QMap<int, QString> &vNamesCut);
  // Of the users aIDs, those the terminal does not hold as aHeld has them (read again whole).
  std::set<int> UsersNotAsHeld(const std::set<int> &aIDs, const std::map<int, std::unique_ptr<TBIOKey>> &aHeld);
  // Two keys the terminal holds alike (the record, the name and the templates).
  static bool SameOnTerminal(const TBIOKey &a, const TBIOKey &b);

private:
  using TBulkKey = TZKBulkKey;
  // What putting the terminal back after an import needs: the users before it (administrator
  // flag), the keys of the file, the users they write over (as the terminal held them and as the
  // file brings them), the keys actually sent and the window table before.
  struct TImportState {
    QMap<int, bool> Before;
    std::set<int> Wanted, Over, Sent;
    std::map<int, std::unique_ptr<TBIOKey>> Held, Brought;
    QString TableBefore;
    std::set<int> WindowsWritten;
    QMap<int, QString> Failed;
    QString Refusal;
    // The writes ended because the terminal fell silent (not a cancel): of the keys sent, those
    // the terminal confirmed.
    bool Silent = false;
    std::set<int> Confirmed;
  };
  // The import stopped before its end: the cache and the window table are what they were, the
  // state waits for PutBackInterruptedImport, and the message says what the terminal may hold.
  void InterruptImport(std::unique_ptr<TImportState> st);
  // The first words of such an import's messages.
  static QString InterruptedLead(const TImportState &st);
  void ImportSays(int aCode, const QString &aText);
  // Puts the terminal back after a failed import (the keys it added go, the users it wrote over
  // come back); false always, the last error says which keys did not go and what the terminal
  // holds.
  bool PutBackImport(TImportState &st, bool aCacheInUpdate);

  TZKKeyImportHost &FHost;
  std::unique_ptr<TImportState> FInterruptedImport;
  QString FImportMessage;
};
