// The time-window editor, the time-window list and the date picker. The list runs against the
// emulated standalone terminal: edits and clears go to the terminal at once, a refused write leaves the table as the
// terminal has it, and cached keys follow a changed window.
#include "gxprog_fixture.h"

#include <QAction>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QToolButton>
#include <QtTest/QTest>

#include "uBusyOverlay.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "busy_probe.h"
#include "uBusyRunner.h"
#include "uDateEdit.h"
#include "uTimeWindowList.h"
#include "uTimeWins.h"
#include "uZKStandaloneSDK.h"
#include "zkemulator.h"
#include "zkterminal_fixture.h"

using namespace gxgui;

namespace {

const QString cWeekdays = QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000").repeated(2);

// The editor's timeline, as the installer drags it.
TTimeWinLine *TimeLine(TfrmTimeWins &aEditor) { return Find<TTimeWinLine>(&aEditor, QStringLiteral("AdvSmoothTimeLine1")); }

} // namespace

class TimeWins : public GXProgTest {};

TEST_F(TimeWins, ShowsTheMaskSavesItAndRefusesTimesPastTheDay) {
  struct TCase {
    QString Text;
    bool Taken;
    QString Digits;
  } cases[] = {
      {QStringLiteral("24:00"), true, QStringLiteral("2400")},  {QStringLiteral("24:01"), false, {}},
      {QStringLiteral("24:59"), false, {}},                      {QStringLiteral("25:00"), false, {}},
      {QStringLiteral("23:60"), false, {}},                      {QStringLiteral("23:59"), true, QStringLiteral("2359")},
      {QStringLiteral("2 :3 "), true, QStringLiteral("2030")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    TfrmTimeWins w(nullptr, TqvkClock::System());
    w.CurShedule = cWeekdays;
    w.SetWindowName(QStringLiteral("Запрет"));
    w.SetWindowNumber(QStringLiteral("5"));
    w.show();
    ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
    EXPECT_EQ(w.Field(1)->displayText(), QStringLiteral("08:00"));
    EXPECT_EQ(w.Field(12)->displayText(), QStringLiteral("17:00"));
    EXPECT_EQ(w.Field(7)->displayText(), QStringLiteral("00:00"));
    EXPECT_EQ(w.LastEditTag, 1);
    EXPECT_EQ(TimeLine(w)->Indicator(0), 8 * 60);
    EXPECT_EQ(TimeLine(w)->Indicator(1), 17 * 60);
    // Sunday's exit gets the time under test.
    w.Field(14)->setText(c.Text);
    if (!c.Taken) Expect(true);
    w.PressSave();
    if (c.Taken) {
      EXPECT_EQ(w.result(), QDialog::Accepted);
      EXPECT_EQ(w.CurShedule, cWeekdays.left(52) + c.Digits);
      // A window that grants time is no longer called "Запрет".
      EXPECT_EQ(w.WindowName(), QStringLiteral("Окно 5"));
    } else {
      EXPECT_TRUE(w.isVisible());
      ASSERT_FALSE(FAsked.isEmpty());
      EXPECT_EQ(FAsked.back().Text, QStringLiteral("Ошибка ввода окна времени"));
      EXPECT_EQ(w.CurShedule, cWeekdays);
      // The field to mend has the focus.
      EXPECT_EQ(w.focusWidget(), w.Field(14));
    }
  }
}

TEST_F(TimeWins, CopiesTimesAcrossDaysAndFollowsTheTimeline) {
  TfrmTimeWins w(nullptr, TqvkClock::System());
  w.CurShedule = cWeekdays;
  w.SetWindowName(QStringLiteral("Будни"));
  w.SetWindowNumber(QStringLiteral("7"));
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  // A field clicked with the mouse is the one the menu and the timeline act on.
  auto click = [&w](int aTag) { QTest::mouseClick(w.Field(aTag), Qt::LeftButton); };
  // Wednesday's exit, copied to the working days.
  click(10);
  w.Field(10)->setText(QStringLiteral("18:30"));
  Find<QMenu>(&w, QStringLiteral("pmSetTimes"))->popup(QPoint(0, 0));
  EXPECT_EQ(Find<QMenu>(&w, QStringLiteral("pmSetTimes"))->actions().first()->text(), QStringLiteral("Установить время выхода для всех дней"));
  Find<QMenu>(&w, QStringLiteral("pmSetTimes"))->hide();
  w.RunPopupItem(1);
  for (int tag : {8, 9, 10, 11, 12}) EXPECT_EQ(w.Field(tag)->displayText(), QStringLiteral("18:30")) << tag;
  EXPECT_EQ(w.Field(13)->displayText(), QStringLiteral("00:00"));
  EXPECT_EQ(w.Field(3)->displayText(), QStringLiteral("08:00"));
  // Monday's entry and exit to the weekend.
  click(1);
  w.RunPopupItem(5);
  EXPECT_EQ(w.Field(6)->displayText(), QStringLiteral("08:00"));
  EXPECT_EQ(w.Field(14)->displayText(), QStringLiteral("18:30"));
  // The timeline's markers move the day's fields; the entry stops at the exit.
  click(2);
  EXPECT_EQ(TimeLine(w)->Indicator(1), 18 * 60 + 30);
  Find<QPushButton>(&w, QStringLiteral("btClose"))->setFocus();
  TimeLine(w)->MoveIndicator(0, 9 * 60 + 15, true);
  EXPECT_EQ(w.Field(2)->displayText(), QStringLiteral("09:15"));
  TimeLine(w)->MoveIndicator(0, 20 * 60, true);
  EXPECT_EQ(w.Field(2)->displayText(), QStringLiteral("18:30"));
  TimeLine(w)->MoveIndicator(0, 7 * 60, true);
  TimeLine(w)->MoveSection(10 * 60, true);
  EXPECT_EQ(w.Field(2)->displayText(), QStringLiteral("10:00"));
  EXPECT_EQ(w.Field(9)->displayText(), QStringLiteral("21:30"));
  Screenshot(&w, QStringLiteral("gxprog_time_window_editor.png"));
  // Full access asks first: No leaves the window as it was.
  Expect(false);
  w.RunPopupItem(7);
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Перевести окно в режим \"Полный доступ\"?"));
  EXPECT_EQ(w.Field(12)->displayText(), QStringLiteral("18:30"));
  EXPECT_EQ(w.WindowName(), QStringLiteral("Будни"));
  // Full access, after Yes.
  Expect(true);
  w.RunPopupItem(7);
  EXPECT_EQ(w.Field(5)->displayText(), QStringLiteral("00:00"));
  EXPECT_EQ(w.Field(12)->displayText(), QStringLiteral("23:59"));
  EXPECT_EQ(w.WindowName(), QStringLiteral("Полный доступ 7"));
  // Window numbers outside 1..50 cannot be saved, nor a window without a number.
  {
    TfrmTimeWins unnumbered(nullptr, TqvkClock::System());
    EXPECT_FALSE(unnumbered.CanSave());
  }
  w.SetWindowNumber(QStringLiteral("51"));
  EXPECT_FALSE(w.CanSave());
  w.SetWindowNumber(QStringLiteral("0"));
  EXPECT_FALSE(w.CanSave());
  w.SetWindowNumber(QStringLiteral("50"));
  EXPECT_TRUE(w.CanSave());
}

