// The access tab's key type filter without the window.
#include <gtest/gtest.h>

#include "uKeyFilter.h"

TEST(KeyFilter, EachEntryListsItsKeys) {
  // A terminal that knows every type under its own code, but the card under another general ID.
  const auto generalOf = [](int aCode) { return aCode == 132 ? 140 : aCode; };
  struct TCase {
    int Filter, Combination;
    bool Passes;
  };
  const TCase cases[] = {
      {0, 129, true},  {0, 7, true},    {1, 129, true},  {1, 131, false}, {2, 132, false}, {2, 140, true},
      {3, 131, true},  {4, 143, true},  {5, 153, true},  {5, 143, false}, {6, 129, false}, {6, 132, false},
      {6, 131, false}, {6, 143, false}, {6, 153, false}, {6, 140, true},  {6, 200, true},  {7, 129, false},
      {7, 200, false},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(KeyTypeFilterPasses(c.Filter, c.Combination, generalOf), c.Passes) << c.Filter << " " << c.Combination;
  // A type the terminal does not know lists no key of it.
  EXPECT_FALSE(KeyTypeFilterPasses(4, 143, [](int) { return 0; }));
}
