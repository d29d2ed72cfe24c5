#pragma once
// The terminal PUSH domain: serves what push-mode terminals send under "iclock". It registers its
// routes on the HTTP server, finds the terminal of a request by the query key "SN", registers the
// terminals it does not know, hands each request to the terminal's exchanger and marks terminals
// that stopped polling as disconnected.
#include <QString>

#include <atomic>
#include <mutex>
#include <memory>

#include "datetime.h"
#include "qvkobject.h"
#include "uGXServerConfig.h"
#include "uGXTicker.h"

class TqvkCustomHTTPServer;
class TqvkSQLiteWorkers;
class TqvkTCPBlockSocket;
class TqvkHTTPData;
class TqvkHTTPClientHeader;
class TStringList;
class TZKTecoPushDevice;
class TZKTecoPushDeviceList;
class TZKTecoPushSDKDomain;

// Makes the disconnect pass of its domain and keeps the terminal list's rows written, until told
// to stop: on the server's clock when the next pass is due (at least every cPaceMs), and at once
// when woken (a terminal added, the master database's file lost).
class TZKTecoPushDeviceDisconnector : public TGXTicker {
  Q_OBJECT
public:
  static constexpr std::int64_t cPaceMs = 10;

  explicit TZKTecoPushDeviceDisconnector(TZKTecoPushSDKDomain *aParent);
  ~TZKTecoPushDeviceDisconnector() override;

protected:
  void Pass() override;
  std::int64_t NextDueMs() const override;

private:
  TZKTecoPushSDKDomain *FParent;
};

class TZKTecoPushSDKDomain : public TqvkObject {
  Q_OBJECT
public:
  // Action numbers of the rules under "iclock".
  enum : int {
    actRoot = 0, actIClock = 1, actCData = 2, actFData = 3, actRegistry = 4, actPush = 5,
    actDeviceCmd = 6, actGetRequest = 7, actQueryData = 8, actExchange = 9, actPing = 10,
    actFile = 11, actRtData = 12
  };

  // Creates the terminal list (which loads the stored terminals) and starts the disconnector. The
  // terminals' databases run on aWorkers, which must outlive the domain; aContext: the server's
  // values and clock (required).
  explicit TZKTecoPushSDKDomain(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext);
  ~TZKTecoPushSDKDomain() override;

  TZKTecoPushDeviceList *DeviceList() const { return FDeviceList.get(); }

  // Time-out for reading a terminal's POST body, ms.
  int Timeout() const { return FTimeout; }
  void SetTimeout(int Value) { FTimeout = Value; }
  int DisconnectorInterval() const { return FDisconnectorInterval; }
  void SetDisconnectorInterval(int Value);
  int DeviceDisconnectTime() const { return FDeviceDisconnectTime; }
  void SetDeviceDisconnectTime(int Value) { FDeviceDisconnectTime = Value; }
  // When the last disconnect pass ran, on the clock's monotonic reading (ms).
  std::int64_t DeviceDisconnectLast() const { return FDeviceDisconnectLast.load(); }

  // The server's values, log hooks and waits (those of the terminal list).
  TGXServerContext *Context() const;

  // Registers "/" (when the method has no rule yet), "iclock" and its eleven paths under GET and
  // POST. False without a server.
  virtual bool SetServer(TqvkCustomHTTPServer *aServer);
  static bool CheckAction(int aAction) { return aAction >= actCData && aAction <= actRtData; }

  // True: the request was taken (answered, or taken without an answer); false hands it on.
  virtual bool EventGET(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction);
  virtual bool EventPOST(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction);

  virtual bool HasSerialNumber(const TqvkHTTPClientHeader *aHeader) const;
  virtual bool FindDevice(const TqvkHTTPClientHeader *aHeader, int &vIndex, TZKTecoPushDevice *&vDevice);
  virtual int UpdateDevice(const TStringList *aSL);
  // Registration (or update) from the query of "/cdata" GET; the terminal's index, -1 for none.
  virtual int InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  // Registration of an unknown terminal from its answer to the options query.
  bool RegisterDevice(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, TZKTecoPushDevice *&vDevice, int aAction);
  // The PUSH reply header, the text's Content-Length and the text in the ANSI code page.
  virtual void SendText(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QString &aText);
  // One disconnect pass (at most every DisconnectorInterval s).
  virtual void CheckDisconnect();
  // When the next disconnect pass is due, on the clock's monotonic reading (ms).
  std::int64_t NextDisconnectMs() const;

  // The options query an unknown terminal gets on its first poll.
  static QString RegistrationCommand();

  // Log lines about refused requests, of one kind, per second of the clock: a crowd of bad or
  // switched-off terminals must not flood the log. What is left out is counted in the next line.
  static constexpr int cRefusedLogLinesPerSecond = 10;

private:
  // The common gate of both methods: not ours (declined), refused (taken without a reply), or to
  // be served; vDevice is the terminal when it is registered.
  enum class TGate { Decline, Taken, Serve };
  TGate Gate(TqvkHTTPData *Data, int aAction, TZKTecoPushDevice *&vDevice);
  // Requests that must not be served: a serial number that cannot name a file, or a terminal
  // switched off. Taken without a reply; logged.
  bool Refused(const QString &aSerialNumber, TZKTecoPushDevice *aDevice);
  // A request whose serial number is aDevice's in another letter case, while aDevice's requests
  // carry their own (TZKTecoPushDevice::ClaimSerialSpelling): another terminal's, refused and
  // logged.
  bool OtherSpelling(const QString &aSerialNumber, TZKTecoPushDevice *aDevice);
  // Whether a line of kind aKind may be logged now; vLeftOut: lines of that kind left out since
  // the last one logged.
  bool MayLog(int aKind, int &vLeftOut);
  // Reads the body; false (and a "try again" answer) when it came short of its Content-Length.
  bool ReadBody(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  void SendRetry(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);

  int FTimeout = 4200;
  std::unique_ptr<TZKTecoPushDeviceDisconnector> FDisconnector;
  std::atomic<int> FDisconnectorInterval{15};
  int FDeviceDisconnectTime = 120;
  std::atomic<std::int64_t> FDeviceDisconnectLast{0};
  TqvkCustomHTTPServer *FServer = nullptr;
  std::unique_ptr<TZKTecoPushDeviceList> FDeviceList;
  struct TLogBudget {
    qint64 Second = -1;
    int Used = 0;
    int LeftOut = 0;
  };
  std::mutex FLogLock;
  TLogBudget FLogBudget[3];
};
