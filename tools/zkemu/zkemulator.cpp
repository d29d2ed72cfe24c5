/*
 * Plays the network side of an emulated terminal: an accept thread, a thread for each TCP
 * connection and one UDP thread pass packets to FTerminal, which does the work and returns the
 * packets to send. Serve takes a TCP packet through refusal, processing, fault, answer and
 * follow-up such as a restart or enrolment. Busy and Pending keep events out of the middle of an
 * answer. Where both locks are needed, FConnectionsLock is taken before a connection's WriteLock;
 * the reverse order could deadlock.
 */
#include "zkemulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zkemu {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pause(int aMs) {
  if (aMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
}

constexpr size_t MaxRequest = 1 << 20;

}  // namespace

// FTerminal is built from FSettings because aSettings has been moved from by then. Members are
// initialised in the order of their declaration, so FSettings has to be declared before FTerminal.
TZKEmulator::TZKEmulator(TEmulatorSettings aSettings)
    : FSettings(std::move(aSettings)), FTerminal(FSettings.Terminal) {}

// Destroying a std::thread that was not joined ends the whole program, hence the Stop.
TZKEmulator::~TZKEmulator() {
  Stop();
}

bool TZKEmulator::Start(std::string* vError) {
  const auto fail = [&](const std::string& aText) {
    // errno is turned into text before the closes below, which may change it.
    if (vError) *vError = aText + ": " + std::strerror(errno);
    if (FListenFd >= 0) ::close(FListenFd);
    if (FUdpFd >= 0) ::close(FUdpFd);
    FListenFd = FUdpFd = -1;
    return false;
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, FSettings.Host.c_str(), &addr.sin_addr) != 1) return fail("bad host " + FSettings.Host);
  // With an ephemeral port the UDP twin may find the number taken; a few tries settle it.
  for (int attempt = 0; attempt < 20; ++attempt) {
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0) return fail("socket");
    int one = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Set on each attempt, because getsockname below overwrites addr with the port just given;
    // with a setting of 0 each attempt thus asks for a new one.
    addr.sin_port = htons(uint16_t(FSettings.Port));
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return fail("bind");
    if (::listen(FListenFd, 16) != 0) return fail("listen");
    socklen_t len = sizeof(addr);
    // Reads back the port really bound. addr then also serves to bind the UDP socket to the same
    // number.
    getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    if (!FSettings.Udp) break;
    FUdpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FUdpFd < 0) return fail("udp socket");
    if (::bind(FUdpFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    ::close(FUdpFd);
    ::close(FListenFd);
    // Reset before fail can run, which would otherwise close both descriptors a second time.
    FUdpFd = FListenFd = -1;
    // A fixed port would only fail in the same way again, so just the ephemeral case goes on
    // trying.
    if (FSettings.Port != 0) return fail("udp bind");
  }
  // Reached without a listener only when all 20 attempts found the UDP port taken.
  if (FListenFd < 0) return fail("no port for TCP and UDP");
  // The threads start only when both sockets are ready. Clearing the flag first lets a Start
  // follow an earlier Stop.
  FStop = false;
  FAcceptThread = std::thread([this] { AcceptLoop(); });
  if (FUdpFd >= 0) FUdpThread = std::thread([this] { UdpLoop(); });
  Log("listening on " + FSettings.Host + ":" + std::to_string(FPort) + (FUdpFd >= 0 ? " (TCP and UDP)" : " (TCP)"));
  return true;
}

// The order matters: the accept thread ends first, so no connection is added while the others are
// being shut down and joined. The listening descriptors are closed last, when no thread polls them
// any more.
void TZKEmulator::Stop() {
  FStop = true;
  if (FAcceptThread.joinable()) FAcceptThread.join();
  if (FUdpThread.joinable()) FUdpThread.join();
  DropConnections();
  std::list<std::unique_ptr<TConnection>> all;
  {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    // The list is swapped out so that the joins run without FConnectionsLock. A connection thread
    // may still need that lock in PushEvent or DropConnections, and joining it under the lock
    // would deadlock.
    all.swap(FConnections);
  }
  for (auto& c : all)
    if (c->Thread.joinable()) c->Thread.join();
  if (FListenFd >= 0) ::close(FListenFd);
  if (FUdpFd >= 0) ::close(FUdpFd);
  FListenFd = FUdpFd = -1;
}

