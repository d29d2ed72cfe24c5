#pragma once
// Access-control-kind terminals ("DeviceType" 2): the registry handshake (registry code,
// "SessionID", push parameters), their own initial command sequence, and uploads where real-time
// events ("RTLOG") become the attendance and operation-log rows the rest of the system reads.
// Its door commands are "CONTROL DEVICE" lines; it answers no status query (it reports its doors
// by itself), so the free access it is in is the one it last confirmed.
#include <QByteArray>

#include "uPushZKTecoExchanger.h"

class TZKTecoPushDeviceAcc : public TZKTecoPushDeviceExchanger {
  Q_OBJECT
public:
  TZKTecoPushDeviceAcc(TZKTecoPushDeviceHost *aParent, TqvkSQLiteWorkers &aWorkers, const QString &aDBPath);
  ~TZKTecoPushDeviceAcc() override;

  int DeviceType() const override { return zkDEV_TYPE_ACC; }
  TStringList *Aliases() const override { return FAliases; }
  std::unique_ptr<TqvkHTTPServerHeader> DefaultHeader() const override;
  QByteArray KindReplyBytes(const QString &aText) const override;

  // 32 upper-case hexadecimal digits from the serial number and the time it is made at (aNow),
  // fixed for the exchanger's life; empty for an empty aSN.
  static QByteArray GenerateRegistryCode(const QString &aSN, TDateTime aNow);
  // MD5 of registry code + serial number + seed, 32 upper-case hexadecimal digits.
  static QByteArray GenerateSessionToken(const QByteArray &RegCode, const QString &SN, const QString &SessID);
  void InitPushParams();
  QByteArray RegCode() const { return FRegCode; }
  const TStringList *PushParams() const { return &FPushParams; }

  // The socket-free cores of the handshake.
  QString RegistryText();
  QString RegistrationSessionID(const QString &aCookie) const;
  QString PushParamsText(const QString &aSN, const QString &aTokenCookie);

  void InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) override;
  void Registration(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) override;
  void DownloadConfParam(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) override;
  void ServerInitCommands() override;

  // Door 1 opened for a time (UNLOCKTIME=<s>, else the lock time the terminal has), held open or
  // closed again (free access: UNLOCKTIME=1 or 0), the alarm ended. Nothing for a status query or
  // a restart (restarts go as "REBOOT").
  TZKTecoPushDeviceCommandItemPtr CommandControl(int aCmdType, const QString &aID, const QString &aCmd,
                                                 TZKTecoPushDeviceCommandCallback aCallback = {}) override;
  using TZKTecoPushDeviceExchanger::CommandControl;
  bool HasControlCommands() const override { return true; }
  // Whether the door is held open: what the terminal last confirmed of a free access command
  // (false before any).
  bool FreeAccess() const { return FFreeAccess.load(); }
  // The line of a door command: open for aSeconds (0 the terminal's lock time), or held open or
  // closed again; empty for a kind of command this terminal has no line for.
  QString ControlLine(int aCmdType, const QString &aCmd) const;

  QChar UploadRowNameSeparator(const QString &aTable) const override;
  void ConvertUploadPart(TZKTecoUpload &aUpload, std::unique_ptr<TqvkCustomColumnList> &vRows,
                         TZKTecoRejectedLines &vRejected) override;
  bool StoreUploadParts(const std::function<TqvkCustomColumnList *(TSQLiteDatabase &, bool &)> &aNext,
                        const std::function<void(const QString &, const QString &)> &aRefused, bool aHere) override;
  // Real-time event rows to AttLog and OpLog rows.
  static void ConvertRTLog(TqvkCustomColumnList *aRows);
  // The terminal's time zones (table timezone) to the window rows of AccTimeZone; a row that is no
  // window is rejected.
  static void ConvertTimeZones(TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected);

protected:
  void StoreOptionRows(TqvkCustomColumnList *aRows) override;

private:
  TStringList *FAliases; // shared (see SharedAliases)
  QByteArray FRegCode;
  TqvkCustomStrings FPushParams;
  // The handshake steps of one terminal, one at a time.
  mutable std::mutex FParamLock;
  std::atomic<bool> FFreeAccess{false};
};
