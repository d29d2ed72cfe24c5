/*
 * Builds the text lines of terminal commands, puts them in a terminal's queue and, where asked,
 * waits for the reply. TGXCommandLine joins the fields and remembers whether one of them would
 * break the line; AddLines and QueueCommands make queue items of finished lines. The waiting
 * functions put a TGXHiddenCallback's callback into the queue with the command and then block on
 * that waiter. Further helpers judge whether earlier writes have gone through and turn an outcome
 * into the client's result number.
 */
#include "uGatrixCommandTools.h"

#include "qvkHTTPMessages.h"
#include "qvkobject.h"
#include "qvkstrings.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushGatrix.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"

namespace GXCommands {

// Tabs part the fields of a command and line ends part the commands, so a value holding one would
// be read as a further field or command. An empty value passes.
bool IsLineSafe(const QString &aValue) {
  for (QChar ch : aValue)
    if (ch == QLatin1Char('\t') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) return false;
  return true;
}

bool AreLineSafe(const QStringList &aValues) {
  for (const QString &v : aValues)
    if (!IsLineSafe(v)) return false;
  return true;
}

// The flag can fall but is not raised again, so one bad field marks the whole line. The field is
// added all the same and Text() still returns it, so a caller has to ask for the flag before
// queuing.
TGXCommandLine &TGXCommandLine::Add(const QString &aName, const QString &aValue) {
  if (!IsLineSafe(aName) || !IsLineSafe(aValue)) FSafe = false;
  FFields << aName + QLatin1Char('=') + aValue;
  return *this;
}

// A space follows the head and tabs stand between the fields: head "A" with x=1 and y=2 gives "A
// x=1", a tab and "y=2". Without fields no space is added.
QString TGXCommandLine::Text() const {
  if (FFields.isEmpty()) return FHead;
  return FHead + QLatin1Char(' ') + FFields.join(QLatin1Char('\t'));
}

TGXCommandLine BioDataLine(const QString &aHead, const QString &aPin, int aIndex, const char *aType, const QString &aMajor,
                           const QString &aMinor, const QString &aTmp) {
  TGXCommandLine line(aHead);
  // The caller's values pass through Add like the constants, so a tab or line end in the pin, a
  // version or the template marks the returned line.
  line.Add(QStringLiteral("Pin"), aPin)
      .Add(QStringLiteral("No"), QStringLiteral("0"))
      .Add(QStringLiteral("Index"), QString::number(aIndex))
      .Add(QStringLiteral("Valid"), QStringLiteral("1"))
      .Add(QStringLiteral("Duress"), QStringLiteral("0"))
      .Add(QStringLiteral("Type"), QLatin1String(aType))
      .Add(QStringLiteral("MajorVer"), aMajor)
      .Add(QStringLiteral("MinorVer"), aMinor)
      .Add(QStringLiteral("Format"), QStringLiteral("0"))
      .Add(QStringLiteral("Tmp"), aTmp);
  return line;
}

TGXCommandLine PhotoLine(const QString &aHead, const QString &aPin, const QString &aContent) {
  TGXCommandLine line(aHead);
  // Size is the number of characters in aContent as it is sent, so it must be taken from the same
  // text as Content.
  line.Add(QStringLiteral("PIN"), aPin)
      .Add(QStringLiteral("Type"), QStringLiteral("9"))
      .Add(QStringLiteral("Size"), QString::number(aContent.size()))
      .Add(QStringLiteral("Format"), QStringLiteral("0"))
      .Add(QStringLiteral("Content"), aContent);
  return line;
}

QStringList PalmPieces(const QString &aTemplate) {
  QStringList pieces;
  // The list has cPalmPieces entries whatever the length, and the last takes all that remains, so
  // nothing is cut off. Were there 3 pieces of 4, a text of 14 would split into 4, 4 and 6, and a
  // text of 5 into 4, 1 and an empty piece.
  for (int i = 0; i < cPalmPieces; ++i)
    pieces << (i < cPalmPieces - 1 ? aTemplate.mid(i * cPalmPiece, cPalmPiece) : aTemplate.mid(i * cPalmPiece));
  return pieces;
}

namespace {

// Null means that nothing was queued: no terminal, no lines, or a queue that did not take them.
TZKTecoPushDeviceCommandItemPtr AddLines(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines,
                                         TZKTecoPushDeviceCommandCallback aCallback, bool aJoined) {
  if (!aDevice || aLines.isEmpty()) return nullptr;
  TStringList lines;
  lines.AddStrings(aLines);
  if (!aJoined) return aDevice->AddCommand(aID, &lines, std::move(aCallback));
  // Joinable before a poll can see it.
  TZKTecoPushDeviceCommandList *queue = aDevice->CommandList();
  TZKTecoPushDeviceCommandItemPtr item = TZKTecoPushDeviceCommandList::NewItem(aID, &lines, std::move(aCallback));
  if (!queue || !item) return nullptr;
  item->SetJoinable(true);
  if (!queue->AddCommands({item})) return nullptr;
  // The joined way does not go through aDevice->AddCommand, so it writes its own log line.
  aDevice->WriteLog({QStringLiteral("Команды добавлены в очередь"), aID, TqvkObject::NormalizeJSONString(lines.Text())});
  return item;
}

} // namespace

bool Queue(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines, bool aJoined) {
  return AddLines(aDevice, aID, aLines, {}, aJoined) != nullptr;
}

bool Queue(TZKTecoPushDevice *aDevice, const QString &aID, const QString &aLine, bool aJoined) {
  return Queue(aDevice, aID, QStringList{aLine}, aJoined);
}

bool QueueAll(TZKTecoPushDevice *aDevice, const QList<QPair<QString, QStringList>> &aCommands, bool aJoined) {
  QList<TGXQueuedCommand> commands;
  for (const auto &[id, lines] : aCommands) commands.append({id, lines});
  return QueueCommands(aDevice, commands, aJoined);
}

// Returns line positions, not replies: with returns of 0, -1, none and 2 the result is 0 and 3. A
// null item gives an empty list.
QList<int> ConfirmedLines(const TZKTecoPushDeviceCommandListItem *aItem) {
  QList<int> r;
  for (int i = 0; aItem && i < aItem->Count(); ++i) {
    const TZKTecoPushDeviceCommandReply *reply = aItem->GetCommandReply(i);
    if (reply && reply->Return() >= 0) r << i;
  }
  return r;
}

bool QueueCommands(TZKTecoPushDevice *aDevice, const QList<TGXQueuedCommand> &aCommands, bool aJoined) {
  TZKTecoPushDeviceCommandList *queue = aDevice ? aDevice->CommandList() : nullptr;
  if (!queue) return false;
  QList<TZKTecoPushDeviceCommandItemPtr> items;
  for (const TGXQueuedCommand &c : aCommands) {
    TStringList list;
    list.AddStrings(c.Lines);
    items << TZKTecoPushDeviceCommandList::NewItem(c.ID, &list, c.Callback);
    // Set before AddCommands, for the same reason as in AddLines: once queued, the item can be
    // seen by a poll.
    if (items.last()) items.last()->SetJoinable(aJoined);
  }
  if (!queue->AddCommands(items)) return false;
  aDevice->WriteLog({QStringLiteral("Команды добавлены в очередь"), QString::number(items.size())});
  return true;
}

// False stands for a command that was not queued as well as for one without a reply; SendAndWait
// can tell them apart. The caller keeps the waiter and can read the reply from it afterwards.
bool QueueAndWait(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines,
                  const std::shared_ptr<TGXHiddenCallback> &aWaiter, bool aJoined) {
  if (!aWaiter || !AddLines(aDevice, aID, aLines, aWaiter->Callback(), aJoined)) return false;
  return aWaiter->WaitReply();
}

namespace {
// A client's wait ("NOCOMMAND"): it writes nothing, so one that went unanswered leaves the copy as
// it was.
bool IsWaitOnly(const TZKTecoPushDeviceCommandListItem &aItem) {
  // Held over the whole walk so that the count and the lines belong together. A single other line
  // makes the item a write.
  std::lock_guard<std::recursive_mutex> g(aItem.ItemLock());
  for (int i = 0; i < aItem.Count(); ++i)
    if (aItem.Get(i) != QLatin1String("NOCOMMAND")) return false;
  return true;
}
} // namespace

// Hands out the items themselves rather than their IDs, so that WaitForQueued can ask them about a
// time-out after its wait.
QList<TZKTecoPushDeviceCommandItemPtr> QueuedWrites(TZKTecoPushDevice *aDevice) {
  QList<TZKTecoPushDeviceCommandItemPtr> r;
  const TZKTecoPushDeviceCommandList *queue = aDevice ? aDevice->CommandList() : nullptr;
  if (!queue) return r;
  for (const TZKTecoPushDeviceCommandItemPtr &item : queue->Items())
    if (item && !TZKTecoPushDeviceExchanger::IsInitialCommandID(item->CommandID()) && item->Enrollment() == 0 &&
        !item->IsEnrollCommand() && !IsWaitOnly(*item))
      r << item;
  return r;
}

bool WaitForQueued(TZKTecoPushDevice *aDevice, const QString &aID, int aTimeoutMs,
                   const QList<TZKTecoPushDeviceCommandItemPtr> &aAhead) {
  // The queue sends oldest first: this reply comes after everything queued before it.
  auto waiter = TGXHiddenCallback::Create(aDevice, aTimeoutMs);
  if (!QueueAndWait(aDevice, aID, {QStringLiteral("NOCOMMAND")}, waiter, true)) return false;
  // The reply shows that the earlier commands had their turn, not that they were answered; one
  // that timed out leaves it open whether the terminal carried it out. The items must not be null,
  // which QueuedWrites sees to.
  for (const TZKTecoPushDeviceCommandItemPtr &item : aAhead)
    if (item->TimedOut()) return false;
  return true;
}

bool CopyFollowsTerminal(TZKTecoPushDevice *aDevice, const QString &aID) {
  // Collected before the waiting command is queued, so it holds just what stands ahead of it. With
  // nothing ahead the answer is true at once and the terminal is sent nothing.
  const QList<TZKTecoPushDeviceCommandItemPtr> ahead = QueuedWrites(aDevice);
  return ahead.isEmpty() || WaitForQueued(aDevice, aID, cQueuedWritesWaitMs, ahead);
}

int SendAndWait(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines, int aTimeoutMs,
                bool *vQueued, bool aJoined, bool *vAnswered) {
  auto waiter = TGXHiddenCallback::Create(aDevice, aTimeoutMs);
  const bool queued = AddLines(aDevice, aID, aLines, waiter->Callback(), aJoined) != nullptr;
  if (vQueued) *vQueued = queued;
  // A command that was not queued is not waited for, as no reply could come. The caller gets
  // cNoReply in both cases, and vQueued and vAnswered, either of which may be null, show which it
  // was.
  const bool answered = queued && waiter->WaitReply();
  if (vAnswered) *vAnswered = answered;
  if (!answered) return cNoReply;
  return waiter->Return();
}

// A command that was not queued counts as unanswered just when the terminal's exchanger has
// control commands. Otherwise, and also without a terminal or exchanger, the result is 0.
int ControlAnswer(TZKTecoPushDevice *aDevice, bool aQueued) {
  if (aQueued) return 0;
  TZKTecoPushDeviceExchanger *e = aDevice ? aDevice->Exchanger() : nullptr;
  return e && e->HasControlCommands() ? cNoReply : 0;
}

void Answer(TGatrixCommand &c, int aResult, const QString &aData) {
  c.Reply = MakeCommandResult(c.Context, c.Cmd, c.Token, aResult, aData);
}

std::unique_ptr<TqvkCustomColumnList> NewRowList() { return ZKTecoRowList(QLatin1Char('\t')); }

// The list is fetched and searched under the parent's lock. aHandler serves the log line alone, to
// show which handler found no list.
TZKTecoPushDevice *CoreDevice(TGatrixClient &s, const TGatrixCommand &c, const char *aHandler) {
  TGatrixClientList *parent = s.Parent();
  if (!parent) return nullptr;
  std::lock_guard<std::recursive_mutex> g(parent->Lock());
  TGatrixDeviceList *list = s.DeviceList();
  if (!list) {
    s.Log({QStringLiteral("not Assigned DeviceList"), QLatin1String(aHandler)});
    return nullptr;
  }
  return list->GetDevice(c.Token);
}

// A request without data gives the same empty list as an empty body, so callers need a single test
// for both.
QStringList BodyLines(const TGatrixCommand &c) {
  return c.Data ? DecodeTextLines(c.Data->Bytes()) : QStringList();
}

} // namespace GXCommands
