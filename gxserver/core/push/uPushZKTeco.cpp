#include "uPushZKTeco.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QtDebug>

#include "qvkHTTPMessages.h"
#include "qvklkjson.h"
#include "uGXServerConstants.h"
#include "uPushZKTecoCommands.h"
#include "qvkHTTPServer.h"
#include "qvkTCPServer.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uDomainRule.h"
#include "uTextRules.h"

namespace {

// The name=value lines of a request's query.
std::unique_ptr<TStringList> QueryLines(const TqvkHTTPClientHeader *aHeader) {
  auto lines = std::make_unique<TStringList>();
  for (int i = 0; i < aHeader->Params()->Count(); ++i) lines->Add(aHeader->Params()->Get(i));
  return lines;
}

bool ValueMissing(const TStringList &aSL, const QString &aName) {
  return aSL.IndexOfName(aName) < 0 || aSL.Values(aName).trimmed().isEmpty();
}

} // namespace

// =============================================================================================
// Disconnector

TZKTecoPushDeviceDisconnector::TZKTecoPushDeviceDisconnector(TZKTecoPushSDKDomain *aParent)
    : TGXTicker(aParent->Context()->Clock(), cPaceMs), FParent(aParent) {}

TZKTecoPushDeviceDisconnector::~TZKTecoPushDeviceDisconnector() {
  Terminate();
  WaitFor();
}

void TZKTecoPushDeviceDisconnector::Pass() {
  FParent->CheckDisconnect();
  // The terminal list's rows reach its database once it can take them.
  FParent->DeviceList()->KeepDBWritten();
}

std::int64_t TZKTecoPushDeviceDisconnector::NextDueMs() const {
  TZKTecoPushDeviceList *list = FParent->DeviceList();
  std::int64_t keep = list->KeepDueMs();
  // The list's tries count on its database workers' clock; the server's (which the server hands
  // to both) is this thread's. Another one's is translated.
  const TqvkClock &server = FParent->Context()->Clock(), &workers = list->Workers().Clock();
  if (keep != cNoDueMs && &workers != &server)
    keep = server.MonotonicMs() + std::max<std::int64_t>(0, keep - workers.MonotonicMs());
  return std::min(FParent->NextDisconnectMs(), keep);
}

// =============================================================================================
// Domain

TZKTecoPushSDKDomain::TZKTecoPushSDKDomain(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext) {
  FDeviceList = std::make_unique<TZKTecoPushDeviceList>(aWorkers, std::move(aContext));
  FDeviceDisconnectLast = Context()->Clock().MonotonicMs();
  FDisconnector = std::make_unique<TZKTecoPushDeviceDisconnector>(this);
  // A terminal added may make a pass due that waited for a list with terminals; a lost file wants
  // its rows written again.
  FDeviceList->SetOnKeeperWork([d = FDisconnector.get()] { d->Wake(); });
  // Without it no silent terminal would ever be marked disconnected.
  if (!FDisconnector->Start()) throw std::runtime_error("the terminals' disconnector thread could not be started");
}

TZKTecoPushSDKDomain::~TZKTecoPushSDKDomain() {
  // No disconnect pass may reach the list once it is being freed, nor the list a freed thread.
  FDeviceList->SetOnKeeperWork({});
  FDisconnector.reset();
  FDeviceList.reset();
}

TGXServerContext *TZKTecoPushSDKDomain::Context() const { return FDeviceList->Context(); }

QString TZKTecoPushSDKDomain::RegistrationCommand() {
  return QStringLiteral("C:0:GET OPTIONS ~SerialNumber,DeviceType,~DeviceName,IPAddress,DeviceID");
}

bool TZKTecoPushSDKDomain::SetServer(TqvkCustomHTTPServer *aServer) {
  if (!aServer) return false;
  FServer = aServer;
  static const char *const paths[] = {"/cdata", "/fdata",  "/registry", "/push", "/devicecmd", "/getrequest",
                                      "/querydata", "/exchange", "/ping", "/file", "/rtdata"};
  for (const char *method : {"GET", "POST"}) {
    TqvkTCPCompareItem *iclock = AddDomainRule(aServer, method, QStringLiteral("iclock"), actIClock);
    if (!iclock) continue;
    int action = actCData;
    for (const char *path : paths)
      iclock->List()->AddItem(QLatin1String(path), QByteArray::number(action++));
  }
  return true;
}

bool TZKTecoPushSDKDomain::HasSerialNumber(const TqvkHTTPClientHeader *aHeader) const {
  return aHeader && !aHeader->Params()->Values(QStringLiteral("SN")).isEmpty();
}

bool TZKTecoPushSDKDomain::FindDevice(const TqvkHTTPClientHeader *aHeader, int &vIndex,
                                      TZKTecoPushDevice *&vDevice) {
  vIndex = -1;
  vDevice = nullptr;
  if (!aHeader) return false;
  return FDeviceList->CheckInList(aHeader->Params()->Values(QStringLiteral("SN")), vIndex, vDevice);
}