void TZKEmulator::SetFault(uint16_t aCommand, TFault aFault) {
  std::lock_guard<std::mutex> lock(FFaultsLock);
  // A later fault for the same command replaces the earlier one.
  FFaults[aCommand] = aFault;
}

void TZKEmulator::SetFaultAt(int aNth, TFault aFault) {
  std::lock_guard<std::mutex> lock(FFaultsLock);
  // Counted from now: with 7 commands served and aNth 2, the stored number is 9. A value of 0 or
  // less cancels the fault, as TakeFault compares after counting up.
  FFaultAt = aNth > 0 ? FServed + aNth : 0;
  FFaultAtKind = aFault;
}

int TZKEmulator::Served() const {
  std::lock_guard<std::mutex> lock(FFaultsLock);
  return FServed;
}

std::vector<uint16_t> TZKEmulator::ServedCommands(int aFrom) const {
  std::lock_guard<std::mutex> lock(FFaultsLock);
  // TakeFault keeps only the newest 100000 commands, so the oldest one kept has this number. After
  // 100005 served it is 5, and a smaller aFrom is raised to it.
  const int first = FServed - int(FServedCommands.size());
  std::vector<uint16_t> r;
  for (int i = std::max(aFrom, first); i < FServed; ++i) r.push_back(FServedCommands[size_t(i - first)]);
  return r;
}

void TZKEmulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(FFaultsLock);
  FFaults.clear();
  FFaultAt = 0;
}

void TZKEmulator::ReleaseHolds() {
  {
    std::lock_guard<std::mutex> lock(FHoldLock);
    // Raised under the lock, so a Hold between testing its condition and going to sleep cannot
    // miss the release.
    ++FHoldGeneration;
  }
  FHoldReleased.notify_all();
}

void TZKEmulator::Hold(int aMs) {
  ++FHolding;
  ++FHolds;
  std::unique_lock<std::mutex> lock(FHoldLock);
  // Remembers the generation at entry: a release made before does not count, and one release frees
  // all that are waiting.
  const uint64_t generation = FHoldGeneration;
  // False means the time ran out without a release, which is counted apart.
  if (!FHoldReleased.wait_for(lock, std::chrono::milliseconds(aMs), [&] { return FHoldGeneration != generation; }))
    ++FUnreleasedHolds;
  --FHolding;
}

// Counts and records each command, with or without a fault, as Served and SetFaultAt depend on the
// numbering.
TFault TZKEmulator::TakeFault(uint16_t aCommand) {
  std::lock_guard<std::mutex> lock(FFaultsLock);
  FServedCommands.push_back(aCommand);
  if (FServedCommands.size() > 100000) FServedCommands.pop_front();
  // The fault set by number goes before the one set by command. The latter then stays in place for
  // a later packet, even with Once.
  if (++FServed == FFaultAt) {
    FFaultAt = 0;
    return FFaultAtKind;
  }
  const auto it = FFaults.find(aCommand);
  if (it == FFaults.end()) return {};
  TFault f = it->second;
  if (f.Once) FFaults.erase(it);
  return f;
}

// Ends connections up to and including a serial number; 0 means all of them.
void TZKEmulator::DropConnections(std::uint64_t aUpToSerial) {
  std::lock_guard<std::mutex> lock(FConnectionsLock);
  for (auto& c : FConnections) {
    if (aUpToSerial != 0 && c->Serial > aUpToSerial) continue;
    // Under the connection's lock: its descriptor is closed under the same lock, so a number
    // already handed to a newer socket is never shut down here.
    std::lock_guard<std::mutex> w(c->WriteLock);
    // Only shut down, not closed: the connection's own thread wakes from its poll, reads the end
    // of the stream and closes the descriptor itself.
    if (!c->Done.load()) ::shutdown(c->Fd, SHUT_RDWR);
  }
}

