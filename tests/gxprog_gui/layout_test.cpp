// The main window at its default size with a terminal connected (a standalone F22 on the emulated
// terminal, a push SF10T through the gxserver program): every tab of the device page shows its
// controls whole and unsqueezed, with the standard list open and with the web panel (and the
// server's log under the page) open.
#include "gxprog_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "DeviceFrameUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "ZKTecoDeviceUnt.h"
#include "gxserver_child.h"
#include "uBIOPushGXServerConnection.h"
#include "uPushServerSettingFrm.h"
#include "zkterminal_fixture.h"

using namespace gxgui;

namespace {

QString NameOf(QWidget *aWidget) {
  return aWidget->objectName().isEmpty()
             ? QString::fromLatin1(aWidget->metaObject()->className()) + QLatin1Char(':') + aWidget->property("text").toString()
             : aWidget->objectName();
}

QString SizeText(const QSize &aSize) { return QStringLiteral("%1x%2").arg(aSize.width()).arg(aSize.height()); }

// What of aWidget its parents up to aTop let be seen, in window coordinates.
QRect ShownPart(QWidget *aWidget, QWidget *aTop) {
  QRect shown(aWidget->mapTo(aWidget->window(), QPoint(0, 0)), aWidget->size());
  for (QWidget *p = aWidget->parentWidget(); p && p != aTop->parentWidget(); p = p->parentWidget())
    shown &= QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size());
  return shown;
}

// The controls of a tab that are not shown whole (cut off by the tab's edge or a scroll area's),
// lie over one another, or are squeezed below what they need; empty when all fit. The tab is
// looked at from its start; where aMayScrollDown, a control further down counts as shown when
// scrolling down to it shows it whole, but nothing may need scrolling sideways.
QStringList BadlyPlaced(QWidget *aTab, bool aMayScrollDown) {
  QStringList bad;
  const QList<QScrollArea *> scrolls = aTab->findChildren<QScrollArea *>();
  const auto toStart = [&] {
    for (QScrollArea *s : scrolls) {
      s->horizontalScrollBar()->setValue(0);
      s->verticalScrollBar()->setValue(0);
    }
    QCoreApplication::processEvents();
  };
  toStart();
  const QRect page(aTab->mapTo(aTab->window(), QPoint(0, 0)), aTab->size());
  QList<QWidget *> placed;
  for (QWidget *w : aTab->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(aTab) || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    const auto *label = qobject_cast<QLabel *>(w);
    const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QSlider *>(w) ||
                         qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                         qobject_cast<QAbstractItemView *>(w) || (label && !label->text().isEmpty());
    if (!control) continue;
    // The parts of a compound control (a spin box's or combo box's edit, a view's header and
    // corner button) are that control's.
    if (!qobject_cast<QAbstractButton *>(w) && w->parentWidget() &&
        (qobject_cast<QComboBox *>(w->parentWidget()) || w->parentWidget()->inherits("QAbstractSpinBox")))
      continue;
    if (w->parentWidget() && qobject_cast<QAbstractItemView *>(w->parentWidget())) continue;
    const QString name = NameOf(w);
    // Where the tab may scroll down, scrolled as far as it takes to show the control.
    if (aMayScrollDown)
      for (QScrollArea *s : scrolls)
        if (s->widget() && s->widget()->isAncestorOf(w)) {
          // (Not ensureWidgetVisible: for an edit that shows only the cursor.)
          const QPoint centre = w->mapTo(s->widget(), w->rect().center());
          s->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
          QCoreApplication::processEvents();
        }
    const QRect at(w->mapTo(aTab->window(), QPoint(0, 0)), w->size());
    if (!page.contains(at))
      bad << name + QStringLiteral(" outside the page");
    else if (const QRect shown = ShownPart(w, aTab); shown != at)
      bad << name + QStringLiteral(" cut off: ") + SizeText(shown.size()) + QStringLiteral(" of ") + SizeText(w->size());
    else if (qobject_cast<QSlider *>(w) ? w->width() < w->sizeHint().width()
                                         : w->width() < w->minimumSizeHint().width() ||
                                               w->height() < w->minimumSizeHint().height())
      bad << name + QStringLiteral(" squeezed to ") + SizeText(w->size());
    else if (auto *tool = qobject_cast<QToolButton *>(w);
             tool && tool->popupMode() == QToolButton::InstantPopup && tool->menu() &&
             tool->fontMetrics().horizontalAdvance(tool->text()) +
                     tool->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, tool) + 6 >
                 tool->width())
      bad << name + QStringLiteral(" has its menu arrow over its text");
    else if (auto *edit = qobject_cast<QLineEdit *>(w);
             edit && edit->isReadOnly() && edit->cursorPosition() > 0 &&
             edit->fontMetrics().horizontalAdvance(edit->text()) > edit->width() - 8)
      bad << name + QStringLiteral(" shows the end of its text, not its start");
    placed.append(w);
    if (aMayScrollDown) toStart();
  }
  for (QScrollArea *s : scrolls) {
    if (!s->isVisibleTo(aTab)) continue;
    if (s->horizontalScrollBar()->maximum() > 0 || (!aMayScrollDown && s->verticalScrollBar()->maximum() > 0))
      bad << s->widget()->objectName() + QStringLiteral(" needs scrolling: ") + SizeText(s->widget()->minimumSizeHint()) +
                 QStringLiteral(" in ") + SizeText(s->viewport()->size());
  }
  // No control lies over another (a control inside another, such as a group's check box, aside).
  for (int i = 0; i < placed.size(); ++i)
    for (int j = i + 1; j < placed.size(); ++j) {
      QWidget *a = placed[i], *b = placed[j];
      if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
      const QRect ra(a->mapTo(aTab, QPoint(0, 0)), a->size()), rb(b->mapTo(aTab, QPoint(0, 0)), b->size());
      if (ra.intersects(rb)) bad << NameOf(a) + QStringLiteral(" over ") + NameOf(b);
    }
  return bad;
}