int TZKTecoPushSDKDomain::UpdateDevice(const TStringList *aSL) { return FDeviceList->UpdateFromStrings(aSL); }

bool TZKTecoPushSDKDomain::MayLog(int aKind, int &vLeftOut) {
  const qint64 second = std::llround(Context()->Clock().WallNow() * double(MSecsPerDay)) / 1000;
  std::lock_guard<std::mutex> g(FLogLock);
  TLogBudget &b = FLogBudget[aKind];
  if (b.Second != second) {
    b.Second = second;
    b.Used = 0;
  }
  if (b.Used >= cRefusedLogLinesPerSecond) {
    ++b.LeftOut;
    return false;
  }
  ++b.Used;
  vLeftOut = std::exchange(b.LeftOut, 0);
  return true;
}

bool TZKTecoPushSDKDomain::Refused(const QString &aSerialNumber, TZKTecoPushDevice *aDevice) {
  const QString &sn = aSerialNumber;
  int leftOut = 0;
  auto more = [&leftOut](QStringList aValues) {
    if (leftOut > 0) aValues << QStringLiteral("Not logged before: %1").arg(leftOut);
    return aValues;
  };
  if (!IsValidSerialNumber(sn)) {
    // The serial number names the terminal's database file: anything but a plain name is refused.
    if (Context()->PushLogging() && MayLog(0, leftOut))
      Context()->AddPushLog(more({QStringLiteral("PushSDK"), QStringLiteral("Запрос отклонён"),
                   QStringLiteral("SN=") + NormalizeJSONString(sn.left(80)), QStringLiteral("Invalid serial number")}));
    return true;
  }
  if (aDevice && !aDevice->Enabled()) {
    if (Context()->PushLogging() && MayLog(1, leftOut))
      aDevice->WriteLog(more({QStringLiteral("Запрос отклонён"), QStringLiteral("gxsrvEnabled=0")}));
    return true;
  }
  return false;
}

void TZKTecoPushSDKDomain::SendText(TqvkTCPBlockSocket *Sender, TqvkHTTPData *, const QString &aText) {
  if (!Sender) return;
  Sender->SendString(TZKTecoPushDeviceExchanger::BaseReplyBytes(aText, Context()->Clock().WallNow()));
}

void TZKTecoPushSDKDomain::SendRetry(TqvkTCPBlockSocket *Sender, TqvkHTTPData *) {
  // Anything but 200 "OK..." makes the terminal keep its records and send them again.
  TZKTecoPushDeviceExchanger::SendRetry(Sender, Context()->Clock().WallNow());
}

bool TZKTecoPushSDKDomain::ReadBody(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  Data->WriteData(Sender, FTimeout);
  if (Data->TooLarge()) return false; // already shut down and logged by the reader
  const TqvkHTTPHeader *header = Data->Header();
  const int announced = header ? header->GetContentLength() : 0;
  if (announced > 0 && Data->Size() < announced) {
    // A body cut short by the time-out must not be confirmed: the terminal would drop records
    // that were never stored.
    if (Context()->PushLogging())
      Context()->AddPushLog({QStringLiteral("PushSDK"), QStringLiteral("ReadBody"),
              QStringLiteral("SN=") + NormalizeJSONString(Data->Request() ? Data->Request()->Params()->Values(QStringLiteral("SN")) : QString()),
              QStringLiteral("Content-Length=%1").arg(announced), QStringLiteral("Received=%1").arg(Data->Size())});
    SendRetry(Sender, Data);
    return false;
  }
  return true;
}

int TZKTecoPushSDKDomain::InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  const TqvkHTTPClientHeader *request = Data->Request();
  std::unique_ptr<TStringList> lines = QueryLines(request);
  // What the server keeps of a terminal (its token, whether it is served) is never the terminal's
  // to set.
  for (int i = lines->Count() - 1; i >= 0; --i)
    if (TZKTecoPushSDKMasterBase::IsServerOwnedColumn(lines->Names(i))) lines->Delete(i);
  // A terminal already known keeps its kind and its ID when its query does not name them: a
  // terminal that starts again names neither, and its events would otherwise name terminal 0.
  // A new one is taken as the attendance kind with ID 0.
  int known = -1;
  TZKTecoPushDevice *device = nullptr;
  FDeviceList->CheckInList(request->Params()->Values(QStringLiteral("SN")), known, device);
  if (ValueMissing(*lines, QStringLiteral("DeviceType")))
    lines->SetValues(QStringLiteral("DeviceType"),
                     device && device->DeviceType() == zkDEV_TYPE_ACC ? QStringLiteral("acc") : QStringLiteral("att"));
  if (ValueMissing(*lines, QStringLiteral("DeviceID")))
    lines->SetValues(QStringLiteral("DeviceID"), QString::number(device ? device->DeviceID() : 0));
  const int index = UpdateDevice(lines.get());
  if (index < 0) return index;
  device = FDeviceList->GetDevice(index);
  if (!device) return -1;
  // A terminal registered now is known by the spelling of its serial number from its first request.
  device->ClaimSerialSpelling(request->Params()->Values(QStringLiteral("SN")));
  device->InitInfoExchange(Sender, Data);
  FDeviceList->UpdateDB(index);
  return index;
}

