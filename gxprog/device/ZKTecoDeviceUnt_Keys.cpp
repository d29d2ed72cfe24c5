/*
 * Builds terminal user keys from positional text and condenses a key into a hash text. Both key
 * types take the same route: the line is split, a shared reader sets the first 16 parts through
 * the setters, and the derived type then takes its optional trailing parts from the same split.
 * Hashing reads those fields back, but may first replace schedule masks on the key. The list
 * helpers at the end keep no state.
 */
#include "ZKTecoDeviceUnt_Keys.h"

#include <stdexcept>

#include "codepage.h"
#include "formatsettings.h"
#include "uChecksums.h"
#include "uTextUtil.h"
#include "qvkClock.h"

namespace {

// Empty or unreadable numbers become 0 rather than making the whole key line fail.
int IntPart(const QString &S) { return SysUtils::StrToIntDef(S, 0); }

double FloatPart(const QString &S) {
  double v = 0;
  return SysUtils::TryStrToFloat(S, v) ? v : 0;
}

// A name that arrives as UTF-8 bytes read through the ANSI code page is decoded back; a name
// that is already text stays as it is.
QString Utf8Name(const QString &aPart) {
  const QByteArray bytes = CodePage::StringToAnsi(aPart);
  bool high = false;
  for (char c : bytes)
    if (uchar(c) >= 0x80) high = true;
  // Pure ASCII reads the same either way. With a Windows-1252 page, "Ã©" gives bytes C3 A9 and
  // decodes to "é", while a real "é" gives E9 alone, which is invalid UTF-8, so the name is kept.
  if (!high) return aPart;
  const QString decoded = QString::fromUtf8(bytes);
  if (decoded.contains(QChar(QChar::ReplacementCharacter))) return aPart;
  return decoded;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// TZKKey

TZKKey::TZKKey() { SetShedulesCount(3); }

TZKKey::TZKKey(const TqvkClock &aClock) {
  SetShedulesCount(3);
  // Dropping the time makes the key valid from midnight: a clock at 45000.75 gives start 45000 and
  // end 45730.
  const TDateTime today = std::floor(aClock.WallNow());
  FStartTime = today;
  FEndTime = today + 730;
}

QString TZKKey::GetHash() {
  const QString h1 = CRC32Text(QString::number(FEnabled ? 1 : 0) + QString::number(FAccessCombination));
  // The masks are repaired before they are hashed, so h2 describes what the key holds afterwards.
  if (GetShedule(0).size() != cWeekMaskLength) SetShedule(0, AlwaysWeekMask());
  if (GetShedule(1).size() != cWeekMaskLength) SetShedule(1, DenyWeekMask());
  if (GetShedule(2).size() != cWeekMaskLength) SetShedule(2, DenyWeekMask());
  const QString h2 = CRC32Text(GetShedule(0) + GetShedule(1) + GetShedule(2));
  // Only whole days count: an end of 45000.99 hashes as day 45001.
  const QString h3 = CRC32Text(SysUtils::DateToStr(FStartTime) +
                               SysUtils::DateToStr(TDateTime(SysUtils::RoundHalfEven(FEndTime))));
  // Stays empty when the type uses neither finger nor card, which shortens the result.
  QString h4;
  if (FBiometric.acFinger && FBiometric.acCard)
    h4 = CRC32Text(FFingerTemplate + FCodeCard);
  else if (FBiometric.acFinger)
    h4 = CRC32Text(FFingerTemplate);
  else if (FBiometric.acCard)
    h4 = CRC32Text(FCodeCard);
  QString h5;
  if (FBiometric.acPassw || FBiometric.acFace || FBiometric.acPalm) {
    QString s;
    if (FBiometric.acPassw) s += FCodePassw;
    if (FBiometric.acFace) s += FFaceTemplate;
    if (FBiometric.acPalm) s += FPalmTemplate;
    h5 = CRC32Text(s);
  }
  return h1 + h2 + h3 + h4 + h5;
}

QStringList TZKKey::FixedParts(const QString &sKey) { return SplitKeyLine(sKey + QLatin1Char('@')); }

bool TZKKey::ReadFixedParts(const QStringList &p) {
  // Checked before the first setter, so a short line leaves the key untouched.
  if (p.size() < 16) return false;
  SetID(IntPart(p[0]));
  SetGType(IntPart(p[1]));
  SetName(Utf8Name(p[2]));
  SetEnabled(IntPart(p[3]));
  SetLevel(IntPart(p[4]));
  SetStart(FloatPart(p[5]));
  SetFinish(FloatPart(p[6]));
  SetSh1(p[7]);
  SetSh2(p[8]);
  SetSh3(p[9]);
  SetCodePassw(p[10]);
  SetCodeCard(p[11]);
  // The cast keeps the low eight bits: 257 becomes 1.
  SetAccessCombination(quint8(IntPart(p[12])));
  SetFinger(p[13]);
  SetFace(p[14]);
  SetPalm(p[15]);
  return true;
}

bool TZKKey::FromText(const QString &sKey) {
  try {
    return ReadFixedParts(FixedParts(sKey));
  } catch (...) {
    // Parts set before an exception keep their new values.
    return false;
  }
}

// ------------------------------------------------------------------------------------------------
// TZKKey2

TZKKey2::TZKKey2() = default;

TZKKey2::TZKKey2(const TqvkClock &aClock) : TZKKey(aClock) {}

void TZKKey2::SetSpQRCode(const QString &Value) { FSpQRCode = AnsiText(Value); }

bool TZKKey2::FromText(const QString &sKey) {
  try {
    const QStringList p = FixedParts(sKey);
    if (!ReadFixedParts(p)) return false;
    // A part that is absent leaves the field's present value.
    if (p.size() > 16) SetAlcoholCheck(IntPart(p[16]));
    if (p.size() > 17) SetSpQRCode(p[17]);
    if (p.size() >= 19) SetExpDateTimeSpQRCode(FloatPart(p[18]));
    return true;
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------------------------------------------
// TArrayExt

QStringList TArrayExt::Slice(const QStringList &Values, int Start) {
  if (Values.isEmpty() || Start < 1 || Start >= Values.size())
    throw std::out_of_range("TArrayExt::Slice: start outside the array");
  return Values.mid(Start);
}

QStringList TArrayExt::ColumnMerge(const QStringList &Lines, const QStringList &Extra) {
  QStringList r;
  for (int i = 0; i < Lines.size(); ++i) r << QString();
  for (int i = 0; i < Extra.size() && i < Lines.size(); ++i) {
    QString line = Lines[i] + QLatin1Char(',');
    const QStringList values = Extra[i].split(QLatin1Char(','));
    // The first value of Extra is skipped: "1,Ann" with "1,5,7" gives "1,Ann,5,7", and with "1"
    // alone gives "1,Ann,".
    if (values.size() > 1) line += values.mid(1).join(QLatin1Char(','));
    r[i] = line;
  }
  return r;
}
