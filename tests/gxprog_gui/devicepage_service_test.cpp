// The service tab and the page's connection against the emulated terminal: the firmware password's
// wrong entries, counted from each connection; the reset the terminal did not confirm, whose message
// says what the read back could not read; a connection whose parameters could not be read, one
// asked for while the page works; the network write's check of the other listed terminals; the
// restart, which connects the terminal again.
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "uTimeWindowList.h"
#include "zkterminal_fixture.h"
#include "zkwire.h"

#include <optional>

using namespace pagetest;

namespace {

class ServiceTab : public DevicePage {
protected:
  // A connected F22 whose terminal holds users 1..aCount, read into the key list.
  void ConnectWithUsers(int aCount) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    AddKeyUsers(aCount);
    ASSERT_TRUE(BindAndConnect());
    Click("btReadKeyFull");
    ASSERT_EQ(List()->topLevelItemCount(), aCount);
  }

  // A wrong firmware password entered; true when the window asked to try again (the program goes
  // on), false when it ended the program instead.
  bool WrongPassword(const int &aEnded) {
    const int asked = int(FAsked.size()), ended = aEnded;
    Expect(true, "wrong");
    Expect(true); // "Попробуйте еще раз!", unless the program ends
    Click("btUpdateFirmware");
    if (aEnded != ended) {
      // The answer kept for the box that did not come.
      FAnswers.clear();
      return false;
    }
    EXPECT_EQ(int(FAsked.size()), asked + 2);
    EXPECT_EQ(LastText(), QString::fromUtf8("Попробуйте еще раз!"));
    return true;
  }
};

} // namespace

// The third wrong firmware password since the last connection ends the program: wrong entries
// made before a new connection do not count after it.
TEST_F(ServiceTab, WrongFirmwarePasswordsAreCountedFromTheLastConnection) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsService");
  int ended = 0;
  Page->OnTerminate = [&ended] { ++ended; };
  EXPECT_TRUE(WrongPassword(ended));
  EXPECT_TRUE(WrongPassword(ended));
  // A new connection: two more wrong entries are the first and the second again.
  ASSERT_TRUE(Page->ConnectAndInitDevice(false));
  ShowTab("tsService");
  EXPECT_TRUE(WrongPassword(ended));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(WrongPassword(ended));
  EXPECT_EQ(ended, 0);
  // The third ends the program.
  EXPECT_FALSE(WrongPassword(ended));
  EXPECT_EQ(ended, 1);
}

// A reset the terminal refused: the window reads the terminal back and says what it holds; when
// the time windows could not be read back, it says so on a line of its own, and only then. The
// terminal keeps its users either way.
TEST_F(ServiceTab, AnUnconfirmedResetSaysWhenTheWindowsWereNotReadBack) {
  const QString failed = QString::fromUtf8("Не удалось сбросить настройки прибора: прибор не подтвердил сброс.\r\nКлючи "
                                           "считаны из прибора заново: в приборе ключей — 2, отпечатков — 0, записей "
                                           "протокола — 0.");
  const QString noWindows = QString::fromUtf8("\r\nОкна времени прибора не считаны.");
  for (const bool windowsRead : {true, false}) {
    SCOPED_TRACE(windowsRead ? "the windows read back" : "the windows not read back");
    ASSERT_NO_FATAL_FAILURE(ConnectWithUsers(2));
    ShowTab("tsService");
    Emu->SetFault(zkemu::CMD_CLEAR_DATA, {zkemu::TFault::Refuse, 0, true});
    // The first window's read refused: the read back of the windows fails at once.
    if (!windowsRead) Emu->SetFault(zkemu::CMD_TZ_RRQ, {zkemu::TFault::Refuse, 0, true});
    Expect(true); // "Из прибора будут удалены все данные ..."
    Expect(true);
    Click("btnResetDevice");
    EXPECT_EQ(LastText(), windowsRead ? failed : failed + noWindows);
    EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtError);
    EXPECT_EQ(Emu->Terminal().Users().size(), 2u);
    Emu->ClearFaults();
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
  }
}

