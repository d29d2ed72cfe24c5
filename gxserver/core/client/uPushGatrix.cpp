/*
 * Keeps the client sessions of the gatrix HTTP interface, the terminals they see and the exclusive
 * holds on terminals. TGatrixDomain checks a request's headers, finds or creates its session in
 * TGatrixClientList and passes the request on to that session. What happens to terminals between
 * requests is written as JSON into the event queue of each session concerned and stays there until
 * the queue is read out. A background ticker retires idle sessions and ends expired holds.
 * Sessions, holds and terminal rows share the list's recursive lock; event queues and the
 * synchronisation count have mutexes of their own.
 */
#include "uPushGatrix.h"

#include <QStringBuilder>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <thread>

#include "codepage.h"
#include "qvkHTTPMessages.h"
#include "qvkHTTPServer.h"
#include "qvkHash.h"
#include "qvkMemory.h"
#include "qvkRFCDateTime.h"
#include "qvkTCPServer.h"
#include "qvklkjson.h"
#include "qvklogger.h"
#include "uGXHiddenCallback.h"
#include "uGXServerConstants.h"
#include "uGatrixJSON.h"
#include "uGatrixSQL.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uDomainRule.h"
#include "uTextRules.h"
#include "uLineSeparators.h"

using lineseparators::cTab;

namespace {

const QString cEmptyReply = QStringLiteral("[]");

// Escapes the text before putting the quotation marks around it, so names and addresses can be
// placed in hand-built JSON. Text that is already a JSON value must not pass through here, or it
// would be escaped twice.
QString Quoted(const QString &S) { return QLatin1Char('"') + TqvkObject::NormalizeJSONString(S) + QLatin1Char('"'); }

// A cell of a terminal row: the row's separators must not occur inside it.
QString Cell(const QString &S) {
  QString r = S;
  r.replace(cTab, QLatin1Char(' '));
  r.replace(QLatin1Char('\r'), QLatin1Char(' '));
  r.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return r;
}
} // namespace

// =============================================================================================
// Reply texts

QString MakeCommandResult(const QString &aCmd, const QString &aToken, int aResult, const QString &aData) {
  // The reply is an array with one object. Command, token and data go in as they are, without
  // quoting, so the first two must be numeric text and aData must already be valid JSON. Empty
  // data leaves the Data field out instead of writing an empty value.
  QString r = QStringLiteral("[{\"CommandID\":") % aCmd % QStringLiteral(",\"DeviceID\":") % aToken %
              QStringLiteral(",\"Result\":") % QString::number(aResult);
  if (!aData.isEmpty()) r += QStringLiteral(",\"Data\":") + aData;
  r += QStringLiteral("}]");
  return r;
}

QString MakeCommandResult(const TGXServerContext *aContext, const QString &aCmd, const QString &aToken, int aResult,
                          const QString &aData) {
  // Builds the text with the overload above and logs it only when a context is given and client
  // logging is on; a null context therefore just skips the log.
  const QString r = MakeCommandResult(aCmd, aToken, aResult, aData);
  if (aContext && aContext->ClientLogging())
    aContext->AddClientLog({QStringLiteral("Gatrix"), QStringLiteral("Событие ядра: "), r});
  return r;
}

// Only lengthens: "7" at width 3 becomes "007", while "1234" at width 3 comes back unchanged, so
// the result can be longer than aWidth.
QString PadWithZeros(const QString &aText, int aWidth) {
  return aText.size() >= aWidth ? aText : QString(aWidth - aText.size(), QLatin1Char('0')) + aText;
}

// A JPEG starts with the bytes FF D8 FF, which Base64 writes as "/9j/". Testing these four
// characters avoids decoding the text, and the size check demands at least one character after
// them. The rest of the picture is not examined.
bool IsBase64JPEG(const QString &aText) { return aText.size() > 4 && aText.startsWith(QLatin1String("/9j/")); }

// For logs and lists shown to other sessions: the first four characters are enough to tell
// sessions apart, and the ellipsis stands for the rest.
QString MaskSessionID(const QString &aID) { return aID.left(4) + QChar(0x2026); }

// =============================================================================================
// Event queue

QString TGatrixClientEventList::MakeEvent(int aCommand, qint64 aDeviceID, int aResult, const QString &aParam,
                                          const QString &aData) {
  // Param and Data are inserted as raw JSON, so a caller with plain text must quote it first, as
  // AddEventText does. Either field is left out when empty.
  QString r = QStringLiteral("{\"CommandID\":") % QString::number(aCommand) % QStringLiteral(",\"DeviceID\":") %
              QString::number(aDeviceID) % QStringLiteral(",\"Result\":") % QString::number(aResult);
  if (!aParam.isEmpty()) r += QStringLiteral(",\"Param\":") + aParam;
  if (!aData.isEmpty()) r += QStringLiteral(",\"Data\":") + aData;
  return r + QLatin1Char('}');
}

void TGatrixClientEventList::Add(int aCommand, qint64 aDeviceID, int aResult, const QString &aParam, const QString &aData) {
  // The text is built before the mutex is taken, so a thread adding an event holds up the queue
  // only for the append itself.
  const QString e = MakeEvent(aCommand, aDeviceID, aResult, aParam, aData);
  std::lock_guard<std::mutex> g(FLock);
  FItems << e;
}

void TGatrixClientEventList::Insert(int, int, qint64, int, const QString &, const QString &) {}

QString TGatrixClientEventList::GetText() {
  // Swapping with an empty list takes the events out in one step under the mutex, and the joining
  // happens outside it. An event is thus handed out once: a second call straight afterwards gives
  // "[]", and events added meanwhile wait for the next call.
  QStringList items;
  {
    std::lock_guard<std::mutex> g(FLock);
    items.swap(FItems);
  }
  return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

int TGatrixClientEventList::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FItems.size());
}

// =============================================================================================
// Terminals as the sessions see them

TGatrixDeviceList::TGatrixDeviceList(TGatrixClientList *aClientList) : FClientList(aClientList) {
  // The list only refers to the terminals and must not free them: the same terminal can stand in
  // the connected list and in the filtered lists of several sessions at once.
  SetOwnsObjects(false);
  SetCaseSensitive(false);
  SetColumnSeparator(cTab);
  SetNameValueSeparator(cTab);
  SetCellNameValueSeparator(cTab);
}

QString TGatrixDeviceList::GetDeviceType(const QString &aModel) {
  if (aModel.isEmpty()) return QStringLiteral("-1");
  // The type is the part after the last hyphen: "AB-CD-12" gives "12", and a model without a
  // hyphen is returned whole. An empty model gives "-1". Filters compare their wanted type with
  // this text.
  return aModel.section(QLatin1Char('-'), -1);
}

QString TGatrixDeviceList::RowText(TZKTecoPushDevice *aDevice) {
  if (!aDevice) return QString();
  // Writes five cells: token, number, type, add-on date and address. The closing separator opens
  // an empty sixth cell, which DeviceJSON reads as the alias.
  return QString::number(aDevice->Token()) % cTab % QString::number(aDevice->DeviceID()) % cTab %
         Cell(GetDeviceType(aDevice->Model())) % cTab % Cell(aDevice->DateAddons()) % cTab % Cell(aDevice->IPAddress()) %
         cTab;
}

