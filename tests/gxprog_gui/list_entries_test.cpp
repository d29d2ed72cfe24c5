// Entries of the standard list as an installer makes them with the add-device dialog, two emulated
// terminals side by side: two left at the factory number 1, where the second one's new number goes
// to the terminal itself (refused, cut off, unanswered: said, and the list left as it was), and two
// behind one forwarded address, which are entries of their own. Every terminal is read back.
#include "gxprog_fixture.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>

#include "AddNewDeviceFrm.h"
#include "BlurProgressUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "busy_probe.h"
#include "uBusyRunner.h"
#include "uMaskEdits.h"
#include "zkemulator.h"
#include "zkterminal_fixture.h"
#include "zkwire.h"

using namespace gxgui;

namespace {

// An F22 with number aNumber on aHost (any free port), serial number aSerial.
std::unique_ptr<zkemu::TZKEmulator> StartTerminal(const std::string &aHost, int aNumber, const std::string &aSerial) {
  zkemu::TEmulatorSettings s = QuickTerminalSettings();
  s.Host = aHost;
  std::unique_ptr<zkemu::TZKEmulator> emu;
  StartF22Terminal(emu, s);
  if (!emu) return nullptr;
  emu->Terminal().SetOption("DeviceID", std::to_string(aNumber));
  emu->Terminal().SetOption("~SerialNumber", aSerial);
  return emu;
}

// The number a terminal holds: its own record, and what a client of its own connecting to it is told.
struct TNumber {
  std::string Held;
  int Told = -1;
  bool operator==(const TNumber &o) const { return Held == o.Held && Told == o.Told; }
};
std::ostream &operator<<(std::ostream &aOut, const TNumber &aNumber) {
  return aOut << "held " << aNumber.Held << ", told " << aNumber.Told;
}
TNumber NumberOf(zkemu::TZKEmulator &aEmu, const QString &aHost) {
  TNumber n;
  n.Held = aEmu.Terminal().Option("DeviceID").value_or("");
  TZKDevice probe(0, aEmu.Port(), aHost, tpStandalone);
  if (const std::unique_ptr<TBIODevice> d = probe.CreateCorrectBIOClass()) n.Told = d->ID();
  return n;
}

class ListEntries : public GXProgTest {
protected:
  void TearDown() override {
    GXProgTest::TearDown();
    FA.reset();
    FB.reset();
  }

  // The dialog of the started window in add mode with the window's own hook, shown.
  TAddNewDevice *Dialog(TMainForm *f) {
    TAddNewDevice *d = f->AddNewDeviceDialog();
    d->SetActType(acAdd);
    d->SetOnAddNewDevice([f](std::unique_ptr<TBIODevice> &vDevice) { return f->AddNewDevice(std::move(vDevice)); });
    d->show();
    EXPECT_TRUE(WaitFor([d] { return d->isVisible(); }));
    return d;
  }

  // "Проверить соединение" on aHost:aPort, waited for.
  void Check(TAddNewDevice *d, const QString &aHost, int aPort) {
    d->meIP->SetIPText(aHost);
    d->chbDefPort->setChecked(false);
    d->edPort->setText(QString::number(aPort));
    ASSERT_TRUE(d->btnPing->isEnabled());
    d->btnPing->click();
    ASSERT_TRUE(WaitFor([d] { return d->btnPing->isEnabled(); }, 20000));
  }

  // The terminal at aHost:aPort added with the dialog, named aName; the continue question answered
  // aMore (after what else was queued).
  void AddWithDialog(TMainForm *f, const QString &aHost, int aPort, const QString &aName) {
    TAddNewDevice *d = Dialog(f);
    ASSERT_NO_FATAL_FAILURE(Check(d, aHost, aPort));
    ASSERT_TRUE(d->btnAddDevice->isEnabled()) << d->ReportText().toStdString();
    d->edAlias->setText(aName);
    Expect(false); // no more terminals
    d->btnAddDevice->click();
    EXPECT_FALSE(d->isVisible());
  }

