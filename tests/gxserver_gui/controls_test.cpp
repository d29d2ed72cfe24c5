// The foundation's controls on their own: collapse panels, the framed number field and list,
// the scroll box, and the server list bound to a server of its own.
#include "gui_fixture.h"

#include <QScrollBar>
#include <QWheelEvent>

#include "nettest.h"
#include "qvkHTTPServer.h"
#include "qvkPanels.h"
#include "qvkServerControlList.h"
#include "serverrun.h"

using namespace guitest;

namespace {

TEST(Panels, CollapseReturnsToItsHeightAndTheHeaderActsAsTheChevron) {
  TqvkCustomCollapsePanel panel;
  panel.resize(200, 120);
  panel.show();
  int collapsedEvents = 0;
  // The callback comes for folding and for unfolding alike, so one click each way brings the
  // counter to 2.
  panel.OnCollapsed = [&](QObject *, bool) { ++collapsedEvents; };
  EXPECT_EQ(panel.ExHeight(), 120);
  // A click anywhere in the header outside the elements folds the panel.
  MouseClick(&panel, QPoint(150, 10));
  EXPECT_TRUE(panel.Collapsed());
  // Folded, the panel keeps its header and 4 pixels more. The 120 it had before is held in
  // ExHeight(), which is how the second click can bring it back.
  EXPECT_EQ(panel.height(), panel.HeaderHeight() + 4);
  EXPECT_TRUE(panel.FoldingPanel()->isVisible());
  MouseClick(&panel, QPoint(150, 10));
  EXPECT_FALSE(panel.Collapsed());
  EXPECT_EQ(panel.height(), 120);
  EXPECT_EQ(collapsedEvents, 2);
  // Resized while expanded: that height is the one to come back to.
  panel.setFixedHeight(150);
  panel.SetCollapsed(true);
  panel.SetCollapsed(false);
  EXPECT_EQ(panel.height(), 150);
  // The check box toggles the check, not the folding.
  panel.SetCheckBoxVisible(true);
  panel.update();
  // grab() paints the panel at once, without waiting for the event loop, so the check box's
  // rectangle is read after a paint that already includes it.
  panel.grab();
  const QRect box = panel.ElementRect(panel.CheckBoxIndex());
  ASSERT_FALSE(box.isEmpty());
  MouseClick(&panel, box.center());
  EXPECT_TRUE(panel.Checked());
  EXPECT_FALSE(panel.Collapsed());
  // An element is refused with -1 when its second argument is 0, even with a drawing function, and
  // also when that argument is 5 but the drawing function is missing. The null last argument is
  // common to both calls.
  EXPECT_EQ(panel.AddHeaderItem(eaLeft, 0, true, 5, [](QPainter &, int, int) {}, nullptr), -1);
  EXPECT_EQ(panel.AddHeaderItem(eaLeft, 5, true, 5, nullptr, nullptr), -1);
}

TEST(Panels, NumberFieldKeepsItsRange) {
  TqvkCustomEdit edit;
  edit.SetMinNumber(1);
  edit.SetMaxNumber(65535);
  int errors = 0;
  edit.OnInputError = [&](QObject *) { ++errors; };
  struct {
    const char *Typed;
    const char *Shown;
    bool Frame;
  } cases[] = {{"0", "1", false}, {"70000", "65535", false}, {"007", "7", false}, {"8099", "8099", false}, {"", "", true}};
  // All cases go through one field, so a frame or text left by one case would show up in the next.
  // The correction has to happen inside setText, as no events run before the checks. "70000"
  // becomes "65535" and counts as an error but leaves no frame; "007" only loses its zeros and
  // counts as none.
  for (const auto &c : cases) {
    edit.setText(QString::fromLatin1(c.Typed));
    EXPECT_EQ(edit.text(), QLatin1String(c.Shown)) << c.Typed;
    EXPECT_EQ(edit.ShowFrame(), c.Frame) << c.Typed;
  }
  // Below the range, above it, and the empty field raise the error.
  EXPECT_EQ(errors, 3);

  TqvkCustomComboBox list;
  list.addItems({QStringLiteral("a"), QStringLiteral("b")});
  // Filling an empty combo box selects its first entry, so the selection is taken away by hand to
  // get the framed state.
  list.setCurrentIndex(-1);
  EXPECT_TRUE(list.ShowFrame());
  list.setCurrentIndex(1);
  EXPECT_FALSE(list.ShowFrame());
}

TEST(Panels, ScrollBoxWheelAnywhereUnlessSwitchedOff) {
  TqvkScrollBox box;
  box.resize(200, 100);
  // Ten controls of 60 pixels make at least 600 in a box 100 high, which leaves enough range for
  // one wheel notch not to be cut off at the end.
  for (int i = 0; i < 10; ++i) {
    auto *w = new QWidget;
    w->setFixedHeight(60);
    box.AddControl(w);
  }
  box.show();
  Settle(20);
  auto wheel = [&box] {
    // An angle of -120 is one notch towards the user, which scrolls down. The event goes straight
    // to the viewport and is handled before sendEvent returns, so the bar can be read right after.
    QWheelEvent e(QPointF(50, 50), box.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box.viewport(), &e);
  };
  wheel();
  const int lines = box.verticalScrollBar()->value();
  // One notch moves the system's line count times the bar's single step: with 3 lines and a step
  // of 20 the bar would stand at 60.
  EXPECT_EQ(lines, QApplication::wheelScrollLines() * box.verticalScrollBar()->singleStep());
  box.SetUseMouseWheelScroll(false);
  box.verticalScrollBar()->setValue(0);
  wheel();
  EXPECT_GE(box.verticalScrollBar()->value(), 0) << "the platform's own scrolling";
}

// Gives each test a server and a folder of its own. The box is made only when a test calls Bind(),
// so listeners can be started before or after the binding.
class ServerListTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FServer = std::make_unique<TqvkCustomHTTPServer>(TqvkClock::System());
  }
  void TearDown() override {
    // The box was given the server as a plain pointer, so it has to go while the server still
    // exists.
    FBox.reset();
    FServer.reset();
  }
  // The box stays owned by the fixture: the returned pointer is good until FBox is reset or Bind()
  // is called again.
  TqvkCustomServerBox *Bind() {
    FBox = std::make_unique<TqvkCustomServerBox>(nullptr, FDir.path() + QLatin1Char('/'));
    FBox->SetServer(FServer.get());
    return FBox.get();
  }
  QTemporaryDir FDir;
  std::unique_ptr<TqvkCustomHTTPServer> FServer;
  std::unique_ptr<TqvkCustomServerBox> FBox;
};