void TGatrixDeviceList::UpdateFromDevice(TZKTecoPushDevice *aDevice) {
  if (!aDevice) return;
  int i = IndexOfObject(aDevice);
  if (i < 0) i = AddObject(RowText(aDevice), aDevice);
  // A terminal that is off line keeps its row and only has its text blanked, so the index and the
  // object stay valid and the same row is filled again when it returns. IndexOfToken and
  // ListAsJSON skip blank rows for this reason.
  Put(i, aDevice->Connected() ? RowText(aDevice) : QString());
}

int TGatrixDeviceList::IndexOfDevice(const TZKTecoPushDevice *aDevice) const { return IndexOfObject(aDevice); }

TZKTecoPushDevice *TGatrixDeviceList::Device(int aIndex) const {
  // The range check lets callers pass the -1 of a failed search straight in and get null back;
  // GetDevice relies on that.
  return aIndex >= 0 && aIndex < Count() ? qobject_cast<TZKTecoPushDevice *>(GetObject(aIndex)) : nullptr;
}

int TGatrixDeviceList::IndexOfToken(const QString &aToken) const {
  if (aToken.isEmpty()) return -1;
  for (int i = 0; i < Count(); ++i) {
    const QString row = Get(i);
    // Only the first cell is compared, and as text, so the token must be written the way RowText
    // writes it, without leading zeros.
    if (!row.isEmpty() && row.section(cTab, 0, 0) == aToken) return i;
  }
  return -1;
}

TZKTecoPushDevice *TGatrixDeviceList::GetDevice(const QString &aToken) const {
  int i;
  return GetDevice(aToken, i);
}

TZKTecoPushDevice *TGatrixDeviceList::GetDevice(const QString &aToken, int &vIndex) const {
  vIndex = IndexOfToken(aToken);
  return Device(vIndex);
}

bool TGatrixDeviceList::FindDevice(const QString &aToken, TZKTecoPushDevice *&vDevice) const {
  vDevice = GetDevice(aToken);
  return vDevice != nullptr;
}

QString TGatrixDeviceList::DeviceJSON(int aIndex, const QString &aSessionID) const {
  const QStringList cells = Get(aIndex).split(cTab);
  // A blank or short row yields empty cells here instead of reading past the end of the list.
  auto cell = [&](int n) { return n < cells.size() ? cells[n] : QString(); };
  int status = GX_STATUS_AVAILABLE;
  QString holder, hold;
  // The status depends on who asks: a held terminal is unavailable to other sessions but stays
  // available to its holder. A list without a client list knows no holds and reports every
  // terminal as available.
  if (FClientList && FClientList->FindExclusiveDevice(Device(aIndex), holder) && holder != aSessionID) {
    status = GX_STATUS_UNAVAILABLE;
    // Who holds it and until when: a client that ended without letting the terminal go can tell
    // its user so, instead of "not on line".
    QString name;
    qint64 seconds = 0;
    if (FClientList->HoldOf(Device(aIndex), name, seconds))
      hold = QStringLiteral(",\"HeldBy\":") % Quoted(name) % QStringLiteral(",\"HoldSeconds\":") % QString::number(seconds);
  }
  // The serial number tells apart terminals that keep the same number (a replaced terminal and its
  // successor, or two left at the factory number).
  const TZKTecoPushDevice *device = Device(aIndex);
  const QString serial = device ? device->SerialNumber() : QString();
  // Token and ID are written by RowText from numbers.
  return QStringLiteral("{\"Token\":") % QString::number(cell(0).toLongLong()) % QStringLiteral(",\"ID\":") %
         QString::number(cell(1).toLongLong()) % QStringLiteral(",\"DriverClass\":") % Quoted(cell(2)) %
         QStringLiteral(",\"DateAddons\":") % Quoted(cell(3)) % QStringLiteral(",\"IPAddr\":") % Quoted(cell(4)) %
         QStringLiteral(",\"Status\":") % QString::number(status) % QStringLiteral(",\"Alias\":") % Quoted(cell(5)) %
         QStringLiteral(",\"SN\":") % Quoted(serial) % hold % QLatin1Char('}');
}

QString TGatrixDeviceList::ListAsJSON(const QString &aSessionID, const QString &aToken) const {
  QList<int> rows;
  // Token "0" asks for all terminals. Any other token selects at most one row, and an unknown one
  // gives {"Count":0}.
  if (aToken != QLatin1String("0")) {
    const int i = IndexOfToken(aToken);
    if (i >= 0) rows << i;
  } else {
    for (int i = 0; i < Count(); ++i) rows << i;
  }
  QString body;
  int n = 0;
  for (int i : rows) {
    if (Get(i).isEmpty()) continue;
    // Numbered by what is written, not by row: if rows 0 and 2 are filled and row 1 is blank, the
    // keys are "Device0" and "Device1" and Count is 2, so a reader can run from 0 to Count-1.
    body += QStringLiteral(",\"Device") % QString::number(n) % QStringLiteral("\":") % DeviceJSON(i, aSessionID);
    ++n;
  }
  return QStringLiteral("{\"Count\":") + QString::number(n) + body + QLatin1Char('}');
}

// =============================================================================================
// Command

QString TGatrixCommand::Param(const QString &aName) const { return Params ? Params->Values(aName) : QString(); }

int TGatrixCommand::TokenValue() const { return DecimalToIntDef(Token, 0); }

// =============================================================================================
// Session

TGatrixClient::TGatrixClient(TGatrixClientList *aParent, const QString &aID, const QString &aName)
    : FID(aID), FName(aName), FParent(aParent) {
  FEventList = std::make_unique<TGatrixClientEventList>();
  FDeviceInitList = std::make_unique<TqvkCustomStrings>();
  // The queue is given this object while its constructor is still running, so it comes after the
  // lists. No shared pointer owns the session yet, which means shared_from_this cannot be used
  // from here.
  FDeltaQueue = NewDeltaQueue(this);
}

// The delta queue knows this session, so it is ended first, while the other members still exist.
// Left to the automatic order, it could be destroyed after members it may still reach.
TGatrixClient::~TGatrixClient() { FDeltaQueue.reset(); }

TGatrixSQL *TGatrixClient::GetDB() const { return FParent ? FParent->DB() : nullptr; }

TGatrixDeviceList *TGatrixClient::VisibleList() const {
  // The presence of FDeviceList decides: before a filter was ever set, the session sees all
  // connected terminals; afterwards it sees just its own list, even when that is empty.
  if (FDeviceList) return FDeviceList.get();
  return FParent ? FParent->ConnectedDeviceList() : nullptr;
}

bool TGatrixClient::FindDevice(const QString &aToken, TZKTecoPushDevice *&vDevice) {
  vDevice = nullptr;
  if (!FParent) return false;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  TGatrixDeviceList *list = VisibleList();
  TZKTecoPushDevice *d = nullptr;
  // Fails alike for an unknown token, a terminal outside the session's filter and one that is off
  // line, with vDevice left null. The lock covers the search only, so the caller uses the returned
  // pointer without it.
  if (!list || !list->FindDevice(aToken, d) || !d->Connected()) return false;
  vDevice = d;
  return true;
}