  // The list's entry of aName connected as the program connects a row (no ping: the page's own
  // connection, with the settings' ChangeID).
  bool ConnectEntry(TMainForm *f, const QString &aName) {
    TDeviceGrid *grid = f->DeviceGrid();
    for (int r = 1; r < grid->RowCount(); ++r)
      if (grid->Object(r) && grid->Object(r)->Alias() == aName) {
        f->SetCurrentDevice(grid->Device(r));
        return f->DevicePage()->ConnectAndInitDevice(false);
      }
    ADD_FAILURE() << "no entry " << aName.toStdString();
    return false;
  }

  std::unique_ptr<zkemu::TZKEmulator> FA, FB;
};

// How the terminal takes its new number.
struct TNumberCase {
  const char *Name;
  enum { Takes, Refuses, AnswerHeldAndCancelled, Silent } Terminal;
};

class NewNumber : public ListEntries, public ::testing::WithParamInterface<TNumberCase> {};

} // namespace

// A second terminal at the factory number 1: "Да" to "Установить прибору уникальный ID
// автоматически?" gives the terminal itself the free number 2, read back, and the entry connects
// with the default settings (ChangeID off). A terminal that refuses the number, or that cannot be
// read back, is not listed under a number it does not hold, and the installer is told what it
// holds. A write whose answer was held and cancelled, but which the terminal did, counts as done.
TEST_P(NewNumber, AFreeNumberGoesToTheTerminal) {
  const TNumberCase &c = GetParam();
  const QString hostA = QStringLiteral("127.0.0.1"), hostB = QStringLiteral("127.0.0.2");
  FA = StartTerminal(hostA.toStdString(), 1, "GXLISTA0001");
  FB = StartTerminal(hostB.toStdString(), 1, "GXLISTB0002");
  ASSERT_TRUE(FA && FB);
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(AddWithDialog(f, hostA, FA->Port(), QStringLiteral("Вход")));
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  FAsked.clear();

  TAddNewDevice *d = Dialog(f);
  ASSERT_NO_FATAL_FAILURE(Check(d, hostB, FB->Port()));
  EXPECT_TRUE(d->ReportText().contains(QStringLiteral("• ID: 1 (в списке уже есть прибор с данным ID, будет предложено "
                                                      "сменить ID текущему прибору);")))
      << d->ReportText().toStdString();
  ASSERT_TRUE(d->btnAddDevice->isEnabled());
  Expect(true); // "Установить прибору уникальный ID автоматически?"
  const bool listed = c.Terminal == TNumberCase::Takes || c.Terminal == TNumberCase::AnswerHeldAndCancelled;
  if (listed) {
    Expect(false); // no more terminals
  } else {
    Expect(true); // what the terminal holds
    Expect(true); // "Не удалось добавить прибор!"
  }
  // The installer presses Cancel on an overlay that waits for a held answer: in AnswerHeld the one
  // of the number's write (done: the terminal holds the number), every answer of the connections'
  // own going through; in Silent every one.
  QStringList cancelled;
  int seen = 0;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (FB->Holds() == seen) return;
    const bool numberWrite = FB->Terminal().Option("DeviceID") == std::optional<std::string>("2") && cancelled.isEmpty();
    if (c.Terminal == TNumberCase::AnswerHeldAndCancelled && !numberWrite) {
      seen = FB->Holds();
      FB->ReleaseHolds();
      return;
    }
    TBlurProgress *o = d->Runner().Overlay();
    if (!o || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) return;
    seen = FB->Holds();
    cancelled << o->Text();
    if (cancelled.size() == 1) Screenshot(d, QStringLiteral("gxprog_add_device_number_%1.png").arg(QLatin1String(c.Name)));
    o->CancelButton()->click();
  };
  switch (c.Terminal) {
  case TNumberCase::Takes: break;
  case TNumberCase::Refuses: FB->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Refuse}); break;
  case TNumberCase::AnswerHeldAndCancelled:
    // Done, but its answer never comes before the installer gives up waiting.
    FB->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Hold, cHoldMs, false});
    break;
  case TNumberCase::Silent:
    // Every answer after the connection's held: neither the write nor its read back is answered.
    for (uint16_t cmd = 1; cmd < 2000; ++cmd)
      if (cmd != zkemu::CMD_CONNECT) FB->SetFault(cmd, {zkemu::TFault::Hold, cHoldMs, false});
    break;
  }
  QElapsedTimer clock;
  clock.start();
  d->btnAddDevice->click();
  probe.FOnTick = nullptr;
  FB->ClearFaults();
  FB->ReleaseHolds();
  EXPECT_LT(clock.elapsed(), cHoldMs) << "ended by the hold running out";
  EXPECT_EQ(FB->UnreleasedHolds(), 0);
  const QStringList overlays[] = {{},
                                  {},
                                  {QStringLiteral("Запись ID 2 в прибор")},
                                  {QStringLiteral("Запись ID 2 в прибор"), QStringLiteral("Чтение ID прибора")}};
  EXPECT_EQ(cancelled, overlays[c.Terminal]);
  if (d->isVisible()) d->hide();

  ASSERT_GE(FAsked.size(), 1);
  EXPECT_TRUE(FAsked[0].Text.endsWith(QStringLiteral("Установить прибору уникальный ID автоматически?")));
  // Terminal A is never touched; B holds the number its entry says.
  EXPECT_EQ(NumberOf(*FA, hostA), (TNumber{"1", 1}));
  TDeviceGrid *grid = f->DeviceGrid();
  if (!listed) {
    ASSERT_EQ(FAsked.size(), 3);
    EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(FAsked[1].Text,
              c.Terminal == TNumberCase::Refuses
                  ? QStringLiteral("Не удалось установить прибору ID 2: прибор не принял запись, в приборе по-прежнему ID 1.")
                  : QStringLiteral("Неизвестно, установлен ли прибору ID 2: прибор не ответил на чтение ID.\r\nПроверьте ID "
                                   "прибора, когда он снова будет на связи."));
    EXPECT_EQ(FAsked[2].Text, QStringLiteral("Не удалось добавить прибор!"));
    EXPECT_EQ(grid->RowCount(), 2);
    // As it was, and the list too.
    EXPECT_EQ(NumberOf(*FB, hostB), (TNumber{"1", 1}));
    return;
  }
  ASSERT_EQ(FAsked.size(), 2) << FAsked.last().Text.toStdString();
  EXPECT_EQ(NumberOf(*FB, hostB), (TNumber{"2", 2}));
  ASSERT_EQ(grid->RowCount(), 3);
  const TBIODevice *b = nullptr;
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Object(r)->IPAddr() == hostB) b = grid->Object(r);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ID(), 2);
  EXPECT_EQ(b->Port(), FB->Port());
  // Both entries connect as they are, each to its own terminal.
  ASSERT_TRUE(ConnectEntry(f, b->Alias())) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTB0002"));
  ASSERT_TRUE(ConnectEntry(f, QStringLiteral("Вход"))) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTA0001"));
  EXPECT_EQ(NumberOf(*FB, hostB), (TNumber{"2", 2}));
}