void TZKEmulator::Log(const std::string& aLine) {
  if (!FSettings.LogPackets) return;
  std::lock_guard<std::mutex> lock(FLogLock);
  FLog.push_back(aLine);
  while (FLog.size() > FSettings.MaxLogLines) FLog.pop_front();
}

void TZKEmulator::LogPacket(const char* aDirection, const std::string& aPacket, const std::string& aNote) {
  // Tested here as well as in Log, to spare the parsing and the hex dump when logging is off.
  if (!FSettings.LogPackets) return;
  TPacket p;
  std::string line = aDirection;
  if (ParsePacket(aPacket, p))
    line += " cmd=" + std::to_string(p.Command) + " session=" + std::to_string(p.Session) +
            " reply=" + std::to_string(p.Reply) + " len=" + std::to_string(p.Data.size());
  else
    line += " short packet";
  if (!aNote.empty()) line += " (" + aNote + ")";
  line += " | " + HexDump(aPacket);
  Log(line);
}

std::vector<std::string> TZKEmulator::PacketLog() const {
  std::lock_guard<std::mutex> lock(FLogLock);
  return std::vector<std::string>(FLog.begin(), FLog.end());
}

void TZKEmulator::ClearPacketLog() {
  std::lock_guard<std::mutex> lock(FLogLock);
  FLog.clear();
}

int TZKEmulator::OpenConnections() const {
  std::lock_guard<std::mutex> lock(FConnectionsLock);
  int n = 0;
  // Finished connections stay in the list until ReapConnections takes them out, so Done has to be
  // tested.
  for (const auto& c : FConnections)
    if (!c->Done.load()) ++n;
  return n;
}

// Counts sessions that have an id and at least one event bit, over TCP and UDP. The two list locks
// are held one after the other, not together.
int TZKEmulator::RegisteredSessions() const {
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    for (const auto& c : FConnections) {
      std::lock_guard<std::mutex> w(c->WriteLock);
      if (!c->Done.load() && c->Session.Id && c->Session.EventMask) ++n;
    }
  }
  std::lock_guard<std::mutex> lock(FUdpLock);
  for (const auto& [key, peer] : FUdpPeers)
    if (peer.Session.Id && peer.Session.EventMask) ++n;
  return n;
}

bool TZKEmulator::WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs) const {
  const int64_t deadline = NowMs() + aTimeoutMs;
  for (;;) {
    if (aCondition()) return true;
    if (NowMs() >= deadline) return false;
    Pause(5);
  }
}