bool TZKTecoPushSDKDomain::RegisterDevice(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data,
                                          TZKTecoPushDevice *&vDevice, int aAction) {
  vDevice = nullptr;
  if (aAction != actDeviceCmd && aAction != actQueryData) return false;
  if (Data->Size() == 0 && !ReadBody(Sender, Data)) return false;
  const QString body = TZKTecoPushDeviceExchanger::BodyText(Data);
  if (body.isEmpty()) return false;

  QStringList lines = SplitTextLines(body);
  for (int i = lines.size() - 1; i >= 0; --i)
    if (lines[i].startsWith(QLatin1String("ID="))) lines.removeAt(i);
  TStringList pairs;
  for (const QString &piece : lines.join(QLatin1Char(',')).split(QLatin1Char(','))) pairs.Add(piece);

  if (ValueMissing(pairs, QStringLiteral("DeviceType"))) pairs.SetValues(QStringLiteral("DeviceType"), QStringLiteral("att"));
  if (ValueMissing(pairs, QStringLiteral("~DeviceName"))) return false;

  // The serial number comes from the body, which must name a plain file name too.
  const QString sn = pairs.Values(QStringLiteral("~SerialNumber"));
  if (!IsValidSerialNumber(sn)) return false;
  TStringList row;
  row.Add(QStringLiteral("~SerialNumber=") + sn);
  row.Add(QStringLiteral("DeviceType=") + pairs.Values(QStringLiteral("DeviceType")));
  row.Add(QStringLiteral("~DeviceName=") + pairs.Values(QStringLiteral("~DeviceName")));
  row.Add(QStringLiteral("IPAddr=") + pairs.Values(QStringLiteral("IPAddress")));
  row.Add(QStringLiteral("DeviceID=") + QString::number(DecimalToIntDef(pairs.Values(QStringLiteral("DeviceID")), 0)));
  const int index = UpdateDevice(&row);
  if (index < 0) return false;
  vDevice = FDeviceList->GetDevice(index);
  // Known by the spelling of its requests from now on, when they name this terminal.
  const QString sent = Data->Request() ? Data->Request()->Params()->Values(QStringLiteral("SN")) : QString();
  if (vDevice && sent.compare(vDevice->SerialNumber(), Qt::CaseInsensitive) == 0) vDevice->ClaimSerialSpelling(sent);
  // Kept at once, as a registration through "/cdata" is: a terminal whose start-up sequence
  // never ends is still known after a restart.
  FDeviceList->UpdateDB(index);
  return vDevice != nullptr;
}

TZKTecoPushSDKDomain::TGate TZKTecoPushSDKDomain::Gate(TqvkHTTPData *Data, int aAction, TZKTecoPushDevice *&vDevice) {
  vDevice = nullptr;
  if (!CheckAction(aAction)) return TGate::Decline;
  const TqvkHTTPClientHeader *request = Data ? Data->Request() : nullptr;
  if (!request) return TGate::Decline;
  // The serial number is looked up once for the checks (HasSerialNumber is this same test).
  const QString sn = request->Params()->Values(QStringLiteral("SN"));
  if (sn.isEmpty()) return TGate::Decline;
  int index = -1;
  vDevice = FDeviceList->FindDevice(sn, index);
  if (vDevice && OtherSpelling(sn, vDevice)) {
    // Another terminal's requests: they neither keep this one active nor reach its database.
    vDevice = nullptr;
    return TGate::Taken;
  }
  if (vDevice) vDevice->Touch();
  return Refused(sn, vDevice) ? TGate::Taken : TGate::Serve;
}