// Each item of the editor's menu copies to its own days: the field's time down its column (items
// 0-2: every day, the working days, the weekend), the field's day to other days (3-5). In an editor
// whose window had no times to show no field was edited yet, and no item copies anything. The
// weekend's names are red.
TEST_F(TimeWins, EachMenuItemCopiesToItsDays) {
  const QString start = QStringLiteral("08:00 08:00 09:30 08:00 08:00 00:00 00:00 17:00 17:00 12:30 17:00 17:00 00:00 00:00");
  const struct {
    int Item, Tag;
    QString After;
  } cases[] = {
      {0, 3, QStringLiteral("09:30 09:30 09:30 09:30 09:30 09:30 09:30 17:00 17:00 12:30 17:00 17:00 00:00 00:00")},
      {1, 10, QStringLiteral("08:00 08:00 09:30 08:00 08:00 00:00 00:00 12:30 12:30 12:30 12:30 12:30 00:00 00:00")},
      {2, 3, QStringLiteral("08:00 08:00 09:30 08:00 08:00 09:30 09:30 17:00 17:00 12:30 17:00 17:00 00:00 00:00")},
      {3, 10, QStringLiteral("09:30 09:30 09:30 09:30 09:30 09:30 09:30 12:30 12:30 12:30 12:30 12:30 12:30 12:30")},
      {4, 3, QStringLiteral("09:30 09:30 09:30 09:30 09:30 00:00 00:00 12:30 12:30 12:30 12:30 12:30 00:00 00:00")},
      {5, 3, QStringLiteral("08:00 08:00 09:30 08:00 08:00 09:30 09:30 17:00 17:00 12:30 17:00 17:00 12:30 12:30")},
  };
  const auto fields = [](TfrmTimeWins &w) {
    QStringList texts;
    for (int tag = 1; tag <= 14; ++tag) texts << w.Field(tag)->displayText();
    return texts.join(QLatin1Char(' '));
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Item);
    TfrmTimeWins w(nullptr, TqvkClock::System());
    w.CurShedule = cWeekdays;
    w.SetWindowNumber(QStringLiteral("4"));
    w.show();
    ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
    w.Field(3)->setText(QStringLiteral("09:30"));
    w.Field(10)->setText(QStringLiteral("12:30"));
    ASSERT_EQ(fields(w), start);
    QTest::mouseClick(w.Field(c.Tag), Qt::LeftButton);
    ASSERT_EQ(w.LastEditTag, c.Tag);
    // The clicked field's day is on the timeline.
    EXPECT_EQ(TimeLine(w)->Indicator(0), 9 * 60 + 30);
    EXPECT_EQ(TimeLine(w)->Indicator(1), 12 * 60 + 30);
    w.RunPopupItem(c.Item);
    EXPECT_EQ(fields(w), c.After);
  }
  TfrmTimeWins w(nullptr, TqvkClock::System());
  w.SetWindowNumber(QStringLiteral("4"));
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  for (int tag = 1; tag <= 14; ++tag) w.Field(tag)->setText(QStringLiteral("%1:00").arg(tag, 2, 10, QLatin1Char('0')));
  const QString typed = fields(w);
  ASSERT_EQ(w.LastEditTag, 0);
  for (int item = 0; item <= 5; ++item) w.RunPopupItem(item);
  EXPECT_EQ(fields(w), typed);
  for (QLabel *day : w.findChildren<QLabel *>()) {
    const bool weekend = day->text() == QStringLiteral("Суббота") || day->text() == QStringLiteral("Воскресенье");
    EXPECT_EQ(day->styleSheet().contains(QStringLiteral("#c00000")), weekend) << day->text().toStdString();
  }
}

// The timeline labels every hour of the day, "00:00" to "23:00", each under its own division, none
// over another and none cut off, in the editor as it opens.
TEST_F(TimeWins, TheTimelineLabelsEveryHour) {
  TfrmTimeWins w(nullptr, TqvkClock::System());
  w.CurShedule = cWeekdays;
  w.SetWindowNumber(QStringLiteral("5"));
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  TTimeWinLine *line = Find<TTimeWinLine>(&w, "AdvSmoothTimeLine1");
  const std::vector<TTimeWinLine::THourLabel> labels = line->HourLabels();
  ASSERT_EQ(labels.size(), 24u);
  for (int h = 0; h < 24; ++h) {
    SCOPED_TRACE(h);
    const TTimeWinLine::THourLabel &l = labels[size_t(h)];
    EXPECT_EQ(l.Text, QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    EXPECT_TRUE(line->rect().contains(l.Rect)) << l.Rect.x() << "," << l.Rect.width() << " in " << line->width();
    EXPECT_LE(std::abs(l.Rect.center().x() - line->XOf(h * 60)), l.Rect.width() / 2 + 1);
    if (h > 0) {
      EXPECT_LT(labels[size_t(h - 1)].Rect.right(), l.Rect.left());
    }
  }
  Screenshot(&w, QStringLiteral("gxprog_time_window_editor_hours.png"));
}

// A field reached by the keyboard (Tab, Shift+Tab) is the one the edits act on: the time typed
// into Wednesday's exit shows Wednesday on the timeline and changes no other day, and the menu
// offers and copies that exit time. Focus a menu or another window hands back to a field leaves the
// last field as it was: the menu still copies Wednesday's exit.
TEST_F(TimeWins, AFieldReachedByTheKeyboardIsTheOneTheEditsActOn) {
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
    TfrmTimeWins w(nullptr, TqvkClock::System());
    w.CurShedule = cWeekdays;
    w.SetWindowName(QStringLiteral("Будни"));
    w.SetWindowNumber(QStringLiteral("7"));
    w.show();
    ASSERT_TRUE(WaitFor([&] { return w.isVisible() && w.Field(1)->hasFocus(); }));
    for (int i = 0; i < 40 && !w.Field(10)->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), key);
    ASSERT_TRUE(w.Field(10)->hasFocus());
    QTest::keyClicks(w.Field(10), QStringLiteral("1830"));
    ASSERT_EQ(w.Field(10)->displayText(), QStringLiteral("18:30"));
    EXPECT_EQ(TimeLine(w)->Indicator(0), 8 * 60) << "Wednesday's entry on the timeline";
    EXPECT_EQ(TimeLine(w)->Indicator(1), 18 * 60 + 30) << "Wednesday's exit on the timeline";
    EXPECT_EQ(w.Field(3)->displayText(), QStringLiteral("08:00"));
    EXPECT_EQ(w.Field(1)->displayText(), QStringLiteral("08:00")) << "Monday untouched";
    EXPECT_EQ(w.Field(8)->displayText(), QStringLiteral("17:00")) << "Monday untouched";
    if (key == Qt::Key_Tab) Screenshot(&w, QStringLiteral("gxprog_time_window_editor_tabbed.png"));
    // Focus handed back to Wednesday's entry by a menu, or by the window coming back.
    auto *menu = Find<QMenu>(&w, QStringLiteral("pmSetTimes"));
    for (const Qt::FocusReason back : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
      SCOPED_TRACE(back == Qt::PopupFocusReason ? "after a menu" : "after another window");
      Find<QPushButton>(&w, QStringLiteral("btClose"))->setFocus();
      w.Field(3)->setFocus(back);
      ASSERT_TRUE(w.Field(3)->hasFocus());
      menu->popup(QPoint(0, 0));
      EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Установить время выхода для всех дней"));
      menu->hide();
    }
    w.RunPopupItem(1);
    for (int tag : {8, 9, 10, 11, 12}) EXPECT_EQ(w.Field(tag)->displayText(), QStringLiteral("18:30")) << tag;
    for (int tag : {13, 14}) EXPECT_EQ(w.Field(tag)->displayText(), QStringLiteral("00:00")) << tag;
    for (int tag = 1; tag <= 5; ++tag) EXPECT_EQ(w.Field(tag)->displayText(), QStringLiteral("08:00")) << tag;
  }
}

