// The system tab against the emulated terminal: the general parameters read at once, one
// parameter read and written through its menu, the free parameter editor.
#include "devicepage_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include "zkwire.h"

using namespace pagetest;

TEST_F(DevicePage, SystemParametersOneAtATimeAndTheFreeEditor) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetOption("VOLUME", "60");
  Emu->Terminal().SetOption("Language", "83");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  C<QPushButton>("btSysRead")->click();
  EXPECT_EQ(C<QLineEdit>("edSysVol")->text(), "60");
  EXPECT_EQ(C<QLineEdit>("edSyslang")->text(), "83");

  auto *vol = C<QLineEdit>("edSysVol");
  bool read = false, write = false;
  System()->ParamMenuState(vol, read, write);
  EXPECT_TRUE(read);
  EXPECT_TRUE(write);
  vol->setText("40");
  System()->WriteControlParam(vol);
  EXPECT_EQ(Emu->Terminal().Option("VOLUME"), "40");
  vol->setText("x");
  System()->ReadControlParam(vol);
  EXPECT_EQ(vol->text(), "40");
  // A read-only parameter offers "Считать" but not "Записать".
  System()->ParamMenuState(C<QLineEdit>("edSysmac"), read, write);
  EXPECT_TRUE(read);
  EXPECT_FALSE(write);

  // The free editor: enabled only for a name; the name is sent as typed; No writes nothing.
  auto *name = C<QLineEdit>("edParamName");
  EXPECT_FALSE(C<QPushButton>("btnWriteParam")->isEnabled());
  name->setText("  ");
  EXPECT_FALSE(C<QPushButton>("btnReadParam")->isEnabled());
  name->setText("Language");
  C<QPushButton>("btnReadParam")->click();
  EXPECT_EQ(C<QLineEdit>("edParamValue")->text(), "83");
  C<QLineEdit>("edParamValue")->setText("73");
  Expect(false);
  C<QPushButton>("btnWriteParam")->click();
  EXPECT_EQ(LastText(), QString::fromUtf8("Записать значение \"73\" в параметр \"Language, это может привести к "
                                          "неисправности прибора!\rПродолжить?"));
  EXPECT_EQ(Emu->Terminal().Option("Language"), "83");
  Expect(true);
  C<QPushButton>("btnWriteParam")->click();
  EXPECT_EQ(Emu->Terminal().Option("Language"), "73");

  // A write the terminal answers with an error is told, and the editor shows what the terminal
  // holds afterwards (this one stored the value before it answered).
  C<QLineEdit>("edParamValue")->setText("2,X");
  name->setText("LockOn");
  Emu->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Error, 0, true});
  Expect(true);
  Expect(true);
  C<QPushButton>("btnWriteParam")->click();
  EXPECT_EQ(LastText(), QString::fromUtf8("Не удалось записать значение \"2,X\" в параметр \"LockOn\"!"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
  EXPECT_EQ(C<QLineEdit>("edParamValue")->text(), QString::fromStdString(Emu->Terminal().Option("LockOn").value_or("?")));
  // The same through a parameter's own menu.
  vol->setText("20");
  Emu->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Error, 0, true});
  Expect(true);
  System()->WriteControlParam(vol);
  EXPECT_EQ(LastText(), QString::fromUtf8("Не удалось записать значение \"20\" в параметр \"VOLUME\"!"));
}

// The connection's overlay blurs the window more than the page's other operations; "Считать
// приборные настройки" leaves its overlay a moment (500 ms on the page's clock) before it goes.
TEST_F(DevicePage, TheOverlaysBlurAndLingerAsTheirOperationsSay) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Page->Runner().OverlayDelayMs = 0;
  gxgui::TOverlayWatch watch(Page->window());
  Page->SetCurrentDevice(Device);
  ASSERT_TRUE(Page->ConnectAndInitDevice(true));
  ShowTab("tsSystem");
  const QString reading = QString::fromUtf8("Считывание системных настроек.");
  int lingered = 0, before = 0;
  bool read = false;
  Clock.OnSleep = [&](std::int64_t aMs) {
    if (!pagetest::THookedClock::OnWindowThread()) return;
    TBlurProgress *o = Page->Runner().Overlay();
    if (!o || o->Text() != reading) return;
    // Whether the read has ended when the overlay waits: the value is shown and the free
    // editor's buttons are off again.
    read = !C<QPushButton>("btnReadParam")->isEnabled() && C<QLineEdit>("edSysVol")->text() == "60";
    (read ? lingered : before) += int(aMs);
  };
  Emu->Terminal().SetOption("VOLUME", "60");
  C<QLineEdit>("edParamName")->setText("VOLUME");
  C<QPushButton>("btSysRead")->click();
  Clock.OnSleep = nullptr;
  EXPECT_TRUE(read);
  EXPECT_EQ(lingered, 500);
  EXPECT_EQ(before, 0);
  EXPECT_FALSE(Page->Runner().Overlay());
  ASSERT_EQ(watch.Captions(), (QStringList{QString::fromUtf8("Подключение к прибору Прибор 3"), reading}));
  EXPECT_EQ(watch.BlurRadii(), (QList<double>{4.0, 3.0}));
}

// Blocking asks first and blocks the terminal only on OK; unblocking lets the terminal take keys
// again and says so.
TEST_F(DevicePage, BlockingAndUnblockingTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  ASSERT_TRUE(Emu->Terminal().Enabled());
  Expect(false);
  Click("btDisable");
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Блокировка прибора"));
  EXPECT_TRUE(Emu->Terminal().Enabled());
  Expect(true);
  Click("btDisable");
  EXPECT_FALSE(Emu->Terminal().Enabled());
  const int identifies = Emu->Terminal().CommandCount(zkemu::CMD_STARTVERIFY);
  Expect(true);
  Click("btEnable");
  EXPECT_TRUE(Emu->Terminal().Enabled());
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_STARTVERIFY), identifies + 1) << "identification mode";
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Блокировка прибора"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Прибор разблокирован, включен режим аутентификации!"));
  EXPECT_EQ(FAsked.size(), 3);
}