INSTANTIATE_TEST_SUITE_P(Terminal, NewNumber,
                         ::testing::Values(TNumberCase{"Takes", TNumberCase::Takes},
                                           TNumberCase{"Refuses", TNumberCase::Refuses},
                                           TNumberCase{"AnswerHeldAndCancelled", TNumberCase::AnswerHeldAndCancelled},
                                           TNumberCase{"Silent", TNumberCase::Silent}),
                         [](const ::testing::TestParamInfo<TNumberCase> &aInfo) { return std::string(aInfo.param.Name); });

// Two terminals behind one forwarded address, on ports of their own: the dialog lists both (the
// second with no address note), refuses only the same address and port again, and each entry
// connects to its own terminal.
TEST_F(ListEntries, TerminalsBehindOneAddressAreEntriesOfTheirOwn) {
  const QString host = QStringLiteral("127.0.0.1");
  FA = StartTerminal(host.toStdString(), 1, "GXLISTA0001");
  FB = StartTerminal(host.toStdString(), 2, "GXLISTB0002");
  ASSERT_TRUE(FA && FB);
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(AddWithDialog(f, host, FA->Port(), QStringLiteral("Склад")));
  TAddNewDevice *d = Dialog(f);
  ASSERT_NO_FATAL_FAILURE(Check(d, host, FB->Port()));
  EXPECT_EQ(d->ReportText(), QStringLiteral("Параметры прибора:\n• Модель: F22;\n• IP-адрес: 127.0.0.1;\n• ID: 2;\n• Порт: %1;")
                                 .arg(FB->Port()));
  ASSERT_TRUE(d->btnAddDevice->isEnabled());
  d->edAlias->setText(QStringLiteral("Офис"));
  Screenshot(d, QStringLiteral("gxprog_add_device_same_address.png"));
  Expect(true); // more terminals
  d->btnAddDevice->click();
  TDeviceGrid *grid = f->DeviceGrid();
  ASSERT_EQ(grid->RowCount(), 3);
  // The new entry's row is the one selected, not the first at that address.
  const int current = f->sgDeviceList()->currentIndex().row() + 1;
  ASSERT_GT(current, 0);
  EXPECT_EQ(grid->Object(current)->Alias(), QStringLiteral("Офис"));
  // The same address and port again: a true duplicate, which cannot be added.
  ASSERT_NO_FATAL_FAILURE(Check(d, host, FA->Port()));
  EXPECT_TRUE(d->ReportText().contains(QStringLiteral("(в списке уже есть прибор с данным IP-адресом, добавление прибора "
                                                      "невозможно)")))
      << d->ReportText().toStdString();
  EXPECT_FALSE(d->btnAddDevice->isEnabled());
  d->reject();
  // Nor does the list take it handed over another way (the search's add).
  TZKDevice probe(0, FA->Port(), host, tpStandalone);
  std::unique_ptr<TBIODevice> again = probe.CreateCorrectBIOClass();
  ASSERT_TRUE(again);
  again->SetAlias(QStringLiteral("Склад 2"));
  Expect(true); // the address is taken
  Expect(true); // "Не удалось добавить прибор!"
  EXPECT_FALSE(f->AddNewDevice(std::move(again)));
  EXPECT_EQ(grid->RowCount(), 3);
  // Edited (renamed), an entry keeps its address and port beside the other one's; it may not take
  // the other's port as well.
  const auto edited = [&](int aPort, const QString &aName) {
    TZKDevice probeB(0, FB->Port(), host, tpStandalone);
    std::unique_ptr<TBIODevice> copy = probeB.CreateCorrectBIOClass();
    EXPECT_TRUE(copy);
    if (!copy) return false;
    copy->SetPort(aPort);
    copy->SetAlias(aName);
    for (int r = 1; r < grid->RowCount(); ++r)
      if (grid->Object(r)->Alias() == QStringLiteral("Офис")) f->sgDeviceList()->setCurrentIndex(f->sgDeviceList()->model()->index(r - 1, 0));
    return f->EditDevice(copy.get());
  };
  Expect(true); // "Указанный IP-адрес уже принадлежит одному из контроллеров"
  EXPECT_FALSE(edited(FA->Port(), QStringLiteral("Офис")));
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Указанный IP-адрес уже принадлежит одному из контроллеров"));
  EXPECT_TRUE(edited(FB->Port(), QStringLiteral("Офис")));
  // Each entry reaches its own terminal.
  const int acceptedA = FA->AcceptedConnections(), acceptedB = FB->AcceptedConnections();
  ASSERT_TRUE(ConnectEntry(f, QStringLiteral("Офис"))) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTB0002"));
  EXPECT_EQ(FA->AcceptedConnections(), acceptedA);
  ASSERT_TRUE(ConnectEntry(f, QStringLiteral("Склад"))) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTA0001"));
  EXPECT_GT(FB->AcceptedConnections(), acceptedB);
  // Saved and read again, the list keeps both.
  ASSERT_TRUE(f->SaveConfiguration());
  FForm.reset();
  f = Start();
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 3);
}