// The timeline dragged with the mouse stays inside the day: an 11 h 30 min section moved towards
// 23:00 stops with its exit at 23:59, moved before the day with its entry at 00:00, both still
// 11 h 30 min apart; a marker dragged past the day stops at its edge, the entry at the exit. The
// day's fields and the saved window follow.
TEST_F(TimeWins, DraggedSectionAndMarkersStayInsideTheDay) {
  TfrmTimeWins w(nullptr, TqvkClock::System());
  w.CurShedule = QStringLiteral("08001930").repeated(7);
  w.SetWindowName(QStringLiteral("Смена"));
  w.SetWindowNumber(QStringLiteral("9"));
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  w.Field(1)->setFocus();
  w.FieldClicked(1);
  // The timeline writes the day's fields that do not have the focus.
  Find<QPushButton>(&w, QStringLiteral("btClose"))->setFocus();
  TTimeWinLine *line = Find<TTimeWinLine>(&w, "AdvSmoothTimeLine1");
  ASSERT_EQ(line->SectionStart(), 8 * 60);
  ASSERT_EQ(line->SectionEnd(), 19 * 60 + 30);
  const int bar = 48, above = 20, below = 80; // the bar's middle, the entry's and the exit's triangles
  const auto at = [line](int aMinute, int aY) { return QPoint(line->XOf(aMinute), aY); };
  const auto day = [&w] { return w.Field(1)->displayText() + QLatin1Char('-') + w.Field(8)->displayText(); };
  // Taken at its entry, put at 23:00.
  guitest::MouseDrag(line, at(8 * 60 + 5, bar), at(23 * 60 + 5, bar));
  EXPECT_EQ(day(), QStringLiteral("12:29-23:59"));
  EXPECT_EQ(line->Indicator(0), 12 * 60 + 29);
  EXPECT_EQ(line->Indicator(1), TTimeWinLine::cLastMinute);
  // Past the right edge of the widget, then past the left one.
  guitest::MouseDrag(line, at(18 * 60, bar), QPoint(line->width() + 40, bar));
  EXPECT_EQ(day(), QStringLiteral("12:29-23:59"));
  guitest::MouseDrag(line, at(18 * 60, bar), QPoint(-40, bar));
  EXPECT_EQ(day(), QStringLiteral("00:00-11:30"));
  // The exit marker past the day's end, the entry marker past its start and then past the exit.
  guitest::MouseDrag(line, at(11 * 60 + 30, below), QPoint(line->width() + 40, below));
  EXPECT_EQ(day(), QStringLiteral("00:00-23:59"));
  // (A minute inside the day lands on the pixel's minute, within a few of the one aimed at.)
  guitest::MouseDrag(line, at(0, above), at(6 * 60, above));
  EXPECT_NEAR(line->Indicator(0), 6 * 60, 5);
  EXPECT_EQ(day(), TTimeWinLine::MinuteText(line->Indicator(0)) + QStringLiteral("-23:59"));
  guitest::MouseDrag(line, at(line->Indicator(0), above), QPoint(-40, above));
  EXPECT_EQ(day(), QStringLiteral("00:00-23:59"));
  guitest::MouseDrag(line, at(TTimeWinLine::cLastMinute, below), at(20 * 60, below));
  EXPECT_NEAR(line->Indicator(1), 20 * 60, 5);
  guitest::MouseDrag(line, at(0, above), QPoint(line->width() + 40, above));
  EXPECT_EQ(line->Indicator(0), line->Indicator(1));
  EXPECT_EQ(w.Field(1)->displayText(), w.Field(8)->displayText());
  guitest::MouseDrag(line, at(line->Indicator(0), above), at(9 * 60, above));
  EXPECT_NEAR(line->Indicator(0), 9 * 60, 5);
  const auto digits = [](int aMinute) { return TTimeWinLine::MinuteText(aMinute).remove(QLatin1Char(':')); };
  ASSERT_EQ(day(), TTimeWinLine::MinuteText(line->Indicator(0)) + QLatin1Char('-') +
                       TTimeWinLine::MinuteText(line->Indicator(1)));
  const QString monday = digits(line->Indicator(0)) + digits(line->Indicator(1));
  w.PressSave();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.CurShedule, monday + QStringLiteral("08001930").repeated(6));
}

class TimeWinList : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartF22Terminal(Emu, QuickTerminalSettings()));
    Device = std::make_unique<TZKDeviceF22>(tpStandalone);
    Device->SetClock(TqvkClock::System());
    Device->SetDeviceID(1);
    Device->AssignIPAddr(QStringLiteral("127.0.0.1"));
    Device->SetPort(Emu->Port());
    Device->KeysCash()->SetFilePath(Path(QStringLiteral("1.km")));
    ASSERT_TRUE(Device->Connect(false, true)) << Device->LastError().Msg.toStdString();
    // The driver waits a minute for each answer: the answers the tests hold are let go by a tick
    // or given up by a Cancel, and a loaded machine's late tick must not let the driver's own
    // time-out (5 s) run out first.
    auto *sdk = dynamic_cast<TZKStandaloneSDK *>(Device->Transport());
    ASSERT_TRUE(sdk);
    sdk->Control()->SetTimeout(60000);
    TBIOShedules *t = Device->SheduleCash();
    t->InitShedules();
    t->SaveShedule(3, MaskA, QStringLiteral("Смена А"), false);
    t->SaveShedule(5, MaskB, QStringLiteral("Окно 5"), false);
    ASSERT_TRUE(Device->WriteShedule(3) && Device->WriteShedule(5));
    ASSERT_TRUE(Device->KeysCash()->OpenCash());
    AddKey(10, MaskB, QString());
    AddKey(11, AlwaysWeekMask(), MaskB);
    AddKey(12, MaskA, QString());
    List = std::make_unique<TfrmGroups>();
    List->CurrentDevice = Device.get();
    List->show();
    ASSERT_TRUE(WaitFor([&] { return List->isVisible(); }));
  }
  void TearDown() override {
    List.reset();
    GXProgTest::TearDown();
    Device->Disconnect();
    Device.reset();
    StopTerminal(Emu);
  }

  void AddKey(int aID, const QString &aSh1, const QString &aSh2) {
    std::unique_ptr<TBIOKey> k = Device->CreateNewKey();
    k->SetID(aID);
    k->SetOwner(QStringLiteral("User") + QString::number(aID));
    k->SetShedule(0, aSh1);
    if (!aSh2.isEmpty()) k->SetShedule(1, aSh2);
    ASSERT_TRUE(Device->KeysCash()->AddKey(k.get()));
  }
  QString Slot(int aID, int aSlot) { return Device->KeysCash()->GetValue(aID)->GetShedule(quint8(aSlot)); }
  QString TerminalWindow(int n) {
    QString tz;
    EXPECT_TRUE(Device->Transport()->GetTZInfo(1, n, tz));
    return TZKDevice::FromTerminalWindow(tz);
  }
  QString TableMask(int n) { return TBIOShedules::MaskOf(Device->SheduleCash()->Shedules()->Get(n)); }
  // The list's lines and its menu items, as the installer selects and opens them.
  QListWidget *Lines() const { return Find<QListWidget>(List.get(), QStringLiteral("lbShedules")); }
  QAction *MenuItem(const char *aName) const { return Find<QAction>(List.get(), QString::fromLatin1(aName)); }
  // Edits window n in the editor: every entry aIn, every exit aOut.
  void EditTo(int n, const QString &aIn, const QString &aOut, bool *vSeen = nullptr) {
    ExpectWindow<TfrmTimeWins>(
        [aIn, aOut](TfrmTimeWins *e) {
          for (int d = 1; d <= 7; ++d) {
            e->Field(d)->setText(aIn);
            e->Field(d + 7)->setText(aOut);
          }
          e->PressSave();
        },
        vSeen);
    List->EditShedule(n);
  }

  const QString MaskA = QStringLiteral("07001500").repeated(7);
  const QString MaskB = cWeekdays;
  const QString MaskC = QStringLiteral("09001800").repeated(7);
  std::unique_ptr<zkemu::TZKEmulator> Emu;
  std::unique_ptr<TZKDeviceF22> Device;
  std::unique_ptr<TfrmGroups> List;
};