// A new connection of the terminal shown whose parameters cannot be read: nothing of the last
// read stays usable - the configuration's groups are disabled and in front, the key list is
// emptied - as when the page connects a terminal that was not connected.
TEST_F(ServiceTab, AConnectionWhoseParametersAreNotReadLeavesNothingOfTheLastRead) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithUsers(2));
  // The keys were just read: the access tab shows them without asking to synchronise first.
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  auto *groups = C<QWidget>("pnlConfigMain");
  auto *pager = C<QTabWidget>("PagerMain");
  ASSERT_TRUE(groups->isEnabled());
  ASSERT_EQ(pager->currentWidget(), C<QWidget>("tsUsersMain"));
  // The terminal refuses every read of its options: it answers the connection, not the
  // parameters' read.
  Emu->SetFault(zkemu::CMD_OPTIONS_RRQ, {zkemu::TFault::Refuse, 0, false});
  EXPECT_FALSE(Page->ConnectAndInitDevice(false));
  Emu->ClearFaults();
  EXPECT_TRUE(Device->Connected());
  EXPECT_FALSE(Device->ConfigurationReaded());
  EXPECT_FALSE(groups->isEnabled());
  EXPECT_EQ(pager->currentWidget(), C<QWidget>("tsDeviceMain"));
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  Screenshot(Page.get(), QStringLiteral("devicepage_parameters_not_read.png"));
}

// A connection asked for while the page works on its terminal, or with no terminal bound, is
// refused at once: it does not wait for the work, and connects nothing.
TEST_F(ServiceTab, AConnectionAskedWhileThePageWorksOrWithoutATerminalIsRefused) {
  ASSERT_NO_FATAL_FAILURE(ConnectWithUsers(1));
  PatientDriver();
  // The next command of a key read is held until a tick has asked for the connection.
  const int held = Emu->Holds();
  Emu->SetFaultAt(1, {zkemu::TFault::Hold, gxgui::cHoldMs, true});
  std::optional<bool> connected;
  int servedMeanwhile = -1;
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (connected || !Page->Busy() || Emu->Holds() == held) return;
    const int served = Emu->Served();
    connected = Page->ConnectAndInitDevice(false);
    servedMeanwhile = Emu->Served() - served;
    Emu->ReleaseHolds();
  };
  Click("btReadKeyFull");
  probe.FOnTick = nullptr;
  Emu->ClearFaults();
  ASSERT_TRUE(connected.has_value());
  EXPECT_FALSE(*connected);
  EXPECT_EQ(servedMeanwhile, 0);
  EXPECT_EQ(Emu->UnreleasedHolds(), 0);
  EXPECT_EQ(List()->topLevelItemCount(), 1);
  // No terminal bound.
  Page->SetCurrentDevice(nullptr);
  EXPECT_FALSE(Page->ConnectAndInitDevice(false));
}

// "Записать" of the network: the address typed is checked against the other listed terminals
// (the page asks the list, naming its terminal and the address); an address no other terminal
// has is written without a question - also by a page that has no list to ask.
TEST_F(ServiceTab, AnAddressNoOtherTerminalHasIsWrittenWithoutAQuestion) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "the list asked" : "no list");
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    // The terminal stood at another address.
    Emu->Terminal().SetOption("IPAddress", "192.168.1.201");
    QList<QPair<TBIODevice *, QString>> asked;
    Page->OtherDeviceHasAddress = nullptr;
    if (listed)
      Page->OtherDeviceHasAddress = [&asked](TBIODevice *aDevice, const QString &aAddress) {
        asked.append({aDevice, aAddress});
        return false;
      };
    ASSERT_TRUE(BindAndConnect());
    ShowTab("tsDeviceMain");
    Click("btGetLAN");
    // Where the emulator listens, so that the terminal is reached again.
    C<QLineEdit>("edNewIP")->setText(QStringLiteral("127.0.0.1"));
    const int boxes = int(FAsked.size());
    Expect(false); // "Перезагрузить прибор?" no
    Click("btSetLAN");
    ASSERT_EQ(int(FAsked.size()), boxes + 1);
    EXPECT_EQ(FAsked.last().Text,
              QString::fromUtf8("Новые сетевые настройки прибора успешно сохранены!\rПерезагрузить прибор?"));
    EXPECT_EQ(Emu->Terminal().Option("IPAddress").value_or("<none>"), "127.0.0.1");
    if (listed) {
      ASSERT_EQ(asked.size(), 1);
      EXPECT_EQ(asked[0].first, Device.get());
      EXPECT_EQ(asked[0].second, QStringLiteral("127.0.0.1"));
    }
    Page->OtherDeviceHasAddress = nullptr;
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
    Device.reset();
    Emu.reset();
  }
}

