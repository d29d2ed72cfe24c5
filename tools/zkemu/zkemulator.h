// An emulated standalone ZKTeco terminal on 127.0.0.1: TCP (and optionally UDP) on one port,
// a session per connection or UDP peer, real-time events pushed to the sessions that registered
// for them, every packet logged, and switches that make it misbehave the way broken firmware or a
// lost terminal does. Tests drive it as a library; the program gxzkemu runs it for outside clients.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zkterminal.h"

namespace zkemu {

struct TFault {
  enum TKind {
    None,
    Drop,            // no answer at all
    Error,           // CMD_ACK_ERROR instead of the answer
    Delay,           // the answer Param ms late
    BadChecksum,     // the answer with a damaged checksum
    CloseMidAnswer,  // half the answer, then the connection closes
    Oversize,        // a wrapper announcing a packet far too large, then nothing
    Garbage,         // bytes that are no packet
    Hold,            // the answer waits for ReleaseHolds(), at most Param ms
    Refuse,          // CMD_ACK_ERROR, and the terminal does nothing of the command
  };
  TKind Kind = None;
  int Param = 0;
  bool Once = false;   // cleared after it struck once
};

struct TEmulatorSettings {
  std::string Host = "127.0.0.1";
  int Port = 0;                // 0: any free port
  bool Udp = false;            // answer on UDP as well, on the same port number
  int PacingMs = 20;           // pause after each packet of a bulk answer
  int RestartRefuseMs = 1000;  // after a restart, connections are refused this long
  bool LogPackets = true;
  size_t MaxLogLines = 20000;
  TTerminalSettings Terminal;
};

class TZKEmulator {
public:
  explicit TZKEmulator(TEmulatorSettings aSettings = {});
  ~TZKEmulator();
  TZKEmulator(const TZKEmulator&) = delete;
  TZKEmulator& operator=(const TZKEmulator&) = delete;

  bool Start(std::string* vError = nullptr);
  void Stop();
  int Port() const { return FPort; }
  TTerminal& Terminal() { return FTerminal; }

  void SetFault(uint16_t aCommand, TFault aFault);
  // The aNth command served from now on (1: the next), whatever it is, meets aFault once: a job's
  // commands can be stalled one after the other.
  void SetFaultAt(int aNth, TFault aFault);
  // Commands served so far (every session's), and the codes of those from the aFrom-th on (the
  // last 100000 are kept: an import of thousands of keys is one job).
  int Served() const;
  std::vector<uint16_t> ServedCommands(int aFrom) const;
  void ClearFaults();
  // Lets every answer held by a Hold fault go. A test calls it from the window's thread: an answer
  // that is let go proves that thread turned its events while the exchange was under way.
  void ReleaseHolds();
  // Holds that ran out their Param ms without being let go.
  int UnreleasedHolds() const { return FUnreleasedHolds.load(); }
  // Answers held so far.
  int Holds() const { return FHolds.load(); }
  // Answers held right now (neither let go nor run out yet).
  int Holding() const { return FHolding.load(); }
  // The terminal goes away: every connection is closed at once.
  // aUpToSerial: only the connections accepted up to that one (0: every connection).
  void DropConnections(std::uint64_t aUpToSerial = 0);
  // New connections are closed at once for aMs (as while restarting); those open stay.
  void RefuseConnections(int aMs);

  // Sends an event to every session whose registration covers its flag.
  void PushEvent(const TEvent& aEvent);
  // A punch at the terminal: the record is stored and its event sent.
  void Punch(const std::string& aUserId, uint8_t aVerify, uint8_t aState, const TTime& aTime, uint32_t aWorkCode = 0);

  std::vector<std::string> PacketLog() const;
  void ClearPacketLog();
  int OpenConnections() const;
  int AcceptedConnections() const { return FAccepted.load(); }
  int Restarts() const { return FRestarts.load(); }
  // Sessions (TCP and UDP) that have registered for events.
  int RegisteredSessions() const;
  bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs) const;

private:
  struct TConnection {
    int Fd = -1;
    TSession Session;
    std::mutex WriteLock;     // one writer at a time; events wait while an answer goes out
    bool Busy = false;
    std::deque<std::string> Pending;
    std::thread Thread;
    std::atomic<bool> Done{false};
    std::uint64_t Serial = 0;  // the order of acceptance
  };
  struct TUdpPeer {
    std::string Address;      // sockaddr bytes
    TSession Session;
  };

  void AcceptLoop();
  void ConnectionLoop(TConnection* aConnection);
  bool Serve(TConnection* aConnection, const std::string& aPacket);
  void UdpLoop();
  void Log(const std::string& aLine);
  void LogPacket(const char* aDirection, const std::string& aPacket, const std::string& aNote = "");
  bool SendRaw(int aFd, const std::string& aBytes);
  TFault TakeFault(uint16_t aCommand);
  void Hold(int aMs);
  void ReapConnections();

  TEmulatorSettings FSettings;
  TTerminal FTerminal;
  int FListenFd = -1;
  int FUdpFd = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAcceptThread;
  std::thread FUdpThread;

  mutable std::mutex FConnectionsLock;
  std::list<std::unique_ptr<TConnection>> FConnections;
  std::atomic<int> FAccepted{0};
  std::atomic<int> FRestarts{0};
  std::atomic<std::uint64_t> FAcceptSerial{0};
  std::atomic<int64_t> FRefuseUntilMs{0};

  mutable std::mutex FUdpLock;
  std::map<std::string, TUdpPeer> FUdpPeers;

  mutable std::mutex FFaultsLock;
  std::map<uint16_t, TFault> FFaults;
  int FServed = 0;
  std::deque<uint16_t> FServedCommands;  // the codes of the last served commands
  int FFaultAt = 0;  // the FServed count whose command meets FFaultAtKind; 0: none
  TFault FFaultAtKind;

  std::mutex FHoldLock;
  std::condition_variable FHoldReleased;
  uint64_t FHoldGeneration = 0;
  std::atomic<int> FUnreleasedHolds{0};
  std::atomic<int> FHolds{0};
  std::atomic<int> FHolding{0};

  mutable std::mutex FLogLock;
  std::deque<std::string> FLog;
};

}  // namespace zkemu