TEST_F(TimeWinList, EditedWindowGoesToTheTerminalAndTheKeysFollowIt) {
  ASSERT_EQ(List->LineCount(), 50);
  EXPECT_EQ(List->LineText(4), QStringLiteral("05      ") + MaskB + QStringLiteral("     Окно 5"));
  EXPECT_TRUE(Find<QToolButton>(List.get(), QStringLiteral("btnSheduleActions"))->isEnabled());
  Screenshot(List.get(), QStringLiteral("gxprog_time_window_list.png"));

  bool seen = false;
  EditTo(5, QStringLiteral("09:00"), QStringLiteral("18:00"), &seen);
  ASSERT_TRUE(seen);
  EXPECT_EQ(TableMask(5), MaskC);
  EXPECT_EQ(TerminalWindow(5), MaskC);
  EXPECT_EQ(Lines()->currentRow(), 4);
  EXPECT_EQ(Slot(10, 0), MaskC);
  EXPECT_EQ(Slot(11, 1), MaskC);
  EXPECT_EQ(Slot(11, 0), AlwaysWeekMask());
  EXPECT_EQ(Slot(12, 0), MaskA);
  EXPECT_TRUE(List->ShedulesChanged);

  // The mask of another window is refused; nothing changes.
  Expect(true);
  EditTo(5, QStringLiteral("07:00"), QStringLiteral("15:00"));
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Окно времени уже присутствует в приборе!"));
  EXPECT_EQ(TableMask(5), MaskC);
  EXPECT_EQ(TerminalWindow(5), MaskC);

  // Window 1 of a terminal is not edited at all.
  // No editor opens (one would fail the test as unexpected).
  const qsizetype shown = FShown.size();
  List->EditShedule(1);
  Settle(50);
  EXPECT_EQ(FShown.size(), shown);
  // Nor offered: line 1 alone leaves edit and clear disabled.
  Lines()->setCurrentRow(0);
  List->UpdateMenus();
  EXPECT_FALSE(MenuItem("miEditTimeWin")->isEnabled());
  EXPECT_FALSE(MenuItem("miClearShedule")->isEnabled());
  Lines()->setCurrentRow(2);
  List->UpdateMenus();
  EXPECT_TRUE(MenuItem("miEditTimeWin2")->isEnabled());
  EXPECT_EQ(MenuItem("miClearShedule")->text(), QStringLiteral("Очистить окно времени"));
}

// The read from the terminal runs off the window's thread: every answer of the terminal waits
// until the window's thread lets it go from a tick. The list then shows what the terminal holds.
TEST_F(TimeWinList, ReadFromTheTerminalKeepsTheWindow) {
  // The table forgets what the terminal has in window 5.
  Device->SheduleCash()->SaveShedule(5, MaskC, QStringLiteral("Другое"), false);
  for (uint16_t c = 1; c < 2000; ++c) Emu->SetFault(c, {zkemu::TFault::Hold, cHoldMs, false});
  TFreezeProbe probe;
  probe.FOnTick = [this] { Emu->ReleaseHolds(); };
  List->ChooseReadFromDevice();
  Emu->ClearFaults();
  EXPECT_GT(Emu->Holds(), 0);
  EXPECT_EQ(Emu->UnreleasedHolds(), 0);
  EXPECT_FALSE(List->Runner().Busy());
  ASSERT_EQ(List->LineCount(), 50);
  EXPECT_EQ(TableMask(5), MaskB);
  EXPECT_TRUE(List->LineText(4).startsWith(QStringLiteral("05      ") + MaskB));
}

// A terminal that does not answer: the overlay's Cancel ends the read at once (the driver says so,
// no wait ran out), the terminal keeps its windows and the list works on.
TEST_F(TimeWinList, CancelEndsTheRead) {
  for (uint16_t c = 1; c < 2000; ++c) Emu->SetFault(c, {zkemu::TFault::Drop, 0, false});
  TLogCapture log;
  bool cancelled = false;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (TBlurProgress *o = List->Runner().Overlay(); o && !cancelled && o->CancelButton()->isVisible()) {
      cancelled = true;
      o->CancelButton()->click();
    }
  };
  List->ChooseReadFromDevice();
  Emu->ClearFaults();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(List->Runner().Busy());
  EXPECT_TRUE(WaitFor([&] { return log.Any(QStringLiteral(": cancelled")); })) << log.Lines().join('|').toStdString();
  EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
  EXPECT_TRUE(Find<QToolButton>(List.get(), QStringLiteral("btnSheduleActions"))->isEnabled());
  // The next read goes through, and the terminal has its windows as they were.
  List->ChooseReadFromDevice();
  ASSERT_EQ(List->LineCount(), 50);
  EXPECT_EQ(List->LineText(2), QStringLiteral("03      ") + MaskA + QStringLiteral("     Смена А"));
  EXPECT_EQ(TerminalWindow(3), MaskA);
  EXPECT_EQ(TerminalWindow(5), MaskB);
}

TEST_F(TimeWinList, WindowTheTerminalRefusesStaysAsTheTerminalHasIt) {
  Emu->Terminal().SetOption("LockFunOn", "0");
  Expect(true); // the failure
  EditTo(5, QStringLiteral("09:00"), QStringLiteral("18:00"));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Не удалось записать окно времени 5 в прибор!"));
  EXPECT_EQ(TableMask(5), MaskB);
  EXPECT_EQ(Device->SheduleCash()->Shedules()->ValueFromIndex(5), QStringLiteral("Окно 5"));
  EXPECT_EQ(TerminalWindow(5), MaskB);
  EXPECT_EQ(Slot(10, 0), MaskB);
  EXPECT_FALSE(List->ShedulesChanged);
  EXPECT_TRUE(List->LineText(4).contains(MaskB));

  // A clear the terminal refuses keeps the window too.
  Lines()->setCurrentRow(2);
  Expect(true);
  Expect(true);
  List->ClearSelected();
  ASSERT_GE(FAsked.size(), 2);
  EXPECT_EQ(FAsked[FAsked.size() - 2].Text, QStringLiteral("Очистить окно времени?"));
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Не удалось записать окно времени 3 в прибор!"));
  EXPECT_EQ(TableMask(3), MaskA);
  EXPECT_EQ(Slot(12, 0), MaskA);
}