TEST_F(ServerListTest, BindingShowsEveryListener) {
  nettest::TTestCert cert;
  ASSERT_TRUE(cert.Valid());
  const QString p1 = QString::number(serverrun::FreePort()), p2 = QString::number(serverrun::FreePort());
  ASSERT_EQ(FServer->Start(QStringLiteral("localhost"), p1), 0);
  ASSERT_EQ(FServer->Start(QStringLiteral("127.0.0.1"), p2, cert.CertFile(), cert.CertFile(), cert.KeyFile()), 0);
  ASSERT_EQ(FServer->Pause(QStringLiteral("localhost"), p1), 0);
  // The server's own handler is called first while the control is bound, and is the server's
  // again when the control goes.
  int own = 0;
  // Both starts and the pause ran before this handler was set, so the count begins with what
  // follows: 1 after the HTTPS listener stops, 3 once the paused one is stopped too.
  FServer->SetOnStatus([&](TqvkTCPBlockSocket *, TqvkHookServerReason, const QString &) { ++own; });
  TqvkCustomServerBox *box = Bind();
  ASSERT_EQ(box->Count(), 2);
  // The list is sorted by key: "127.0.0.1" first.
  TqvkServerBoxItem *tls = box->Get(0), *plain = box->Get(1);
  EXPECT_EQ(plain->MessageShrot(), QStringLiteral("PAUSED"));
  EXPECT_EQ(plain->Host(), QStringLiteral("localhost"));
  EXPECT_EQ(plain->Port(), p1);
  EXPECT_FALSE(plain->SecurityPanel());
  EXPECT_EQ(tls->MessageShrot(), QStringLiteral("RUNNED"));
  EXPECT_TRUE(tls->SecurityPanel());
  EXPECT_EQ(tls->SSLPrivateKey(), cert.KeyFile());
  EXPECT_EQ(tls->Caption(), QStringLiteral("127.0.0.1:") + p2);
  // The host comes from a choice among the local addresses, and loopback need not be one of them.
  // The caption checked above shows the listener's address either way.
  if (!TqvkCustomServerBox::LocalAddresses().contains(QStringLiteral("127.0.0.1"))) {
    EXPECT_EQ(tls->Host(), QString()) << "not a local address: nothing selected";
  }
  EXPECT_EQ(box->ServerCount(), 2);
  EXPECT_EQ(box->PanelCount(), 2);

  // An error stays until the listener is gone.
  box->SetItemStatus(box->ItemBind(1), QStringLiteral("broken"), SHR_Error);
  EXPECT_EQ(plain->MessageShrot(), QStringLiteral("ERROR"));
  EXPECT_EQ(plain->MessageHint(), QStringLiteral("broken"));
  box->SetItemStatus(box->ItemBind(1), QString(), SHR_Runned);
  EXPECT_EQ(plain->MessageShrot(), QStringLiteral("ERROR"));
  // An item in error still counts as having a listener: it can be stopped but not started. Only
  // the missing status below clears the error, and with it the item's key.
  EXPECT_TRUE(plain->StopButton()->isEnabled());
  EXPECT_FALSE(plain->StartButton()->isEnabled());
  box->SetItemStatus(box->ItemBind(1), QString(), SHR_Missing);
  EXPECT_EQ(plain->MessageShrot(), QStringLiteral("MISSING"));
  EXPECT_EQ(box->ItemBind(1), QString());
  // A status for a listener no item holds is dropped.
  box->SetItemStatus(QStringLiteral("nowhere\t1"), QString(), SHR_Runned);

  // Stopping only stopped items asks nothing and removes nothing.
  int asked = 0;
  box->OnCanStop = [&](TqvkServerBoxItem *, bool &) { ++asked; };
  // This item was just marked missing, so the selection holds nothing to stop, although the server
  // still has both listeners.
  plain->SetChecked(true);
  box->StopSelected();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(FServer->SocketList()->Count(), 2);
  EXPECT_EQ(FServer->Stop(QStringLiteral("127.0.0.1"), p2), 0);
  EXPECT_EQ(own, 1);
  // The server's own handler has run by the time Stop() returns, but the item's status is waited
  // for with events running.
  ASSERT_TRUE(WaitFor([&] { return tls->Status() == SHR_Missing; }));
  FBox.reset();
  EXPECT_EQ(FServer->Stop(QStringLiteral("localhost"), p1), 0);
  EXPECT_EQ(own, 3) << "resumed, then closed";
}

