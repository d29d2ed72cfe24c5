#pragma once
// Access-control-kind terminals ("DeviceType" 2): the registry handshake (registry code,
// "SessionID", push parameters), their own initial command sequence, and uploads where real-time
// events ("RTLOG") become the attendance and operation-log rows the rest of the system reads.
// This kind has no door commands.
#include <QByteArray>

#include "uPushZKTecoExchanger.h"

class TZKTecoPushDeviceAcc : public TZKTecoPushDeviceExchanger {
  Q_OBJECT
public:
  TZKTecoPushDeviceAcc(TZKTecoPushDevice *aParent, TqvkSQLiteWorkers &aWorkers, const QString &aDBPath);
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

  QChar UploadRowNameSeparator(const QString &aTable) const override;
  void ConvertUploadPart(TZKTecoUpload &aUpload, std::unique_ptr<TqvkCustomColumnList> &vRows,
                         TZKTecoRejectedLines &vRejected) override;
  bool StoreUploadParts(const std::function<TqvkCustomColumnList *(TSQLiteDatabase &, bool &)> &aNext,
                        const std::function<void(const QString &, const QString &)> &aRefused, bool aHere) override;
  // Real-time event rows to AttLog and OpLog rows.
  static void ConvertRTLog(TqvkCustomColumnList *aRows);

protected:
  void StoreOptionRows(TqvkCustomColumnList *aRows) override;

private:
  TStringList *FAliases; // shared (see SharedAliases)
  QByteArray FRegCode;
  TqvkCustomStrings FPushParams;
  // The handshake steps of one terminal, one at a time.
  mutable std::mutex FParamLock;
};