std::optional<std::array<std::uint8_t, 4>> TGatrixClient::ParseIPv4(const QString &aText) {
  const QStringList parts = aText.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> r{};
  for (int i = 0; i < 4; ++i) {
    const QString &p = parts[i];
    if (p.isEmpty() || p.size() > 3) return std::nullopt;
    // Checked by hand because toInt would also accept a sign. With at most three digits the
    // conversion cannot overflow, and only the limit of 255 remains to be tested.
    for (QChar ch : p)
      if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return std::nullopt;
    const int v = p.toInt();
    if (v > 255) return std::nullopt;
    r[i] = std::uint8_t(v);
  }
  return r;
}

bool TGatrixClient::IsIPv4(const QString &aText) { return ParseIPv4(aText).has_value(); }

bool TGatrixClient::SameIPv4(const QString &aText1, const QString &aText2) {
  const auto a = ParseIPv4(aText1), b = ParseIPv4(aText2);
  return a && b && *a == *b;
}

QString TGatrixClient::DeviceStatusMessage(TZKTecoPushDevice *aDevice, std::uint16_t aCode) {
  if (!aDevice) return QString::number(aCode);
  TZKTecoPushDeviceExchanger *ex = aDevice->Exchanger();
  const QString fw = ex ? ex->ReadOptions({QStringLiteral("FWVersion")}).value(QStringLiteral("FWVersion")) : QString();
  const QStringList parts = fw.split(QLatin1Char('-'));
  if (parts.size() < 3) return QString::number(aCode);
  QString build = parts[2];
  build.remove(QLatin1Char('.'));
  // Packs the firmware build into the upper 16 bits and the status code into the lower ones.
  // Firmware "A-B-1.0.5" has build 105, so code 1 gives 105 * 65536 + 1 = 6881281. When the
  // firmware text has fewer than three parts, the plain code is sent.
  const quint32 value = (quint32(DecimalToIntDef(build, 0)) << 16) | aCode;
  return QString::number(qint32(value));
}

void TGatrixClient::SendDeviceStatus(TZKTecoPushDevice *aDevice) {
  if (!aDevice || !FParent) return;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  TGatrixDeviceList *list = VisibleList();
  if (!list) return;
  int index;
  // A session without a filter looks in the connected list. A filtered one that does not list the
  // terminal yet tries its open entries; on a match MatchFilterEntry has already queued the filter
  // event, and the status event follows it. Otherwise the session hears nothing.
  if (list->IndexOfDevice(aDevice) < 0 && !(FDeviceList && MatchFilterEntry(aDevice, index))) return;
  const int token = aDevice->Token();
  if (aDevice->Connected()) {
    FEventList->Add(GX_EVENT_DEVICE_STATUS, token, 0, DeviceStatusMessage(aDevice, GX_STATUS_AVAILABLE),
                    FParent->ConnectedDeviceList()->ListAsJSON(FID, QString::number(token)));
    TGatrixDomain::SendFireAccessStatus(this, aDevice);
  } else {
    FEventList->Add(GX_EVENT_DEVICE_STATUS, token, 0, QString::number(GX_STATUS_UNAVAILABLE));
  }
  // The session's own row is brought up to date last. For a terminal that went off line this
  // blanks the row, while the row itself stays and the next connection is recognised at once.
  if (FDeviceList) FDeviceList->UpdateFromDevice(aDevice);
}

bool TGatrixClient::MatchFilterEntry(TZKTecoPushDevice *aDevice, int &vIndex) {
  vIndex = -1;
  if (!aDevice || !FParent) return false;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  if (!FDeviceList) return false;
  const QString ip = aDevice->IPAddress();
  // An entry for the address takes precedence over one for the terminal number. The number is
  // tried only if the address is empty or has no entry.
  int entry = ip.isEmpty() ? -1 : FDeviceInitList->IndexOfName(ip);
  if (entry < 0) entry = FDeviceInitList->IndexOfName(QString::number(aDevice->DeviceID()));
  // An entry that already has a terminal is closed to others. SetDeviceFilter opens the entries
  // again by clearing their objects.
  if (entry < 0 || FDeviceInitList->GetObject(entry)) return false;
  if (FDeviceInitList->ValueFromIndex(entry).compare(TGatrixDeviceList::GetDeviceType(aDevice->Model()),
                                                     Qt::CaseInsensitive) != 0)
    return false;
  FDeviceList->UpdateFromDevice(aDevice);
  // Marks the entry as taken, so that a second terminal with the same number and type cannot match
  // it later.
  FDeviceInitList->PutObject(entry, aDevice);
  vIndex = FDeviceList->IndexOfDevice(aDevice);
  FEventList->Add(GX_EVENT_FILTER_MATCH, 0, 0, QString(), FDeviceList->ListAsJSON(FID, QString::number(aDevice->Token())));
  TGatrixDomain::SendFireAccessStatus(this, aDevice);
  return true;
}

void TGatrixClient::SetDeviceFilter(TqvkTCPBlockSocket *, const TqvkHTTPClientHeader *aHeader, QString &vReply) {
  vReply = cEmptyReply;
  if (TGatrixSQL *db = GetDB()) db->ClearNeedTables();
  if (!FParent) return;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  // With a header, its parameters become the new filter: each name is an address or terminal
  // number and each value the wanted type. CommandID arrives among them and is taken out, since it
  // is no filter entry. Without a header the previous entries are matched afresh.
  if (aHeader) {
    FDeviceInitList->Clear();
    for (int i = 0; i < aHeader->Params()->Count(); ++i) FDeviceInitList->Add(aHeader->Params()->Get(i));
    const int cmd = FDeviceInitList->IndexOfName(QStringLiteral("CommandID"));
    if (cmd >= 0) FDeviceInitList->Delete(cmd);
  }
  // The filtered list starts again, so no entry keeps a terminal from before.
  for (int i = 0; i < FDeviceInitList->Count(); ++i) FDeviceInitList->PutObject(i, nullptr);
  if (FDeviceList)
    FDeviceList->Clear();
  else
    FDeviceList = std::make_unique<TGatrixDeviceList>();
  // An empty filter still leaves an empty FDeviceList behind, so the session then sees no
  // terminals at all, not all of them.
  if (FDeviceInitList->Count() == 0) return;

  // A newly made list has no client list yet. Without this line DeviceJSON could not find the
  // holds and would show terminals held by other sessions as available.
  FDeviceList->SetClientList(FParent);
  TGatrixDeviceList *connected = FParent->ConnectedDeviceList();
  // Works on a copy from which matched terminals are removed, so that no later entry can claim the
  // same terminal again.
  QList<TZKTecoPushDevice *> copy;
  for (int i = 0; i < connected->Count(); ++i)
    if (TZKTecoPushDevice *d = connected->Device(i)) copy << d;
  if (copy.isEmpty()) return;

  for (int e = 0; e < FDeviceInitList->Count(); ++e) {
    const QString name = FDeviceInitList->Names(e);
    const QString wanted = FDeviceInitList->ValueFromIndex(e);
    const bool byAddress = IsIPv4(name);
    const int id = byAddress ? 0 : DecimalToIntDef(name, 0);
    // Names that are neither an IPv4 address nor a number from 1 upwards select nothing and are
    // passed over.
    if (!byAddress && id < 1) continue;
    // Runs backwards because a match removes the current element, which would shift the ones still
    // to be visited in a forward loop.
    for (int i = int(copy.size()) - 1; i >= 0; --i) {
      TZKTecoPushDevice *d = copy[i];
      const bool same = byAddress ? d->IPAddress() == name : d->DeviceID() == id;
      if (!same || TGatrixDeviceList::GetDeviceType(d->Model()).compare(wanted, Qt::CaseInsensitive) != 0) continue;
      copy.removeAt(i);
      // Listed before SendDeviceStatus is called: that method then finds the terminal in the
      // session's list and does not try to match it against the filter a second time.
      FDeviceList->UpdateFromDevice(d);
      FDeviceInitList->PutObject(e, d);
      SendDeviceStatus(d);
    }
  }
  FEventList->Insert(0, GX_EVENT_FILTER_MATCH, 0, 0, QString(), FDeviceList->ListAsJSON(FID, QStringLiteral("0")));
}

