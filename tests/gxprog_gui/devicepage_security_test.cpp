// The security tab (protected mode) against the emulated terminal.
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace pagetest;

namespace {

bool TabShown(TDeviceFrame *aPage, const char *aName) {
  auto *pager = aPage->Control<QTabWidget>(QStringLiteral("PagerMain"));
  return pager->isTabVisible(pager->indexOf(aPage->Control<QWidget>(QString::fromLatin1(aName))));
}

} // namespace

TEST_F(DevicePage, TheSecurityTabIsTheProtectedModeModelsOnly) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  EXPECT_FALSE(TabShown(Page.get(), "tsTesmar"));
  // Hidden, its buttons do nothing.
  C<QCheckBox>("chbZRStatus")->setChecked(true);
  C<QLineEdit>("edZRID")->setText("8");
  C<QLineEdit>("edZRCode")->setText("123456");
  Click("btZRSetStatus");
  EXPECT_FALSE(Emu->Terminal().Option("WiegandFmt").has_value());
}

TEST_F(DevicePage, SwitchingTheProtectedModeOnWritesTheWiegandLink) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_TRUE(TabShown(Page.get(), "tsTesmar"));
  ShowTab("tsTesmar");
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsTesmar.png"));
  // On, without a card code or with an ID that is not a number: nothing is written.
  C<QCheckBox>("chbZRStatus")->setChecked(true);
  C<QLineEdit>("edZRID")->setText("8");
  Click("btZRSetStatus");
  C<QLineEdit>("edZRID")->setText("x");
  C<QLineEdit>("edZRCode")->setText("123456");
  Click("btZRSetStatus");
  EXPECT_FALSE(Emu->Terminal().Option("WiegandFmt").has_value());
  C<QLineEdit>("edZRID")->setText("8");
  Click("btZRSetStatus");
  EXPECT_EQ(Emu->Terminal().Option("Is3677FunOn"), "1");
  EXPECT_EQ(Emu->Terminal().Option("WiegandID"), "1");
  EXPECT_EQ(Emu->Terminal().Option("Usetesmarcontrol"), "1");
  EXPECT_EQ(Emu->Terminal().Option("WiegandFmt"), "PEEEEEEEEEEEEOOOOOOOOOOOOP");
  EXPECT_EQ(Emu->Terminal().Option("ExtWiegandInFmt"), "WIEGAND26");
  EXPECT_EQ(Emu->Terminal().Option("WGSiteCode"), "-1");
}

TEST_F(DevicePage, TheExternalRelayGroupOfTheSystemTab) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  Emu->Terminal().SetOption("WiegandFmt", "PEEEEEEEEEEEEOOOOOOOOOOOOP");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  EXPECT_FALSE(C<QWidget>("grpHard")->isHidden());
  C<QPushButton>("btSysRead")->click();
  EXPECT_EQ(C<QLineEdit>("Edit7")->text(), "PEEEEEEEEEEEEOOOOOOOOOOOOP");
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsSystem_MA300.png"));
  C<QPushButton>("btTesmarOpen")->click();
  EXPECT_EQ(Emu->Terminal().Option("Usetesmarcontrol"), "1");
  EXPECT_EQ(Emu->Terminal().Option("Is3678FunOn"), "1");
  C<QPushButton>("btTesmarClose")->click();
  EXPECT_EQ(Emu->Terminal().Option("Usetesmarcontrol"), "0");
  EXPECT_EQ(Emu->Terminal().Option("Is3678FunOn"), "0");
}
