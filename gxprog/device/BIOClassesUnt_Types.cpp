/*
 * Supplies the fixed week masks and the working parts of the packed records: text enters a short
 * string as ANSI bytes and leaves it as a QString, and whole records are zeroed or compared field
 * by field.
 */
#include "BIOClassesUnt_Types.h"

#include "codepage.h"

QString AlwaysWeekMask() {
  // Seven days of eight characters make the 56 of cWeekMaskLength.
  static const QString m = QStringLiteral("00002359").repeated(7);
  return m;
}

QString DenyWeekMask() {
  static const QString m(cWeekMaskLength, QLatin1Char('0'));
  return m;
}

QString GroupWeekMask() {
  static const QString m(cWeekMaskLength, QLatin1Char('9'));
  return m;
}

template <int N> void TShortString<N>::Assign(const QString &aText) {
  // Two limits apply: left(N) cuts characters, and the minimum below cuts bytes, since a code page
  // may need several bytes for one character.
  const QByteArray bytes = CodePage::StringToAnsi(aText.left(N));
  std::memset(Data, 0, N);
  Len = std::uint8_t(std::min<qsizetype>(bytes.size(), N));
  std::memcpy(Data, bytes.constData(), Len);
}

template <int N> QString TShortString<N>::Text() const {
  // Len may come from raw bytes and exceed N, so it is capped before Data is read.
  return CodePage::AnsiToString(QByteArray(Data, std::min<int>(Len, N)));
}

// The member bodies are defined here, so a new capacity needs its own line or it will not link.
template struct TShortString<16>;
template struct TShortString<18>;
template struct TShortString<56>;
template struct TShortString<125>;

TBIOKeyRec TBIOKeyRec::Empty() {
  TBIOKeyRec r;
  std::memset(&r, 0, sizeof r);
  return r;
}

bool TBIOKeyRec::operator==(const TBIOKeyRec &o) const {
  return ID == o.ID && Deleted == o.Deleted && GType == o.GType && Enabled == o.Enabled && KeyLevel == o.KeyLevel &&
         StartTime == o.StartTime && EndTime == o.EndTime && sh1 == o.sh1 && sh2 == o.sh2 && sh3 == o.sh3 &&
         AccessCombination == o.AccessCombination && CodePassw == o.CodePassw && CodeCard == o.CodeCard &&
         FingerHash == o.FingerHash && FaceHash == o.FaceHash && PalmHash == o.PalmHash && SpQRCode == o.SpQRCode &&
         ExpDateTimeSpQRCode == o.ExpDateTimeSpQRCode && AlcoholCheck == o.AlcoholCheck &&
         WiegandCode == o.WiegandCode;
}

TBIOKeyRecPac TBIOKeyRecPac::Empty() {
  TBIOKeyRecPac r;
  std::memset(&r, 0, sizeof r);
  return r;
}

bool TBIOKeyRecPac::operator==(const TBIOKeyRecPac &o) const {
  return ID == o.ID && Enabled == o.Enabled && StartTime == o.StartTime && EndTime == o.EndTime &&
         shHash == o.shHash && AccessCombination == o.AccessCombination && CodePassw == o.CodePassw &&
         CodeCard == o.CodeCard && FingerHash == o.FingerHash && FaceHash == o.FaceHash && PalmHash == o.PalmHash;
}
