/*
 * Holds one table of verify-mode codes and answers which of them belong to finger, face, palm,
 * card or QR. Each kind is a list of index and count pairs into that table, so inserting or moving
 * a table entry shifts the meaning of every range after it. The same ranges serve both the code
 * lists and the membership checks, which keeps the two in agreement.
 */
#include "uPushGatrixConstants.h"

#include <QStringList>

#include <algorithm>

#include "uTextRules.h"

namespace {

// The verify-mode codes; the kinds point into this table by index ranges.
constexpr std::uint8_t cBioIdentCodes[TGXBioIdent::TableSize] = {
    0, 1, 3, 4, 30, 5, 6, 7, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 25, 26, 37, 28, 31, 32, 33, 34, 27};

// Appends without clearing, so ranges can be chained; a range running past the table's end is cut
// there.
void AppendRange(int aIndex, int aCount, TGXBytes &vBytes) {
  if (aIndex < 0) return;
  for (int i = aIndex; i < aIndex + aCount && i < TGXBioIdent::TableSize; ++i) vBytes.push_back(cBioIdentCodes[i]);
}

// -1 stands for text that gives no number, and Contains refuses negative codes.
int CodeOf(const QString &aCode) { return DecimalToIntDef(aCode, -1); }

} // namespace

std::uint8_t TGXBioIdent::Code(int aIndex) {
  // An index outside the table gives 0, which is also the real code at index 0, so the result
  // alone can't tell them apart.
  return aIndex >= 0 && aIndex < TableSize ? cBioIdentCodes[aIndex] : 0;
}

const TBioIdentMove &TGXBioIdent::FingerMoves() {
  // Positions, not codes: {5, 2} covers indexes 5 and 6, whose codes are 5 and 6, but {8, 2} gives
  // codes 9 and 10.
  static const TBioIdentMove m{{0, 2}, {5, 2}, {8, 2}, {11, 1}, {13, 1}, {16, 2}, {21, 1}, {24, 1}};
  return m;
}
const TBioIdentMove &TGXBioIdent::FaceMoves() {
  static const TBioIdentMove m{{0, 1}, {12, 6}, {22, 1}};
  return m;
}
const TBioIdentMove &TGXBioIdent::PalmMoves() {
  static const TBioIdentMove m{{0, 1}, {18, 4}, {25, 2}};
  // Yields codes 0, 25, 26, 37, 28, 34, 27: table order, not numeric order.
  return m;
}
const TBioIdentMove &TGXBioIdent::CardMoves() {
  static const TBioIdentMove m{{0, 1}, {3, 1}, {6, 2}, {9, 3}, {15, 3}, {19, 1}};
  return m;
}
const TBioIdentMove &TGXBioIdent::QRMoves() {
  static const TBioIdentMove m{{0, 1}, {4, 1}, {22, 4}};
  return m;
}

TGXBytes TGXBioIdent::Codes(const TBioIdentMove &aMoves) {
  TGXBytes r;
  for (const TBioIdentMoveRec &m : aMoves) AppendRange(m.Index, m.Count, r);
  return r;
}

bool TGXBioIdent::Contains(const TBioIdentMove &aMoves, int aCode) {
  if (aCode < 0) return false;
  // Every kind's first range covers index 0, so code 0 passes all five checks.
  for (const TBioIdentMoveRec &m : aMoves)
    for (int i = std::max(m.Index, 0); i < m.Index + m.Count && i < TableSize; ++i)
      if (cBioIdentCodes[i] == aCode) return true;
  return false;
}

TGXBytes TGXBioIdent::Finger() { return Codes(FingerMoves()); }
TGXBytes TGXBioIdent::Face() { return Codes(FaceMoves()); }
TGXBytes TGXBioIdent::Palm() { return Codes(PalmMoves()); }
TGXBytes TGXBioIdent::Card() { return Codes(CardMoves()); }
TGXBytes TGXBioIdent::QR() { return Codes(QRMoves()); }

bool TGXBioIdent::CheckFinger(int aCode) { return Contains(FingerMoves(), aCode); }
bool TGXBioIdent::CheckFinger(const QString &aCode) { return CheckFinger(CodeOf(aCode)); }
bool TGXBioIdent::CheckFace(int aCode) { return Contains(FaceMoves(), aCode); }
bool TGXBioIdent::CheckFace(const QString &aCode) { return CheckFace(CodeOf(aCode)); }
bool TGXBioIdent::CheckPalm(int aCode) { return Contains(PalmMoves(), aCode); }
bool TGXBioIdent::CheckPalm(const QString &aCode) { return CheckPalm(CodeOf(aCode)); }
bool TGXBioIdent::CheckCard(int aCode) { return Contains(CardMoves(), aCode); }
bool TGXBioIdent::CheckCard(const QString &aCode) { return CheckCard(CodeOf(aCode)); }
bool TGXBioIdent::CheckQR(int aCode) { return Contains(QRMoves(), aCode); }
bool TGXBioIdent::CheckQR(const QString &aCode) { return CheckQR(CodeOf(aCode)); }

bool TGXBioIdent::Copy(int aIndex, int aCount, TGXBytes &vBytes) {
  // Earlier contents are dropped even when the call then returns false. Copy(25, 5) returns true
  // with just two codes, 34 and 27.
  vBytes.clear();
  AppendRange(aIndex, aCount, vBytes);
  return !vBytes.empty();
}

QString TGXBioIdent::BytesToStr(const TGXBytes &aBytes, QChar aSeparator) {
  QStringList parts;
  for (std::uint8_t b : aBytes) parts << QString::number(b);
  return parts.join(aSeparator);
}
