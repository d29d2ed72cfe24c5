#pragma once
// The client commands as data: for each command number of "/gatrix/receive" (by GET and by POST)
// and of "/gatrix/transmit", the handler that runs it, the name it is logged under and whether
// the client is answered before it runs. The session's dispatchers (TGatrixClient::ReceiveGet,
// ReceivePost and Transmit) are defined here with the tables; the handlers are free functions in
// the units of their areas, and only this unit knows them all. The session's own unit
// (uPushGatrix) knows no handler, so the handlers may include it.

class TGatrixClient;
struct TGatrixCommand;

using TGatrixRun = void (*)(TGatrixClient &, TGatrixCommand &);

struct TGatrixEntry {
  int Command;
  const char *Name; // none: not logged
  TGatrixRun Run;
  bool Early = false; // answers "[]" and closes the connection before it runs
};

namespace GXCommandTable {

// The entry of aCommand; none for a command the route does not know.
// "/gatrix/receive" with a query string.
const TGatrixEntry *FindGet(int aCommand);
// "/gatrix/receive" by POST (the body belongs to the handler).
const TGatrixEntry *FindPost(int aCommand);
// "/gatrix/transmit": the commands for a terminal the session sees connected.
const TGatrixEntry *FindTransmit(int aCommand);
// "/gatrix/transmit": the commands that run whether or not the session sees the terminal.
const TGatrixEntry *FindTransmitAnyTerminal(int aCommand);

} // namespace GXCommandTable
