// The security tab (protected mode) against the emulated terminal.
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "uChecksums.h"

using namespace pagetest;

namespace {

bool TabShown(TDeviceFrame *aPage, const char *aName) {
  auto *pager = aPage->findChild<QTabWidget *>(QStringLiteral("PagerMain"));
  return pager->isTabVisible(pager->indexOf(aPage->findChild<QWidget *>(QString::fromLatin1(aName))));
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
  Click("btRESET1");
  EXPECT_EQ(Emu->Restarts(), 0);
  EXPECT_TRUE(Device->Connected());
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

// The card read of the security tab: the number comes as the terminal's event on the window's
// thread; the stop and the go-on it asks of the terminal run under the page's overlay, whose Cancel
// ends the stop. The number is shown all the same and the terminal takes input again.
TEST_F(DevicePage, TheSecurityTabsCardReadTakesTheNumberOffTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsTesmar");
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0 && !Page->Runner().Busy(); }, 30000));
  Click("btReadCard");
  gxgui::TLogCapture log;
  EXPECT_EQ(ReportNumberAndCancel(4242, [this] { return &Page->Runner(); }, Page.get(),
                                  QStringLiteral("devicepage_security_card_read_busy.png"), log),
            0);
  ASSERT_TRUE(WaitFor([&] { return !Page->Runner().Busy() && C<QLineEdit>("edZRCode")->text() == "4242"; }, 60000));
  EXPECT_EQ(C<QLineEdit>("edCardHEx")->text(), OneWireCodeText(4242));
  EXPECT_TRUE(WaitFor([&] { return Emu->Terminal().Enabled(); }));
  EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
}

TEST_F(DevicePage, TheExternalRelayGroupOfTheSystemTab) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  Emu->Terminal().SetOption("WiegandFmt", "PEEEEEEEEEEEEOOOOOOOOOOOOP");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  EXPECT_FALSE(C<QWidget>("grpHard")->isHidden());
  C<QPushButton>("btSysRead")->click();
  EXPECT_EQ(C<QLineEdit>("edWiegandFmt")->text(), "PEEEEEEEEEEEEOOOOOOOOOOOOP");
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsSystem_MA300.png"));
  C<QPushButton>("btTesmarOpen")->click();
  EXPECT_EQ(Emu->Terminal().Option("Usetesmarcontrol"), "1");
  EXPECT_EQ(Emu->Terminal().Option("Is3678FunOn"), "1");
  C<QPushButton>("btTesmarClose")->click();
  EXPECT_EQ(Emu->Terminal().Option("Usetesmarcontrol"), "0");
  EXPECT_EQ(Emu->Terminal().Option("Is3678FunOn"), "0");
}

// "Перегрузить" restarts the connected terminal (and connects to it again when the session still
// stands); a terminal the page no longer holds a session with is not restarted (nothing is sent,
// nothing is said).
TEST_F(DevicePage, TheSecurityTabsRestartGoesOnlyToAConnectedTerminal) {
  // The terminal takes a connection again at once after its restart.
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300", [](zkemu::TEmulatorSettings &s) { s.RestartRefuseMs = 0; }));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsTesmar");
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0 && !Page->Runner().Busy(); }, 30000));
  Click("btRESET1");
  EXPECT_EQ(Emu->Restarts(), 1);
  EXPECT_TRUE(FAsked.isEmpty()) << LastText().toStdString();
  // The session is gone (the terminal dropped it): the button sends nothing.
  Device->Disconnect();
  ASSERT_FALSE(Page->IsDeviceConnected());
  Emu->ClearPacketLog();
  // No work on the terminal starts either (the connection ends with the watcher).
  int works = 0;
  QObject watcher;
  QObject::connect(&Page->Runner(), &TBusyRunner::WorkStarted, &watcher, [&works] { ++works; });
  Click("btRESET1");
  EXPECT_EQ(works, 0);
  EXPECT_EQ(Emu->Restarts(), 1);
  EXPECT_TRUE(Emu->PacketLog().empty());
  EXPECT_FALSE(Device->Connected());
  EXPECT_TRUE(FAsked.isEmpty());
}
