#pragma once
// A terminal as its protocol engine (the exchanger, uPushZKTecoExchanger and its kinds) and its
// command queue (uPushZKTecoCommands) see it: its server, its row values the requests report, its
// connection and enrolment state, its log and its list's start-up places. The terminal
// (TZKTecoPushDevice) implements it and owns the exchanger; the exchanger and the queue know the
// terminal only through this, so neither includes the terminal's unit and the terminal's unit
// includes theirs. Also here: the values the terminal and its exchanger share.
#include <QString>
#include <QStringList>

#include <functional>

#include "datetime.h"

class TGXServerContext;
class TqvkCustomStrings;
class TZKTecoPushDevice;

struct TZKTecoAttFilter {
  int Pin = 0;
  TDateTime DateTime = 0;
  int Status = 0;
};

using TZKTecoPushDeviceStatusCallback = std::function<void(TZKTecoPushDevice *Sender, bool aConnected)>;
using TZKTecoPushDeviceDataCallback = std::function<void(TZKTecoPushDevice *Sender, TqvkCustomStrings *aData)>;

// Door and device commands of CommandControl.
enum TZKTecoPushSDKControlCommnds {
  zkccReboot = 0,
  zkccDoor = 1,
  zkccAlarm = 2,
  zkccFire = 3,
  zkccStatus = 4,
  zkccOther = 5
};
// Typed option commands of CommandOption.
enum TZKTecoPushSDKOptionCommands { zkocGet = 0, zkocSet = 1, zkocReload = 2 };

class TZKTecoPushDeviceHost {
public:
  virtual ~TZKTecoPushDeviceHost() = default;

  // The terminal itself, as the command callbacks and the data event name it.
  virtual TZKTecoPushDevice *HostDevice() = 0;
  // The values, log hooks and waits of the terminal's server.
  virtual TGXServerContext *Context() const = 0;

  // --- the row (see TZKTecoPushDevice)
  virtual QString SerialNumber() const = 0;
  virtual QString Model() const = 0;
  virtual QString PushVersion() const = 0;
  virtual void SetModel(const QString &Value) = 0;
  virtual void SetIPAddress(const QString &Value) = 0;
  virtual void SetDateAddons(const QString &Value) = 0;
  virtual void SetDeviceID(int Value) = 0;
  virtual void UpdateMasterDB() = 0;

  // --- state
  virtual bool Connected() const = 0;
  virtual void SetConnected(bool Value) = 0;
  virtual bool EnrollFinishOf(int aEnrollment) = 0;
  virtual int BeginEnrollCancel() = 0;

  // --- the log
  virtual bool IsLogging() const = 0;
  virtual void AddLog(const QStringList &aValues) const = 0;
  virtual void WriteLog(const QStringList &aValues) const = 0;

  // --- the start-up places of the terminal's list (TZKTecoPushDeviceList::TryBeginStartUp). A
  // terminal in no list has none: it starts up without one.
  virtual bool HasStartUpPlaces() const = 0;
  virtual bool TryBeginStartUp() = 0;
  virtual void EndStartUp() = 0;
};