class Layout : public GXProgTest {
protected:
  void TearDown() override {
    GXProgTest::TearDown();
    StopTerminal(FEmu);
    FPush.reset();
    gxtest::StopGXServer(FServer);
  }

  // Every shown tab, with the standard list and with the web panel open, checked and pictured as
  // aRoute.
  // aScrollDown: the tabs ("name" with either panel, "name web" with the web panel only) that
  // hold more than the default size shows.
  void CheckEveryTab(TMainForm *f, const QString &aRoute, const QStringList &aScrollDown) {
    ASSERT_EQ(f->size(), QSize(1050, 735));
    ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
    // The access tab shows the keys it holds without asking to read them first.
    f->CurrentDevice()->SetDataSetIsSynchronized(true);
    auto *pager = Find<QTabWidget>(f, "PagerMain");
    for (int panel = 0; panel < 2; ++panel) {
      f->SetActivePanel(panel);
      Settle(30);
      ASSERT_EQ(Find<QWidget>(f, "pnlPUSHLog")->isVisible(), panel == 1);
      int shown = 0;
      for (int i = 0; i < pager->count(); ++i) {
        if (!pager->isTabVisible(i)) continue;
        ++shown;
        pager->setCurrentIndex(i);
        Settle(30);
        QWidget *tab = pager->widget(i);
        const bool down = aScrollDown.contains(tab->objectName()) ||
                          (panel == 1 && aScrollDown.contains(tab->objectName() + QStringLiteral(" web")));
        EXPECT_EQ(BadlyPlaced(tab, down), QStringList())
            << aRoute.toStdString() << ' ' << tab->objectName().toStdString() << (panel ? " with the web panel" : "");
        const QString picture = QStringLiteral("gxprog_tab_%1_%2_%3")
                                    .arg(aRoute, tab->objectName(), panel ? QStringLiteral("web") : QStringLiteral("std"));
        Screenshot(f, picture + QStringLiteral(".png"));
        if (down) {
          // And its end, scrolled down.
          for (QScrollArea *s : tab->findChildren<QScrollArea *>())
            s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
          Settle(30);
          Screenshot(f, picture + QStringLiteral("_end.png"));
        }
      }
      EXPECT_GE(shown, 6);
    }
  }

  // The main window with the standalone terminal FEmu in its list, connected.
  TMainForm *StartConnected() {
    TMainForm *f = Start();
    EXPECT_TRUE(ListAndConnect(f, *FEmu));
    return f;
  }

  std::unique_ptr<zkemu::TZKEmulator> FEmu;
  QTemporaryDir FServerDir;
  std::unique_ptr<QProcess> FServer;
  std::unique_ptr<pushemu::TPushTerminalEmulator> FPush;
};

TEST_F(Layout, EveryTabOfAStandaloneTerminalFitsAtTheDefaultSize) {
  ASSERT_NO_FATAL_FAILURE(StartF22Terminal(FEmu, QuickTerminalSettings()));
  TMainForm *f = nullptr;
  ASSERT_NO_FATAL_FAILURE(f = StartConnected());
  // Under the web panel's log the configuration tab's groups, two columns of some 530 pixels,
  // are more than the page is high.
  CheckEveryTab(f, QStringLiteral("f22"), {QStringLiteral("tsDeviceMain web")});
}

