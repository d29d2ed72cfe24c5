// The model table: every model's traits pinned, so that a slip in one row shows here by name.
#include <gtest/gtest.h>

#include <string>

#include "ZKTecoModels.h"

namespace {

// The traits that are on, by name, in the table's order.
std::string TraitsText(const TZKModelTraits &m) {
  // The result is the traits that are on, one space between them, followed by the two enum fields,
  // so a single string comparison covers a whole row. A flag added to TZKModelTraits goes
  // unchecked until it gets its own add call here and its word in the expected rows.
  std::string r;
  auto add = [&r](bool aOn, const char *aName) {
    if (aOn) r += std::string(r.empty() ? "" : " ") + aName;
  };
  add(m.Push, "Push");
  add(m.TFT, "TFT");
  add(m.OldModel, "Old");
  add(m.TableModel, "Table");
  add(m.FaceModel, "Face");
  add(m.Classic, "Classic");
  add(m.Unsupported, "Unsupported");
  add(m.F18Codes, "F18Codes");
  add(m.SSRFingerText, "SSRFingerText");
  add(m.LateFingerDelete, "LateFingerDelete");
  add(m.NoGroup1Keys, "NoGroup1Keys");
  add(m.ValidDateNew, "ValidDateNew");
  add(m.BinaryFaces, "BinaryFaces");
  add(m.SB101TCOptions, "SB101TCOptions");
  add(m.FingerOption, "FingerOption");
  add(m.CardOptions, "CardOptions");
  add(m.F22Options, "F22Options");
  add(m.PalmEnroll, "PalmEnroll");
  add(m.SF6POptions, "SF6POptions");
  add(m.FaceText, "FaceText");
  add(m.ResetAfterClear, "ResetAfterClear");
  // Indexed by the numeric value of the enum, so the words must stay in the enumerators' order. An
  // enumerator beyond the last word would read past the end of the array.
  static const char *const events[] = {"None", "Verify", "Extended", "Full"};
  static const char *const enroll[] = {"Standard", "F18", "MA300"};
  r += std::string(" Events=") + events[int(m.Events)] + " Enroll=" + enroll[int(m.FingerEnroll)];
  return r;
}

struct TModelCase {
  quint8 Code;
  const char *Name;
  const char *Traits;
};

const TModelCase cModels[] = {
    {zkmF8, "F8", "Old Classic Unsupported Events=Verify Enroll=Standard"},
    {zkmF18, "F18", "TFT Old F18Codes SSRFingerText Events=Extended Enroll=F18"},
    {zkmMA300, "MA300", "Old Classic NoGroup1Keys Events=Extended Enroll=MA300"},
    {zkmSB101TC, "SB101TC",
     "TFT Table LateFingerDelete BinaryFaces SB101TCOptions FingerOption CardOptions Events=Full Enroll=Standard"},
    {zkmPA10, "PA10", "TFT Table ValidDateNew CardOptions PalmEnroll ResetAfterClear Events=Full Enroll=Standard"},
    {zkmF22, "F22", "TFT Table SSRFingerText LateFingerDelete ValidDateNew FingerOption F22Options Events=Full Enroll=Standard"},
    {zkmSF10, "SF10", "Push TFT Table Face FaceText Events=Full Enroll=Standard"},
    {zkmSF10T, "SF10T", "Push TFT Table Face FingerOption FaceText Events=Full Enroll=Standard"},
    {zkmSF6P, "SF6P", "Push TFT Table Face FingerOption PalmEnroll SF6POptions Events=Full Enroll=Standard"},
    {zkmSF50, "SF50", "Push TFT Table Face FingerOption FaceText Events=Full Enroll=Standard"},
};

TEST(ModelTraits, EveryModelsRow) {
  for (const TModelCase &c : cModels) {
    const TZKModelTraits &m = ZKModelTraits(c.Code);
    EXPECT_EQ(m.Code, c.Code) << c.Name;
    // ASSERT ends the whole test at the first row without a name, so the rows after it go
    // unchecked in that run. The message gives the code, as there is no model name to show.
    ASSERT_NE(m.Name, nullptr) << int(c.Code);
    EXPECT_STREQ(m.Name, c.Name);
    EXPECT_EQ(TraitsText(m), c.Traits) << c.Name;
  }
}

TEST(ModelTraits, UnknownCodesHaveNoTraits) {
  // 4, 5, 8 and 13 lie in gaps between the models' codes, 16 comes right after SF50's 15, and 255
  // is the largest value a quint8 holds.
  for (int code : {4, 5, 8, 13, 16, 255}) {
    const TZKModelTraits &m = ZKModelTraits(quint8(code));
    EXPECT_EQ(m.Name, nullptr) << code;
    // With no trait on, the text starts with the space that TraitsText puts before Events=, so the
    // leading space belongs to the expected value. Events and FingerEnroll must both be at their
    // zero value.
    EXPECT_EQ(TraitsText(m), " Events=None Enroll=Standard") << code;
  }
}

} // namespace
