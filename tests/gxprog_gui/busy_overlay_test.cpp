// The busy overlay and the input it holds back: an operation on the terminal holds back the input
// of its own window only, and the hidden game stops before its game-over box.
#include "devicepage_fixture.h"

#include <QAction>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcutEvent>
#include <QtTest/QTest>

#include <stdexcept>

#include "MainFormUnt.h"
#include "uBusyOverlay.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class BusyInput : public DevicePage {};

class OverlayGame : public gxgui::GXProgTest {
protected:
  // The hidden word typed into the window: its game, or none when it did not come.
  static TPBSnake *StartGame(TMainForm *aForm) {
    aForm->edEasterEgg()->setText(QStringLiteral("wobum"));
    return aForm->Overlay() ? aForm->Overlay()->Snake() : nullptr;
  }
};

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
  TPBSnake *snake = StartGame(f);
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

// The game's keys: P and Pause stop and resume it; a turn resumes a stopped game but never one
// that is over, and a key held down does not hold the snake back (its next step keeps its time);
// R begins a new game; other keys are not the game's.
TEST_F(OverlayGame, TheGamesKeys) {
  TMainForm *f = Start();
  TPBSnake *snake = StartGame(f);
  ASSERT_TRUE(snake);
  QTimer *timer = snake->Timer();
  ASSERT_TRUE(timer->isActive());
  for (const Qt::Key pause : {Qt::Key_P, Qt::Key_Pause}) {
    Key(f->edEggFocus(), pause);
    EXPECT_FALSE(timer->isActive());
    Key(f->edEggFocus(), pause);
    EXPECT_TRUE(timer->isActive());
  }
  // Each turn, from a stopped game: the way it sets, and the game goes on.
  const struct {
    Qt::Key Key;
    int X, Y;
  } turns[] = {{Qt::Key_W, 0, -35}, {Qt::Key_D, 35, 0},  {Qt::Key_S, 0, 35},  {Qt::Key_A, -35, 0},
               {Qt::Key_Up, 0, -35}, {Qt::Key_Right, 35, 0}, {Qt::Key_Down, 0, 35}, {Qt::Key_Left, -35, 0}};
  for (const auto &t : turns) {
    SCOPED_TRACE(t.Key);
    Key(f->edEggFocus(), Qt::Key_P);
    ASSERT_FALSE(timer->isActive());
    Key(f->edEggFocus(), t.Key);
    EXPECT_EQ(snake->shX, t.X);
    EXPECT_EQ(snake->shY, t.Y);
    EXPECT_TRUE(timer->isActive());
  }
  EXPECT_FALSE(snake->SnakeKey(Qt::Key_X));
  EXPECT_FALSE(snake->SnakeKey(Qt::Key_F1));
  // Such a key goes to the hidden edit the game keeps the focus in, which keeps nothing of it.
  Key(f->edEggFocus(), Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  EXPECT_TRUE(f->edEggFocus()->text().isEmpty());
  // A key held down repeats: the step due keeps its time.
  timer->setInterval(1000);
  timer->start();
  ASSERT_TRUE(WaitFor([timer] { return timer->remainingTime() >= 0 && timer->remainingTime() < 600; }));
  Key(f->edEggFocus(), Qt::Key_Left);
  EXPECT_LT(timer->remainingTime(), 700);
  // Over: neither a turn nor P starts it again; R begins anew.
  snake->GameOver = true;
  timer->stop();
  snake->FScore = 70;
  EXPECT_TRUE(snake->SnakeKey(Qt::Key_Up));
  EXPECT_TRUE(snake->SnakeKey(Qt::Key_P));
  EXPECT_FALSE(timer->isActive());
  timer->setInterval(150);
  EXPECT_TRUE(snake->SnakeKey(Qt::Key_R));
  EXPECT_FALSE(snake->GameOver);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 300);
  EXPECT_EQ(snake->FScore, 0u);
  EXPECT_EQ(snake->Segments().size(), 3u);
  EXPECT_EQ(snake->shX, 35);
  EXPECT_EQ(f->Overlay()->Text(), QStringLiteral("TOTAL SCORE: 0"));
  Key(f->edEggFocus(), Qt::Key_Escape);
  EXPECT_FALSE(timer->isActive());
  EXPECT_FALSE(f->Overlay()->isVisible());
}

