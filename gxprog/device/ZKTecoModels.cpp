/*
 * Looks up what sets one terminal model apart, from a constant table with a row per known model
 * code. Rows are filled by position, so each column must stay in the order of the fields of
 * TZKModelTraits; two swapped bool columns would still compile. A new trait needs its value at the
 * same place in every row and in the fallback row. The table and the fallback are constants with
 * static storage, so a returned reference stays valid for the whole run.
 */
#include "ZKTecoModels.h"

namespace {

using E = TZKEventForm;
using F = TZKFingerEnroll;

// clang-format off
constexpr TZKModelTraits cModels[] = {
//  Code        Name       Push   TFT    Old    Table  Face   Classic Unsup  Events       FingerEnroll F18Co  SSRFT  LateFD NoG1   VDNew  BinF   SB101  FingO  CardO  F22O   PalmE  SF6P   FaceT  Reset
  {zkmF8,      "F8",      false, false, true,  false, false, true,   true,  E::Verify,   F::Standard, false, false, false, false, false, false, false, false, false, false, false, false, false, false},
  {zkmF18,     "F18",     false, true,  true,  false, false, false,  false, E::Extended, F::F18,      true,  true,  false, false, false, false, false, false, false, false, false, false, false, false},
  {zkmMA300,   "MA300",   false, false, true,  false, false, true,   false, E::Extended, F::MA300,    false, false, false, true,  false, false, false, false, false, false, false, false, false, false},
  {zkmSB101TC, "SB101TC", false, true,  false, true,  false, false,  false, E::Full,     F::Standard, false, false, true,  false, false, true,  true,  true,  true,  false, false, false, false, false},
  {zkmPA10,    "PA10",    false, true,  false, true,  false, false,  false, E::Full,     F::Standard, false, false, false, false, true,  false, false, false, true,  false, true,  false, false, true},
  {zkmF22,     "F22",     false, true,  false, true,  false, false,  false, E::Full,     F::Standard, false, true,  true,  false, true,  false, false, true,  false, true,  false, false, false, false},
  {zkmSF10,    "SF10",    true,  true,  false, true,  true,  false,  false, E::Full,     F::Standard, false, false, false, false, false, false, false, false, false, false, false, false, true,  false},
  {zkmSF10T,   "SF10T",   true,  true,  false, true,  true,  false,  false, E::Full,     F::Standard, false, false, false, false, false, false, false, true,  false, false, false, false, true,  false},
  {zkmSF6P,    "SF6P",    true,  true,  false, true,  true,  false,  false, E::Full,     F::Standard, false, false, false, false, false, false, false, true,  false, false, true,  true,  false, false},
  {zkmSF50,    "SF50",    true,  true,  false, true,  true,  false,  false, E::Full,     F::Standard, false, false, false, false, false, false, false, true,  false, false, false, false, true,  false},
};
// clang-format on

constexpr TZKModelTraits cUnknown{0xFF,  nullptr, false, false, false, false, false, false, false, E::None,
                                  F::Standard, false, false, false, false, false, false, false, false, false,
                                  false, false, false, false, false};

} // namespace

// The codes have gaps, so a row is found by comparing Code and not by indexing: code 9 is the
// fifth row.
const TZKModelTraits &ZKModelTraits(quint8 aCode) {
  for (const TZKModelTraits &m : cModels)
    if (m.Code == aCode) return m;
  // The fallback row carries Code 0xFF, not the code asked for, and its Name is null, so a caller
  // must test Name before making text of it.
  return cUnknown;
}
