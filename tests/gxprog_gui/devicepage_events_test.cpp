// The events tab against the emulated terminal: the monitoring switch registers the connection for
// the terminal's live events and lets it go again; the list of events is cleared, read anew and
// saved as a text file. (No model shows the tab today; its controls act as they would when shown.)
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QListWidget>

#include "codepage.h"

using namespace pagetest;

namespace {

class EventsTab : public DevicePage {
protected:
  QListWidget *List() const { return C<QListWidget>("lbDeviceEvents"); }

  // A live event of the terminal at 09:00 plus aSecond, as the page gets it.
  void Live(int aCode, int aSecond) {
    Page->AddEvent(TBIOEvent::CreateEvent(3, aCode, 0, EncodeDateTime(2024, 8, 1, 9, 0, aSecond, 0)).get());
  }

  QString File() const { return FDir.path() + QStringLiteral("/UserGXProtocols/EventsLog_3.log"); }
};

} // namespace

// The switch is the terminal's: ticked, the connection is registered for its events; unticked, no
// longer. Without a connection it asks nothing of the terminal.
TEST_F(EventsTab, MonitoringRegistersTheConnectionForTheTerminalsEvents) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsEvents");
  auto *monitoring = C<QCheckBox>("chbRTEvents");
  // (The connection may be registered already: the terminal's enrolment events are taken too.)
  for (const bool on : {true, false, true, false}) {
    SCOPED_TRACE(on);
    const int registrations = Emu->Terminal().CommandCount(zkemu::CMD_REG_EVENT);
    monitoring->click();
    ASSERT_EQ(monitoring->isChecked(), on);
    EXPECT_TRUE(WaitFor([&] { return Emu->RegisteredSessions() == (on ? 1 : 0); }));
    EXPECT_GT(Emu->Terminal().CommandCount(zkemu::CMD_REG_EVENT), registrations);
    EXPECT_EQ(Device->RealtimeMode(), on);
  }
  // Disconnected: the click reaches no terminal.
  Device->Disconnect();
  const int registrations = Emu->Terminal().CommandCount(zkemu::CMD_REG_EVENT);
  monitoring->click();
  guitest::Settle(50);
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_REG_EVENT), registrations);
  EXPECT_FALSE(Device->RealtimeMode());
}

// The list saved: an empty one is told and writes nothing; the lines go into EventsLog_<ID>.log of
// the protocols folder, each ended by CR LF; an existing file is replaced only after the question.
TEST_F(EventsTab, TheListIsSavedLineByLineAndReplacedOnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsEvents");
  Expect(true);
  Click("btSaveLog");
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Протоколы"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Список пуст!"));
  EXPECT_FALSE(QFile::exists(File()));

  Live(28, 0);
  Live(99, 10);
  ASSERT_EQ(List()->count(), 2);
  EXPECT_EQ(List()->item(0)->text(),
            QString::fromUtf8("Дата и Время: 01-08-2024-09:00:00; Прибор: 3; Доступ предоставлен;"));
  // The save dialog proposes the file in the protocols folder; the test takes it.
  Expect(true, File());
  Expect(true);
  Click("btSaveLog");
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[1].Value, File());
  EXPECT_EQ(FAsked[1].Filter, QString::fromUtf8("Файлы логов (*.log)|*.log"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Протокол сохранен в файле ") + File());
  QFile f(File());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(CodePage::AnsiToString(f.readAll()),
            List()->item(0)->text() + QStringLiteral("\r\n") + List()->item(1)->text() + QStringLiteral("\r\n"));
  f.close();

  // An existing file: not replaced when the question is answered No.
  Live(31, 20);
  Expect(true, File());
  Expect(false);
  Click("btSaveLog");
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Файл протокола событий существует. Переписать?"));
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Протоколы"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().count("\r\n"), 2);
  f.close();
  // ... and replaced when it is answered Yes.
  Expect(true, File());
  Expect(true);
  Expect(true);
  Click("btSaveLog");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().count("\r\n"), 3);
}

// "Очистить список" empties the list; "Считать события из прибора" starts the list anew, but only
// with the terminal connected.
TEST_F(EventsTab, ClearingAndReadingStartTheListAnew) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsEvents");
  Live(28, 0);
  Live(28, 30);
  ASSERT_EQ(List()->count(), 2);
  Click("btClearrealLog");
  EXPECT_EQ(List()->count(), 0);
  Live(29, 40);
  ASSERT_EQ(List()->count(), 1);
  Click("btReadEvents");
  EXPECT_EQ(List()->count(), 0);
  EXPECT_TRUE(FAsked.isEmpty());
  // Disconnected: the list stays as it is.
  Live(29, 50);
  Device->Disconnect();
  Click("btReadEvents");
  EXPECT_EQ(List()->count(), 1);
}
