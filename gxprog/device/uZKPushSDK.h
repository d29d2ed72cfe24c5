#pragma once
// The transport of a terminal in push mode. The terminal talks only to the device server; each
// SDK-shaped operation becomes one numbered client-protocol command POSTed to "/gatrix/transmit",
// which the server relays to the terminal or answers from its own copy of the terminal's data.
// Operations with no meaning on this route are answered here without a request.
//
// A command is accepted only when the request went through with status 200, the reply is a JSON
// array whose first object echoes the terminal's token and the command number, and its "Result"
// is 0. Everything else is a failure (false), never an exception.
//
// Parameters travel as one body line each ("Name=Value"). A value is sent exactly as it is: an
// "&" or a quote in a user's name stays part of that name. A line break cannot be part of a line,
// so a value holding one is refused and the operation fails without sending anything; only the
// rows of a table write travel as lines of their own.
//
// The server keeps the user table; the per-user reads (name, windows, verify style, validity,
// card) are answered from one user's row, read once and kept until any command that may change
// the terminal's data goes out.
//
// The polled events of the device server do not pass through here; the utility's dispatcher
// (DispatchPushEvent of the driver) calls this transport's event handlers.
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "datetime.h"
#include "uBIOPushGXServerConnection.h"
#include "uZKTransport.h"

class TqvkLkJSONNode;

// One reply object of the device server.
class TZKPushRespoce : public QObject {
  Q_OBJECT
  Q_PROPERTY(int CommandID READ CommandID)
  Q_PROPERTY(int DeviceID READ DeviceID)
  Q_PROPERTY(int Result READ Result)
  Q_PROPERTY(QString Param READ Param)
  Q_PROPERTY(QString Data READ Data)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(int Count READ getCount)
public:
  Q_INVOKABLE TZKPushRespoce();
  ~TZKPushRespoce() override;

  // Reads the first element of a JSON array reply (only when it is an object). What was read
  // before a parse error stays.
  void ParseResponce(const QString &sResponce);
  // True when "Data" (the object, or the element at ItemIndex when it is an array) has the member
  // with a value of that kind; the value is stored then.
  bool getString(const QString &sName, QString &vValue);
  bool getBoolean(const QString &sName, bool &vValue);
  bool getInteger(const QString &sName, int &vValue);
  // Elements of "Data"; 0 when it is empty or "[]".
  int getCount();
  // Copies the writable published properties (ItemIndex).
  void CopyValue(const TZKPushRespoce &Source);

  int CommandID() const { return FCommandID; }
  int DeviceID() const { return FDeviceID; }
  int Result() const { return FResult; }
  QString Param() const { return FParam; }
  QString Data() const { return FData; }
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value) { FItemIndex = Value; }

  // The JSON text of the number, string and Boolean members of an object, in their order; of an
  // array, its object elements so written.
  static QString FlattenData(const TqvkLkJSONNode *aData);

private:
  friend class TTZKPushRespoceList;
  // The object the getters look in; nullptr when there is none.
  const TqvkLkJSONNode *Current();

  int FResult = 0;
  int FDeviceID = 0;
  int FCommandID = 0;
  QString FData;
  QString FParam = QStringLiteral("-1");
  std::unique_ptr<TqvkLkJSONNode> FJSONData;
  bool FParsed = false;
  int FItemIndex = -1;
};

// The events of one poll: one item per object of the JSON array.
class TTZKPushRespoceList {
public:
  TTZKPushRespoceList() = default;
  explicit TTZKPushRespoceList(const QString &sResponce) { ParseResponce(sResponce); }
  TTZKPushRespoceList(const TTZKPushRespoceList &) = delete;
  TTZKPushRespoceList &operator=(const TTZKPushRespoceList &) = delete;

  // "CommandID", "DeviceID", "Param" and "Data" (an object as its JSON text, else the string) of
  // every object element; a parse error keeps the items made so far.
  void ParseResponce(const QString &sResponce);
  void Clear();
  int Count() const { return int(FItems.size()); }
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value) { FItemIndex = Value; }
  // nullptr outside 0..Count-1.
  TZKPushRespoce *GetItem(int Index) const;

private:
  int FItemIndex = -1;
  std::vector<std::unique_ptr<TZKPushRespoce>> FItems;
};

class TZKPushSDK : public TZKTransport {
  Q_OBJECT
public:
  // The one user row the per-user reads are answered from; ID -1 when none is held.
  struct TKey {
    int ID = -1;
    QString Name;
    int Enabled = -1;
    qint64 CardNo = -1;
    int KeyLevel = -1;
    int AccessCombination = -1;
    QString CodePassw;
    int TZ1 = -1;
    int TZ2 = -1;
    int TZ3 = -1;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
  };

  // The device server at 127.0.0.1:8099 (plain http) until ServerAddress is set.
  Q_INVOKABLE explicit TZKPushSDK(int ID = 0);
  ~TZKPushSDK() override;

  void SetID(int Value) override;
  int GetID() const override { return FID; }
  void SetToken(int Value) override;
  int GetToken() const override { return FToken; }
  // Replaces the HTTP client.
  void SetServerAddress(const QString &Value) override;
  // Replaces the HTTP client: it and every later one sign with the session's id and settings
  // (none: a session id of its own, the default settings).
  void SetPushSession(std::shared_ptr<TPushSessionState> aSession) override;
  // Handed to every HTTP client this transport makes.
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) override;
  QString GetServerAddress() const override { return FAdressPushServer; }
  QString GetBuildVersionParamName() const override { return QStringLiteral("FWVersion"); }

  // The command core: CommandID and DeviceID, then aParams as body lines. With vReply the parsed
  // reply of an accepted command is handed over.
  bool SendCommand(int aCommand, const QList<std::pair<QString, QString>> &aParams,
                   std::unique_ptr<TZKPushRespoce> *vReply = nullptr);

  TBIOAPIPushClient *BioApi() const { return FBioApi.get(); }
  // Why the last command failed (empty after an accepted one).
  QString LastError() const { return FLastError; }
  QString LastErrorText() const override { return FLastError; }
  bool LastCallUnanswered() const override { return FUnanswered; }
  // An access-control-kind terminal (its option "DeviceType" is "acc", asked once per connection)
  // takes no validity dates, identification type or Wiegand code of a user and has no groups; the
  // attendance kind takes all.
  bool Carries(TCarried aWhat) const override;
  bool AccessKind() const;
  bool Restarted() const { return FRestarted; }
  const TKey &CachedUser() const { return FKey; }

  // --- the operations (uZKTransportOperations.inc)
#include "uZKTransportOperations.inc"
  bool GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount) override;


private:
  void NewClient();
  // The user's row into FKey; false when it cannot be read.
  bool ReadUserRow(int aPin);
  // Reads one access-log or operation-log record from a buffer into the named outputs.
  static bool NextRecord(TZKPushRespoce *aBuffer, const std::initializer_list<std::pair<const char *, int *>> &aFields);

  std::unique_ptr<TBIOAPIPushClient> FBioApi;
  std::shared_ptr<const std::atomic<bool>> FAbort;
  std::shared_ptr<TPushSessionState> FSession;
  QString FAdressPushServer;
  QString FCardNumber;
  bool FNewCard = false;
  TKey FKey;
  std::unique_ptr<TZKPushRespoce> FPRAttLog;
  std::unique_ptr<TZKPushRespoce> FPROpLog;
  bool FRestarted = false;
  mutable std::optional<bool> FAccessKind;
  QString FLastError;
  // The last command got no answer of the device server's (a failed or cut-off request).
  bool FUnanswered = false;
};