bool TZKEmulator::SendRaw(int aFd, const std::string& aBytes) {
  size_t sent = 0;
  while (sent < aBytes.size()) {
    const ssize_t n = ::send(aFd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      // A signal only interrupted the call; nothing was sent and the same bytes are tried again.
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += size_t(n);
  }
  return true;
}

// Finished connections are moved out under the lock and joined after it is released. Done is set
// at the very end of ConnectionLoop, so these joins take hardly any time.
void TZKEmulator::ReapConnections() {
  std::list<std::unique_ptr<TConnection>> finished;
  {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      if ((*it)->Done.load()) {
        finished.push_back(std::move(*it));
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished)
    if (c->Thread.joinable()) c->Thread.join();
}

void TZKEmulator::RefuseConnections(int aMs) { FRefuseUntilMs = NowMs() + aMs; }

void TZKEmulator::AcceptLoop() {
  while (!FStop.load()) {
    pollfd p{FListenFd, POLLIN, 0};
    // The 50 ms limit lets the loop notice FStop; the idle moments are used to clear away finished
    // connections.
    if (::poll(&p, 1, 50) <= 0) {
      ReapConnections();
      continue;
    }
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (NowMs() < FRefuseUntilMs.load()) {
      // Still restarting: the connection is dropped as a terminal that is not up yet would.
      ::close(fd);
      Log("connection refused while restarting");
      continue;
    }
    int one = 1;
    // Sends small packets at once instead of letting the system hold them back to merge them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ++FAccepted;
    auto connection = std::make_unique<TConnection>();
    connection->Fd = fd;
    connection->Session.Tcp = true;
    // Serial numbers rise with each connection, which lets a restart drop those up to a certain
    // one and spare later ones.
    connection->Serial = ++FAcceptSerial;
    // The pointer stays valid because the list owns the object and frees it only after its thread
    // was joined. Reaping runs on this same thread, so it cannot meet the entry before Thread is
    // set below.
    TConnection* raw = connection.get();
    {
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      FConnections.push_back(std::move(connection));
    }
    raw->Thread = std::thread([this, raw] { ConnectionLoop(raw); });
  }
}

// Collects bytes, serves each packet they complete and sends the events left waiting. The 20 ms
// poll limit bounds how long a stop or a waiting event goes unnoticed.
void TZKEmulator::ConnectionLoop(TConnection* c) {
  std::string buffer;
  char chunk[65536];
  bool open = true;
  while (open && !FStop.load()) {
    pollfd p{c->Fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, 20);
    if (rc > 0) {
      const ssize_t n = ::recv(c->Fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      buffer.append(chunk, size_t(n));
      // One read may bring several packets or only part of one; the loop serves what is complete
      // and leaves the rest in buffer for the next read.
      while (open) {
        std::string packet, error;
        const TFrame frame = TakeFrame(buffer, MaxRequest, packet, error);
        if (frame == TFrame::More) break;
        if (frame == TFrame::Bad) {
          Log(error + ", connection closed");
          open = false;
          break;
        }
        open = Serve(c, packet);
      }
    }
    // Events that came while an answer was going out follow it now.
    std::lock_guard<std::mutex> lock(c->WriteLock);
    while (open && !c->Busy && !c->Pending.empty()) {
      SendRaw(c->Fd, c->Pending.front());
      c->Pending.pop_front();
    }
  }
  ::shutdown(c->Fd, SHUT_RDWR);
  {
    // Closing and setting Done happen under one lock. PushEvent and DropConnections test Done
    // under it, so they cannot use a descriptor that is closed or already belongs to another
    // socket.
    std::lock_guard<std::mutex> lock(c->WriteLock);
    ::close(c->Fd);
    c->Done = true;
  }
}

bool TZKEmulator::Serve(TConnection* c, const std::string& aPacket) {
  {
    std::lock_guard<std::mutex> lock(c->WriteLock);
    // From here PushEvent queues events in Pending instead of writing them between the packets of
    // the answer.
    c->Busy = true;
  }
  // A refusal is decided before the command runs: the terminal refuses it and does nothing (unlike
  // Error, where it does the work and answers as if it had not).
  TPacket in;
  bool refused = false;
  if (ParsePacket(aPacket, in)) {
    std::lock_guard<std::mutex> lock(FFaultsLock);
    const auto it = FFaults.find(in.Command);
    // Only looks: TakeFault below counts the command and removes a fault marked Once.
    refused = it != FFaults.end() && it->second.Kind == TFault::Refuse;
  }
  TResult result;
  if (refused) {
    result.Command = in.Command;
    result.Note = "refused, nothing done";
    // Carries the reply number of the request, so the client can match the refusal to it.
    result.Out = {TOutput{BuildPacket(CMD_ACK_ERROR, c->Session.Id, in.Reply, ""), 0}};
  } else {
    result = FTerminal.Process(c->Session, aPacket, FSettings.PacingMs);
  }
  LogPacket("<-", aPacket, result.Note);
  const TFault fault = TakeFault(result.Command);
  bool open = true;
  std::vector<TOutput> out = result.Out;
  // A restart goes down with the connections it had when it answered; one the client makes after
  // the answer (the terminal up again at once, or not yet: the refusal time) is not dropped with it.
  std::uint64_t restartDrops = 0;
  if (result.After == TAfter::Restart) {
    // Noted before the answer goes out, since a client may connect again as soon as it has read
    // it. Connections accepted later have higher serials and are spared.
    restartDrops = FAcceptSerial.load();
    FRefuseUntilMs = NowMs() + FSettings.RestartRefuseMs;
  }
  switch (fault.Kind) {
  case TFault::Drop:
    Log("fault: answer dropped");
    out.clear();
    break;
  case TFault::Error:
    if (!out.empty()) {
      TPacket first;
      ParsePacket(out.front().Packet, first);
      // The whole answer shrinks to one error packet with the reply number of the first; the
      // command itself has already run.
      out = {TOutput{BuildPacket(CMD_ACK_ERROR, c->Session.Id, first.Reply, ""), 0}};
    }
    break;
  case TFault::Delay:
    Pause(fault.Param);
    break;
  case TFault::Hold:
    Hold(fault.Param);
    break;
  case TFault::BadChecksum:
    // XOR with a nonzero value is sure to change the byte.
    for (TOutput& o : out) o.Packet[2] = char(o.Packet[2] ^ 0x5A);
    break;
  default:
    break;
  }
  if (fault.Kind == TFault::Oversize) {
    // Announces 2147483632 bytes and sends none of them. The length 4 is given because these are
    // raw bytes, not text. The connection stays open.
    std::string wrapper("\x50\x50\x82\x7D", 4);
    AddU32(wrapper, 0x7FFFFFF0u);
    SendRaw(c->Fd, wrapper);
    Log("fault: oversize packet announced");
    out.clear();
  } else if (fault.Kind == TFault::Garbage) {
    SendRaw(c->Fd, "GARBAGE-NOT-A-PACKET");
    Log("fault: garbage sent");
    out.clear();
  } else if (fault.Kind == TFault::CloseMidAnswer) {
    std::string all;
    for (const TOutput& o : out) all += Wrap(o.Packet);
    // Half of all the bytes together, so 50 of 100 are sent, wherever that falls within the
    // packets.
    SendRaw(c->Fd, all.substr(0, all.size() / 2));
    Log("fault: connection closed in the middle of the answer");
    out.clear();
    open = false;
  }
  const bool enrolFirst = result.After == TAfter::Enroll && FTerminal.Settings().EnrollBeforeAnswer;
  // Busy is lifted during the enrolment, so its events go out at once, ahead of the answer,
  // instead of waiting in Pending.
  if (enrolFirst && open) {
    {
      std::lock_guard<std::mutex> lock(c->WriteLock);
      c->Busy = false;
    }
    FTerminal.RunEnrollment(result.Enroll, [this](const TEvent& aEvent) { PushEvent(aEvent); });
    std::lock_guard<std::mutex> lock(c->WriteLock);
    c->Busy = true;
  }
  // Packets without a pause between them leave in one write; a pause ends the write.
  std::string batch;
  for (size_t i = 0; i < out.size() && open; ++i) {
    LogPacket("->", out[i].Packet);
    batch += Wrap(out[i].Packet);
    // With pauses of 0, 0, 20 and 0, the first three packets leave in one write, then 20 ms pass
    // and the fourth follows alone.
    if (out[i].PauseMs > 0 || i + 1 == out.size()) {
      if (!SendRaw(c->Fd, batch)) open = false;
      batch.clear();
      Pause(out[i].PauseMs);
    }
  }
  {
    std::lock_guard<std::mutex> lock(c->WriteLock);
    c->Busy = false;
    // Emptied under the same lock that clears Busy, so an event arriving now cannot overtake those
    // that waited.
    while (open && !c->Pending.empty()) {
      SendRaw(c->Fd, c->Pending.front());
      c->Pending.pop_front();
    }
  }
  switch (result.After) {
  case TAfter::EndSession: {
    // PushEvent reads the session from other threads under this lock.
    std::lock_guard<std::mutex> lock(c->WriteLock);
    // The session is freed: a new CMD_CONNECT starts a new one, reply numbers and all.
    c->Session = TSession{};
    break;
  }
  case TAfter::Restart:
    ++FRestarts;
    // Started afresh, since sending the answer and its pauses may have used up part of the time
    // set above.
    FRefuseUntilMs = NowMs() + FSettings.RestartRefuseMs;
    Log("restarting");
    DropConnections(restartDrops);
    return false;
  case TAfter::Enroll:
    // The answer is out and Busy is cleared, so the events of the enrolment are sent directly.
    if (!enrolFirst) FTerminal.RunEnrollment(result.Enroll, [this](const TEvent& aEvent) { PushEvent(aEvent); });
    break;
  default:
    break;
  }
  return open;
}

void TZKEmulator::PushEvent(const TEvent& aEvent) {
  {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    for (auto& c : FConnections) {
      std::lock_guard<std::mutex> w(c->WriteLock);
      // All bits of the flag must be in the mask: mask 5 lets flag 4 through but not flag 2.
      if (c->Done.load() || c->Session.Id == 0 || (c->Session.EventMask & aEvent.Flag) != aEvent.Flag) continue;
      // An event has the flag where an answer has the session id, and its reply number is 0.
      const std::string packet = BuildPacket(CMD_REG_EVENT, uint16_t(aEvent.Flag), 0, aEvent.Tcp);
      LogPacket("=>", packet, c->Busy ? "event held until the answer is out" : "event");
      if (c->Busy) c->Pending.push_back(Wrap(packet));
      else SendRaw(c->Fd, Wrap(packet));
    }
  }
  if (FUdpFd < 0) return;
  std::lock_guard<std::mutex> lock(FUdpLock);
  for (auto& [key, peer] : FUdpPeers) {
    if (peer.Session.Id == 0 || (peer.Session.EventMask & aEvent.Flag) != aEvent.Flag) continue;
    // An event without a UDP form of its own is sent in its TCP form.
    const std::string packet = BuildPacket(CMD_REG_EVENT, uint16_t(aEvent.Flag), 0, aEvent.Udp.empty() ? aEvent.Tcp : aEvent.Udp);
    LogPacket("=>", packet, "udp event");
    ::sendto(FUdpFd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(peer.Address.data()),
             socklen_t(peer.Address.size()));
  }
}

void TZKEmulator::Punch(const std::string& aUserId, uint8_t aVerify, uint8_t aState, const TTime& aTime,
                        uint32_t aWorkCode) {
  // FTerminal makes the event from the punch; PushEvent then passes it to the sessions registered
  // for it.
  PushEvent(FTerminal.Punch(aUserId, aVerify, aState, aTime, aWorkCode));
}

void TZKEmulator::UdpLoop() {
  char buffer[65536];
  while (!FStop.load()) {
    pollfd p{FUdpFd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = ::recvfrom(FUdpFd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    // The raw bytes of the sender's address identify the peer, and PushEvent later uses the same
    // bytes as the address to send to. from was zeroed, so its unused bytes do not make one sender
    // look like two.
    const std::string key(reinterpret_cast<const char*>(&from), len);
    TResult result;
    {
      // Held while the packet is processed, because PushEvent reads the peers and their sessions
      // from other threads.
      std::lock_guard<std::mutex> lock(FUdpLock);
      TUdpPeer& peer = FUdpPeers[key];
      peer.Address = key;
      peer.Session.Tcp = false;
      result = FTerminal.Process(peer.Session, std::string(buffer, size_t(n)), FSettings.PacingMs);
      // After this the reference peer is no longer valid; the answer below uses only result and
      // from.
      if (result.After == TAfter::EndSession) FUdpPeers.erase(key);
    }
    LogPacket("<- udp", std::string(buffer, size_t(n)), result.Note);
    const TFault fault = TakeFault(result.Command);
    // Drop is the one fault that changes a UDP answer, though TakeFault counts each packet here as
    // well.
    if (fault.Kind == TFault::Drop) continue;
    for (const TOutput& o : result.Out) {
      LogPacket("-> udp", o.Packet);
      ::sendto(FUdpFd, o.Packet.data(), o.Packet.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      Pause(o.PauseMs);
    }
    // Runs after FUdpLock is released, since PushEvent takes it again and a std::mutex must not be
    // locked twice by one thread.
    if (result.After == TAfter::Enroll)
      FTerminal.RunEnrollment(result.Enroll, [this](const TEvent& aEvent) { PushEvent(aEvent); });
  }
}

}  // namespace zkemu
