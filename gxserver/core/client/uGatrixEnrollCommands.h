#pragma once
// Enrolment through the server: a client has a PUSH terminal read a new finger, face, palm, photo,
// card or QR code. The configuration utility's transmit commands (4149, 4201, 4204, 4205, cancel
// 4107) answer at once and learn the result as events; the core's receive commands (7, 17, 18,
// 19, 41, cancels 241-243) keep their request open for the whole enrolment and get the result as
// events. Both create a disabled user on the terminal to enrol into (PIN 2147483647, or the
// utility's own user for 4149), start the terminal's enrolment, fetch what it captured and remove
// that user again.
//
// One enrolment per terminal: a request claims the terminal (TZKTecoPushDevice::ClaimEnrollment)
// in one step with the test whether another runs, and gives the claim back when it fails before
// the terminal was asked to enrol. Its commands carry the enrolment's number: their answers end
// that enrolment only, and a cancel takes them all out of the queue. The core's steps wait with reply waiters, so they last as long as
// the enrolment may take (530 s for the capture, 120 s for the query), not the queue's time-out.
#include <QString>

#include <cstdint>

class TGatrixClient;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXEnrollCommands {

// Timings (ms).
constexpr int cEnrollUserTimeout = 40000;
constexpr int cEnrollCaptureTimeout = 530000;
constexpr int cEnrollQueryTimeout = 120000;
constexpr int cEnrollCancelTimeout = 5000;

// The numbers of the enrolment queries; their IDs are these numbers as eight hexadecimal digits.
constexpr int cEnrollPalmNumber = 65543;   // 00010007
constexpr int cEnrollFaceNumber = 65544;   // 00010008
constexpr int cEnrollFingerNumber = 65567; // 0001001F
constexpr int cEnrollCardNumber = 65599;   // 0001003F
constexpr int cEnrollQRNumber = 65600;     // 00010040
constexpr int cEnrollSpecQRNumber = 65601; // 00010041

// Events of the card and QR family, and the core's "the face or palm is being captured".
constexpr int cEventQR = 141;
constexpr int cEventSpecQR = 142;
constexpr int cEventCaptureStarted = 244;

// The enrolment user's PIN as text.
QString EnrollPIN();
// The eight upper-case hexadecimal digits of an enrolment number.
QString EnrollQueryID(int aNumber);

// Creates (rewrites) aPIN on the terminal as a disabled user with privilege 0 and waits for the
// answer: 0, the terminal's negative Return, or -1 without an answer in time.
int CreateEnrollUser(TZKTecoPushDevice *aDevice, const QString &aPIN);
// Deletes the user on the terminal and locally.
void DeleteEnrollUser(TZKTecoPushDevice *aDevice, int aPIN);
// A column of the enrolment user's row in the terminal database; empty without one.
QString ReadEnrollUserValue(TZKTecoPushDevice *aDevice, const QString &aColumn);
// The 1-Wire key code of a card: family 0x01, 48 bits of the card, the Dallas CRC-8 on top.
std::uint64_t CardToTouchMemory(std::int64_t aCard);
// The code as 16 upper-case hexadecimal digits.
QString TouchMemoryText(std::int64_t aCard);

// Transmit: 4149 (a finger 0-9, face 111 or palm 112 of the user UserID), 4201 card, 4204 QR,
// 4205 special QR, 4107 cancel.
void StartEnrollEx(TGatrixClient &s, TGatrixCommand &c);
void StartEnrollCard(TGatrixClient &s, TGatrixCommand &c);
void StartEnrollQR(TGatrixClient &s, TGatrixCommand &c);
void StartEnrollSpecQR(TGatrixClient &s, TGatrixCommand &c);
void CancelOperation(TGatrixClient &s, TGatrixCommand &c);

// Core: 7 finger, 17 face, 19 photo (the same handler, by the command number), 18 palm, 41 card;
// the cancels 241-243 (the dispatcher then adds the cancel event).
void CoreEnrollFinger(TGatrixClient &s, TGatrixCommand &c);
void CoreEnrollFace(TGatrixClient &s, TGatrixCommand &c);
void CoreEnrollPalm(TGatrixClient &s, TGatrixCommand &c);
void CoreEnrollCard(TGatrixClient &s, TGatrixCommand &c);
void CoreEnrollCancel(TGatrixClient &s, TGatrixCommand &c);

} // namespace GXEnrollCommands
