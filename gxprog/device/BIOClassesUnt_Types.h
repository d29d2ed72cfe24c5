#pragma once
// Shared types of the terminal model: the route to a terminal, failure record, biometric kinds,
// alarm records, the events of a device, the week masks, and the packed key records that travel
// byte for byte (the Polvar core's shared memory carries TBIOKeyRec and TBIOAdds).
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "datetime.h"

class TBIODevice;
class TBIOKey;

// ------------------------------------------------------------------------------------------------
// Small sets over enumerations (the original's "set of").
template <class E> class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> aItems) {
    for (E e : aItems) FBits |= Bit(e);
  }
  constexpr bool Contains(E e) const { return FBits & Bit(e); }
  constexpr TEnumSet &Include(E e) {
    FBits |= Bit(e);
    return *this;
  }
  constexpr TEnumSet &Exclude(E e) {
    FBits &= ~Bit(e);
    return *this;
  }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr bool operator==(const TEnumSet &o) const { return FBits == o.FBits; }

private:
  static constexpr std::uint64_t Bit(E e) { return std::uint64_t(1) << unsigned(e); }
  std::uint64_t FBits = 0;
};

// ------------------------------------------------------------------------------------------------
namespace BIOTypes {
Q_NAMESPACE
// The route to a terminal: tpStandalone the terminal's own TCP port, tpPush the device server's
// client protocol, tpPull no transport.
enum TTransportProtocol : std::uint8_t { tpStandalone = 0, tpPush = 1, tpPull = 2 };
Q_ENUM_NS(TTransportProtocol)
} // namespace BIOTypes
using BIOTypes::TTransportProtocol;
using BIOTypes::tpPull;
using BIOTypes::tpPush;
using BIOTypes::tpStandalone;
using TTransportProtocolSetOfGroup = TEnumSet<TTransportProtocol>;

// The last failure of a device operation; Code 0 is none. Msg holds at most 255 characters.
struct TLastError {
  int Code = 0;
  QString Msg;
};

struct TSupportBiometricType {
  bool isFingerAvailable = false;
  bool isFaceAvailable = false;
  bool isFingerVeinAvailable = false;
  bool isVoiceprintAvailable = false;
  bool isIrisAvailable = false;
  bool isRetinaAvailable = false;
  bool isPalmPrintsAvailable = false;
  bool isPalmVeinAvailable = false;
};

struct TAlarmRec {
  int TypeNum = 0;
  int Time = 0;
  int Status = 0;
};
using ArrayOfAlarmRec = std::vector<TAlarmRec>;

// Which credentials an access combination uses.
struct TAccessCombination {
  bool acFinger = false;
  bool acCard = false;
  bool acPassw = false;
  bool acFace = false;
  bool acPalm = false;
};

// Events of a device (object and code in the original: here any callable).
using TBIOFingerReaded = std::function<void(TBIODevice *Device, const QString &Template)>;
// Runs the exchanges a terminal's event asks for (the end of an enrolment, a card or QR number
// taken in), which start on the thread the events come on (the window's): aWork at once, or on a
// worker that suits the caller.
using TBIOEventWork = std::function<void(std::function<void()> aWork)>;
using TBIOProgressSetter =
    std::function<void(int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr)>;
using TBIOConnection = std::function<void(TBIODevice *Device)>;
using TZKOnDoor = std::function<void(QObject *ASender, int EventType)>;

// The user number of the temporary enrolment user: the highest a terminal user can have, which
// no key is given.
constexpr int cTempEnrollUser = 2147483647;

// ------------------------------------------------------------------------------------------------
// Week masks: seven days, each entry HHMM and exit HHMM.
constexpr int cWeekMaskLength = 56;

// Every day from 00:00 to 23:59.
QString AlwaysWeekMask();
// No access on any day (56 zeros).
QString DenyWeekMask();
// The slot of a user that has no windows of its own on the terminal: the windows of its group
// there apply. It is no week (every time reads 99:99), so no window of the table ever holds it;
// a key keeps it as it was read, and writing such a key leaves the user on its group's windows.
QString GroupWeekMask();

// ------------------------------------------------------------------------------------------------
// Packed records. A short string of capacity N takes N+1 bytes: the length, then the characters in
// the ANSI code page (bytes past the length are not part of the value).
#pragma pack(push, 1)
template <int N> struct TShortString {
  std::uint8_t Len;
  char Data[N];

  static constexpr int Capacity = N;
  // At most N characters of aText, in the ANSI code page.
  void Assign(const QString &aText);
  QString Text() const;
  bool operator==(const TShortString &o) const {
    return Len == o.Len && std::memcmp(Data, o.Data, std::min<int>(Len, N)) == 0;
  }
};
using TString16 = TShortString<18>;

