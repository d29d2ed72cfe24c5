#pragma once
// What the client command handlers do with their terminal, in one place: build a command line
// from values a client sent without letting a value split it or start another line, queue it on
// the terminal, wait a bounded time for the terminal's answer, and answer the client with the
// command result.
//
// A terminal command is one or more lines of "name=value" fields separated by TAB, sent as
// "C:<id>:<line>" lines joined by LF. A TAB inside a value would add a field of the client's
// choosing; a CR or LF would start a command of its own. Such values are refused (the handler
// answers ParameterError) and never reach the terminal.
#include <QString>
#include <QStringList>

#include <memory>

#include "uGatrixJSON.h"
#include "uPushZKTecoCommands.h"

class TGXHiddenCallback;
class TGatrixClient;
class TqvkCustomColumnList;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXCommands {

// The terminal's "parameter is incorrect": what a handler answers for a value it refuses.
constexpr int cParameterError = -1;
// No reply in time (or nothing could be queued).
constexpr int cNoReply = -1;
// The terminal's own "Command execution timeout": what a read from the copy here answers when the
// terminal has not answered in time what was queued for it before (the copy may not hold it yet).
constexpr int cTerminalTimeout = -1003;
// How long such a read waits for that: as long as a key write waits for its answer.
constexpr int cQueuedWritesWaitMs = 40000;

// A value that may stand inside a command line: no TAB, CR or LF.
bool IsLineSafe(const QString &aValue);
bool AreLineSafe(const QStringList &aValues);

// One command line: a head ("DATA UPDATE USERINFO") and name=value fields, the first after a
// blank, the others after a TAB. Every value is checked.
class TGXCommandLine {
public:
  explicit TGXCommandLine(const QString &aHead) : FHead(aHead) {}
  TGXCommandLine &Add(const QString &aName, const QString &aValue);
  // Every value given so far may stand in a command line.
  bool IsSafe() const { return FSafe; }
  QString Text() const;

private:
  QString FHead;
  QStringList FFields;
  bool FSafe = true;
};

// The line of a unified template (palm pieces, face templates): aHead ("DATA UPDATE BIODATA", or
// "BIODATA" where the prefix is put in front later) and its fields.
TGXCommandLine BioDataLine(const QString &aHead, const QString &aPin, int aIndex, const char *aType, const QString &aMajor,
                           const QString &aMinor, const QString &aTmp);
// The line of a photo (its size is the base64 text's length).
TGXCommandLine PhotoLine(const QString &aHead, const QString &aPin, const QString &aContent);
// A palm template travels in five pieces: four of this many characters (fewer, or none, when the
// text runs out) and the rest in the fifth.
constexpr int cPalmPiece = 2688;
constexpr int cPalmPieces = 5;
QStringList PalmPieces(const QString &aTemplate);

// aJoined, wherever it is given: the items may go to the terminal in one poll answer with the
// joinable items queued right before them (the writes of one key; the terminal carries out the
// lines in order and answers each), instead of one poll each.
//
// Queues the lines as one item with the ID aID, without a callback. False when nothing was
// queued (no lines, or a terminal without a queue).
bool Queue(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines, bool aJoined = false);
bool Queue(TZKTecoPushDevice *aDevice, const QString &aID, const QString &aLine, bool aJoined = false);
// Queues several commands (an ID and its lines each) in their order, all or none: none when the
// terminal's queue cannot take them all. False then, or when a command has no lines.
bool QueueAll(TZKTecoPushDevice *aDevice, const QList<QPair<QString, QStringList>> &aCommands, bool aJoined = false);
// One command of QueueCommands: its ID, its lines, and what runs when the terminal answered it.
struct TGXQueuedCommand {
  QString ID;
  QStringList Lines;
  TZKTecoPushDeviceCommandCallback Callback = {};
};
// QueueAll with callbacks.
bool QueueCommands(TZKTecoPushDevice *aDevice, const QList<TGXQueuedCommand> &aCommands, bool aJoined = false);
// The lines of a command item the terminal answered with a Return of 0 or more, by their index.
QList<int> ConfirmedLines(const TZKTecoPushDeviceCommandListItem *aItem);
// Queues the lines with the waiter's callback and blocks until the terminal answered or the
// waiter's time limit passed; true when the answer came in time.
bool QueueAndWait(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines,
                  const std::shared_ptr<TGXHiddenCallback> &aWaiter, bool aJoined = false);
// The commands queued for the terminal that a client may wait for: all but its start-up sequence
// and its enrolments (those wait for reasons of the terminal's own: other terminals' start-ups, a
// person at the terminal).
QList<TZKTecoPushDeviceCommandItemPtr> QueuedWrites(TZKTecoPushDevice *aDevice);
// Blocks until the terminal has answered what is queued for it now (an item aID of the single
// line NOCOMMAND goes behind it, with the writes of a key where it may), at most aTimeoutMs as a
// reply waiter bounds it: true when it has, and none of aAhead was given up unanswered (its time
// in flight ran out), so that the terminal holds what they wrote.
bool WaitForQueued(TZKTecoPushDevice *aDevice, const QString &aID, int aTimeoutMs,
                   const QList<TZKTecoPushDeviceCommandItemPtr> &aAhead);
// The copy here takes a write when the terminal answers it and the query queued with it: a read
// of the copy first waits (cQueuedWritesWaitMs) for the writes queued for the terminal before it,
// or it would say what the terminal held before them (or, for a deletion, what it may never have
// done). True at once when none are queued; false when the terminal did not answer them in time.
bool CopyFollowsTerminal(TZKTecoPushDevice *aDevice, const QString &aID);

// The same with a general waiter of aTimeoutMs: the terminal's outcome (0, or the last negative
// Return of its reply lines), cNoReply when no answer came in time or nothing was queued.
// vQueued, when given, tells the two apart: false when the queue did not take the lines.
// vAnswered, when given, tells a terminal's Return=-1 from no answer: true when its reply came in time.
int SendAndWait(TZKTecoPushDevice *aDevice, const QString &aID, const QStringList &aLines, int aTimeoutMs,
                bool *vQueued = nullptr, bool aJoined = false, bool *vAnswered = nullptr);

// The answer to a door or device command: 0 when it was queued, or when the terminal's kind has
// no such commands (nothing to do there); cNoReply when the terminal's queue did not take it.
int ControlAnswer(TZKTecoPushDevice *aDevice, bool aQueued);

// The command result as the reply: [{"CommandID":..,"DeviceID":..,"Result":aResult[,"Data":aData]}].
void Answer(TGatrixCommand &c, int aResult, const QString &aData = QString());
// JSONString and JSONNumberText: uGatrixJSON.

// A list for rows read from a terminal database: cells name=value separated by TAB, no row names.
std::unique_ptr<TqvkCustomColumnList> NewRowList();

// The terminal of a core command: found by the request's token in the session's filtered list,
// connected or not (its commands wait in its queue). Without a filtered list none, and the
// handler's name is logged with "not Assigned DeviceList".
TZKTecoPushDevice *CoreDevice(TGatrixClient &s, const TGatrixCommand &c, const char *aHandler);
// A receive command's body as name=value lines (empty without one).
QStringList BodyLines(const TGatrixCommand &c);

} // namespace GXCommands