bool TZKTecoPushSDKDomain::OtherSpelling(const QString &aSerialNumber, TZKTecoPushDevice *aDevice) {
  QString held;
  if (!IsValidSerialNumber(aSerialNumber) || aDevice->ClaimSerialSpelling(aSerialNumber, &held)) return false;
  // Two terminals whose serial numbers differ only in letter case would share one database (its
  // file is named by the serial number in upper case, and the terminal list keeps one row): the
  // terminal known first keeps it, the other is refused and the reason said, once on standard
  // error, and in the debug log.
  if (aDevice->FirstRefusalOf(aSerialNumber))
    qWarning().noquote() << QStringLiteral("Terminal %1: requests with serial number \"%2\" refused: it differs only in "
                                           "letter case from \"%3\", the terminal whose database this is (each terminal "
                                           "keeps a database of its own)")
                                .arg(aDevice->SerialNumber(), aSerialNumber, held);
  int leftOut = 0;
  if (Context()->PushLogging() && MayLog(2, leftOut)) {
    QStringList values{QStringLiteral("Запрос отклонён"), QStringLiteral("SN=") + aSerialNumber,
                       QStringLiteral("Serial number differs only in letter case from the terminal's own: ") + held};
    if (leftOut > 0) values << QStringLiteral("Not logged before: %1").arg(leftOut);
    aDevice->WriteLog(values);
  }
  return true;
}

bool TZKTecoPushSDKDomain::EventGET(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction) {
  TZKTecoPushDevice *device = nullptr;
  const TGate gate = Gate(Data, aAction, device);
  if (gate != TGate::Serve) return gate == TGate::Taken;
  const bool known = device != nullptr;
  if (!known && aAction != actCData) {
    SendText(Sender, Data, aAction == actGetRequest ? RegistrationCommand() : QStringLiteral("OK"));
    return true;
  }
  switch (aAction) {
  case actCData: InitInfoExchange(Sender, Data); break;
  case actFData: SendText(Sender, Data, QStringLiteral("OK")); break;
  case actPush: device->DownloadConfParam(Sender, Data); break;
  case actGetRequest: device->UploadUpdateInfo(Sender, Data); break;
  case actExchange:
  case actPing:
  case actFile:
  case actRtData: SendText(Sender, Data, QStringLiteral("OK")); break;
  default: return false; // "/registry", "/devicecmd", "/querydata" are not served on GET
  }
  return true;
}

bool TZKTecoPushSDKDomain::EventPOST(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction) {
  TZKTecoPushDevice *device = nullptr;
  const TGate gate = Gate(Data, aAction, device);
  if (gate != TGate::Serve) return gate == TGate::Taken;
  const bool known = device != nullptr;
  if (!known) {
    if (aAction == actCData) {
      // Records of a terminal that is not registered yet would be dropped: they are not confirmed,
      // so the terminal keeps them and sends them again once it is registered.
      if (ReadBody(Sender, Data)) SendRetry(Sender, Data);
      return true;
    }
    if ((aAction == actDeviceCmd || aAction == actQueryData) && !ReadBody(Sender, Data)) return true;
    RegisterDevice(Sender, Data, device, aAction);
    SendText(Sender, Data, QStringLiteral("OK"));
    return true;
  }
  if (!ReadBody(Sender, Data)) return true;
  switch (aAction) {
  case actCData: device->UploadingData(Sender, Data); break;
  case actFData: SendText(Sender, Data, QStringLiteral("OK")); break;
  case actRegistry: device->Registration(Sender, Data); break;
  case actPush: device->DownloadConfParam(Sender, Data); break;
  case actDeviceCmd: device->CommandReply(Sender, Data); break;
  case actQueryData: device->QueryDataUrl(Sender, Data); break;
  case actExchange: SendText(Sender, Data, QStringLiteral("OK")); break;
  default: return false; // "/getrequest", "/ping", "/file", "/rtdata" are not served on POST
  }
  return true;
}

void TZKTecoPushSDKDomain::SetDisconnectorInterval(int Value) {
  FDisconnectorInterval = Value;
  // The pass waited for may be due earlier now.
  if (FDisconnector) FDisconnector->Wake();
}

std::int64_t TZKTecoPushSDKDomain::NextDisconnectMs() const {
  return FDeviceDisconnectLast.load() + std::int64_t(FDisconnectorInterval.load()) * 1000;
}

void TZKTecoPushSDKDomain::CheckDisconnect() {
  // The interval first: the list of thousands of terminals is copied only when a pass is due.
  // Silence is counted on the monotonic reading: a wall clock put right by an hour must neither
  // disconnect every terminal (each would run its start-up again) nor keep a silent one listed.
  const TqvkClock &clock = Context()->Clock();
  const std::int64_t now = clock.MonotonicMs();
  if ((now - FDeviceDisconnectLast.load()) / 1000 < FDisconnectorInterval) return;
  const QList<TZKTecoPushDevice *> devices = FDeviceList->Devices();
  if (devices.isEmpty()) return;
  FDeviceDisconnectLast = now;
  for (TZKTecoPushDevice *device : devices)
    if (device->SilentMs() / 1000 > FDeviceDisconnectTime) {
      device->SetConnected(false);
      // Gone silent in the middle of its start-up: it does not keep a place others wait for.
      if (TZKTecoPushDeviceExchanger *e = device->ExistingExchanger()) e->LeaveStartUpPlace();
    }
  FDeviceDisconnectLast = clock.MonotonicMs();
}