// --- door completions

TZKTecoPushDeviceCommandCallback TGatrixClient::DoorOpenDoneCallback(int aKey) {
  // The callback holds a shared pointer, so the session outlives its removal from the list for as
  // long as the command is pending. This needs a session that is itself owned by a shared pointer.
  TGatrixClientPtr self = shared_from_this();
  return [self, aKey](TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *aDevice, TqvkCustomStrings *) {
    self->DoorOpenDone(aDevice, aKey);
  };
}

TZKTecoPushDeviceCommandCallback TGatrixClient::FireOpenDoneCallback() {
  TGatrixClientPtr self = shared_from_this();
  return [self](TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *aDevice, TqvkCustomStrings *) {
    self->FireOpenDone(aDevice);
  };
}

TZKTecoPushDeviceCommandCallback TGatrixClient::FireCloseDoneCallback() {
  TGatrixClientPtr self = shared_from_this();
  return [self](TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *aDevice, TqvkCustomStrings *) {
    self->FireCloseDone(aDevice);
  };
}

void TGatrixClient::DoorOpenDone(TZKTecoPushDevice *aDevice, int aKey) {
  if (!aDevice) return;
  const TDateTime now = Context()->Clock().WallNow();
  aDevice->SetAttTag(aKey, -28, now);
  // Terminals with door contacts get the tag but no passage event from here. For the others the
  // event is written as time, terminal number, key and two fixed fields joined by "@", for example
  // "...@7@1@32@passage" for key 1 of terminal 7.
  if (aDevice->UseDoorContacts()) return;
  AddEventText(aDevice->Token(), GX_EVENT_PASSAGE,
               FormatDateTime(QStringLiteral("dd-mm-yyyy-hh:nn:ss"), now) + QLatin1Char('@') +
                   QString::number(aDevice->DeviceID()) + QLatin1Char('@') + QString::number(aKey) +
                   QStringLiteral("@32@passage"));
}

void TGatrixClient::FireOpenDone(TZKTecoPushDevice *aDevice) {
  if (!aDevice) return;
  // The tag is read, changed and written back whole, so its other fields keep their values.
  TZKTecoAttFilter tag = aDevice->AttTag();
  tag.Pin = 0;
  tag.Status = 0;
  aDevice->SetAttTag(tag);
}

void TGatrixClient::FireCloseDone(TZKTecoPushDevice *aDevice) {
  if (!aDevice) return;
  // The block carries the current time while the sensor state is set, and 0, meaning none, when it
  // is not.
  aDevice->SetDoorBlock(aDevice->SensorState() ? Context()->Clock().WallNow() : 0);
}

// --- events

void TGatrixClient::AddStatusEvent(qint64 aToken, std::uint16_t aCode, int aValue) {
  // Two numbers travel in one signed 32-bit parameter: the value above, the code below. Code 62
  // with value -1 gives 0xFFFF003E, sent as -65474. Only the low 16 bits of aValue survive.
  const quint32 param = (quint32(aValue) << 16) | aCode;
  FEventList->Add(GX_EVENT_SYNC_STATUS, aToken, 0, QString::number(qint32(param)));
}

void TGatrixClient::AddEventInt(qint64 aToken, int aCommand, int aValue) {
  FEventList->Add(aCommand, aToken, 0, QString::number(aValue));
}

void TGatrixClient::AddEventText(qint64 aToken, int aCommand, const QString &aText) {
  FEventList->Add(aCommand, aToken, 0, GXCommands::JSONString(aText));
}

// --- replies

std::unique_ptr<TqvkHTTPServerHeader> TGatrixClient::DefaultHeader() const {
  auto h = std::make_unique<TqvkHTTPServerHeader>();
  h->SetStatus(200, "OK");
  // The server line leads: the fields are written in the order they were set.
  while (h->Count() > 0) h->Delete(h->Count() - 1);
  h->SetValuesEx(QStringLiteral("Server"), QStringLiteral("GXServer/0.1.1"));
  h->SetValuesEx(QStringLiteral("Connection"), QStringLiteral("close"));
  h->SetDate(Context()->Clock().WallNow());
  return h;
}

void TGatrixClient::SendToClient(TqvkTCPBlockSocket *Sender, TqvkHTTPData *, const QString &aText) const {
  if (!Sender) return;
  std::unique_ptr<TqvkHTTPServerHeader> header = DefaultHeader();
  Sender->SendString(TZKTecoPushDeviceExchanger::ReplyBytes(*header, aText));
}

// A session created without a list falls back to a context of its own, so logging and the clock
// work there too.
TGXServerContext *TGatrixClient::Context() const { return FParent ? FParent->Context() : FOwnContext.Get(); }

void TGatrixClient::Log(const QStringList &aItems) const {
  if (!IsLogging()) return;
  QStringList items{QStringLiteral("[Gatrix]"), FName, MaskSessionID(FID)};
  items << aItems;
  Context()->AddClientLog(items);
}

void TGatrixClient::LogAccepted(const QString &aName, int aCommand) const {
  Log({QStringLiteral("Принята команда: ") + aName, QString::number(aCommand)});
}

void TGatrixClient::LogResult(int aCommand, const QString &aReply) const {
  Log({QStringLiteral("Отправка результата для команды"), QString::number(aCommand), aReply});
}

void TGatrixClient::ReplyEarly(TGatrixCommand &c) {
  // Answers with an empty result and closes the connection, so the client does not wait while the
  // handler goes on. Clearing c.Reply afterwards keeps FinishReply from sending a second answer on
  // the closed socket.
  SendToClient(c.Sender, c.Data, cEmptyReply);
  if (c.Sender) c.Sender->CloseSocket();
  c.Reply.clear();
}