TEST_F(Layout, EveryTabOfAPushTerminalFitsAtTheDefaultSize) {
  ASSERT_TRUE(FServerDir.isValid());
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FServer, port, GXSERVER_BIN, FServerDir.path()));
  FPush = StartAttTerminal(port, "GXLAYOUT0012", 12, "VeskGX SF10T");
  // The window's own settings window connects to the server (not this machine's to start).
  TMainForm *f = Start();
  TPushServerSettingFrm *settings = f->PushServerSettings();
  settings->OS().LocalIPList = [] { return QStringList(); };
  settings->OS().Ping = [](const QString &, int) { return true; };
  settings->OS().StartProcess = [](const QString &, const QStringList &, const QString &, qint64 &) { return false; };
  Find<QSpinBox>(settings, "sePollInterval")->setValue(1000);
  settings->SetServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
  settings->PressStart();
  ASSERT_EQ(settings->StartTag(), 1);
  f->SetActivePanel(1);
  int row = 0;
  ASSERT_TRUE(WaitFor([&] { return f->DevicePushConf()->FindDeviceByID(12, row); }, 30000));
  QTableView *list = f->sgDeviceListPush();
  list->clearSelection();
  list->selectRow(row - 1);
  list->setCurrentIndex(list->model()->index(row - 1, 0));
  Key(list, Qt::Key_Return);
  ASSERT_TRUE(f->CurrentDevice());
  ASSERT_STREQ(f->CurrentDevice()->metaObject()->className(), "TZKDeviceSF10T");
  // The system tab of a face terminal holds three columns of groups some 930 pixels across: the
  // biometric protection goes under the other two.
  CheckEveryTab(f, QStringLiteral("sf10t"), {QStringLiteral("tsDeviceMain web"), QStringLiteral("tsSystem")});
}

} // namespace

// At the default size, with either panel open, the system tab shows the values it reads whole and
// from their start: the network's longest addresses, the MAC, the platform.
TEST_F(Layout, TheSystemTabShowsTheValuesItReadsWhole) {
  ASSERT_NO_FATAL_FAILURE(StartF22Terminal(FEmu, QuickTerminalSettings()));
  for (const auto &[name, value] : std::initializer_list<std::pair<const char *, const char *>>{
           {"IPAddress", "192.168.100.200"}, {"NetMask", "255.255.255.0"}, {"GATEIPAddress", "192.168.100.254"},
           {"MAC", "00:17:61:12:34:56"}, {"UDPPort", "4370"}})
    FEmu->Terminal().SetOption(name, value);
  TMainForm *f = nullptr;
  ASSERT_NO_FATAL_FAILURE(f = StartConnected());
  ASSERT_EQ(f->size(), QSize(1050, 735));
  auto *pager = Find<QTabWidget>(f, "PagerMain");
  QWidget *tab = Find<QWidget>(f, "tsSystem");
  pager->setCurrentWidget(tab);
  Settle(30);
  Find<QAbstractButton>(tab, "btSysRead")->click();
  ASSERT_EQ(Find<QLineEdit>(tab, "edSysTCPAddress")->text(), QStringLiteral("192.168.100.200"));
  for (int panel = 0; panel < 2; ++panel) {
    f->SetActivePanel(panel);
    Settle(30);
    QStringList cut;
    for (QLineEdit *e : tab->findChildren<QLineEdit *>()) {
      if (!e->isVisibleTo(tab) || e->text().isEmpty() || e->objectName().startsWith(QLatin1String("qt_"))) continue;
      QStyleOptionFrame option;
      option.initFrom(e);
      const int room = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e).width() - 4;
      if (e->fontMetrics().horizontalAdvance(e->text()) > room)
        cut << e->objectName() + QStringLiteral(": ") + e->text();
    }
    EXPECT_EQ(cut, QStringList()) << (panel ? "with the web panel" : "with the standard list");
    Screenshot(f, QStringLiteral("gxprog_tab_f22_tsSystem_read_%1.png").arg(panel ? QStringLiteral("web") : QStringLiteral("std")));
  }
}

namespace {

// A box with the minimum and preferred widths a tab's column group has.
class TColumnBox : public QFrame {
public:
  TColumnBox(int aMin, int aHint, QWidget *aParent) : QFrame(aParent), FMin(aMin), FHint(aHint) {
    setFrameShape(QFrame::Box);
  }
  QSize minimumSizeHint() const override { return {FMin, 20}; }
  QSize sizeHint() const override { return {FHint, 20}; }

private:
  int FMin, FHint;
};

} // namespace