TEST_F(TimeWinList, ClearingWindowOneWithOthersMakesItAlways) {
  // Window 1 first changed by hand on the terminal's table, so that clearing shows.
  Device->SheduleCash()->SaveShedule(1, MaskC, QStringLiteral("Странное"), false);
  List->ShowShedules();
  Lines()->item(0)->setSelected(true);
  Lines()->item(2)->setSelected(true);
  // No clears nothing.
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ);
  Expect(false);
  List->ClearSelected();
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Очистить выделенные окна времени?"));
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ), writes);
  EXPECT_EQ(TableMask(1), MaskC);
  EXPECT_EQ(TableMask(3), MaskA);
  Expect(true);
  List->ClearSelected();
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Очистить выделенные окна времени?"));
  EXPECT_EQ(TableMask(1), AlwaysWeekMask());
  EXPECT_EQ(Device->SheduleCash()->Shedules()->ValueFromIndex(1), QStringLiteral("Всегда"));
  EXPECT_EQ(TableMask(3), DenyWeekMask());
  EXPECT_EQ(Device->SheduleCash()->Shedules()->ValueFromIndex(3), QStringLiteral("Запрет"));
  EXPECT_EQ(TerminalWindow(3), DenyWeekMask());
  EXPECT_EQ(TerminalWindow(1), AlwaysWeekMask());
  EXPECT_EQ(Slot(12, 0), DenyWeekMask());
  EXPECT_EQ(Slot(10, 0), MaskB);
}

// Writing the standard windows asks OK/Cancel, OK the default: Cancel leaves the terminal's
// windows, OK replaces them.
TEST_F(TimeWinList, StandardWindowsAskOKCancel) {
  ExpectBox(TqvkDialogRequest::anCancel, TqvkDialogRequest::anYes);
  List->WriteStandard();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Окна времени"));
  EXPECT_FALSE(FAsked[0].YesNo);
  EXPECT_TRUE(FAsked[0].Cancel);
  EXPECT_EQ(TerminalWindow(3), MaskA);
  ExpectBox(TqvkDialogRequest::anYes, TqvkDialogRequest::anYes);
  Expect(true); // the outcome
  List->WriteStandard();
  // The keys whose window changed follow (named by their own tests).
  EXPECT_TRUE(FAsked.back().Text.startsWith(QStringLiteral("Запись стандартных окон времени завершена!")))
      << FAsked.back().Text.toStdString();
  EXPECT_NE(TerminalWindow(3), MaskA);
  EXPECT_EQ(TableMask(3), TerminalWindow(3));
}

// A terminal that refuses the windows keeps its own; one whose windows cannot be read back either
// may have taken some of them, and the message says so.
TEST_F(TimeWinList, StandardWindowsTheTerminalRefusesLeaveTheTableAsItWas) {
  const struct {
    const char *Name;
    bool ReadRefused;
    QString Said;
  } cases[] = {{"write refused", false, QStringLiteral("НЕ удалось записать стандартные окона времени!")},
               {"write and read refused", true,
                QStringLiteral("НЕ удалось записать стандартные окона времени!\r\nПрибор мог принять часть стандартных окон времени.")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    FAsked.clear();
    Emu->Terminal().SetOption("LockFunOn", "0");
    if (c.ReadRefused) Emu->SetFault(zkemu::CMD_TZ_RRQ, {zkemu::TFault::Refuse, 0, false});
    Expect(true); // write the standard windows?
    Expect(true); // the outcome
    List->WriteStandard();
    Emu->ClearFaults();
    ASSERT_EQ(FAsked.size(), 2);
    EXPECT_EQ(FAsked[0].Text, QStringLiteral("Запись стандартных окон времени уничтожит все ранее введенные окна!\r\nПродолжить ?"));
    EXPECT_EQ(FAsked[1].Text, c.Said);
    EXPECT_EQ(TableMask(3), MaskA);
    EXPECT_EQ(TableMask(5), MaskB);
    EXPECT_EQ(Slot(12, 0), MaskA);
    EXPECT_FALSE(List->ShedulesChanged);
    EXPECT_EQ(List->LineCount(), 50);
  }
}

// The reserved deny window (50) that keys without access point at is shown read-only: not edited
// (double click or menu), not cleared, left as the terminal has it.
TEST_F(TimeWinList, TheReservedDenyWindowIsReadOnly) {
  ASSERT_EQ(List->LineCount(), 50);
  QListWidgetItem *line = Lines()->item(49);
  EXPECT_TRUE(line->text().startsWith(QStringLiteral("50      ") + DenyWeekMask()));
  EXPECT_EQ(line->foreground().color(), List->palette().color(QPalette::Disabled, QPalette::Text));
  EXPECT_FALSE(line->toolTip().isEmpty());
  const qsizetype shown = FShown.size();
  emit Lines()->itemDoubleClicked(line);
  Settle(50);
  EXPECT_EQ(FShown.size(), shown);
  Lines()->setCurrentRow(49);
  List->UpdateMenus();
  EXPECT_FALSE(MenuItem("miEditTimeWin")->isEnabled());
  EXPECT_FALSE(MenuItem("miEditTimeWin2")->isEnabled());
  EXPECT_FALSE(MenuItem("miClearShedule")->isEnabled());
  EXPECT_FALSE(MenuItem("miClearShedules")->isEnabled());
  Lines()->clearSelection();
  Lines()->scrollToBottom();
  Screenshot(List.get(), QStringLiteral("gxprog_time_window_list_reserved.png"));
  // Cleared with others, it keeps its mask; the others are cleared.
  Device->SheduleCash()->SaveShedule(50, MaskC, QStringLiteral("Окно 50"), false);
  List->ShowShedules();
  Lines()->clearSelection();
  Lines()->item(2)->setSelected(true);
  Lines()->item(49)->setSelected(true);
  List->UpdateMenus();
  EXPECT_TRUE(MenuItem("miClearShedules")->isEnabled());
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ);
  Expect(true);
  List->ClearSelected();
  EXPECT_EQ(TableMask(3), DenyWeekMask());
  EXPECT_EQ(TableMask(50), MaskC);
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ), writes + 1);
}