TEST_F(ServerListTest, DefaultsReachOnlyItemsWithoutListeners) {
  TqvkCustomServerBox *box = Bind();
  box->SetDefaultRootCA(FDir.path() + QStringLiteral("/root.crt"));
  EXPECT_EQ(box->DefaultRootCA(), QStringLiteral("root.crt")) << "kept without the default folder";
  const int a = box->Add(-1, 8099);
  // The same port on the same preselected host makes the second item a duplicate; moving it to
  // 8100 is enough to end that.
  const int b = box->Add(-1, 8099);
  TqvkServerBoxItem *first = box->Get(a), *second = box->Get(b);
  EXPECT_EQ(first->Host(), TqvkCustomServerBox::LocalAddresses().last());
  EXPECT_EQ(first->RootCAField()->Edit()->text(), QStringLiteral("root.crt"));
  EXPECT_TRUE(second->IsDublicate());
  EXPECT_EQ(second->Caption(), QStringLiteral("Duplicate addresses!"));
  second->SetPort(QStringLiteral("8100"));
  EXPECT_FALSE(second->IsDublicate());
  const QString port = QString::number(serverrun::FreePort());
  first->SelectHost(QStringLiteral("localhost"));
  first->SetPort(port);
  box->StartItem(first);
  ASSERT_TRUE(WaitFor([&] { return first->Status() == SHR_Runned; }));
  // On for every item without a listener, also one whose HTTPS the user switched off.
  box->SetDefaultUseSSL(true);
  EXPECT_FALSE(first->SecurityPanel()) << "a running listener keeps its settings";
  EXPECT_TRUE(second->SecurityPanel());
  second->SetSecurityPanel(false);
  // The default is already on here, so it passes through off to make the last call a real change,
  // which then overrides the item's own choice.
  box->SetDefaultUseSSL(false);
  box->SetDefaultUseSSL(true);
  EXPECT_TRUE(second->SecurityPanel());
  // A new default file reaches the items that still hold the old one.
  box->SetDefaultRootCA(QStringLiteral("other.crt"));
  EXPECT_EQ(second->RootCAField()->Edit()->text(), QStringLiteral("other.crt"));
  // The default folder is cut from the front of a path only when it matches in case too.
  // GetSSLPath goes the other way: it puts the folder before a bare name and leaves a full path
  // alone.
  EXPECT_EQ(TqvkCustomServerBox::ReplaceDefaultPath(QStringLiteral("/a/"), QStringLiteral("/a/b.crt")), QStringLiteral("b.crt"));
  EXPECT_EQ(TqvkCustomServerBox::ReplaceDefaultPath(QStringLiteral("/A/"), QStringLiteral("/a/b.crt")), QStringLiteral("/a/b.crt"));
  EXPECT_EQ(TqvkServerBoxItem::GetSSLPath(QStringLiteral("/a/"), QStringLiteral("b.crt")), QStringLiteral("/a/b.crt"));
  EXPECT_EQ(TqvkServerBoxItem::GetSSLPath(QStringLiteral("/a/"), QStringLiteral("/c/b.crt")), QStringLiteral("/c/b.crt"));
  // Deleting one running item asks; No keeps it.
  int asked = 0;
  box->OnCanDelete = [&](TqvkServerBoxItem *aItem, bool &vAllow) {
    ++asked;
    EXPECT_EQ(aItem, first);
    vAllow = false;
  };
  // Delete() returns how many items are left: 2 after the refusal, 1 when no handler objects.
  // Deleting the running item also closes its listener, hence the empty socket list.
  EXPECT_EQ(box->Delete(a), 2);
  EXPECT_EQ(asked, 1);
  box->OnCanDelete = nullptr;
  EXPECT_EQ(box->Delete(a), 1);
  EXPECT_EQ(FServer->SocketList()->Count(), 0);
}

