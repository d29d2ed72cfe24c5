// The busy overlay and the input it holds back: an operation on the terminal holds back the input
// of its own window only, and the hidden game stops before its game-over box.
#include "devicepage_fixture.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "MainFormUnt.h"
#include "uBusyOverlay.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class BusyInput : public DevicePage {};

class OverlayGame : public gxgui::GXProgTest {};

// A shown window and a runner over it whose overlay comes at once.
struct TRunnerOverWindow {
  TRunnerOverWindow() : Runner(&Window) {
    Window.resize(400, 300);
    Window.show();
    Runner.SetClock(TqvkClock::System());
    Runner.OverlayDelayMs = 0;
  }
  QWidget Window;
  TBusyRunner Runner;
};

} // namespace

// While the page works on the terminal (its answer held), a click on the page goes nowhere and a
// click in another of the program's windows is delivered: the operation holds back the input of
// the window it covers, not the program's.
TEST_F(BusyInput, AnOperationHoldsBackTheInputOfItsOwnWindowOnly) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddKeyUsers(1);
  ASSERT_TRUE(BindAndConnect());
  PatientDriver();
  Page->Runner().OverlayDelayMs = 0;
  int onPage = 0, elsewhere = 0;
  auto *pageButton = new QPushButton(QStringLiteral("На странице"), Page.get());
  // In the empty band under the tabs' groups.
  pageButton->setGeometry(10, Page->height() - 50, 120, 30);
  pageButton->show();
  QObject::connect(pageButton, &QPushButton::clicked, [&onPage] { ++onPage; });
  QWidget other;
  other.setWindowTitle(QString::fromUtf8("Другое окно"));
  other.resize(200, 80);
  auto *otherButton = new QPushButton(QString::fromUtf8("Нажать"), &other);
  otherButton->setGeometry(10, 10, 120, 30);
  QObject::connect(otherButton, &QPushButton::clicked, [&elsewhere] { ++elsewhere; });
  other.show();
  ASSERT_TRUE(gxgui::WaitFor([&] { return other.isVisible(); }));
  // Both buttons take a click while nothing runs.
  QTest::mouseClick(pageButton, Qt::LeftButton);
  QTest::mouseClick(otherButton, Qt::LeftButton);
  ASSERT_EQ(onPage, 1);
  ASSERT_EQ(elsewhere, 1);

  // The next command of the key read is held until a tick has clicked both.
  const int held = Emu->Holds();
  Emu->SetFaultAt(1, {zkemu::TFault::Hold, gxgui::cHoldMs, true});
  bool clicked = false;
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (clicked || !Page->Busy() || Emu->Holds() == held) return;
    clicked = true;
    Screenshot(Page.get(), QStringLiteral("gxprog_busy_input_page.png"));
    Screenshot(&other, QStringLiteral("gxprog_busy_input_other_window.png"));
    QTest::mouseClick(pageButton, Qt::LeftButton);
    QTest::mouseClick(otherButton, Qt::LeftButton);
    Emu->ReleaseHolds();
  };
  Click("btReadKeyFull");
  probe.FOnTick = nullptr;
  Emu->ClearFaults();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(onPage, 1);
  EXPECT_EQ(elsewhere, 2);
  EXPECT_EQ(Emu->UnreleasedHolds(), 0);
  EXPECT_EQ(List()->topLevelItemCount(), 1);
}

// The game ends against the wall: its timer is stopped before the game-over box comes, so that
// the snake does not move on behind the box, and the box comes once.
TEST_F(OverlayGame, TheGameStopsBeforeItsGameOverBox) {
  TMainForm *f = Start();
  f->edEasterEgg()->setText(QStringLiteral("wobum"));
  ASSERT_TRUE(f->Overlay());
  TPBSnake *snake = f->Overlay()->Snake();
  ASSERT_TRUE(snake);
  ASSERT_TRUE(snake->Timer()->isActive());
  // Up from the middle of the board, to its top edge.
  Key(f->edEggFocus(), Qt::Key_Up);
  Screenshot(f, QStringLiteral("gxprog_snake_going_up.png"));
  int boxes = 0;
  bool runningAtBox = false;
  TqvkDialogs::SetHandler([&](const TqvkDialogRequest &aRequest, QString &) {
    ++boxes;
    EXPECT_EQ(aRequest.Caption, QStringLiteral("GXsnake - GAME OVER!"));
    runningAtBox = runningAtBox || snake->Timer()->isActive();
    return int(TqvkDialogRequest::anYes);
  });
  for (int i = 0; i < 100 && !snake->GameOver; ++i) snake->Tick();
  InstallAnswers();
  ASSERT_TRUE(snake->GameOver);
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(runningAtBox);
  EXPECT_FALSE(snake->Timer()->isActive());
  EXPECT_FALSE(f->Overlay()->isVisible());
}

// The runner names its overlay once it has faded in, until the operation ends: while the overlay
// of an operation begun after another one fades in, none is named yet (a caller would press the
// Cancel of an overlay not yet on show).
TEST(BusyRunner, AnOverlayIsNamedOnlyOnceItHasFadedIn) {
  TRunnerOverWindow on;
  QWidget &window = on.Window;
  TBusyRunner &runner = on.Runner;
  for (const char *caption : {"Первая операция", "Вторая операция"}) {
    SCOPED_TRACE(caption);
    // Runs in the first turn of the events the fade-in lets through.
    bool looked = false;
    TBlurProgress *namedWhileFading = nullptr;
    QTimer::singleShot(0, [&] {
      looked = true;
      namedWhileFading = runner.Overlay();
    });
    {
      TBusyRunner::TScope scope(runner, QString::fromUtf8(caption), 1);
      ASSERT_TRUE(looked);
      EXPECT_EQ(namedWhileFading, nullptr);
      ASSERT_NE(runner.Overlay(), nullptr);
      EXPECT_EQ(runner.Overlay()->Text(), QString::fromUtf8(caption));
      Screenshot(&window, QStringLiteral("gxprog_busy_overlay_named.png"));
    }
    EXPECT_EQ(runner.Overlay(), nullptr);
  }
}

// What is asked for while an operation runs (a terminal's event that needs the terminal, the
// close of the windows of a terminal let go) waits for the operation's end, then runs once each,
// in the order asked, before the next operation; asked for when nothing runs, it runs at once.
TEST(BusyRunner, WorkAskedForDuringAnOperationRunsOnceAfterItInOrder) {
  TRunnerOverWindow on;
  TBusyRunner &runner = on.Runner;
  QStringList ran;
  {
    TBusyRunner::TScope scope(runner, QString::fromUtf8("Операция"), 1);
    runner.WhenIdle([&ran] { ran << QStringLiteral("first"); });
    runner.WhenIdle([&ran] { ran << QStringLiteral("second"); });
    EXPECT_TRUE(ran.isEmpty());
  }
  EXPECT_EQ(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
  runner.WhenIdle([&ran] { ran << QStringLiteral("at once"); });
  EXPECT_EQ(ran.size(), 3);
  // Nothing of it runs again after the next operation.
  { TBusyRunner::TScope scope(runner, QString::fromUtf8("Ещё одна"), 1); }
  EXPECT_EQ(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("at once")}));
}