// Every write runs off the window's thread: each answer of the terminal waits until the window's
// thread lets it go from a tick (a write made on that thread would wait out every hold). The
// terminal, read back, holds what was written.
TEST_F(TimeWinList, WritesKeepTheWindow) {
  struct TCase {
    const char *Name;
    std::function<void()> Run;
    std::function<void()> Check;
  };
  const TCase cases[] = {
      {"edit", [&] { EditTo(5, QStringLiteral("09:00"), QStringLiteral("18:00")); },
       [&] {
         EXPECT_EQ(TerminalWindow(5), MaskC);
         EXPECT_EQ(Slot(10, 0), MaskC);
       }},
      {"clear",
       [&] {
         Lines()->clearSelection();
         Lines()->item(2)->setSelected(true);
         Expect(true);
         List->ClearSelected();
       },
       [&] { EXPECT_EQ(TerminalWindow(3), DenyWeekMask()); }},
      {"save",
       [&] {
         Device->SheduleCash()->SaveShedule(7, MaskA, QStringLiteral("Окно 7"), false);
         List->btSaveTimesClick();
       },
       [&] { EXPECT_EQ(TerminalWindow(7), MaskA); }},
      {"standard",
       [&] {
         Expect(true);
         Expect(true);
         List->WriteStandard();
       },
       [&] {
         // The keys whose window changed follow (named by their own tests).
         EXPECT_TRUE(FAsked.back().Text.startsWith(QStringLiteral("Запись стандартных окон времени завершена!")))
             << FAsked.back().Text.toStdString();
         EXPECT_EQ(TerminalWindow(5), DenyWeekMask());
         EXPECT_EQ(TerminalWindow(7), DenyWeekMask());
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const int holds = Emu->Holds();
    for (uint16_t cmd = 1; cmd < 2000; ++cmd) Emu->SetFault(cmd, {zkemu::TFault::Hold, cHoldMs, false});
    {
      TFreezeProbe probe;
      probe.FOnTick = [this] { Emu->ReleaseHolds(); };
      c.Run();
    }
    Emu->ClearFaults();
    EXPECT_GT(Emu->Holds(), holds);
    EXPECT_EQ(Emu->UnreleasedHolds(), 0);
    EXPECT_FALSE(List->Runner().Busy());
    c.Check();
  }
}

// A write the user cancels: the overlay's Cancel ends it; the terminal's windows are read back,
// so that the table shows what the terminal holds (the emulator takes a write before its answer
// is held: the cut-off window too, and the keys follow it); the message names the windows the
// terminal took, never "завершена"; the terminal read back holds what the message says.
TEST_F(TimeWinList, CancelledWritesNameWhatTheTerminalTook) {
  struct TCase {
    const char *Name;
    int CancelAt; // the held answer during which Cancel is pressed
    std::function<void()> Run;
    QString Said;
    std::function<void()> Check;
  };
  const TCase cases[] = {
      {"edit", 1, [&] { EditTo(5, QStringLiteral("09:00"), QStringLiteral("18:00")); },
       QStringLiteral("Запись окна времени 5 прервана.\r\nЗаписаны в прибор окна времени: 5."),
       [&] {
         EXPECT_EQ(TerminalWindow(5), MaskC);
         EXPECT_EQ(TableMask(5), MaskC);
         EXPECT_TRUE(List->LineText(4).contains(MaskC));
         EXPECT_EQ(Slot(10, 0), MaskC);
         EXPECT_TRUE(List->ShedulesChanged);
       }},
      {"clear", 2,
       [&] {
         Lines()->clearSelection();
         Lines()->item(2)->setSelected(true);
         Lines()->item(4)->setSelected(true);
         Expect(true);
         List->ClearSelected();
       },
       QStringLiteral("Очистка окон времени прервана.\r\nЗаписаны в прибор окна времени: 3, 5."),
       [&] {
         EXPECT_EQ(TerminalWindow(3), DenyWeekMask());
         EXPECT_EQ(TableMask(3), DenyWeekMask());
         EXPECT_EQ(Slot(12, 0), DenyWeekMask());
         EXPECT_EQ(TerminalWindow(5), DenyWeekMask());
         EXPECT_EQ(TableMask(5), DenyWeekMask());
         EXPECT_EQ(Slot(10, 0), DenyWeekMask());
       }},
      // Cut off at window 1, which the terminal has as the standard one already: nothing changed.
      {"standard_unchanged", 1,
       [&] {
         Expect(true);
         List->WriteStandard();
       },
       QStringLiteral("Запись стандартных окон времени прервана.\r\nОкна времени в приборе не изменены."),
       [&] {
         EXPECT_EQ(TerminalWindow(1), AlwaysWeekMask());
         EXPECT_EQ(TableMask(1), AlwaysWeekMask());
         EXPECT_EQ(TerminalWindow(7), DenyWeekMask());
       }},
      // Windows 1 to 3 confirmed (only 3 differs from what the terminal had), 4 cut off; the
      // list is read back from the terminal.
      {"standard", 4,
       [&] {
         // The terminal and the table as at the start (the cases above changed windows 3 and 5).
         Device->SheduleCash()->SaveShedule(3, MaskA, QStringLiteral("Смена А"), false);
         Device->SheduleCash()->SaveShedule(5, MaskB, QStringLiteral("Окно 5"), false);
         Emu->ClearFaults();
         ASSERT_TRUE(Device->WriteShedule(3) && Device->WriteShedule(5));
         Emu->SetFault(zkemu::CMD_TZ_WRQ, {zkemu::TFault::Hold, cHoldMs, false});
         Expect(true);
         List->WriteStandard();
       },
       QStringLiteral("Запись стандартных окон времени прервана.\r\nИзменены в приборе окна времени: 3."),
       [&] {
         EXPECT_EQ(TerminalWindow(3), DenyWeekMask());
         EXPECT_EQ(TerminalWindow(5), MaskB);
         EXPECT_EQ(TableMask(3), DenyWeekMask());
         EXPECT_EQ(TableMask(5), MaskB);
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const int holds = Emu->Holds();
    Emu->SetFault(zkemu::CMD_TZ_WRQ, {zkemu::TFault::Hold, cHoldMs, false});
    bool cancelled = false;
    Expect(true); // what the terminal took
    {
      TLogCapture log;
      TFreezeProbe probe;
      probe.FOnTick = [&] {
        if (cancelled) {
          // Once the driver has given the write up, the held answer goes (late, and dropped), so
          // that the read back after a cancelled standard write goes through.
          if (log.Any(QStringLiteral(": cancelled"))) {
            Emu->ClearFaults();
            Emu->ReleaseHolds();
          }
          return;
        }
        if (Emu->Holds() - holds < c.CancelAt) {
          Emu->ReleaseHolds();
          return;
        }
        if (TBlurProgress *o = List->Runner().Overlay(); o && o->CancelButton()->isVisible()) {
          cancelled = true;
          o->CancelButton()->click();
        }
      };
      c.Run();
    }
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(List->Runner().Busy());
    ASSERT_FALSE(FAsked.isEmpty());
    EXPECT_EQ(FAsked.back().Text, c.Said);
    c.Check();
    Screenshot(List.get(), QStringLiteral("gxprog_time_window_list_cancelled_%1.png").arg(QLatin1String(c.Name)));
  }
}

// The timeline keeps its markers and its section within the day: a minute before 00:00 is 00:00,
// one after 23:59 is 23:59, the day's own ends stay where they are.
TEST_F(TimeWins, TheTimelinesMarkersAndSectionStayWithinTheDay) {
  TTimeWinLine line;
  const int last = TTimeWinLine::cLastMinute;
  const struct {
    int Minute, Kept;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {12 * 60, 12 * 60}, {last - 1, last - 1}, {last, last}, {last + 1, last}};
  for (const auto &c : cases) {
    for (int tag : {0, 1}) {
      line.SetIndicator(tag, c.Minute);
      EXPECT_EQ(line.Indicator(tag), c.Kept) << c.Minute << " tag " << tag;
    }
    line.SetSection(c.Minute, c.Minute);
    EXPECT_EQ(line.SectionStart(), c.Kept) << c.Minute;
    EXPECT_EQ(line.SectionEnd(), c.Kept) << c.Minute;
  }
  // It asks for at least 640 pixels even when its labels would fit in fewer.
  QFont small = line.font();
  small.setPixelSize(4);
  line.setFont(small);
  EXPECT_LT(line.minimumSizeHint().width(), 640);
  EXPECT_EQ(line.sizeHint(), QSize(640, 96));
  line.setFont(QFont());
  line.SetIndicator(0, 0);
  line.SetIndicator(1, last);
  line.SetSection(0, last);
  line.resize(line.sizeHint());
  line.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
  Screenshot(&line, QStringLiteral("gxprog_timeline_whole_day.png"));
  // The entry's marker points down at the bar from above it (the bar's top at 38), the exit's up
  // at it from below (the bar's bottom at 57): a pixel inside each triangle has its colour.
  line.SetIndicator(0, 8 * 60);
  line.SetIndicator(1, 17 * 60);
  const QImage shown = line.grab().toImage();
  EXPECT_EQ(shown.pixelColor(line.XOf(8 * 60) + 4, 38 - 13), QColor(40, 120, 220));
  EXPECT_EQ(shown.pixelColor(line.XOf(17 * 60) + 3, 57 + 29), QColor(220, 80, 40));
}

// "Очистить окно времени" asks first: No leaves the window as it was; Yes sets every field to
// 00:00 and names the window "Запрет", and the window saved so grants no time.
TEST_F(TimeWins, ClearingTheWindowAsksAndMakesItADenyWindow) {
  TfrmTimeWins w(nullptr, TqvkClock::System());
  // Every day granted, Sunday's exit last of the fields.
  w.CurShedule = QStringLiteral("08001700").repeated(7);
  w.SetWindowName(QStringLiteral("Будни"));
  w.SetWindowNumber(QStringLiteral("7"));
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  w.Field(3)->setFocus();
  w.FieldClicked(3);
  Expect(false);
  w.RunPopupItem(6);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Окно времени"));
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Очистить окно времени, перевести в режим \"Запрет\"?"));
  EXPECT_EQ(w.Field(3)->displayText(), QStringLiteral("08:00"));
  EXPECT_EQ(w.WindowName(), QStringLiteral("Будни"));
  Expect(true);
  w.RunPopupItem(6);
  for (int tag = 1; tag <= 14; ++tag) EXPECT_EQ(w.Field(tag)->displayText(), QStringLiteral("00:00")) << tag;
  EXPECT_EQ(w.WindowName(), QStringLiteral("Запрет"));
  // The day of the field last edited is on the timeline: nothing of it granted.
  EXPECT_EQ(TimeLine(w)->Indicator(0), 0);
  EXPECT_EQ(TimeLine(w)->Indicator(1), 0);
  w.PressSave();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.CurShedule, QString(56, QLatin1Char('0')));
}

// A section without length cannot be dragged: it goes back to the span between the markers.
TEST_F(TimeWins, ASectionWithoutLengthGoesBackToTheMarkers) {
  TTimeWinLine line;
  // A timeline squeezed to nothing reads 00:00 wherever it is pointed at.
  line.resize(49, 96);
  EXPECT_EQ(line.MinuteAt(30), 0);
  line.SetIndicator(0, 8 * 60);
  line.SetIndicator(1, 17 * 60);
  line.SetSection(10 * 60, 10 * 60);
  line.MoveSection(12 * 60, true);
  EXPECT_EQ(line.SectionStart(), 8 * 60);
  EXPECT_EQ(line.SectionEnd(), 17 * 60);
}

// "Редактировать" in either menu opens the editor on the window of the current line; with no
// current line nothing opens.
TEST_F(TimeWinList, TheMenusEditTheWindowOfTheCurrentLine) {
  // Either clear item asks to clear the selected window (answered No here).
  for (const char *item : {"miClearShedules", "miClearShedule"}) {
    SCOPED_TRACE(item);
    Lines()->setCurrentRow(2);
    Expect(false);
    MenuItem(item)->trigger();
    ASSERT_FALSE(FAsked.isEmpty());
    EXPECT_EQ(FAsked.back().Text, QStringLiteral("Очистить окно времени?"));
    FAsked.clear();
  }
  EXPECT_EQ(TerminalWindow(3), MaskA);
  for (const char *item : {"miEditTimeWin", "miEditTimeWin2"}) {
    SCOPED_TRACE(item);
    Lines()->setCurrentRow(6);
    QString number;
    ExpectWindow<TfrmTimeWins>([&number](TfrmTimeWins *e) {
      number = Find<QLineEdit>(e, QStringLiteral("edID"))->text();
      e->reject();
    });
    MenuItem(item)->trigger();
    EXPECT_EQ(number, QStringLiteral("7"));
  }
  Lines()->setCurrentRow(-1);
  const qsizetype shown = FShown.size();
  MenuItem("miEditTimeWin")->trigger();
  Settle(50);
  EXPECT_EQ(FShown.size(), shown);
  EXPECT_EQ(TerminalWindow(7), TableMask(7)) << "nothing written";
}

// A window the table does not hold is neither edited nor written: one past the table's end is
// refused at once; one that left the table while its editor was open (the table read short
// meanwhile) is not written to the terminal, and the message says it was not saved.
TEST_F(TimeWinList, WindowsTheTableDoesNotHoldAreNotWritten) {
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ);
  Expect(true);
  List->EditShedule(51);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Неверный формат времени!"));

  Expect(true);
  ExpectWindow<TfrmTimeWins>([this](TfrmTimeWins *e) {
    for (int d = 1; d <= 7; ++d) {
      e->Field(d)->setText(QStringLiteral("09:00"));
      e->Field(d + 7)->setText(QStringLiteral("18:00"));
    }
    const QStringList lines = Device->SheduleCash()->AsText().split(QStringLiteral("\r\n"));
    Device->SheduleCash()->LoadAllShedulesFromString(lines.mid(0, 5).join(QStringLiteral("\r\n")));
    e->PressSave();
  });
  List->EditShedule(5);
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked.back().Caption, QStringLiteral("Изменение окна вренени"));
  EXPECT_EQ(FAsked.back().Text, QStringLiteral("Ошибка сохранения окна времени!"));
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ), writes);
  EXPECT_EQ(TerminalWindow(5), MaskB);
  EXPECT_EQ(Slot(10, 0), MaskB);
  EXPECT_FALSE(List->ShedulesChanged);
}

