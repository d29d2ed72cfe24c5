// The firmware service password's check: a salted hash, the default one for a blank setting.
#include <gtest/gtest.h>

#include "uServicePassword.h"

TEST(ServicePassword, SaltedHashAndTheDefault) {
  EXPECT_TRUE(TServicePasswordCheck::DefaultHash().startsWith("gxprog-fw$"));
  EXPECT_NE(TServicePasswordCheck::MakeHash("1", "a"), TServicePasswordCheck::MakeHash("1", "b"));
  const QString stored = TServicePasswordCheck::MakeHash("secret", "salt");
  EXPECT_TRUE(TServicePasswordCheck::Matches(stored, "secret"));
  EXPECT_TRUE(TServicePasswordCheck::Matches(" " + stored + " ", "secret"));
  EXPECT_FALSE(TServicePasswordCheck::Matches(stored, "secre"));
  EXPECT_FALSE(TServicePasswordCheck::Matches(stored, "30071985"));
  // A blank setting is the default password; a setting without a salt matches nothing.
  EXPECT_TRUE(TServicePasswordCheck::Matches(QString(), "30071985"));
  EXPECT_TRUE(TServicePasswordCheck::Matches("  ", "30071985"));
  EXPECT_FALSE(TServicePasswordCheck::Matches(QString(), "secret"));
  EXPECT_FALSE(TServicePasswordCheck::Matches("nodollar", "nodollar"));
  // One character more or less in the stored digest is no match.
  EXPECT_FALSE(TServicePasswordCheck::Matches(stored + "0", "secret"));
  EXPECT_FALSE(TServicePasswordCheck::Matches(stored.chopped(1), "secret"));
}