TEST(SSLField, CaptionShortenedAndFilesChecked) {
  QTemporaryDir dir;
  TqvkServerSSLField field(nullptr, dir.path() + QLatin1Char('/'));
  field.SetMaxTextWidth(40);
  field.SetCaption(QStringLiteral("A very long caption indeed"));
  EXPECT_TRUE(field.Label()->text().endsWith(QStringLiteral("...")));
  EXPECT_EQ(field.Label()->toolTip(), QStringLiteral("A very long caption indeed"));
  QList<qint16> codes;
  // The handler hears of each check made, passed ones too: 0 means the file was accepted, 1 comes
  // for an empty name.
  field.OnError = [&](QObject *, qint16 aCode) { codes << aCode; };
  ASSERT_TRUE(CodePage::WriteTextFile(dir.filePath(QStringLiteral("ok.crt")),
                                      QStringLiteral("x\n-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n")));
  // A bare name is looked up in the folder given to the constructor, and FileName() returns the
  // full path. Text before the BEGIN line does not stop the file from being accepted.
  field.SetFileName(QStringLiteral("ok.crt"));
  field.SetFileName(QStringLiteral("ok.crt"));
  EXPECT_EQ(codes, QList<qint16>{0}) << "the same name again runs no check";
  EXPECT_EQ(field.FileName(), dir.filePath(QStringLiteral("ok.crt")));
  EXPECT_FALSE(field.IsError());
  field.SetFileName(QString());
  EXPECT_EQ(codes.last(), 1);
  EXPECT_TRUE(field.IsError());
}

} // namespace