namespace {

// The main window with the standalone terminal listed and connected, on the program's clock.
class PageRestart : public gxgui::GXProgTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GXProgTest::SetUp());
    zkemu::TEmulatorSettings s = gxgui::QuickTerminalSettings();
    s.RestartRefuseMs = RestartRefuseMs();
    ASSERT_NO_FATAL_FAILURE(gxgui::StartF22Terminal(FEmu, s));
    FEmu->Terminal().SetOption("UDPPort", std::to_string(FEmu->Port()));
  }
  void TearDown() override {
    GXProgTest::TearDown();
    gxgui::StopTerminal(FEmu);
  }
  // How long the terminal refuses connections after a restart.
  virtual int RestartRefuseMs() const { return 300; }
  // "Перегрузить" clicked on the connected terminal; aShot: the window saved afterwards.
  void RestartConnectsAgain(const QString &aShot);
  std::unique_ptr<zkemu::TZKEmulator> FEmu;
};

// A terminal whose network answers (the ping) well before it takes connections again, as a real
// one does while it starts up.
class PageRestartSlowTerminal : public PageRestart {
protected:
  int RestartRefuseMs() const override { return 2500; }
};

} // namespace

// "Перегрузить": the terminal restarts (it drops the connection and refuses new ones a moment),
// the page waits until the terminal answers on the network again and connects it anew; the
// window goes on with the terminal connected, without a word.
TEST_F(PageRestart, TheRestartButtonRestartsTheTerminalAndConnectsItAgain) {
  RestartConnectsAgain(QStringLiteral("gxprog_after_restart.png"));
}

// The same with a terminal that answers the ping before it takes connections: the page goes on
// trying, a pause between tries, until the terminal takes the connection.
TEST_F(PageRestartSlowTerminal, ATerminalThatTakesConnectionsLateIsConnectedAgain) {
  RestartConnectsAgain(QStringLiteral("gxprog_after_slow_restart.png"));
}

void PageRestart::RestartConnectsAgain(const QString &aShot) {
  TMainForm *f = Start();
  ASSERT_TRUE(gxgui::ListAndConnect(f, *FEmu));
  TDeviceFrame *page = gxgui::PageOf(f);
  ASSERT_TRUE(page);
  const QPointer<TBIODevice> d = f->CurrentDevice();
  ASSERT_TRUE(d && d->Connected());
  const int restarts = FEmu->Terminal().CommandCount(zkemu::CMD_RESTART);
  const int connects = FEmu->Terminal().CommandCount(zkemu::CMD_CONNECT);
  auto *restart = page->findChild<QPushButton *>(QStringLiteral("btRestart"));
  ASSERT_TRUE(restart);
  ASSERT_TRUE(restart->isEnabled());
  restart->click();
  EXPECT_EQ(FEmu->Terminal().CommandCount(zkemu::CMD_RESTART), restarts + 1);
  EXPECT_EQ(FEmu->Terminal().CommandCount(zkemu::CMD_CONNECT), connects + 1);
  EXPECT_TRUE(d->Connected());
  EXPECT_EQ(f->CurrentDevice(), d.data());
  EXPECT_TRUE(FAsked.isEmpty()) << FAsked.last().Text.toStdString();
  // The new session answers.
  EXPECT_GE(d->DeviceStatus(3), 0);
  EXPECT_FALSE(page->Busy());
  Screenshot(f, aShot);
}

// Binding another terminal closes the key editor and the time-window windows opened on the one
// the page showed (they would work on a terminal no longer shown); binding the same terminal again
// keeps them.
TEST_F(ServiceTab, BindingAnotherTerminalClosesTheWindowsOpenOnTheFirst) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  const std::shared_ptr<TZKDevice> first = Device;
  auto second = std::make_shared<TZKDeviceF22>(tpStandalone);
  PrepareDevice(*second);
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another terminal bound" : "the same terminal bound again");
    ASSERT_TRUE(BindAndConnect());
    Device->SetDataSetIsSynchronized(true);
    ShowTab("tsUsersMain");
    bool closed = false;
    ExpectWindow<TfrmGroups>([&](TfrmGroups *w) {
      Page->SetCurrentDevice(another ? std::shared_ptr<TBIODevice>(second) : std::shared_ptr<TBIODevice>(first));
      closed = !w->isVisible();
      if (!closed) w->close();
    });
    Click("btAccess");
    EXPECT_EQ(closed, another);
  }
  Page->SetCurrentDevice(nullptr);
}

