#pragma once
// What a key writer (TZKKeyWriter) is given by the device it writes to, and nothing more: the
// transport source with the terminal's session around it, the key cache with the window table,
// the model's traits and slots, and a sink for what a write left out or the terminal refused.
// The device hands it over; the writer keeps none of it beyond one call. Either side can change
// alone as long as this holds.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "BIOClassesUnt_Key.h"
#include "BIOClassesUnt_KeyList.h"
#include "BIOClassesUnt_Shedules.h"
#include "BIOClassesUnt_Types.h"
#include "ZKTecoModels.h"
#include "uZKTransport.h"

// One key of a bulk write (TZKKeyWriter::WriteKeysInBulk), and whether the run dropped it (no
// window, a failed phase).
struct TZKBulkKey {
  std::unique_ptr<TBIOKey> Key;
  bool Dropped = false;
};

// What the writes leave behind for their caller (the import, the windows).
struct TZKWriteRecord {
  // What was left out of which key, in the installer's words.
  QMap<int, QStringList> LeftOut;
  // The keys a bulk write could not write, with why (the first reason of each counts).
  QMap<int, QString> Failed;
  // Why a whole bulk write was refused.
  QString Refusal;
  // The windows the bulk writes made on the terminal.
  std::set<int> WindowsWritten;
  // The keys whose user rows a bulk write handed to the terminal (nullopt: every key it was given
  // may have gone), and of them those the terminal confirmed.
  std::optional<std::set<int>> Sent;
  std::set<int> Confirmed;
  // The terminal's user capacity, read when it refused a user for want of room (0: not known).
  int UserCapacity = 0;

  void KeyFailed(int KeyID, const QString &aWhy) {
    if (!Failed.contains(KeyID)) Failed.insert(KeyID, aWhy);
  }
};

// Disables the terminal (a device, or a host of the writer) for its lifetime and enables it again
// on every path out.
template <class TTerminal> class TZKDisabledScope {
public:
  explicit TZKDisabledScope(TTerminal &aTerminal) : FTerminal(aTerminal) { FTerminal.DisableDevice(); }
  ~TZKDisabledScope() {
    try {
      FTerminal.EnableDevice();
    } catch (...) {
    }
  }
  TZKDisabledScope(const TZKDisabledScope &) = delete;
  TZKDisabledScope &operator=(const TZKDisabledScope &) = delete;

private:
  TTerminal &FTerminal;
};

class TZKKeyWriterHost {
public:
  virtual ~TZKKeyWriterHost() = default;

  // --- the transport source and the terminal's session
  // The transport now, or nullptr: taken at every exchange, never kept (a bulk write reconnects on
  // the standalone route, and that replaces it).
  virtual TZKTransport *Transport() const = 0;
  // The terminal's number in the vendor's calls, and the route.
  virtual int MachineNumber() const = 0;
  virtual TTransportProtocol Route() const = 0;
  // Whether the route carries the value (no transport: it does not).
  virtual bool RouteCarries(TZKTransport::TCarried aWhat) const = 0;
  virtual bool Connected() const = 0;
  // Connects when not connected (the real-time mode on, the number kept); true when connected.
  virtual bool EnsureConnected() = 0;
  virtual bool RefreshConnect() = 0;
  virtual bool DisableDevice() = 0;
  virtual bool EnableDevice() = 0;
  virtual bool Refresh() = 0;
  virtual bool DeleteTempUser() = 0;
  virtual void SetBusy(bool aBusy) = 0;
  virtual bool CancelOperation() const = 0;
  virtual void SetCancelOperation(bool aCancel) = 0;
  virtual bool ExchangesAborted() const = 0;
  // A job over many users stops at the terminal's first silence (true when the last call went
  // unanswered), and why the terminal did not take the last write, in the installer's words.
  virtual bool NoteSilence() = 0;
  virtual QString TerminalRefusal() = 0;
  virtual void DebugLog(const QString &aText) = 0;
  virtual void DoProgress(int aStep, int aStepCount, int aActionID, bool aSuccess, const QStringList &aParams) = 0;

  // --- the key cache and the window table
  virtual TBIOKeyList &KeyCache() = 0;
  virtual TBIOShedules &WindowTable() = 0;
  virtual std::unique_ptr<TBIOKey> CreateNewKey() = 0;
  // Reads the keys again from the terminal; the ones that could not be read.
  virtual QList<int> ReadKeysBack(const QList<int> &aIDs) = 0;
  // The window a mask stands in (-1 none), and the first free window for a new mask (-1 none).
  virtual int WindowIndexOf(const QString &aMask) const = 0;
  virtual int NewWindowIndex(const std::vector<int> &aTaken) const = 0;
  virtual bool SetTimeWindow(int aWindow, const QString &aMask) = 0;
  virtual quint8 WriteKeyShedule(TBIOKey *aKey, const std::vector<quint8> &aWindows, bool aWrite) = 0;
  virtual void RemoveUnusedShedule(const QString &aMask) = 0;

  // --- the model
  virtual const TZKModelTraits &Traits() const = 0;
  virtual bool IsTFT() = 0;
  virtual int Version() const = 0;
  virtual TSupportBiometricType SupportBiometricType() const = 0;
  // Whether the key's identification type uses a factor group, and requires it.
  virtual bool Uses(const TBIOKey *aKey, quint8 aGroup) const = 0;
  virtual bool Needs(const TBIOKey *aKey, quint8 aGroup) const = 0;
  virtual bool WriteUserInfo(int aID, const QString &aName, const QString &aPassword, int aLevel, bool aEnabled,
                             int aAC) = 0;
  // The model's extras of a single key's write, and of a user row of the bulk write.
  virtual bool WriteKeyExtra(TBIOKey *aKey) = 0;
  virtual void UserRowExtra(QString &vRow, TBIOKey *aKey) = 0;
  // The copied and the compared key property names, with one changed flag per compared name.
  virtual const QStringList &CopiedNames() const = 0;
  virtual const QStringList &ComparedNames() const = 0;
  virtual std::vector<bool> &ChangedFlags() = 0;

  // --- the sink
  virtual TZKWriteRecord &Record() = 0;
  // The texts of what a key's write leaves out on this route, and recording and reporting them.
  virtual QStringList LeftOutOf(const TBIOKey *aKey, bool aDates, bool aWritten, bool aTypeSet) const = 0;
  virtual void LeaveOut(int KeyID, const QStringList &aWhat, int aStep, int aStepCount) = 0;
};