namespace {

// Opens a context menu by aOpen (as a right click does) and, once it is up, checks it is aMenu and
// clicks its item aItem; false when no such menu or item came up.
bool ChooseFromContextMenu(const std::function<void()> &aOpen, const QString &aMenu, QAction *aItem) {
  bool chosen = false;
  // Gone with the call: a menu that never came up leaves nothing to run later.
  QTimer choose;
  choose.setSingleShot(true);
  QObject::connect(&choose, &QTimer::timeout, [&] {
    if (!WaitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; })) return;
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (menu->objectName() != aMenu || !menu->actions().contains(aItem)) {
      menu->close();
      return;
    }
    ClickMenuItem(menu, aItem);
    chosen = true;
  });
  choose.start(0);
  aOpen();
  return chosen;
}

} // namespace

// A right click on a time field or on the editor opens the editor's menu for the field last
// edited; one on the list's lines opens the list's menu for the line under it.
TEST_F(TimeWinList, RightClicksOpenTheMenus) {
  ASSERT_TRUE(WaitFor([&] { return List->LineCount() == 50; }));
  Lines()->setCurrentRow(6);
  bool edited = false;
  ExpectWindow<TfrmTimeWins>([&](TfrmTimeWins *e) {
    edited = true;
    EXPECT_EQ(Find<QLineEdit>(e, QStringLiteral("edID"))->text(), QStringLiteral("7"));
    auto *menu = Find<QMenu>(e, QStringLiteral("pmSetTimes"));
    // Tuesday's exit, copied to every day from its own menu.
    QTest::mouseClick(e->Field(9), Qt::LeftButton);
    e->Field(9)->setText(QStringLiteral("19:00"));
    EXPECT_TRUE(ChooseFromContextMenu([&] { emit e->Field(9)->customContextMenuRequested(QPoint(2, 2)); },
                                      QStringLiteral("pmSetTimes"), menu->actions().first()));
    for (int tag = 8; tag <= 14; ++tag) EXPECT_EQ(e->Field(tag)->displayText(), QStringLiteral("19:00")) << tag;
    Screenshot(e, QStringLiteral("gxprog_time_window_editor_copied_exit.png"));
    // The window's own menu: "Очистить окно времени", answered No.
    Expect(false);
    const QList<QAction *> items = menu->actions();
    QAction *clear = nullptr;
    for (QAction *a : items)
      if (a->text() == QStringLiteral("Очистить окно времени")) clear = a;
    ASSERT_TRUE(clear);
    EXPECT_TRUE(ChooseFromContextMenu([&] { emit e->customContextMenuRequested(QPoint(5, 5)); }, QStringLiteral("pmSetTimes"), clear));
    EXPECT_EQ(FAsked.back().Text, QStringLiteral("Очистить окно времени, перевести в режим \"Запрет\"?"));
    e->reject();
  });
  EXPECT_TRUE(ChooseFromContextMenu([&] { emit Lines()->customContextMenuRequested(Lines()->visualItemRect(Lines()->item(6)).center()); },
                                    QStringLiteral("pmList"), MenuItem("miEditTimeWin2")));
  EXPECT_TRUE(edited);
}