void TGatrixClient::FinishReply(TGatrixCommand &c, int aLogNumber) {
  // An empty reply means that nothing is left to send, as after ReplyEarly. The empty array is
  // sent but not logged, as it carries no result.
  if (c.Reply.isEmpty()) return;
  if (c.Reply != cEmptyReply) LogResult(aLogNumber, c.Reply);
  SendToClient(c.Sender, c.Data, c.Reply);
}

QString TGatrixClient::GetOption(TZKTecoPushDevice *aDevice, const QString &aName) {
  return GXOptions::GetOption(aDevice, aName);
}

QString TGatrixClient::GetOptions(TZKTecoPushDevice *aDevice, const QString &aNames) {
  return GXOptions::GetOptions(aDevice, aNames);
}

// =============================================================================================
// Session list

TGatrixClientList::TGatrixClientList(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext, const QString &aDBFileName)
    : FContext(std::move(aContext)) {
  FConnectedDeviceList = std::make_unique<TGatrixDeviceList>(this);
  FDB = TGatrixSQL::Open(aWorkers, aDBFileName.isEmpty() ? TGatrixSQL::DefaultFileName() : aDBFileName);
}

TGatrixClientList::~TGatrixClientList() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FExclusiveDeviceList.clear();
  FConnectedDeviceList.reset();
  FDB.reset();
  FClients.clear();
}

int TGatrixClientList::Count() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return int(FClients.size());
}

// Takes no lock itself, like the two hold searches further down: the caller must hold FLock, and
// the index is good only until the lock is released.
int TGatrixClientList::IndexOfClient(const QString &aID) const {
  for (int i = 0; i < FClients.size(); ++i)
    if (FClients[i] && FClients[i]->ID() == aID) return i;
  return -1;
}

int TGatrixClientList::AddClient(const QString &aID, TGatrixClientPtr &vClient, const QString &aName) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  int i = IndexOfClient(aID);
  if (i < 0) {
    vClient = std::make_shared<TGatrixClient>(this, aID, aName);
    vClient->EventList()->Add(GX_EVENT_NEW_SESSION, 0, 0);
    FClients << vClient;
    i = int(FClients.size()) - 1;
    // Called under the lock and after the append, so that the disconnector woken by it finds a
    // session in the list.
    if (FOnSessionAdded) FOnSessionAdded();
    if (FContext->ClientLogging())
      FContext->AddClientLog({QStringLiteral("Создан новый клиент Gatrix"), QStringLiteral("Result=") + QString::number(i),
                    QStringLiteral("{\"Name\":") + Quoted(aName) + QStringLiteral(",\"Session\":") +
                        Quoted(MaskSessionID(aID)) + QLatin1Char('}')});
  } else {
    vClient = FClients[i];
  }
  // Both clocks are noted: the wall time is for display in GetText, the monotonic time measures
  // idleness and is not disturbed when the system clock is set. Setting Connected again also
  // rescues a known session that was marked for removal but not yet removed.
  vClient->SetLastRequest(FContext->Clock().WallNow(), FContext->Clock().MonotonicMs());
  vClient->SetConnected(true);
  return i;
}

TGatrixClientPtr TGatrixClientList::GetClient(int aIndex) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return aIndex >= 0 && aIndex < FClients.size() ? FClients[aIndex] : nullptr;
}

bool TGatrixClientList::GetClient(int aIndex, TGatrixClientPtr &vClient) const {
  vClient = GetClient(aIndex);
  return vClient != nullptr;
}

TGatrixClientPtr TGatrixClientList::FindClient(const QString &aID) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const int i = IndexOfClient(aID);
  return i < 0 ? nullptr : FClients[i];
}

QList<TGatrixClientPtr> TGatrixClientList::Clients() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Returns a copy whose shared pointers keep the sessions alive, so a caller can walk through
  // them without holding the list's lock.
  return FClients;
}

void TGatrixClientList::SetOnSessionAdded(std::function<void()> aCall) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FOnSessionAdded = std::move(aCall);
}

void TGatrixClientList::DeleteClient(int aIndex) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (aIndex >= 0 && aIndex < FClients.size()) FClients.removeAt(aIndex);
}

int TGatrixClientList::IndexOfHoldBySession(const QString &aSessionID) const {
  for (int i = 0; i < FExclusiveDeviceList.size(); ++i)
    if (FExclusiveDeviceList[i].SessionID == aSessionID) return i;
  return -1;
}

int TGatrixClientList::IndexOfHoldByDevice(const TZKTecoPushDevice *aDevice) const {
  for (int i = 0; i < FExclusiveDeviceList.size(); ++i)
    if (FExclusiveDeviceList[i].Device == aDevice) return i;
  return -1;
}

bool TGatrixClientList::FindExclusiveDevice(const TZKTecoPushDevice *aDevice, QString &vSessionID) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const int i = aDevice ? IndexOfHoldByDevice(aDevice) : -1;
  vSessionID = i < 0 ? QString() : FExclusiveDeviceList[i].SessionID;
  return i >= 0;
}

bool TGatrixClientList::HoldOf(const TZKTecoPushDevice *aDevice, QString &vHolder, qint64 &vSeconds) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const int i = aDevice ? IndexOfHoldByDevice(aDevice) : -1;
  const TGatrixClientPtr client = i < 0 ? nullptr : FindClient(FExclusiveDeviceList[i].SessionID);
  if (!client) return false;
  vHolder = client->Name();
  // Retired once idle for more than the idle time in whole seconds, or once the hold's time is
  // past, each at the first check after it.
  const std::int64_t now = FContext->Clock().MonotonicMs();
  const std::int64_t check = std::int64_t(FCheckInterval.load()) * 1000;
  std::int64_t end = client->LastRequestMs() + (std::int64_t(FIdleTime.load()) + 1) * 1000 + check;
  if (client->ExclusiveAccessEnd() != 0) end = std::min(end, client->ExclusiveAccessEnd() + check);
  // Rounded up to whole seconds and never negative. With an idle time of 60 s, checks every 10 s,
  // a last request at 0 ms and a hold until 30000 ms, the end is the smaller of 71000 and 40000;
  // asked at 5000 ms, the answer is 35.
  vSeconds = std::max<qint64>(0, (end - now + 999) / 1000);
  return true;
}

int TGatrixClientList::ExclusiveCount() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return int(FExclusiveDeviceList.size());
}

int TGatrixClientList::AddExclusiveDevice(TGatrixClient *aClient, TZKTecoPushDevice *aDevice) {
  if (!aClient || !aDevice) return -1;
  // The check and the grant are one step under the lock: two sessions never hold one terminal.
  std::lock_guard<std::recursive_mutex> g(FLock);
  const int own = IndexOfHoldBySession(aClient->ID());
  // Asking again for the terminal already held succeeds but does not extend the hold: its end
  // stays where the first grant set it.
  if (own >= 0 && FExclusiveDeviceList[own].Device == aDevice) return own;
  const int held = IndexOfHoldByDevice(aDevice);
  if (held >= 0) return -1;
  // A session holds one terminal at a time, so the old hold is given up first, but only once the
  // new terminal is known to be free. A refused request thus leaves the old hold in place.
  if (own >= 0) DeleteExclusiveDevice(aClient, FExclusiveDeviceList[own].Device);
  FExclusiveDeviceList.append({aClient->ID(), aDevice});
  const int index = int(FExclusiveDeviceList.size()) - 1;
  // Set after the old hold was released, because releasing it resets the end to 0. The live time
  // is in seconds, the clock in milliseconds.
  aClient->SetExclusiveAccessEnd(FContext->Clock().MonotonicMs() + std::int64_t(FExclusiveAccessLiveTime) * 1000);
  const int token = aDevice->Token();
  for (const TGatrixClientPtr &s : FClients)
    if (s && s->ID() != aClient->ID())
      s->EventList()->Add(GX_EVENT_DEVICE_STATUS, token, 0, QString::number(GX_STATUS_UNAVAILABLE));
  return index;
}

