#pragma once
// TZKStandaloneSDK: the transport of the standalone route. The utility talks to the terminal
// directly over TCP 4370 through its terminal control (TZKEM, our own class in place of the
// vendor's SDK control). Almost every operation is handed to the control's operation of the same
// name with the same arguments; the transport adds what the control lacks: options in bulk, the
// operation log of the models 3, 9 and 10 read through the terminal's table "oplogs", the Wiegand
// code as a user-table row, the completion wait, and the hook-up of the control's events to the
// transport's events (the sender of each is the control).
//
// Operations the terminal's route has no place for: card and QR enrolment, exclusive access and
// Die succeed without sending anything (cards reach the utility as events anyway; nothing else
// talks to the terminal through us); photos, the special QR code and the alcohol check fail with
// -100 and a log line, as every operation the control cannot carry does.
//
// Threads: the control belongs to the thread that made the transport, and its events are raised
// there; an operation may also run on the method runner's worker while that thread waits.
#include "uZKEM.h"
#include "uZKTransport.h"

#include <memory>
#include <vector>

class TZKStandaloneSDK : public TZKTransport {
  Q_OBJECT
public:
  // One operation-log entry read from the table "oplogs".
  struct TOpLogRec {
    int dwTMachineNumber = 0;
    int dwSEnrollNumber = 0;
    int dwManipulation = 0;
    int Params1 = 0, Params2 = 0, Params3 = 0, Params4 = 0;
    int dwYear = 0, dwMonth = 0, dwDay = 0, dwHour = 0, dwMinute = 0, dwSec = 0;
  };

  explicit TZKStandaloneSDK(int ID = 0, QObject *aParent = nullptr);
  ~TZKStandaloneSDK() override;

  QString GetBuildVersionParamName() const override;

  // The terminal control this transport forwards to (its time-outs, search settings, log handler).
  TZKEM *Control() const { return FZKComp.get(); }
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) override { FZKComp->SetAbortFlag(std::move(aFlag)); }
  void SetClock(TqvkClock &aClock) override {
    TZKTransport::SetClock(aClock);
    FZKComp->SetClock(aClock);
  }

  // The packed time of the table "oplogs": every month 31 days, every year 12 such months, from
  // 2000-01-01 00:00:00; divisions truncate.
  static void DecodeOpTime(qint64 aValue, int &vYear, int &vMonth, int &vDay, int &vHour, int &vMinute, int &vSecond);
  // The user-table row that carries a user's Wiegand code (the code as unsigned decimal).
  static QString WiegandCodeRow(const QString &aUserID, quint32 aWiegandCode);
  // Whether the driver reads the operation log of this model code through the table "oplogs".
  static bool OpLogByTable(int aMachineType);

  // --- the operations (uZKTransportOperations.inc)
#include "uZKTransportOperations.inc"
  bool GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount) override;
  // The public protocol has no place for validity dates or a Wiegand code.
  bool Carries(TCarried aWhat) const override;
  QString LastErrorText() const override;
  bool LastCallUnanswered() const override;

private:
  std::unique_ptr<TZKEM> FZKComp;
  // The ID given to the constructor, kept apart from the base's ID: ClearData and the Wiegand
  // row address the terminal by it.
  int FCreateID = 0;
  std::vector<TOpLogRec> aOpLog;
  int aOplogIndex = 0;
};