struct TBIOKeyRec {
  std::int32_t ID;
  std::uint8_t Deleted;
  std::int32_t GType;
  TShortString<16> Name;
  std::uint8_t Enabled;
  std::uint8_t KeyLevel;
  double StartTime;
  double EndTime;
  TShortString<56> sh1;
  TShortString<56> sh2;
  TShortString<56> sh3;
  std::uint8_t AccessCombination;
  TString16 CodePassw;
  std::int64_t CodeCard;
  std::int64_t FingerHash;
  std::int64_t FaceHash;
  std::int64_t PalmHash;
  TShortString<125> SpQRCode;
  double ExpDateTimeSpQRCode;
  std::uint8_t AlcoholCheck;
  std::uint32_t WiegandCode;

  // A record of all zero bytes.
  static TBIOKeyRec Empty();
  // Every field but Name.
  bool operator==(const TBIOKeyRec &o) const;
  bool operator!=(const TBIOKeyRec &o) const { return !(*this == o); }
};

struct TBIOKeyRecPac {
  std::int32_t ID;
  TString16 Name;
  std::uint8_t Enabled;
  std::uint16_t StartTime; // whole days since 1970-01-01
  std::uint16_t EndTime;
  std::uint8_t sh1; // window index; 0 none, 255 not in the table
  std::uint8_t sh2;
  std::uint8_t sh3;
  std::int64_t shHash;
  std::uint8_t AccessCombination;
  TString16 CodePassw;
  std::int64_t CodeCard;
  std::int64_t FingerHash;
  std::int64_t FaceHash;
  std::int64_t PalmHash;

  static TBIOKeyRecPac Empty();
  // Every field but Name and the three window indexes (the windows compare through shHash).
  bool operator==(const TBIOKeyRecPac &o) const;
  bool operator!=(const TBIOKeyRecPac &o) const { return !(*this == o); }
};

// One entry of the key-additions block: a key ID (in entry 0 the number of used entries) and the
// week masks of the key's three windows.
struct TBIOKeyAdd {
  std::int32_t IntParam;
  TShortString<56> sh1;
  TShortString<56> sh2;
  TShortString<56> sh3;
};

constexpr int cBIOAddsMaxIndex = 3000;
struct TBIOAdds {
  TBIOKeyAdd Items[cBIOAddsMaxIndex + 1];
};
#pragma pack(pop)

static_assert(sizeof(TString16) == 19);
static_assert(sizeof(TBIOKeyRec) == 406);
static_assert(sizeof(TBIOKeyRecPac) == 91);
static_assert(sizeof(TBIOKeyAdd) == 175);
static_assert(sizeof(TBIOAdds) == 525175);
static_assert(offsetof(TBIOKeyRec, sh1) == 44);
static_assert(offsetof(TBIOKeyRec, AccessCombination) == 215);
static_assert(offsetof(TBIOKeyRec, SpQRCode) == 267);
static_assert(offsetof(TBIOKeyRec, WiegandCode) == 402);
static_assert(offsetof(TBIOKeyRecPac, shHash) == 31);
static_assert(offsetof(TBIOKeyRecPac, PalmHash) == 83);

// The six counts of a key cache.
struct TLoadDeviceCache {
  int CountKeys = 0;
  int CountCards = 0;
  int CountPasswords = 0;
  int CountFingers = 0;
  int CountFaces = 0;
  int CountPalms = 0;

  static TLoadDeviceCache Empty() { return TLoadDeviceCache(); }
  bool operator==(const TLoadDeviceCache &o) const {
    return CountKeys == o.CountKeys && CountCards == o.CountCards && CountPasswords == o.CountPasswords &&
           CountFingers == o.CountFingers && CountFaces == o.CountFaces && CountPalms == o.CountPalms;
  }
  bool operator!=(const TLoadDeviceCache &o) const { return !(*this == o); }
  // Count by count, what this has beyond o.
  TLoadDeviceCache operator-(const TLoadDeviceCache &o) const {
    return {CountKeys - o.CountKeys,           CountCards - o.CountCards, CountPasswords - o.CountPasswords,
            CountFingers - o.CountFingers,     CountFaces - o.CountFaces, CountPalms - o.CountPalms};
  }
};