int TGatrixClientList::AddExclusiveDevice(const QString &aSessionID, TZKTecoPushDevice *aDevice) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const TGatrixClientPtr client = FindClient(aSessionID);
  // The local shared pointer keeps the session alive during the call. An unknown session passes
  // null on and ends in -1.
  return AddExclusiveDevice(client.get(), aDevice);
}

bool TGatrixClientList::DeleteExclusiveDevice(TGatrixClient *aClient, TZKTecoPushDevice *aDevice) {
  if (!aClient || !aDevice) return false;
  std::lock_guard<std::recursive_mutex> g(FLock);
  const int i = IndexOfHoldByDevice(aDevice);
  // Only the holder can release: a request by another session changes nothing and returns false.
  if (i < 0 || FExclusiveDeviceList[i].SessionID != aClient->ID()) return false;
  // The hold must be gone before the events are built, since ListAsJSON looks at the holds and
  // would otherwise still report the terminal as unavailable to the other sessions.
  FExclusiveDeviceList.removeAt(i);
  aClient->SetExclusiveAccessEnd(0);
  const int token = aDevice->Token();
  const QString status = TGatrixClient::DeviceStatusMessage(aDevice, GX_STATUS_AVAILABLE);
  for (const TGatrixClientPtr &s : FClients) {
    if (!s || s->ID() == aClient->ID()) continue;
    s->EventList()->Add(GX_EVENT_DEVICE_STATUS, token, 0, status,
                        FConnectedDeviceList->ListAsJSON(s->ID(), QString::number(token)));
    TGatrixDomain::SendFireAccessStatus(s.get(), aDevice);
  }
  return true;
}

bool TGatrixClientList::DeleteExclusiveDevice(const QString &aSessionID, TZKTecoPushDevice *aDevice) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const TGatrixClientPtr client = FindClient(aSessionID);
  return DeleteExclusiveDevice(client.get(), aDevice);
}

bool TGatrixClientList::DeleteExclusiveSession(TGatrixClient *aClient, TZKTecoPushDevice *&vDevice) {
  vDevice = nullptr;
  if (!aClient) return false;
  std::lock_guard<std::recursive_mutex> g(FLock);
  const int i = IndexOfHoldBySession(aClient->ID());
  if (i < 0) return false;
  // Copied out first, because the release removes the list element it is read from.
  TZKTecoPushDevice *device = FExclusiveDeviceList[i].Device;
  DeleteExclusiveDevice(aClient, device);
  vDevice = device;
  return true;
}

bool TGatrixClientList::DeleteExclusiveSession(TGatrixClient *aClient) {
  TZKTecoPushDevice *device;
  return DeleteExclusiveSession(aClient, device);
}

bool TGatrixClientList::DeleteExclusiveSession(const QString &aSessionID) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const TGatrixClientPtr client = FindClient(aSessionID);
  return DeleteExclusiveSession(client.get());
}

// DeleteExclusiveDevice informs the other sessions and leaves out the holder. This tells the
// former holder that its hold was ended by the server and not by its own request.
void TGatrixClientList::HoldEnded(TGatrixClient *aClient, TZKTecoPushDevice *aDevice) {
  const int token = aDevice->Token();
  aClient->EventList()->Add(GX_EVENT_HOLD_ENDED, token, 0, QString::number(GX_STATUS_AVAILABLE),
                            FConnectedDeviceList->ListAsJSON(aClient->ID(), QString::number(token)));
  TGatrixDomain::SendFireAccessStatus(aClient, aDevice);
}

void TGatrixClientList::RetireClients(int aDisconnectTime) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const std::int64_t now = FContext->Clock().MonotonicMs();
  for (int i = int(FClients.size()) - 1; i >= 0; --i) {
    const TGatrixClientPtr client = FClients[i];
    // Sessions go in two passes: the first marks an idle one as not connected and ends its hold,
    // the next removes it. In between, a request with the same ID can still revive it through
    // AddClient and fetch the events waiting for it.
    if (!client || !client->Connected()) {
      FClients.removeAt(i);
      continue;
    }
    TZKTecoPushDevice *device = nullptr;
    // Compares whole seconds: with a limit of 60, a session idle for 60999 ms stays and one idle
    // for 61000 ms is retired. HoldOf adds its extra second to match this.
    if ((now - client->LastRequestMs()) / 1000 > aDisconnectTime) {
      client->SetConnected(false);
      if (DeleteExclusiveSession(client.get(), device)) HoldEnded(client.get(), device);
    } else if (client->ExclusiveAccessEnd() != 0 && now > client->ExclusiveAccessEnd()) {
      if (DeleteExclusiveSession(client.get(), device))
        HoldEnded(client.get(), device);
      else
        client->SetExclusiveAccessEnd(0);
    }
  }
}

void TGatrixClientList::SetDieCallback(TGatrixDieCallback aCallback) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FDieCallback = std::move(aCallback);
}

void TGatrixClientList::ResetLogPositions(TZKTecoPushDevice *aDevice) {
  if (!aDevice) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Counted even if no session lists the terminal. A reader that noted LogResetCount earlier sees
  // from a changed number that a reset came in between; a terminal never reset counts as 0.
  ++FLogResets[aDevice];
  // Cells 7 and 8 of a session's terminal row hold its AttLog and OpLog positions; a cell 7 that
  // is not a number makes the translation read both again.
  for (const TGatrixClientPtr &s : FClients) {
    TGatrixDeviceList *list = s ? s->DeviceList() : nullptr;
    const int row = list ? list->IndexOfDevice(aDevice) : -1;
    if (row < 0) continue;
    for (int col : {7, 8})
      if (list->GetCellCount(row) > col) list->SetCell(row, col, QString());
  }
}

quint64 TGatrixClientList::LogResetCount(const TZKTecoPushDevice *aDevice) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FLogResets.value(aDevice, 0);
}

void TGatrixClientList::StopDeltaQueues() {
  // Outside the lock: a writer may be finishing a database call.
  for (const TGatrixClientPtr &s : Clients())
    if (s) s->StopDeltaQueue();
}

void TGatrixClientList::SyncBegun() {
  std::lock_guard<std::mutex> g(FSyncLock);
  ++FSyncsRunning;
}

void TGatrixClientList::SyncEnded(const QString &aSessionID, bool aStoppedByEnd) {
  {
    std::lock_guard<std::mutex> g(FSyncLock);
    --FSyncsRunning;
    if (aStoppedByEnd && !FToldAtEnd.contains(aSessionID)) FToldAtEnd << aSessionID;
  }
  FSyncCond.notify_all();
}