// The columns of a tab's flow: each line takes the columns whose minimum widths fit; a line's
// width left over goes first towards each column's preferred width (in proportion to what it
// lacks), then evenly, the first columns taking a remainder; a hidden column takes no place.
TEST(FlowLayout, ColumnsShareTheirLinesWidth) {
  struct TCase {
    int Width;
    QList<QRect> Places; // of the three columns (min/preferred 50/100, 50/80, 60/60)
    int Height;
    bool SecondHidden = false;
  };
  const TCase cases[] = {
      // Room for every preferred width and 40 more, 14/13/13.
      {300, {QRect(0, 0, 114, 20), QRect(124, 0, 93, 20), QRect(227, 0, 73, 20)}, 20},
      {400, {QRect(0, 0, 147, 20), QRect(157, 0, 127, 20), QRect(294, 0, 106, 20)}, 20},
      // Two lines: 40 shared 25/15 towards the preferred widths; the third column alone below.
      {150, {QRect(0, 0, 75, 20), QRect(85, 0, 65, 20), QRect(0, 30, 150, 20)}, 50},
      // The first two exactly as wide as the line at their minimum widths: they share it.
      {110, {QRect(0, 0, 50, 20), QRect(60, 0, 50, 20), QRect(0, 30, 110, 20)}, 50},
      // Too narrow even for the minimum widths: one column a line, each at its
      // minimum width.
      {40, {QRect(0, 0, 50, 20), QRect(0, 30, 50, 20), QRect(0, 60, 60, 20)}, 80},
      // The second column hidden: the others share the line.
      {300, {QRect(0, 0, 165, 20), QRect(), QRect(175, 0, 125, 20)}, 20, true},
  };
  for (const TCase &c : cases) {
    QWidget window;
    auto *flow = new devframe::TFlowLayout(&window);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(10);
    QList<TColumnBox *> boxes{new TColumnBox(50, 100, &window), new TColumnBox(50, 80, &window),
                              new TColumnBox(60, 60, &window)};
    for (TColumnBox *b : boxes) flow->addWidget(b);
    boxes[1]->setVisible(!c.SecondHidden);
    EXPECT_EQ(flow->heightForWidth(c.Width), c.Height) << c.Width;
    flow->setGeometry(QRect(0, 0, c.Width, c.Height));
    for (int i = 0; i < 3; ++i)
      if (!c.Places[i].isNull()) EXPECT_EQ(boxes[i]->geometry(), c.Places[i]) << c.Width << " column " << i;
    if (c.Width == 150) {
      window.resize(c.Width, c.Height);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      Screenshot(&window, QStringLiteral("flow_layout_two_lines.png"));
    }
  }
}

// The flow's columns are its items in order; a column deleted leaves the flow.
TEST(FlowLayout, ItsColumnsAreItsItemsInOrder) {
  {
    devframe::TFlowLayout bare;
    auto *first = new QSpacerItem(10, 10), *second = new QSpacerItem(20, 10);
    bare.addItem(first);
    bare.addItem(second);
    ASSERT_EQ(bare.count(), 2);
    EXPECT_EQ(bare.itemAt(0), first);
    EXPECT_EQ(bare.itemAt(1), second);
    EXPECT_EQ(bare.itemAt(-1), nullptr);
    EXPECT_EQ(bare.itemAt(2), nullptr);
  }
  // The widgets' bookkeeping below goes through the items by index.
  if (::testing::Test::HasFailure()) return;
  QWidget window;
  auto *flow = new devframe::TFlowLayout(&window);
  flow->setContentsMargins(0, 0, 0, 0);
  flow->setSpacing(10);
  QList<QWidget *> boxes{new TColumnBox(50, 100, &window), new TColumnBox(50, 80, &window), new TColumnBox(60, 60, &window)};
  for (QWidget *b : boxes) flow->addWidget(b);
  ASSERT_EQ(flow->count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(flow->indexOf(boxes[i]), i);
    ASSERT_TRUE(flow->itemAt(i));
    EXPECT_EQ(flow->itemAt(i)->widget(), boxes[i]);
  }
  EXPECT_EQ(flow->itemAt(-1), nullptr);
  EXPECT_EQ(flow->itemAt(3), nullptr);
  delete boxes[0];
  ASSERT_EQ(flow->count(), 2);
  EXPECT_EQ(flow->itemAt(0)->widget(), boxes[1]);
  window.resize(300, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(boxes[1]->geometry(), QRect(0, 0, 155, 20));
  Screenshot(&window, QStringLiteral("flow_layout_column_deleted.png"));
}

// Work run on a worker while the window's events flow: what it throws is thrown here.
TEST(RunOnWorker, WhatTheWorkThrowsIsThrownHere) {
  bool ran = false;
  devframe::RunOnWorker([&ran] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(devframe::RunOnWorker([] { throw std::runtime_error("the terminal went away"); }), std::runtime_error);
}