// A terminal whose administrator is registered by password (an F18) gets the number typed: an entry
// that is no number, or longer than 8 digits, is refused before the terminal hears of it; one the
// terminal cannot keep is told as a failure; 8 digits (blanks around them dropped) are written.
TEST_F(ServiceTab, AnAdministratorRegisteredByPasswordGetsTheNumberTyped) {
  ASSERT_NO_FATAL_FAILURE(StartF18());
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsService");
  const std::string admin = std::to_string(cAdminUser);
  const auto password = [&] {
    const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser(admin);
    return u ? u->Password : std::string("<none>");
  };
  const std::string before = password();
  const struct {
    const char *Entry, *Caption, *Text;
    int Type;
    std::string Password; // what the terminal's administrator has afterwards
  } cases[] = {
      {"12a", "Регистрация администратора", "Пароль должен быть цифровым!", TqvkDialogRequest::mtWarning, before},
      {"-1", "Регистрация администратора", "Пароль должен быть цифровым!", TqvkDialogRequest::mtWarning, before},
      {"123456789", "Регистрация администратора", "Пароль не может быть более 8 символов!", TqvkDialogRequest::mtWarning,
       before},
      {"-5", "Изменение пароля", "НЕ удалось зарегистрировать администратора!", TqvkDialogRequest::mtError, before},
      {" 12345678 ", "Изменение пароля", "Администратор успешно зарегистрирован!", TqvkDialogRequest::mtInformation,
       "12345678"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Entry);
    const int asked = int(FAsked.size());
    Expect(true); // "ВНИМАНИЕ! При регистрации администратора ..."
    Expect(true, QString::fromUtf8(c.Entry));
    Expect(true); // the outcome
    Click("btAdmin");
    ASSERT_EQ(int(FAsked.size()), asked + 3);
    EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8(c.Caption));
    EXPECT_EQ(LastText(), QString::fromUtf8(c.Text));
    EXPECT_EQ(int(FAsked.last().Type), c.Type);
    EXPECT_EQ(password(), c.Password);
  }
}

// The administrator's new password takes 8 digits: a ninth typed is refused with the message (one
// that replaces a selection is taken); a longer one put in otherwise is refused on the click and
// writes nothing. "Показать пароль" shows the digits while it is on.
TEST_F(ServiceTab, TheAdministratorsNewPasswordTakesEightDigits) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsService");
  const std::string admin = std::to_string(cAdminUser);
  auto *ed = C<QLineEdit>("edAdminPass");
  ASSERT_TRUE(ed);
  QTest::keyClicks(ed, QStringLiteral("12345678"));
  EXPECT_EQ(ed->text(), QStringLiteral("12345678"));
  EXPECT_TRUE(FAsked.isEmpty());
  Expect(true);
  QTest::keyClicks(ed, QStringLiteral("9"));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Изменение пароля"));
  EXPECT_EQ(LastText(), QString::fromUtf8("Пароль не может быть более 8 символов!"));
  EXPECT_EQ(int(FAsked.last().Type), int(TqvkDialogRequest::mtWarning));
  EXPECT_EQ(ed->text(), QStringLiteral("12345678"));
  ed->setSelection(7, 1);
  QTest::keyClicks(ed, QStringLiteral("9"));
  EXPECT_EQ(ed->text(), QStringLiteral("12345679"));
  EXPECT_EQ(FAsked.size(), 1);
  auto *show = C<QCheckBox>("chbShowAdminPass");
  EXPECT_EQ(ed->echoMode(), QLineEdit::Password);
  show->setChecked(true);
  EXPECT_EQ(ed->echoMode(), QLineEdit::Normal);
  show->setChecked(false);
  EXPECT_EQ(ed->echoMode(), QLineEdit::Password);
  // Nine digits put in at once.
  ed->setText(QStringLiteral("123456789"));
  Expect(true);
  Click("btAdminChangePass");
  EXPECT_EQ(LastText(), QString::fromUtf8("Пароль не может быть более 8 символов!"));
  EXPECT_FALSE(Emu->Terminal().FindUser(admin).has_value());
  ed->setText(QStringLiteral("12345679"));
  Expect(true); // "Изменить пароль админситратора?"
  Expect(true);
  Click("btAdminChangePass");
  EXPECT_EQ(LastText(), QString::fromUtf8("Пароль администратора успешно изменен!"));
  EXPECT_EQ(int(FAsked.last().Type), int(TqvkDialogRequest::mtInformation));
  const std::optional<zkemu::TUser> u = Emu->Terminal().FindUser(admin);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Password, "12345679");
}