bool TGatrixClientList::WaitSyncReports(int aMs) {
  TqvkClock &clock = FContext->Clock();
  // One deadline serves both stages, so the time spent waiting for the synchronisations to end is
  // taken from the time left for fetching the reports.
  const std::int64_t until = clock.MonotonicMs() + std::max(0, aMs);
  QStringList told;
  {
    std::unique_lock<std::mutex> l(FSyncLock);
    if (!FContext->WaitUntil(FSyncCond, l, until, [this] { return FSyncsRunning <= 0; })) return false;
    // Copied so that the second stage runs without FSyncLock; FindClient takes the list's lock
    // there, and the two are never held together.
    told = FToldAtEnd;
  }
  // The sessions poll on their own and nobody is told when they took their reports: looked at
  // every 20 ms, until the same deadline.
  constexpr std::int64_t cReportLookNs = 20000000;
  return clock.WaitUntil(
      until * 1000000,
      [&] {
        // A session that no longer exists counts as done, as nobody is left to fetch its report.
        // For the others the whole queue must be empty, so any later event also prolongs the wait.
        for (const QString &id : told)
          if (const TGatrixClientPtr s = FindClient(id); s && s->EventList()->Count() > 0) return false;
        return true;
      },
      cReportLookNs);
}

void TGatrixClientList::ClientDie() {
  TGatrixDieCallback callback;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Called on a copy after the lock is released, so the callback may use the list, or replace
    // itself, without holding up other threads.
    callback = FDieCallback;
  }
  if (callback) callback();
}

QString TGatrixClientList::GetText(const QString &aAskingID) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  QStringList items;
  for (const TGatrixClientPtr &s : FClients) {
    if (!s || s->ID().isEmpty()) continue;
    // Only the asking session sees its own ID in full; the IDs of the others are shortened.
    const QString id = s->ID() == aAskingID ? s->ID() : MaskSessionID(s->ID());
    QString item = QStringLiteral("{\"Session\":") % Quoted(id) % QStringLiteral(",\"Name\":") % Quoted(s->Name()) %
                   QStringLiteral(",\"RequestTime\":") %
                   Quoted(FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), s->LastRequest()));
    if (s->DeviceList()) item += QStringLiteral(",\"Devices\":") + s->DeviceList()->ListAsJSON(s->ID(), QStringLiteral("0"));
    items << item + QLatin1Char('}');
  }
  return QStringLiteral("{\"Count\":") % QString::number(FClients.size()) % QStringLiteral(",\"List\":[") %
         items.join(QLatin1Char(',')) % QStringLiteral("]}");
}

void TGatrixClientList::UpdateDeviceList(TZKTecoPushDevice *aDevice) {
  if (!aDevice) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The connected list comes first, because SendDeviceStatus builds its event from it. In the
  // other order the sessions would be sent the row as it was before the change.
  FConnectedDeviceList->UpdateFromDevice(aDevice);
  for (const TGatrixClientPtr &s : FClients)
    if (s) s->SendDeviceStatus(aDevice);
}

// =============================================================================================
// Disconnector

TGatrixClientDisconnector::TGatrixClientDisconnector(TGatrixDomain *aParent)
    : TGXTicker(aParent->Context()->Clock(), cPaceMs), FParent(aParent) {}

TGatrixClientDisconnector::~TGatrixClientDisconnector() {
  // The thread has to end here and not in the base class: it calls Execute and Pass of this class,
  // which must not be reached once this part of the object is destroyed.
  Terminate();
  WaitFor();
}

void TGatrixClientDisconnector::Execute() {
  FCanBeDestroyed = false;
  TGXTicker::Execute();
  FCanBeDestroyed = true;
}

void TGatrixClientDisconnector::Pass() { FParent->CheckClients(); }

std::int64_t TGatrixClientDisconnector::NextDueMs() const { return FParent->NextCheckMs(); }

// =============================================================================================
// Domain

TGatrixDomain::TGatrixDomain(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext, const QString &aDBFileName) {
  // The context is moved into the list, so the lines below ask Context() for it. The time of the
  // last check is set before the disconnector is created, so the first interval counts from the
  // start of the domain.
  FClientList = std::make_unique<TGatrixClientList>(aWorkers, std::move(aContext), aDBFileName);
  FDeviceDisconnectLast = Context()->Clock().MonotonicMs();
  FDisconnector = std::make_unique<TGatrixClientDisconnector>(this);
  // A pass that came while no session was listed did nothing: the first session makes it due.
  FClientList->SetOnSessionAdded([d = FDisconnector.get()] { d->Wake(); });
  // Without it no idle session would ever be retired, nor a hold ended.
  if (!FDisconnector->Start()) throw std::runtime_error("the client sessions' disconnector thread could not be started");
}

TGatrixDomain::~TGatrixDomain() {
  // The disconnector goes first, so that it never reaches a freed list (nor the list a freed
  // disconnector).
  FClientList->SetOnSessionAdded({});
  FDisconnector.reset();
  FClientList.reset();
}