// The date picker of the key windows, key by key: keys that type no date work as in any date box,
// each once.
class DateEdit : public GXProgTest {};

// The arrows step the section under the cursor by one, the page keys by ten, once each; a date
// typed with a short year is completed by Enter.
TEST_F(DateEdit, KeysThatTypeNoDateStepTheDateOnce) {
  TDateEdit picker;
  picker.SetClock(TqvkClock::System());
  picker.setDate(QDate(2025, 3, 15));
  picker.show();
  ASSERT_TRUE(WaitFor([&] { return picker.isVisible(); }));
  picker.setFocus();
  const struct {
    Qt::Key Key;
    QDateTimeEdit::Section Section;
    QDate Date;
  } cases[] = {{Qt::Key_Up, QDateTimeEdit::DaySection, QDate(2025, 3, 16)},
               {Qt::Key_Down, QDateTimeEdit::DaySection, QDate(2025, 3, 15)},
               {Qt::Key_Up, QDateTimeEdit::MonthSection, QDate(2025, 4, 15)},
               {Qt::Key_PageUp, QDateTimeEdit::YearSection, QDate(2035, 4, 15)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Date.toString(Qt::ISODate).toStdString());
    picker.setCurrentSection(c.Section);
    QTest::keyClick(&picker, c.Key);
    EXPECT_EQ(picker.date().toString(Qt::ISODate), c.Date.toString(Qt::ISODate));
  }
  Screenshot(&picker, QStringLiteral("gxprog_date_picker.png"));
  // A date typed over the one shown, with a short year, completed by Enter.
  QTest::keyClicks(&picker, QStringLiteral("1.5.27"));
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.date().toString(Qt::ISODate), QStringLiteral("2027-05-01"));
  EXPECT_EQ(picker.findChild<QLineEdit *>()->text(), QStringLiteral("01.05.2027"));
}

// A picker without a date shows nothing (not day 0, 30.12.1899); a date typed there replaces the
// blank; its calendar opens at the month of the clock's today.
TEST_F(DateEdit, NoDateIsBlankAndItsCalendarOpensAtToday) {
  TqvkManualClock clock;
  QWidget form;
  auto *layout = new QVBoxLayout(&form);
  auto *other = new QLineEdit;
  TDateEdit &picker = *new TDateEdit;
  layout->addWidget(&picker);
  layout->addWidget(other);
  picker.SetClock(clock);
  picker.setDate(TDateEdit::NoDate());
  form.show();
  ASSERT_TRUE(WaitFor([&] { return picker.isVisible(); }));
  picker.setFocus();
  EXPECT_EQ(picker.findChild<QLineEdit *>()->text().trimmed(), QString());
  // The drop-down arrow at the picker's right end.
  QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(picker.width() - 6, picker.height() / 2));
  QCalendarWidget *calendar = picker.calendarWidget();
  ASSERT_TRUE(WaitFor([&] { return calendar->isVisible(); }, 5000));
  const QDate today = TDateEdit::DateOf(clock.WallNow());
  EXPECT_EQ(calendar->yearShown(), today.year());
  EXPECT_EQ(calendar->monthShown(), today.month());
  calendar->window()->hide();
  ASSERT_TRUE(WaitFor([&] { return !calendar->isVisible(); }));
  QTest::keyClicks(&picker, QStringLiteral("15032025"));
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.date().toString(Qt::ISODate), QStringLiteral("2025-03-15"));
  // A short year is completed when the focus leaves the picker too.
  QTest::keyClicks(&picker, QStringLiteral("1.5.27"));
  other->setFocus();
  EXPECT_EQ(picker.findChild<QLineEdit *>()->text(), QStringLiteral("01.05.2027"));
  EXPECT_EQ(picker.date().toString(Qt::ISODate), QStringLiteral("2027-05-01"));
}

// The list of a terminal no longer connected shows the table it has, offers no action on the
// terminal, and writing the standard windows asks nothing and writes nothing. Shown again, it
// starts with no window changed.
TEST_F(TimeWinList, ADisconnectedTerminalsListWritesNothing) {
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ);
  Device->Disconnect();
  List->ShedulesChanged = true;
  List->hide();
  List->show();
  ASSERT_TRUE(WaitFor([&] { return List->isVisible(); }));
  EXPECT_FALSE(List->ShedulesChanged);
  EXPECT_FALSE(Find<QToolButton>(List.get(), QStringLiteral("btnSheduleActions"))->isEnabled());
  ASSERT_EQ(List->LineCount(), 50);
  EXPECT_TRUE(List->LineText(2).contains(MaskA));
  List->WriteStandard();
  EXPECT_TRUE(FAsked.isEmpty());
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_TZ_WRQ), writes);
  EXPECT_EQ(TableMask(3), MaskA);
  Screenshot(List.get(), QStringLiteral("gxprog_time_window_list_disconnected.png"));
}
