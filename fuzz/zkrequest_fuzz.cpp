// Fuzzes the emulated standalone terminal's view of requests on TCP 4370 (the peer the utility's
// tests talk to): the byte stream cut into requests as its connections cut it, each request run
// by the terminal (session and comm-key gate, reply numbers, bulk reads in slices, uploads,
// writes of users, templates, options and time zones, enrolment), and the same bytes as one UDP
// datagram.
//
// Input: one byte of settings, then the stream. Bit 0 of the settings byte has the target mend
// every request's checksum and session field (so that the fuzzer gets past the gate), bit 1
// chooses the older record layouts, bit 2 a comm key.
// Checks: every answer is a whole packet with a correct checksum.
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "zkterminal.h"
#include "zkwire.h"

using namespace zkemu;

namespace {

constexpr size_t KMaxRequest = 1 << 20;

void CheckAnswer(const TResult &aResult) {
  for (const TOutput &o : aResult.Out) {
    TPacket p;
    if (!ParsePacket(o.Packet, p)) GX_FUZZ_FAIL("an answer shorter than a header");
    if (Checksum(o.Packet) != p.Sum) GX_FUZZ_FAIL("an answer with a wrong checksum");
  }
}

void Run(TTerminal &vTerminal, TSession &vSession, std::string aPacket, bool aMend) {
  if (aMend && aPacket.size() >= 8) {
    if (U16At(aPacket, 0) != CMD_CONNECT) {
      aPacket[4] = char(vSession.Id & 0xFF);
      aPacket[5] = char(vSession.Id >> 8);
    }
    aPacket[2] = aPacket[3] = 0;
    const uint16_t sum = Checksum(aPacket);
    aPacket[2] = char(sum & 0xFF);
    aPacket[3] = char(sum >> 8);
  }
  const TResult result = vTerminal.Process(vSession, aPacket, 0);
  CheckAnswer(result);
  switch (result.After) {
  case TAfter::Enroll:
    vTerminal.RunEnrollment(result.Enroll, [](const TEvent &) {});
    break;
  case TAfter::EndSession:
  case TAfter::Restart: {
    TSession fresh;
    fresh.Tcp = vSession.Tcp;
    vSession = fresh;
    break;
  }
  case TAfter::None:
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t mode = Data[0];
  TTerminalSettings settings;
  if (mode & 2) {
    settings.UserRecordSize = 28;
    settings.AttRecordSize = 16;
  }
  settings.HasCommKey = (mode & 4) != 0;
  settings.CommKey = 1234;
  settings.EventPauseMs = 0;
  settings.MaxUpload = 1 << 16;
  TTerminal terminal(settings);
  FillMadeUp(terminal, 5, 10);
  const bool mend = (mode & 1) != 0;

  std::string stream(reinterpret_cast<const char *>(Data) + 1, Size - 1);
  const std::string datagram = stream;
  TSession tcp;
  for (;;) {
    std::string packet, error;
    if (TakeFrame(stream, KMaxRequest, packet, error) != TFrame::Packet) break;
    Run(terminal, tcp, packet, mend);
  }
  TSession udp;
  udp.Tcp = false;
  Run(terminal, udp, datagram, mend);
  return 0;
}