// One step of the snake, each case from a new game with the food placed by hand: what it eats and
// scores, how it speeds up (each red food, and each 500 points, down to 100 ms), food left
// uneaten, and the ends of the game (the wall, a reversal at the wall, its own body). Food that
// was not eaten comes back elsewhere a few steps later.
TEST_F(OverlayGame, OneStepOfTheSnake) {
  TMainForm *f = Start();
  f->resize(700, 440);
  Settle(20);
  TPBSnake *snake = StartGame(f);
  ASSERT_TRUE(snake);
  const QPoint ahead(35, 0), up(0, -35);
  const std::vector<QProgressBar *> &s = snake->Segments();
  // A new game, stopped, its head at aHead (none: where the game puts it).
  const auto newGame = [&](QPoint aHead) {
    snake->NewGame();
    snake->Timer()->stop();
    snake->PlaceFood();
    if (aHead.isNull()) return;
    for (int i = 0; i < 3; ++i) s[size_t(i)]->move(aHead - i * ahead);
  };
  constexpr Qt::Key none = Qt::Key_unknown;
  const struct TCase {
    const char *Name;
    // Food in front of the head with this life (-1: food elsewhere, with 40 steps to live; -2:
    // elsewhere, at its last step); the score and the interval before; where the head is put.
    int Life;
    bool Red;
    unsigned Score;
    int Interval;
    QPoint Head;
    // A key pressed before the step; the third segment put just above the head.
    Qt::Key Turn;
    bool BodyAbove;
    bool Over;
    unsigned ScoreAfter, Cff;
    int IntervalAfter, RedEat, YelEat, NotEat, Segments;
    bool FoodShown;
  } cases[] = {
      {"yellow eaten", 20, false, 0, 300, {}, none, false, false, 20, 0, 300, 0, 1, 0, 4, false},
      {"red eaten", 30, true, 0, 300, {}, none, false, false, 60, 0, 290, 1, 0, 0, 4, false},
      {"yellow past 500", 20, false, 490, 300, {}, none, false, false, 510, 1, 290, 0, 1, 0, 4, false},
      {"yellow short of 500", 20, false, 479, 300, {}, none, false, false, 499, 0, 300, 0, 1, 0, 4, false},
      {"red past 500", 30, true, 480, 300, {}, none, false, false, 540, 1, 280, 1, 0, 0, 4, false},
      {"red next to the fastest", 30, true, 480, 110, {}, none, false, false, 540, 0, 100, 1, 0, 0, 4, false},
      {"red at the fastest", 30, true, 0, 100, {}, none, false, false, 60, 0, 100, 1, 0, 0, 4, false},
      {"food elsewhere", -1, false, 0, 300, {}, none, false, false, 0, 0, 300, 0, 0, 0, 3, true},
      {"food's last step", -2, false, 0, 300, {}, none, false, false, 0, 0, 300, 0, 0, 1, 3, false},
      {"wall", -1, false, 0, 300, {665, 210}, none, false, true, 0, 0, 300, 0, 0, 0, 3, true},
      {"reversal at the wall", -1, false, 0, 300, {665, 210}, Qt::Key_Left, false, true, 0, 0, 300, 0, 0, 0, 3, true},
      {"reversal inside", -1, false, 0, 300, {}, Qt::Key_Left, false, false, 0, 0, 300, 0, 0, 0, 3, true},
      {"its own body", -1, false, 0, 300, {}, Qt::Key_Up, true, true, 0, 0, 300, 0, 0, 0, 3, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    newGame(c.Head);
    const QPoint head = s[0]->pos();
    if (c.BodyAbove) s[2]->move(head + up);
    snake->Food()->move(c.Life >= 0 ? head + ahead : head + 2 * up);
    snake->FoodRed = c.Red;
    snake->FFoodLife = c.Life >= 0 ? c.Life : (c.Life == -2 ? 1 : 40);
    snake->Food()->setValue(std::max(c.Life, 0));
    snake->FScore = c.Score;
    snake->Timer()->setInterval(c.Interval);
    if (c.Turn != none) {
      snake->SnakeKey(c.Turn);
      snake->Timer()->stop();
    }
    if (c.Over) Expect(true);
    snake->Tick();
    EXPECT_EQ(snake->GameOver, c.Over);
    // Every step that goes on goes right (a reversal goes on the way it went).
    EXPECT_EQ(s[0]->pos(), c.Over ? head : head + ahead);
    EXPECT_EQ(snake->FScore, c.ScoreAfter);
    EXPECT_EQ(snake->CFF, c.Cff);
    EXPECT_EQ(snake->Timer()->interval(), c.IntervalAfter);
    EXPECT_EQ(snake->RedEat, c.RedEat);
    EXPECT_EQ(snake->YelEat, c.YelEat);
    EXPECT_EQ(snake->NotEat, c.NotEat);
    EXPECT_EQ(s.size(), size_t(c.Segments));
    EXPECT_EQ(!snake->Food()->isHidden(), c.FoodShown);
    if (c.Segments == 4) {
      EXPECT_EQ(f->Overlay()->Text(), QStringLiteral("TOTAL SCORE: ") + QString::number(c.ScoreAfter));
      // The new segment grows where the tail was.
      EXPECT_EQ(s[3]->pos(), head - 2 * ahead);
    }
  }
  // Uneaten food is gone at its last step; new food comes 5 to 14 steps after, off the snake, with
  // its 50 steps to live. (The snake is put back in the middle each step.)
  newGame({});
  const QPoint head = s[0]->pos();
  snake->FFoodLife = 1;
  snake->Food()->move(head + 2 * up);
  snake->Tick();
  ASSERT_TRUE(snake->Food()->isHidden());
  int steps = 0;
  while (steps < 20 && snake->Food()->isHidden()) {
    for (int i = 0; i < 3; ++i) s[size_t(i)]->move(head - i * ahead);
    snake->Tick();
    ++steps;
  }
  EXPECT_GE(steps, 5);
  EXPECT_LE(steps, 14);
  EXPECT_FALSE(snake->Food()->isHidden());
  EXPECT_EQ(snake->FFoodLife, 50);
  EXPECT_EQ(snake->Food()->value(), 50);
  for (QProgressBar *segment : s) EXPECT_NE(segment->pos(), snake->Food()->pos());
  EXPECT_EQ(snake->NotEat, 1);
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

// A worker's exception comes out of Run on the window's thread, after the operation has ended (no
// overlay left, input let through again).
TEST(BusyRunner, AWorkersExceptionComesOutOfRun) {
  TRunnerOverWindow on;
  TBusyRunner &runner = on.Runner;
  EXPECT_THROW(runner.Run(QString::fromUtf8("Запрос к серверу"), [] { throw std::runtime_error("сбой"); }, {}),
               std::runtime_error);
  EXPECT_FALSE(runner.Busy());
  EXPECT_EQ(runner.Overlay(), nullptr);
  EXPECT_TRUE(runner.Run(QString::fromUtf8("Запрос к серверу"), [] {}, {}));
}

// Once an operation is cancelled, none of its later runs starts: neither a device's nor a request
// to the server.
TEST(BusyRunner, NoRunOfACancelledOperationStarts) {
  TRunnerOverWindow on;
  TBusyRunner &runner = on.Runner;
  const auto device = std::make_shared<TBIODevice>();
  bool ran = false;
  TBusyRunner::TScope scope(runner, QString::fromUtf8("Запись ключей в прибор"), 2);
  runner.Cancel();
  ASSERT_TRUE(scope.Cancelled());
  EXPECT_FALSE(runner.Run(QString::fromUtf8("Запрос к серверу"), [&ran] { ran = true; }, {}));
  EXPECT_FALSE(runner.Run(device, QString::fromUtf8("Запись ключа"), [&ran](TBIODevice &) { ran = true; }));
  EXPECT_FALSE(ran);
}

// A shortcut of the busy window is held back (its action does not fire); one of another window
// fires, and so does the busy window's once the operation has ended.
TEST(BusyRunner, TheBusyWindowsShortcutsAreHeldBack) {
  TRunnerOverWindow on;
  QWidget other;
  other.show();
  QAction own(&on.Window), elsewhere(&other);
  on.Window.addAction(&own);
  other.addAction(&elsewhere);
  int ownFired = 0, elsewhereFired = 0;
  QObject::connect(&own, &QAction::triggered, [&] { ++ownFired; });
  QObject::connect(&elsewhere, &QAction::triggered, [&] { ++elsewhereFired; });
  const auto shortcut = [](QAction &aAction) {
    QShortcutEvent e(QKeySequence(Qt::CTRL | Qt::Key_K), 0);
    QApplication::sendEvent(&aAction, &e);
  };
  {
    TBusyRunner::TScope scope(on.Runner, QString::fromUtf8("Операция"), 1);
    shortcut(own);
    shortcut(elsewhere);
    EXPECT_EQ(ownFired, 0);
    EXPECT_EQ(elsewhereFired, 1);
  }
  ASSERT_TRUE(WaitFor([&] { return !on.Runner.Busy(); }));
  shortcut(own);
  EXPECT_EQ(ownFired, 1);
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