QString TGatrixDomain::SessionHash(const QString &aUser, const QString &aPass, TDateTime aSigningTime,
                                   const QString &aSaltConstant) {
  // The order of the parts and the time format with milliseconds are part of the agreement with
  // the client: a change on one side alone makes every session check fail. The texts are hashed as
  // ANSI bytes, not as UTF-8.
  const QByteArray input = CodePage::StringToAnsi(aUser) + CodePage::StringToAnsi(aPass) +
                           CodePage::StringToAnsi(FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss:zzz"), aSigningTime)) +
                           CodePage::StringToAnsi(aSaltConstant);
  return TqvkHash::SHA256(input);
}

bool TGatrixDomain::CheckSession(const TqvkHTTPClientHeader *aHeader, int &vIndex, TGatrixClientPtr &vClient) {
  vIndex = -1;
  vClient.reset();
  if (!aHeader) return false;
  const QString failure = QStringLiteral("ОШИБКА ПРОВЕРКИ СЕССИИ!!!");
  const QString agent = aHeader->GetValuesEx(QStringLiteral("User-Agent"));
  if (agent.isEmpty() || agent != ClientAgent()) {
    if (Context()->ClientLogging()) Context()->AddClientLog({failure, QStringLiteral("Ложный клиент")});
    return false;
  }
  int bias = 0;
  const QString dateText = aHeader->GetValuesEx(QStringLiteral("Date"));
  const TDateTime date = dateText.isEmpty() ? 0 : TqvkRFCDateTime::RFCToDateTime(dateText, bias);
  const TDateTime now = TqvkRFCDateTime::LocalToGMT(Context()->Clock().WallNow());
  // The signed time may lie before or after the server's, but by less than FAllowDiffTime seconds.
  // Both sides are compared in GMT, so the local time zone plays no part.
  if (dateText.isEmpty() || std::abs(WholeSecondsBetween(date, now)) >= FAllowDiffTime) {
    if (Context()->ClientLogging()) Context()->AddClientLog({failure, QStringLiteral("Ошибка временной зоны")});
    return false;
  }
  // The Date header has whole seconds only, so the client sends the milliseconds of its signing
  // time in Salt. A time of 10:20:30 with Salt 57 is hashed as "10:20:30:057"; a missing or
  // non-numeric Salt counts as 0.
  const int millis = DecimalToIntDef(aHeader->GetValuesEx(QStringLiteral("Salt")), 0);
  if (millis < 0 || millis > 999) return false; // not a signing time at all
  int y, mo, d, h, mi, s, ms;
  DecodeDate(date, y, mo, d);
  DecodeTime(date, h, mi, s, ms);
  TDateTime signing;
  if (!TryEncodeDate(y, mo, d, signing)) return false;
  TDateTime timePart;
  if (!TryEncodeTime(h, mi, s, millis, timePart)) return false;
  signing += timePart;
  const QString user = aHeader->GetValuesEx(QStringLiteral("User"));
  const QString pass = aHeader->GetValuesEx(QStringLiteral("Pass"));
  if (aHeader->GetValuesEx(QStringLiteral("Sess")) != SessionHash(user, pass, signing, ClientSaltConstant())) {
    if (Context()->ClientLogging()) Context()->AddClientLog({failure, QStringLiteral("Неверный пользователь или пароль")});
    return false;
  }
  // Reached only after all checks, so refused requests never create a session. Pass serves as the
  // session ID: later requests with the same value find the same session, which keeps the name it
  // was created with.
  vIndex = FClientList->AddClient(pass, vClient, user);
  return true;
}

void TGatrixDomain::SetDisconnectorInterval(int Value) {
  FDisconnectorInterval = Value;
  // The list gets the same numbers, because HoldOf works out from the idle time and the check
  // interval when a hold will end.
  FClientList->SetHoldChecks(FDeviceDisconnectTime, Value);
  // The pass waited for may be due earlier now.
  if (FDisconnector) FDisconnector->Wake();
}

std::int64_t TGatrixDomain::NextCheckMs() const {
  return FDeviceDisconnectLast.load() + std::int64_t(FDisconnectorInterval.load()) * 1000;
}

void TGatrixDomain::CheckClients() {
  if (!FClientList || FClientList->Count() == 0) return;
  const std::int64_t now = Context()->Clock().MonotonicMs();
  // Matches NextCheckMs: with an interval of 10, 9999 ms count as 9 s and are too early, while
  // 10000 ms are due.
  if ((now - FDeviceDisconnectLast.load()) / 1000 < FDisconnectorInterval) return;
  FDeviceDisconnectLast = now;
  FClientList->RetireClients(FDeviceDisconnectTime);
  // Set again after the work, so the next interval counts from the end of the pass, however long
  // that took.
  FDeviceDisconnectLast = Context()->Clock().MonotonicMs();
}

bool TGatrixDomain::SetServer(TqvkCustomHTTPServer *aServer) {
  if (!aServer) return false;
  FServer = aServer;
  // GET and POST need separate rules. Each leads to the same two paths, whose action numbers are
  // stored with the rule and come back as aAction in EventGET and EventPOST.
  for (const char *method : {"GET", "POST"}) {
    TqvkTCPCompareItem *gatrix = AddDomainRule(aServer, method, QStringLiteral("gatrix"), actGatrix);
    if (!gatrix) continue;
    gatrix->List()->AddItem(QStringLiteral("/receive"), QByteArray::number(actReceive));
    gatrix->List()->AddItem(QStringLiteral("/transmit"), QByteArray::number(actTransmit));
  }
  return true;
}

TGatrixClientPtr TGatrixDomain::RequestSession(TqvkHTTPData *Data, int aAction) {
  // Null stands for any refusal: an unknown action, no request or a failed session check. The
  // returned shared pointer keeps the session alive even if the disconnector removes it meanwhile.
  if (!CheckAction(aAction)) return nullptr;
  const TqvkHTTPClientHeader *request = Data ? Data->Request() : nullptr;
  if (!request) return nullptr;
  int index;
  TGatrixClientPtr client;
  if (!CheckSession(request, index, client)) return nullptr;
  return client;
}

bool TGatrixDomain::EventGET(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction) {
  const TGatrixClientPtr client = RequestSession(Data, aAction); // holds the session for the whole request
  if (!client) return false;
  if (aAction == actReceive) client->ReceiveGet(Sender, Data);
  return true;
}

bool TGatrixDomain::EventPOST(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction) {
  const TGatrixClientPtr client = RequestSession(Data, aAction); // holds the session for the whole request
  if (!client) return false;
  const TqvkHTTPClientHeader *request = Data->Request();
  // A body announced as empty is not waited for.
  const bool emptyBody = request->IndexOfName(QStringLiteral("Content-Length")) >= 0 && request->GetContentLength() == 0;
  // The body is read only after the session was accepted, so a refused request costs no waiting
  // for its data. Data that has already arrived is not read again.
  if (Data->Size() == 0 && !emptyBody) Data->WriteData(Sender, FTimeout);
  if (Data->TooLarge()) return true; // refused and logged by the reader
  if (aAction == actReceive)
    client->ReceivePost(Sender, Data);
  else
    client->Transmit(Sender, Data);
  return true;
}

void TGatrixDomain::ServerStatusEvent(const QString &aMessage) {
  // Walks over a copy, so sessions can come and go while the message is handed out. Token 0 marks
  // an event that belongs to no terminal.
  const QList<TGatrixClientPtr> clients = FClientList->Clients();
  for (int i = int(clients.size()) - 1; i >= 0; --i)
    if (clients[i]) clients[i]->AddEventText(0, GX_EVENT_MESSAGE, aMessage);
}

void TGatrixDomain::DeviceListStatus(TZKTecoPushDevice *aDevice) { FClientList->UpdateDeviceList(aDevice); }

void TGatrixDomain::SendFireAccessStatus(TGatrixClient *aClient, TZKTecoPushDevice *aDevice) {
  if (!aClient || !aDevice) return;
  aClient->AddEventInt(aDevice->Token(), GX_EVENT_FIRE_ACCESS,
                       aDevice->FireUnlock() ? GX_FIRE_UNLOCK_ACTIVE : GX_FIRE_UNLOCK_INACTIVE);
}

void TGatrixDomain::SetDieCallback(std::function<void()> aCallback) { FClientList->SetDieCallback(std::move(aCallback)); }

// The order matters: the synchronisations must first be told to end, or WaitSyncReports would
// spend its whole time waiting for them to finish. It has to run while the server still answers
// requests, since the sessions fetch their reports by polling.
void TGatrixDomain::Shutdown() {
  // The waits of this server's handlers for its terminals, its synchronisations and delta-key
  // writers end; the writers are waited for, since they use the terminals, which go with the
  // PUSH domain.
  Context()->EndAll();
  FClientList->StopDeltaQueues();
  // A synchronisation that was stopped tells its session (62, -1); the listeners serve on until
  // that session has fetched it, for a bounded time: a core that is not told would take the
  // terminal for synchronised.
  if (!FClientList->WaitSyncReports(TGatrixClientList::cStopReportWaitMs))
    qWarning("Not every session fetched the end of its synchronisation before the server ended");
}
