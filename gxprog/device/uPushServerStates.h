#pragma once
// The states the device server's route knows, by name: the server as this utility sees it, and a
// terminal as the server lists it (its list's "Status", event 31's Param). The numbers are the
// protocol's own and are kept.

// The device server as the receive poll sees it.
enum class TPushServerState : int {
  // No poll has answered or failed yet.
  Unknown = 0,
  Unreachable = 250,
  Reachable = 251,
};

// A terminal as the device server tells it.
enum class TPushTerminalStatus : int {
  // Gone from the server, or held by another client of it.
  Lost = 250,
  Online = 251,
};