// A reset the terminal did not confirm, though the read back finds it empty (no keys, fingerprints
// or records): done when the windows read back are the standard ones; otherwise the message says
// what is known of the windows.
TEST_F(ServiceTab, AnUnconfirmedResetOfATerminalFoundEmptySaysWhatIsKnownOfItsWindows) {
  const struct {
    const char *Name;
    bool OwnWindow, WindowsRead;
    const char *Text;
    int Type;
  } cases[] = {
      {"standard windows", false, true,
       "Настройки прибора сброшены. Прибор не подтвердил сброс, но считанное из него показывает, что сброс выполнен: в "
       "приборе нет ключей, отпечатков и записей протокола, окна времени стандартные.",
       TqvkDialogRequest::mtInformation},
      {"a window of its own", true, true,
       "Сброс настроек прибора выполнен не полностью: данные прибора удалены (в нем нет ключей, отпечатков и записей "
       "протокола), но стандартные окна времени не записаны.",
       TqvkDialogRequest::mtWarning},
      {"the windows not read", false, false,
       "Сброс настроек прибора выполнен не полностью: данные прибора удалены (в нем нет ключей, отпечатков и записей "
       "протокола), но стандартные окна времени не считаны: записаны ли они, неизвестно.",
       TqvkDialogRequest::mtWarning},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    ASSERT_TRUE(BindAndConnect());
    ShowTab("tsService");
    Expect(true); // "Запись стандартных окон времени уничтожит ..."
    Expect(true);
    Click("btStandardTimes");
    ASSERT_TRUE(LastText().startsWith(QString::fromUtf8("Запись стандартных окон времени завершена")));
    if (c.OwnWindow) {
      Device->SheduleCash()->SaveShedule(3, QStringLiteral("07001500").repeated(7), QStringLiteral("Смена"), false);
      ASSERT_TRUE(Device->WriteShedule(3));
    }
    Emu->SetFault(zkemu::CMD_CLEAR_DATA, {zkemu::TFault::Refuse, 0, true});
    if (!c.WindowsRead) Emu->SetFault(zkemu::CMD_TZ_RRQ, {zkemu::TFault::Refuse, 0, true});
    Expect(true); // "Из прибора будут удалены все данные ..."
    Expect(true);
    Click("btnResetDevice");
    EXPECT_EQ(LastText(), QString::fromUtf8(c.Text));
    EXPECT_EQ(int(FAsked.last().Type), c.Type);
    Emu->ClearFaults();
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
    Device.reset();
    Emu.reset();
  }
}

// The restart that follows a firmware update: the terminal restarts the times asked; after each the
// page waits for the terminal's address to answer the ping (a pause between tries) and connects it
// again. The system tab's restart is one. A terminal no longer connected is not restarted.
TEST_F(ServiceTab, TheRestartAfterAnUpdateRestartsTheTimesAskedAndConnectsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "1", [](zkemu::TEmulatorSettings &s) { s.RestartRefuseMs = 0; }));
  ASSERT_TRUE(BindAndConnect());
  QStringList pinged;
  // The network answers every third ping.
  Page->Ping = [&pinged](const QString &aAddress, int aMs) {
    pinged << aAddress + QLatin1Char(':') + QString::number(aMs);
    return pinged.size() % 3 == 0;
  };
  const int connects = Emu->Terminal().CommandCount(zkemu::CMD_CONNECT);
  Page->RestartAndReconnect(2);
  EXPECT_EQ(Emu->Restarts(), 2);
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_CONNECT), connects + 2);
  EXPECT_EQ(pinged, QStringList(6, QStringLiteral("127.0.0.1:200")));
  EXPECT_TRUE(Device->Connected());
  EXPECT_TRUE(FAsked.isEmpty()) << LastText().toStdString();
  // The system tab's "Перегрузить прибор" restarts it once.
  ShowTab("tsSystem");
  Click("btRebootSys");
  EXPECT_EQ(Emu->Restarts(), 3);
  EXPECT_EQ(pinged.size(), 9);
  EXPECT_TRUE(Device->Connected());
  Device->Disconnect();
  Page->RestartAndReconnect(2);
  EXPECT_EQ(Emu->Restarts(), 3);
  Page->Ping = [](const QString &, int) { return true; };
}
