// The key editor's enrolment and photos: fingers, faces and cards enrolled at an emulated push
// terminal through the real gxserver program (the server's events polled and dispatched to the
// device as the utility does), with the overlay's progress texts and the cancel; a photo turned
// into a face template on the terminal; photos shrunk and turned upright by their EXIF
// orientation; the refusals; the template texts.
#include "devicepage_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "uBusyOverlay.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "busy_probe.h"
#include "uKeyEditor.h"
#include "uUserEnrol.h"
#include "uUserEnrolSession.h"
#include "uGXProgSettings.h"
#include "uUserAccess.h"
#include "uPushServerSettingFrm.h"
#include "uUserFoto.h"
#include "uUserSpecQR.h"
#include "uBusyRunner.h"
#include "uZKPushSDK.h"
#include "uZKDriverSeam.h"

using gxgui::Find;
using pagetest::WaitFor;

namespace {

const QString cTempUser = QStringLiteral("214748364"); // the utility's enrolment user through the device server

// Every text the editor's overlay shows, in order, as it is painted.
class TOverlayTexts : public QObject {
public:
  TOverlayTexts() { qApp->installEventFilter(this); }
  ~TOverlayTexts() override { qApp->removeEventFilter(this); }
  QStringList Texts;
  bool Saw(const QString &aText) const { return Texts.contains(aText); }

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override {
    if (aEvent->type() != QEvent::Paint) return false;
    auto *label = qobject_cast<QLabel *>(aObject);
    if (!label || label->text().isEmpty()) return false;
    TBlurProgress *overlay = nullptr;
    for (QObject *up = label->parent(); up && !overlay; up = up->parent()) overlay = qobject_cast<TBlurProgress *>(up);
    if (!overlay || label != overlay->TextLabel()) return false;
    if (Texts.isEmpty() || Texts.last() != label->text()) Texts << label->text();
    return false;
  }
};

// A JPEG of aSize: light grey with a red block in its top left corner.
QImage MarkedPicture(QSize aSize) {
  QImage image(aSize, QImage::Format_RGB888);
  image.fill(QColor(200, 200, 200));
  QPainter p(&image);
  p.fillRect(QRect(0, 0, aSize.width() / 4, aSize.height() / 4), Qt::red);
  return image;
}

QByteArray Jpeg(const QImage &aImage) {
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  aImage.save(&b, "JPG");
  return bytes;
}

// The JPEG with an EXIF block whose only entry is the orientation, put right after the start mark.
QByteArray WithOrientation(const QByteArray &aJpeg, int aOrientation) {
  QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);      // big-endian TIFF header, first directory at 8
  tiff += QByteArray("\0\x01", 2);                  // one entry
  tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
  tiff += char(0);
  tiff += char(aOrientation);
  tiff += QByteArray(2, '\0');
  tiff += QByteArray(4, '\0'); // no next directory
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray app1("\xFF\xE1", 2);
  const int length = int(payload.size()) + 2;
  app1 += char(length >> 8);
  app1 += char(length & 0xFF);
  app1 += payload;
  return aJpeg.left(2) + app1 + aJpeg.mid(2);
}

QImage Decode(const QByteArray &aJpeg) {
  QImage image;
  image.loadFromData(aJpeg, "JPG");
  return image;
}

bool Reddish(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }

class UserEnroll : public pagetest::DevicePage {
protected:
  void TearDown() override {
    FDispatch.reset();
    if (Editor) Editor->done(QDialog::Rejected);
    Clock.OnSleep = nullptr;
    Editor.reset();
    pagetest::DevicePage::TearDown();
  }

  // A face terminal of the SF10T line on the push route, connected.
  pushemu::TPushTerminalEmulator &StartTerminal(bool aFace = true) {
    StartPush("GXENROL00012", 12, "VeskGX-SF10T", [aFace](pushemu::TPushTerminalSettings &s) {
      if (aFace) s.Options.push_back({"BiometricType", "0110000001"});
      s.EnrollPolls = 3;
    });
    EXPECT_TRUE(Device && Device->Connect(false, true));
    return *FTerminals.back();
  }

  // The server's events of this session go to the device, as the utility's dispatcher does it:
  // not while an exchange of the editor uses the device.
  void StartDispatch() {
    FDispatch = std::make_unique<QTimer>();
    FDispatch->setInterval(50);
    QObject::connect(FDispatch.get(), &QTimer::timeout, [this] {
      if (FDispatching || (Editor && Editor->Enrol()->Runner().Busy())) return;
      FDispatching = true;
      TTZKPushRespoceList list(FPoll->Receive(QString()));
      for (int i = 0; i < list.Count(); ++i) {
        const TZKPushRespoce *e = list.GetItem(i);
        FEvents << e->CommandID();
        if (e->DeviceID() == Device->Token()) DispatchPushEvent(Device.get(), e->CommandID(), e->Param(), e->Data());
      }
      FDispatching = false;
    });
    FDispatch->start();
  }

  // The editor on a new key of the device with identification code aCode (aTune: what else the
  // key has).
  TfmUser &OpenEditor(int aCode, TFormMode aMode = fmAdd, int aID = 5, const std::function<void(TBIOKey &)> &aTune = {}) {
    if (Editor) Editor->done(QDialog::Rejected);
    FKey = Device->CreateNewKey();
    FKey->SetID(aID);
    FKey->SetOwner(QStringLiteral("Иванов"));
    FKey->SetAccessCombination(quint8(aCode));
    if (aTune) aTune(*FKey);
    Editor = std::make_unique<TfmUser>(nullptr, true, Clock);
    Editor->SetFormMode(aMode);
    Editor->CurrentDevice = Device.get();
    Editor->Key = FKey.get();
    Editor->SetMaxNameLength(24);
    Editor->SetMaxPasswordLength(8);
    // The waits before an overlay goes let the events run, and a picture is taken of what they show.
    Clock.OnSleep = [this](std::int64_t) {
      if (!pagetest::THookedClock::OnWindowThread() || !Editor) return;
      if (Editor->Enrol()->Session()->BlurProgress && !FShotAt.isEmpty() && Editor->Enrol()->Session()->BlurProgress->Text() == FShotAt) {
        gxgui::Screenshot(Editor.get(), FShotName);
        const QProgressBar *bar = Editor->Enrol()->Session()->BlurProgress->ProgressBar();
        FShotBar = {bar->value(), bar->maximum()};
        FShotAt.clear();
      }
      gxgui::Settle(1);
    };
    Editor->show();
    EXPECT_TRUE(WaitFor([this] { return Editor->isVisible(); }));
    return *Editor;
  }

  // The commands the terminal got that begin with aText.
  int CommandsLike(const pushemu::TPushTerminalEmulator &aTerminal, const std::string &aText) const {
    int n = 0;
    for (const pushemu::TCommandRecord &c : aTerminal.Commands())
      if (c.Text.rfind(aText, 0) == 0) ++n;
    return n;
  }

  // The person walks away: the terminal holds every enrolment until it is cancelled.
  static void KeepEnrolmentsOpen(pushemu::TPushTerminalEmulator &aTerminal) {
    aTerminal.SetCommandPolicy("ENROLL_", pushemu::TCommandPolicy::NoAnswer());
    aTerminal.SetCommandPolicy("ENROLL_CANCEL", pushemu::TCommandPolicy::Execute());
  }

  bool OverlayShows(const QString &aText) const {
    return Editor->Enrol()->Session()->BlurProgress && Editor->Enrol()->Session()->BlurProgress->isVisible() && Editor->Enrol()->Session()->BlurProgress->Text() == aText;
  }

  std::unique_ptr<QTimer> FDispatch;
  bool FDispatching = false;
  QList<int> FEvents;
  std::unique_ptr<TBIOKey> FKey;
  std::unique_ptr<TfmUser> Editor;
  // The screenshot taken when the overlay, about to go, shows this text; its bar's value and
  // maximum then.
  QString FShotAt, FShotName;
  std::pair<int, int> FShotBar{-1, -1};

  void EnrolFingerAtAStandaloneTerminal(bool aTouchesFirst) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    Emu->Terminal().SetEnrollBeforeAnswer(aTouchesFirst);
    ASSERT_TRUE(Device->Connect(false, true));
    ASSERT_EQ(Device->FingerReadTouchCount(), 3);
    TOverlayTexts texts;
    TfmUser &ed = OpenEditor(129);
    if (!aTouchesFirst) {
      FShotAt = QStringLiteral("Отпечаток считан!");
      FShotName = QStringLiteral("gxprog_key_enrol_finger_standalone.png");
    }
    Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty(); }, 30000)) << texts.Texts.join(" | ").toStdString();
    EXPECT_EQ(texts.Texts, QStringList({
                               QStringLiteral("Приложите палец к считывателю первый раз.\r\n\r\nКоличество чтений: 0\r\nОсталось: 3"),
                               QStringLiteral("Приложите палец к считывателю второй раз.\r\n\r\nСнято отпечатков: 1\r\nОсталось: 2"),
                               QStringLiteral("Приложите палец к считывателю третий раз.\r\n\r\nСнято отпечатков: 2\r\nОсталось: 1"),
                               QStringLiteral("\r\n\r\nСнято отпечатков: 3\r\nОсталось: 0"),
                               QStringLiteral("Отпечаток считан!"),
                           }));
    EXPECT_EQ(FKey->Finger(), Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText());
    EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  }
};

} // namespace

// A finger scanned at the terminal: the single-line prompt of the push route, the template read
// through the server into the key, "Отпечаток считан!", and the terminal's enrolment user removed.
TEST_F(UserEnroll, FingerEnrolledAtThePushTerminal) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  StartDispatch();
  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(129);
  ASSERT_TRUE(Find<QAction>(ed.Enrol(), "miFingerScan")->isVisible());
  ASSERT_TRUE(Find<QAction>(ed.Enrol(), "miFingerScan")->isEnabled());
  FShotAt = QStringLiteral("Отпечаток считан!");
  FShotName = QStringLiteral("gxprog_key_enrol_finger_done.png");
  // The push route shows the one-line prompt whatever the touches asked for.
  Device->SetFingerReadTouchCount(3);

  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(ed.Enrol()->Session()->BlurProgress);
  EXPECT_TRUE(ed.Enrol()->Session()->BlurProgress->CancelButton()->isVisible());
  EXPECT_EQ(ed.Enrol()->Session()->BlurProgress->Text(), QStringLiteral("Приложите палец к считывателю."));
  EXPECT_TRUE(ed.Enrol()->Session()->WatchdogRunning());
  EXPECT_EQ(ed.Enrol()->Session()->WatchdogInterval(), 45000);
  gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_finger_progress.png"));

  ASSERT_TRUE(WaitFor([&] { return !Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty(); }, 30000)) << texts.Texts.join(" | ").toStdString();
  EXPECT_EQ(texts.Texts, QStringList({QStringLiteral("Приложите палец к считывателю."), QStringLiteral("Отпечаток считан!")}));
  EXPECT_TRUE(FShotAt.isEmpty()) << "the result was not shown before the overlay went";
  // The one-line prompt counts no touches: the result fills the bar.
  EXPECT_EQ(FShotBar.first, FShotBar.second);
  EXPECT_GT(FShotBar.second, 0);
  EXPECT_EQ(FKey->Finger(), Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText());
  EXPECT_EQ(Find<QLabel>(ed.Enrol(), "lbFingerLen")->text(), QString::number(FKey->Finger().size()));
  EXPECT_EQ(Find<QTabWidget>(ed.Enrol(), "ScanPager")->currentWidget(), Find<QWidget>(ed.Enrol(), "tsFinger"));
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  EXPECT_FALSE(ed.Enrol()->Session()->WatchdogRunning());
  EXPECT_FALSE(ed.Enrol()->Session()->RepeatPending());
  EXPECT_EQ(CommandsLike(terminal, "ENROLL_FP PIN=" + cTempUser.toStdString()), 1);
  EXPECT_TRUE(FEvents.contains(7));
  EXPECT_TRUE(WaitFor([&] { return !terminal.FindUser(cTempUser.toStdString()); }));
}

// Cancelled while the start is still with the server (the terminal keeps its answer to the
// temporary user's creation): the utility stops the enrolment and removes the temporary user once
// the start has let the device go; nothing of it stays on the terminal.
TEST_F(UserEnroll, ACancelledStartLeavesNoTemporaryUserOnThePushTerminal) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  StartDispatch();
  const std::string temp = cTempUser.toStdString();
  terminal.SetCommandPolicy("DATA UPDATE USERINFO PIN=" + temp + "\t", pushemu::TCommandPolicy::AfterMs(1500));
  TfmUser &ed = OpenEditor(129);
  bool cancelled = false;
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [&] {
    TBlurProgress *o = ed.Enrol()->Runner().Overlay();
    if (cancelled || !o || !o->CancelButton()->isVisible() || terminal.PendingAnswers() == 0) return;
    cancelled = true;
    gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_start_cancel_push.png"));
    o->CancelButton()->click();
  };
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(WaitFor([&] { return cancelled; }, 20000));
  // The terminal took the temporary user after the cancel; it is gone again, with nothing enrolled.
  ASSERT_TRUE(WaitFor([&] { return CommandsLike(terminal, "DATA UPDATE USERINFO PIN=" + temp) == 1 && terminal.PendingAnswers() == 0; }, 20000));
  EXPECT_TRUE(WaitFor([&] { return !ed.Enrol()->Runner().Busy() && !terminal.FindUser(temp); }, 20000));
  for (const pushemu::TPushTemplate &t : terminal.Templates()) EXPECT_NE(t.Pin, temp);
  EXPECT_TRUE(Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty());
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
}

// The utility's own road for the server's events: the device-server window's receive poll and
// dispatcher hand the finished enrolment to the current device, and the key gets its finger.
TEST_F(UserEnroll, FingerThroughTheUtilitysEventPoll) {
  StartTerminal();
  TPushServerOS os = TPushServerOS::System();
  os.LocalIPList = [] { return QStringList(); }; // the server is not this utility's to start
  TGXProgSettings settings(Path(QStringLiteral("GXProg.ini")));
  TPushServerSettingFrm server(settings, FDir.path() + QLatin1Char('/'), TqvkClock::System(), nullptr, os);
  // As the main window has it: the enrolment events go to the current device, and every event
  // waits while an exchange uses the device.
  QObject::connect(&server.Session(), &TPushServerSession::TerminalEvent, [this](const TPushServerEvent &aEvent) {
    DispatchPushEvent(Device.get(), aEvent.CommandID, aEvent.Param, aEvent.Data);
  });
  server.Session().DeviceBusy = [this] { return Editor && Editor->Enrol()->Runner().Busy(); };
  server.findChild<QSpinBox *>(QStringLiteral("sePollInterval"))->setValue(1000);
  const QString before = server.PushSession()->SessionID();
  ASSERT_EQ(server.Run(QStringLiteral("http://127.0.0.1:%1").arg(FPort)), 1);
  // The poll's session is the utility's one session: the device's requests go with it, handed to
  // the device as the main window does when it connects one.
  ASSERT_TRUE(WaitFor([&] { return server.PushSession()->SessionID() != before; }));
  Device->SetPushSession(server.PushSession());
  auto *transport = qobject_cast<TZKPushSDK *>(Device->Transport());
  ASSERT_TRUE(transport);
  transport->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(FPort));
  ASSERT_TRUE(Device->Connect(false, true));

  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(129);
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty(); }, 30000)) << texts.Texts.join(" | ").toStdString();
  EXPECT_EQ(texts.Texts, QStringList({QStringLiteral("Приложите палец к считывателю."), QStringLiteral("Отпечаток считан!")}));
  EXPECT_EQ(FKey->Finger(), Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText());
  server.CancelReceive();
}

// On the standalone route a terminal that counts touches: the first prompt, one prompt per touch,
// then the template.
TEST_F(UserEnroll, FingerEnrolledAtAStandaloneTerminal) { EnrolFingerAtAStandaloneTerminal(false); }

// The start runs on a worker while the window's thread takes the terminal's events, so touches
// that come before the start's answer count too (a terminal whose events overtake its answers;
// on a busy machine, any terminal).
TEST_F(UserEnroll, TouchesBeforeTheStartsAnswerCount) { EnrolFingerAtAStandaloneTerminal(true); }

// A face: "Следуйте командам считывателя." and "Шаблон лица считан!" on the face page. Then a second
// face scan that the person does not finish is cancelled: "Отмена чтения . . .", the terminal's
// enrolment is cancelled, and nothing starts again or changes in the key.
TEST_F(UserEnroll, FaceEnrolledAndAScanCancelled) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  StartDispatch();
  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(143);
  ASSERT_TRUE(Find<QAction>(ed.Enrol(), "miFaceScan")->isEnabled());
  // A photo handler left on the device: a face scan takes the template, not the photo.
  int photos = 0;
  Device->OnFaceFotoReaded = [&photos](TBIODevice *, const QString &) { ++photos; };

  Find<QAction>(ed.Enrol(), "miFaceScan")->trigger();
  ASSERT_TRUE(ed.Enrol()->Session()->BlurProgress);
  EXPECT_EQ(ed.Enrol()->Session()->BlurProgress->Text(), QStringLiteral("Следуйте командам считывателя."));
  EXPECT_EQ(ed.Enrol()->Session()->WatchdogInterval(), 60000);
  gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_face_progress.png"));
  ASSERT_TRUE(WaitFor([&] { return !Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText().isEmpty(); }, 30000)) << texts.Texts.join(" | ").toStdString();
  EXPECT_EQ(texts.Texts, QStringList({QStringLiteral("Следуйте командам считывателя."), QStringLiteral("Шаблон лица считан!")}));
  EXPECT_EQ(Find<QTabWidget>(ed.Enrol(), "ScanPager")->currentWidget(), Find<QWidget>(ed.Enrol(), "tsFace"));
  const QString face = Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText();
  EXPECT_EQ(FKey->Face(), face);
  EXPECT_TRUE(WaitFor([&] { return !terminal.FindUser(cTempUser.toStdString()); }));
  EXPECT_EQ(photos, 0);

  KeepEnrolmentsOpen(terminal);
  texts.Texts.clear();
  Find<QAction>(ed.Enrol(), "miFaceScan")->trigger();
  ASSERT_TRUE(WaitFor([&] { return CommandsLike(terminal, "ENROLL_BIO") == 2; }, 20000));
  ASSERT_TRUE(ed.Enrol()->Session()->BlurProgress);
  FShotAt = QStringLiteral("Отмена чтения . . .");
  FShotName = QStringLiteral("gxprog_key_enrol_cancel.png");
  ed.Enrol()->Session()->BlurProgress->CancelButton()->click();
  EXPECT_TRUE(FShotAt.isEmpty());
  EXPECT_TRUE(ed.Enrol()->Session()->bAbort);
  EXPECT_TRUE(texts.Saw(QStringLiteral("Отмена чтения . . .")));
  EXPECT_TRUE(!ed.Enrol()->Session()->BlurProgress || !ed.Enrol()->Session()->BlurProgress->isVisible());
  EXPECT_FALSE(ed.Enrol()->Session()->WatchdogRunning());
  EXPECT_EQ(CommandsLike(terminal, "ENROLL_CANCEL"), 1);
  // The withdrawn enrolment's answer comes in and ends nothing more; no scan starts again.
  gxgui::Settle(1500);
  EXPECT_EQ(CommandsLike(terminal, "ENROLL_BIO"), 2);
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), face);
  EXPECT_EQ(FKey->Face(), face);
}

// A card held to the terminal: "поднесите карту" while it waits, then its number in the card field
// and the key. A number another key holds is refused with its message.
TEST_F(UserEnroll, CardReadAtThePushTerminal) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  StartDispatch();
  // The card the person holds to the terminal.
  std::string card = "4242";
  terminal.SetCommandHandler([&terminal, &card](const pushemu::TPushCommand &c) -> std::optional<pushemu::TCommandAnswer> {
    if (c.Text.rfind("ENROLL_MF", 0) != 0) return std::nullopt;
    const std::string pin = c.Text.substr(c.Text.find("PIN=") + 4, c.Text.find('\t') - c.Text.find("PIN=") - 4);
    pushemu::TPushUser u = *terminal.FindUser(pin);
    u.Card = card;
    terminal.AddUser(u, true);
    return pushemu::TCommandAnswer{};
  });
  TfmUser &ed = OpenEditor(132);
  ASSERT_TRUE(Find<QAction>(ed.Access(), "miCardScan")->isEnabled());
  Find<QAction>(ed.Access(), "miCardScan")->trigger();
  EXPECT_TRUE(Find<QLabel>(ed.Access(), "lbHoldCard")->isVisible());
  EXPECT_EQ(Find<QLabel>(ed.Access(), "lbHoldCard")->text(), QStringLiteral("поднесите карту"));
  gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_card_waiting.png"));
  ASSERT_TRUE(WaitFor([&] { return Find<QLineEdit>(ed.Access(), "edCard")->text() == QStringLiteral("4242"); }, 30000));
  EXPECT_FALSE(Find<QLabel>(ed.Access(), "lbHoldCard")->isVisible());
  EXPECT_EQ(FKey->Card(), 4242);
  EXPECT_FALSE(Find<QLineEdit>(ed.Access(), "edCardHex")->text().isEmpty());
  EXPECT_TRUE(FEvents.contains(41));

  // Another key has card 777: reading it again is refused and the field keeps its number.
  std::unique_ptr<TBIOKey> other = Device->CreateNewKey();
  other->SetID(9);
  other->SetOwner(QStringLiteral("Петров"));
  other->SetAccessCombination(132);
  other->SetCard(777);
  ASSERT_TRUE(Device->KeysCash()->AddKey(other.get()));
  card = "777";
  Expect(true); // "Карта с номером 777 уже зарегистрирована!"
  Find<QAction>(ed.Access(), "miCardScan")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !Find<QLabel>(ed.Access(), "lbHoldCard")->isVisible(); }, 30000));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Карта с номером 777 уже зарегистрирована!"));
  EXPECT_EQ(Find<QLineEdit>(ed.Access(), "edCard")->text(), QStringLiteral("4242"));
  EXPECT_EQ(FKey->Card(), 4242);
}

// A scan that fails at the terminal says so and starts again by itself, until the user stops it;
// the finger the key had stays.
TEST_F(UserEnroll, FailedScanRepeatsUntilCancelled) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  StartDispatch();
  terminal.SetCommandPolicy("ENROLL_FP", pushemu::TCommandPolicy::Fail(4)); // the three samples differ
  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(129);
  Find<QPlainTextEdit>(ed.Enrol(), "memKS")->setPlainText(QStringLiteral("QUJDREVG"));
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  const QString failed = QStringLiteral("Не удалось считать отпечаток!\r\nПовторный запуск процедуры сканирования.");
  ASSERT_TRUE(WaitFor([&] { return texts.Saw(failed); }, 30000)) << texts.Texts.join(" | ").toStdString();
  gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_finger_failed.png"));
  ASSERT_TRUE(WaitFor([&] { return CommandsLike(terminal, "ENROLL_FP") >= 2; }, 30000));
  // Cancelled while the failure is shown and the next start is pending.
  ASSERT_TRUE(WaitFor([&] { return ed.Enrol()->Session()->RepeatPending() && OverlayShows(failed); }, 30000));
  ed.Enrol()->Session()->BlurProgress->CancelButton()->click();
  const int started = CommandsLike(terminal, "ENROLL_FP");
  gxgui::Settle(1500);
  EXPECT_EQ(CommandsLike(terminal, "ENROLL_FP"), started);
  EXPECT_FALSE(ed.Enrol()->Session()->RepeatPending());
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText(), QStringLiteral("QUJDREVG"));
  EXPECT_EQ(FKey->Finger(), QStringLiteral("QUJDREVG"));
}

// The watchdog ends an enrolment nobody finishes, with or without an overlay.
TEST_F(UserEnroll, WatchdogEndsAnEnrolment) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  StartDispatch();
  KeepEnrolmentsOpen(terminal);
  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(129);
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(WaitFor([&] { return CommandsLike(terminal, "ENROLL_FP") == 1; }, 20000));
  ed.Enrol()->Session()->ExpireWatchdog();
  EXPECT_TRUE(texts.Saw(QStringLiteral("Операция автоматически прервана по timeout . . .")));
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  EXPECT_TRUE(ed.Enrol()->Session()->bAbort);
  EXPECT_FALSE(Device->OnProgress);
  EXPECT_EQ(CommandsLike(terminal, "ENROLL_CANCEL"), 1);
  Expect(true);
  ed.Enrol()->Session()->ExpireWatchdog();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Операция автоматически прервана по timeout!"));
  EXPECT_TRUE(FAsked[0].Caption.isEmpty());

  // Closing the editor unhooks it from the device.
  // The installer turns the key to a card and reads one.
  QComboBox *type = Find<QComboBox>(ed.Access(), "cmbIdentType");
  type->setCurrentIndex(type->findData(132));
  ASSERT_TRUE(Find<QAction>(ed.Access(), "miCardScan")->isEnabled());
  Find<QAction>(ed.Access(), "miCardScan")->trigger();
  ASSERT_TRUE(Device->OnCardReaded);
  ed.done(QDialog::Rejected);
  EXPECT_FALSE(Device->OnCardReaded || Device->OnFingerReaded || Device->OnFaceReaded || Device->OnFaceFotoReaded ||
               Device->OnPalmReaded || Device->OnQRReaded || Device->OnProgress);
}

// The finger prompts of a terminal that counts touches, and the QR codes taken from a read: 7 or 8
// characters, not "0", not empty, not another key's.
TEST_F(UserEnroll, TouchPromptsAndQRReads) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  KeepEnrolmentsOpen(terminal);
  TfmUser &ed = OpenEditor(161); // QR and finger
  // A finger enrolment under way, its touches told by the device's progress events.
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(Device->OnProgress);
  ed.Enrol()->NewProgress(true, 3, QStringLiteral("Приложите палец к считывателю первый раз."), false);
  struct TTouch {
    int Step, Count;
    const char *Text; // null: nothing changes
  };
  const TTouch touches[] = {
      {1, 3, "Приложите палец к считывателю второй раз.\r\n\r\nСнято отпечатков: 1\r\nОсталось: 2"},
      {2, 3, "Приложите палец к считывателю третий раз.\r\n\r\nСнято отпечатков: 2\r\nОсталось: 1"},
      {3, 4, "Приложите палец к считывателю четвертый раз.\r\n\r\nСнято отпечатков: 3\r\nОсталось: 1"},
      {3, 3, "\r\n\r\nСнято отпечатков: 3\r\nОсталось: 0"},
      {4, 3, nullptr},
  };
  for (const TTouch &t : touches) {
    const QString before = ed.Enrol()->Session()->BlurProgress->Text();
    Device->OnProgress(t.Step, t.Count, 33, true, {});
    EXPECT_EQ(ed.Enrol()->Session()->BlurProgress->Text(), t.Text ? QString::fromUtf8(t.Text) : before) << t.Step << "/" << t.Count;
    if (t.Text) EXPECT_EQ(ed.Enrol()->Session()->BlurProgress->Progress(), t.Step);
  }
  Device->OnProgress(1, 3, 34, true, {}); // another action: nothing
  EXPECT_EQ(ed.Enrol()->Session()->BlurProgress->Text(), QStringLiteral("\r\n\r\nСнято отпечатков: 3\r\nОсталось: 0"));
  gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_finger_touches.png"));
  ed.CloseProgress();

  std::unique_ptr<TBIOKey> other = Device->CreateNewKey();
  other->SetID(9);
  other->SetOwner(QStringLiteral("Петров"));
  other->SetAccessCombination(158);
  other->SetCodeCard(QStringLiteral("7654321"));
  ASSERT_TRUE(Device->KeysCash()->AddKey(other.get()));
  struct TRead {
    const char *Read, *Field;
  };
  const TRead reads[] = {{"123456", ""},          {"123456789", ""},      {"0", ""},         {"", ""},
                         {" 1234567 ", "1234567"}, {"87654321", "87654321"}, {"7654321", "87654321"}};
  Expect(true); // "QR-код с номером 7654321 уже зарегистрирован!"
  // "Считать QR-код", then the terminal's answers.
  Find<QAction>(ed.Access(), "miQRScan")->trigger();
  ASSERT_TRUE(Device->OnQRReaded);
  for (const TRead &r : reads) {
    Find<QLabel>(ed.Access(), "lbHoldCard")->show();
    Device->OnQRReaded(Device.get(), QString::fromUtf8(r.Read));
    EXPECT_EQ(Find<QLineEdit>(ed.Access(), "edCard")->text(), QString::fromUtf8(r.Field)) << r.Read;
    EXPECT_FALSE(Find<QLabel>(ed.Access(), "lbHoldCard")->isVisible());
  }
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("QR-код с номером 7654321 уже зарегистрирован!"));
}

// What the editor refuses: a face scan the terminal cannot start, and every enrolment or read when
// the terminal cannot be made to stop what it does.
TEST_F(UserEnroll, RefusedEnrolments) {
  StartTerminal(false); // no face reader
  TfmUser &ed = OpenEditor(143);
  Expect(true);
  Find<QAction>(ed.Enrol(), "miFaceScan")->trigger();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Регистрация лица"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Процедура регистрации шаблона лица отменена!"));
  EXPECT_EQ(FAsked[0].Type, TqvkDialogRequest::mtError);
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  EXPECT_FALSE(ed.Enrol()->Session()->WatchdogRunning());

  // The server is gone: the terminal's operation cannot be interrupted.
  gxtest::StopGXServer(FServer);
  const QString cannot = QStringLiteral("Невозможно прервать операцию, воспользуйтесь меню прибора или повторите попытку позднее!");
  const std::function<void()> starts[] = {[&ed] {
                                            // The key turned to face and finger first.
                                            QComboBox *type = Find<QComboBox>(ed.Access(), "cmbIdentType");
                                            type->setCurrentIndex(type->findData(144));
                                            ASSERT_TRUE(Find<QAction>(ed.Enrol(), "miFingerScan")->isEnabled());
                                            Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
                                          },
                                          [&ed] { Find<QAction>(ed.Enrol(), "miFaceScan")->trigger(); },
                                          [&ed] {
                                            // A card read, the key turned to a card first.
                                            QComboBox *type = Find<QComboBox>(ed.Access(), "cmbIdentType");
                                            type->setCurrentIndex(type->findData(132));
                                            ASSERT_TRUE(Find<QAction>(ed.Access(), "miCardScan")->isEnabled());
                                            Find<QAction>(ed.Access(), "miCardScan")->trigger();
                                          }};
  for (const auto &start : starts) {
    FAsked.clear();
    Expect(true);
    start();
    ASSERT_EQ(FAsked.size(), 1);
    EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Отмена операции"));
    EXPECT_EQ(FAsked[0].Text, cannot);
    EXPECT_EQ(FAsked[0].Type, TqvkDialogRequest::mtInformation);
    EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
    EXPECT_FALSE(Find<QLabel>(ed.Access(), "lbHoldCard")->isVisible());
  }
}

// "Создать шаблон из фото": the photo goes to the terminal, which makes the face template from it,
// and the template comes back into the key. "Использовать фото как шаблон" takes the photo itself.
TEST_F(UserEnroll, PhotoTurnedIntoAFaceTemplate) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(143);
  const QByteArray jpeg = Jpeg(MarkedPicture(QSize(240, 320)));
  const QString file = Path(QStringLiteral("photo.JPG"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg);
  }
  Expect(true, file);
  Find<QAction>(ed.Enrol(), "miSetFoto")->trigger();
  EXPECT_EQ(texts.Texts, QStringList({QStringLiteral("Создание шаблона лица из фотографии."),
                                      QStringLiteral("Фотография успешно загружена в прибор"),
                                      QStringLiteral("Шаблон успешно считан"), QStringLiteral("Шаблон лица считан!")}));
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  std::string onTerminal;
  for (const pushemu::TPushTemplate &t : terminal.Templates())
    if (t.Pin == cTempUser.toStdString() && t.Type == pushemu::btVisibleFace) onTerminal = t.Tmp;
  ASSERT_FALSE(onTerminal.empty());
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText().toStdString(), onTerminal);
  EXPECT_EQ(FKey->Face().toStdString(), onTerminal);
  bool photoSent = false;
  for (const pushemu::TFieldList &row : terminal.TableRows("BIOPHOTO"))
    photoSent = photoSent || pushemu::FieldValue(row, "Content") == jpeg.toBase64().toStdString();
  EXPECT_TRUE(photoSent);

  texts.Texts.clear();
  Expect(true, file);
  Find<QAction>(ed.Enrol(), "miRegFotoAsTemplate")->trigger();
  EXPECT_EQ(texts.Texts, QStringList{QStringLiteral("Создание шаблона лица из фотографии.")});
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), QString::fromLatin1(jpeg.toBase64()));
  EXPECT_EQ(FKey->Face(), QString::fromLatin1(jpeg.toBase64()));
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);

  // Not a JPEG inside, another extension, no file: refused, the first with its message.
  const QString png = Path(QStringLiteral("fake.jpg"));
  ASSERT_TRUE(MarkedPicture(QSize(20, 20)).save(png, "PNG"));
  const QString other = Path(QStringLiteral("photo.png"));
  ASSERT_TRUE(QFile::copy(file, other));
  FAsked.clear();
  Expect(true, png);
  Expect(true); // "Фотография должна быть в формате JPEG!"
  Expect(true, other);
  Expect(true, Path(QStringLiteral("none.jpg")));
  for (int i = 0; i < 3; ++i) Find<QAction>(ed.Enrol(), "miRegFotoAsTemplate")->trigger();
  ASSERT_EQ(FAsked.size(), 4);
  EXPECT_EQ(FAsked[0].Filter, QStringLiteral("Файлы изображений JPEG(*.jpg,*.jpeg)|*.jpg;*.jpeg"));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Фотография должна быть в формате JPEG!"));
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), QString::fromLatin1(jpeg.toBase64()));
}

// A terminal that refuses the photo: the window says the photo did not go and takes no template,
// and the terminal holds no photo and no face template of the enrolment user.
TEST_F(UserEnroll, PhotoRefusedByTheTerminalIsNotReportedAsLoaded) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  terminal.SetCommandPolicy("DATA UPDATE BIOPHOTO", pushemu::TCommandPolicy::Fail(-1));
  TOverlayTexts texts;
  TfmUser &ed = OpenEditor(143);
  Find<QPlainTextEdit>(ed.Enrol(), "memFT")->setPlainText(QStringLiteral("QUJD"));
  const QString file = Path(QStringLiteral("photo.jpg"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Jpeg(MarkedPicture(QSize(240, 320))));
  }
  Expect(true, file);
  Find<QAction>(ed.Enrol(), "miSetFoto")->trigger();
  EXPECT_EQ(texts.Texts, QStringList({QStringLiteral("Создание шаблона лица из фотографии."),
                                      QStringLiteral("Не удалось загрузить в прибор фотографию!")}));
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), QStringLiteral("QUJD"));
  for (const pushemu::TFieldList &row : terminal.TableRows("BIOPHOTO"))
    EXPECT_NE(pushemu::FieldValue(row, "PIN"), cTempUser.toStdString());
  for (const pushemu::TPushTemplate &t : terminal.Templates())
    EXPECT_FALSE(t.Pin == cTempUser.toStdString() && t.Type == pushemu::btVisibleFace);
  EXPECT_EQ(CommandsLike(terminal, "DATA UPDATE BIOPHOTO PIN=" + cTempUser.toStdString()), 1);
}

// The editor opens on a template page the terminal has: a face terminal's face page; a finger and
// palm terminal given a key whose only template is a face one (a page it hides) shows its palm
// page, palm before finger; a key with a finger template, the finger page.
TEST_F(UserEnroll, TheEditorOpensOnATemplatePageTheTerminalHas) {
  struct TCase {
    const char *Product;
    const char *Face, *Finger; // the key's templates
    QList<bool> Shown;         // the finger, face and palm tabs
    const char *Page;
  } const cases[] = {
      {"SF10", "", "", {false, true, false}, "tsFace"},
      {"PA10", "QUJD", "", {true, false, true}, "tsPalm"},
      {"PA10", "QUJD", "REVG", {true, false, true}, "tsFinger"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Product) + " " + c.Face + " " + c.Finger);
    if (Editor) Editor->done(QDialog::Rejected);
    Editor.reset();
    ASSERT_NO_FATAL_FAILURE(StartStandalone(c.Product));
    ASSERT_TRUE(Device->Connect(false, true));
    // A card key: its code chooses no page.
    TfmUser &ed = OpenEditor(132, fmAdd, 5, [&](TBIOKey &aKey) {
      aKey.SetFace(QString::fromLatin1(c.Face));
      aKey.SetFinger(QString::fromLatin1(c.Finger));
    });
    auto *pager = Find<QTabWidget>(ed.Enrol(), "ScanPager");
    QList<bool> shown;
    for (int i = 0; i < 3; ++i) shown << pager->isTabVisible(i);
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(pager->currentWidget()->objectName(), QString::fromLatin1(c.Page));
    if (QLatin1String(c.Product) == QLatin1String("SF10")) gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_editor_face_terminal.png"));
  }
}

// A key of a type of alternatives as the terminal holds it ("ПАЛЕЦ ИЛИ КАРТА", a type the editor
// does not offer) saves without a finger template: it needs none of its factors in particular.
TEST_F(UserEnroll, AKeyOfAlternativesSavesWithoutATemplate) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(Device->Connect(false, true));
  // In window 1 ("always").
  TBIOShedules *table = Device->SheduleCash();
  if (table->Shedules()->Count() < table->MaxIndex() + 1) table->InitShedules();
  TfmUser &ed = OpenEditor(134, fmEdit, 5, [](TBIOKey &aKey) {
    aKey.SetEnabled(1);
    aKey.SetShedule(0, QStringLiteral("00002359").repeated(7));
  });
  int saves = 0;
  ed.OnSaveData = [&saves](TfmUser *) { return ++saves > 0; };
  ed.PressSave();
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(FAsked.isEmpty());
  EXPECT_EQ(FKey->AccessCombination(), 134);
  EXPECT_TRUE(FKey->Finger().isEmpty());
}

// A palm enrolment the terminal does not start is told as refused, with no overlay left and no
// watchdog running, and the key's palm template stays empty.
TEST_F(UserEnroll, APalmEnrolmentTheTerminalDoesNotStartIsTold) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("PA10"));
  ASSERT_TRUE(Device->Connect(false, true));
  TfmUser &ed = OpenEditor(153);
  QAction *palm = Find<QAction>(ed.Enrol(), "miPalmScan");
  ASSERT_TRUE(palm->isEnabled());
  Expect(true);
  palm->trigger();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Регистрация ладони"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Процедура регистрации шаблона ладони отменена!"));
  EXPECT_EQ(FAsked[0].Type, TqvkDialogRequest::mtError);
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  EXPECT_FALSE(ed.Enrol()->Session()->WatchdogRunning());
  EXPECT_TRUE(Find<QPlainTextEdit>(ed.Enrol(), "memPT")->toPlainText().isEmpty());
  EXPECT_TRUE(FKey->Palm().isEmpty());
}

// A photo the terminal takes but makes no face template of (no end mark) says how far it got and
// leaves the key's face template as it was; an open box cancelled loads nothing.
TEST_F(UserEnroll, APhotoWithoutAFaceTemplateLeavesTheKeysTemplate) {
  pushemu::TPushTerminalEmulator &terminal = StartTerminal();
  TfmUser &ed = OpenEditor(143);
  const QString file = Path(QStringLiteral("photo.jpg"));
  const QByteArray jpeg = Jpeg(MarkedPicture(QSize(240, 320))) + QByteArray(1, '\0');
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg);
  }
  const QString before = QStringLiteral("QUJD");
  ed.Enrol()->SetFaceText(before);
  Expect(false, file);
  Expect(false, file);
  for (const char *item : {"miSetFoto", "miRegFotoAsTemplate"}) Find<QAction>(ed.Enrol(), item)->trigger();
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), before);
  EXPECT_EQ(CommandsLike(terminal, "DATA UPDATE BIOPHOTO"), 0);

  TOverlayTexts texts;
  Expect(true, file);
  Find<QAction>(ed.Enrol(), "miSetFoto")->trigger();
  EXPECT_EQ(texts.Texts, QStringList({QStringLiteral("Создание шаблона лица из фотографии."),
                                      QStringLiteral("Фотография успешно загружена в прибор"),
                                      QStringLiteral("Не удалось считать шаблон!")}));
  EXPECT_EQ(CommandsLike(terminal, "DATA UPDATE BIOPHOTO"), 1);
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), before);
  EXPECT_EQ(FKey->Face(), before);
  EXPECT_FALSE(ed.Enrol()->Runner().Busy());
}

// A photo read from the terminal is shown upright in the photo window whatever its EXIF orientation.
TEST_F(UserEnroll, PhotoFromTheTerminalShownUpright) {
  StartTerminal();
  // Stored turned a quarter to the left, with orientation 6 ("turn clockwise to view").
  const QImage upright = MarkedPicture(QSize(120, 200));
  const QByteArray stored = WithOrientation(Jpeg(upright.transformed(QTransform().rotate(-90))), 6);
  ASSERT_TRUE(Device->SetUserFoto(5, QString::fromLatin1(stored.toBase64())));
  TfmUser &ed = OpenEditor(143, fmEdit);
  QAction *readPhoto = Find<QAction>(ed.Enrol(), "miReadUserFoto");
  // A finger or palm text says nothing of the face: the item follows the face text only.
  ASSERT_FALSE(readPhoto->isEnabled());
  for (const char *memo : {"memKS", "memPT"}) {
    Find<QPlainTextEdit>(ed.Enrol(), memo)->setPlainText(QStringLiteral("QUJD"));
    EXPECT_FALSE(readPhoto->isEnabled()) << memo;
  }
  // "Считать фото из прибора" is offered for a key with a face template: one pasted in.
  Find<QTabWidget>(ed.Enrol(), "ScanPager")->setCurrentWidget(Find<QWidget>(ed.Enrol(), "tsFace"));
  QApplication::clipboard()->setText(QStringLiteral("QUJD"));
  Find<QAction>(ed.Enrol(), "miPaste")->trigger();
  ASSERT_TRUE(readPhoto->isEnabled());
  for (const char *memo : {"memKS", "memPT"}) {
    Find<QPlainTextEdit>(ed.Enrol(), memo)->clear();
    EXPECT_TRUE(readPhoto->isEnabled()) << memo;
  }
  Find<QAction>(ed.Enrol(), "miReadUserFoto")->trigger();
  TfmUserFoto *window = ed.PhotoWindow();
  ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
  EXPECT_EQ(window->UserName, QStringLiteral("Иванов"));
  const QImage shown = window->ShownPicture();
  ASSERT_EQ(shown.size(), QSize(120, 200));
  EXPECT_TRUE(Reddish(shown.pixel(5, 5)));
  EXPECT_FALSE(Reddish(shown.pixel(115, 5)));
  EXPECT_FALSE(Reddish(shown.pixel(5, 195)));
  EXPECT_EQ(Find<QTabWidget>(ed.Enrol(), "ScanPager")->currentWidget(), Find<QWidget>(ed.Enrol(), "tsFace"));
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress);
  gxgui::Screenshot(window, QStringLiteral("gxprog_key_photo_upright.png"));
  window->hide();

  // A key without a photo: the error box.
  Expect(true);
  FKey->SetID(6);
  Find<QAction>(ed.Enrol(), "miReadUserFoto")->trigger();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Ошибка!"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Не удалось считать фотографию!"));
}

// The device talks to the server through a relay that holds the server's answers.
class UserPhotoRelay : public UserEnroll {
protected:
  void TearDown() override {
    if (Relay) Relay->ReleaseHolds();
    UserEnroll::TearDown();
    Relay.reset();
  }

  // The face terminal, a photo of key 5 on it, and the device turned to the relay.
  pushemu::TPushTerminalEmulator &StartRelayed() {
    pushemu::TPushTerminalEmulator &terminal = StartTerminal();
    Photo5 = Jpeg(MarkedPicture(QSize(120, 200)));
    EXPECT_TRUE(Device->SetUserFoto(5, QString::fromLatin1(Photo5.toBase64())));
    Relay = std::make_unique<gxgui::THoldingProxy>(FPort);
    Device->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(Relay->Port()));
    return terminal;
  }

  // A photo file chosen in the open box.
  QString PhotoFile() {
    const QString file = Path(QStringLiteral("photo.jpg"));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Jpeg(MarkedPicture(QSize(240, 320))));
    return file;
  }

  static bool PhotoOf(const pushemu::TPushTerminalEmulator &aTerminal, const QString &aPin) {
    for (const pushemu::TFieldList &row : aTerminal.TableRows("BIOPHOTO"))
      if (pushemu::FieldValue(row, "PIN") == aPin.toStdString()) return true;
    return false;
  }

  std::unique_ptr<gxgui::THoldingProxy> Relay;
  QByteArray Photo5;
};

// Every exchange of the photo operations runs off the window's thread: the server's answers wait
// until the window's thread lets them go from a tick, so one asked on that thread is never let go.
// The photo lands on the terminal and comes back from it.
TEST_F(UserPhotoRelay, PhotoOperationsKeepTheWindow) {
  pushemu::TPushTerminalEmulator &terminal = StartRelayed();
  TfmUser &ed = OpenEditor(143, fmEdit);
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [this] { Relay->ReleaseHolds(); };
  Relay->SetHolding(true);
  Expect(true, PhotoFile());
  Find<QAction>(ed.Enrol(), "miSetFoto")->trigger();
  std::string onTerminal;
  for (const pushemu::TPushTemplate &t : terminal.Templates())
    if (t.Pin == cTempUser.toStdString() && t.Type == pushemu::btVisibleFace) onTerminal = t.Tmp;
  ASSERT_FALSE(onTerminal.empty());
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText().toStdString(), onTerminal);
  EXPECT_GT(Relay->Holds(), 0);
  EXPECT_EQ(Relay->UnreleasedHolds(), 0);

  const int before = Relay->Holds();
  ASSERT_TRUE(Find<QAction>(ed.Enrol(), "miReadUserFoto")->isEnabled());
  Find<QAction>(ed.Enrol(), "miReadUserFoto")->trigger();
  TfmUserFoto *window = ed.PhotoWindow();
  ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
  EXPECT_EQ(window->ShownPicture().size(), QSize(120, 200));
  EXPECT_TRUE(Reddish(window->ShownPicture().pixel(5, 5)));
  window->hide();
  EXPECT_GT(Relay->Holds(), before);
  EXPECT_EQ(Relay->UnreleasedHolds(), 0);
  EXPECT_FALSE(ed.Enrol()->Runner().Busy());
}

// The overlay's Cancel ends a photo operation while the server still keeps its answer; the
// terminal is left as it was, or the window says what it may now hold.
TEST_F(UserPhotoRelay, CancelEndsThePhotoOperations) {
  pushemu::TPushTerminalEmulator &terminal = StartRelayed();
  TfmUser &ed = OpenEditor(143, fmEdit);
  Find<QPlainTextEdit>(ed.Enrol(), "memFT")->setPlainText(QStringLiteral("QUJD"));
  const QString file = PhotoFile();
  struct TCase {
    const char *Name;
    QAction *Item;
    // Cancel when this holds and an answer is kept; until then the answers go.
    std::function<bool()> CancelAt;
    const char *Told; // the box after the cancel; none: nothing
    bool PhotoOnTerminal; // the photo sent for the template is on the terminal afterwards
  };
  const TCase cases[] = {
      {"before the photo went", Find<QAction>(ed.Enrol(), "miSetFoto"), [] { return true; }, nullptr, false},
      {"while the terminal takes it", Find<QAction>(ed.Enrol(), "miSetFoto"), [&] { return PhotoOf(terminal, cTempUser); },
       "Операция прервана: прибор мог принять фотографию.", true},
      {"while the template is read", Find<QAction>(ed.Enrol(), "miSetFoto"),
       [&] { return Editor->Progress() && Editor->Progress()->Text() == QStringLiteral("Фотография успешно загружена в прибор"); },
       "Операция прервана: фотография загружена в прибор, шаблон лица не считан.", true},
      {"a photo read", Find<QAction>(ed.Enrol(), "miReadUserFoto"), [] { return true; }, nullptr, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    FAsked.clear();
    if (c.Item == Find<QAction>(ed.Enrol(), "miSetFoto")) Expect(true, file);
    if (c.Told) Expect(true);
    const QString faceBefore = Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText();
    bool cancelled = false;
    gxgui::TFreezeProbe probe;
    probe.FOnTick = [&] {
      if (cancelled || Relay->Waiting() == 0) return;
      TBlurProgress *o = ed.Enrol()->Runner().Overlay();
      if (o && c.CancelAt()) {
        cancelled = true;
        o->CancelButton()->click();
      } else {
        Relay->ReleaseHolds();
      }
    };
    Relay->SetHolding(true, 60000);
    c.Item->trigger();
    // Ended by the cancel: the server's answer is still kept.
    EXPECT_TRUE(cancelled);
    EXPECT_GT(Relay->Waiting(), 0);
    EXPECT_FALSE(ed.Enrol()->Runner().Busy());
    Relay->SetHolding(false);
    Relay->ReleaseHolds();
    if (c.Told) {
      ASSERT_EQ(FAsked.size(), 2);
      EXPECT_EQ(FAsked[1].Text, QString::fromUtf8(c.Told));
      EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Загрузка фото"));
    } else {
      EXPECT_EQ(FAsked.size(), c.Item == Find<QAction>(ed.Enrol(), "miSetFoto") ? 1 : 0);
    }
    EXPECT_EQ(PhotoOf(terminal, cTempUser), c.PhotoOnTerminal);
    EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText(), faceBefore);
    EXPECT_FALSE(ed.PhotoWindow()->isVisible());
  }
  // The photo of key 5 is still there, and the device works on after the cancels.
  QString foto;
  EXPECT_GT(Device->GetUserFoto(5, foto), 0);
  EXPECT_EQ(QByteArray::fromBase64(foto.toLatin1()), Photo5);
}

// The key editor against a standalone terminal whose every answer waits: the editor's exchanges
// with it, and the special QR window's.
class UserEnrolStalled : public UserEnroll {
protected:
  // A finger and face terminal, connected (aTune: the emulator's settings as a test wants them),
  // whose driver waits for answers until a Cancel ends the wait.
  void StartStalled(const std::function<void(zkemu::TEmulatorSettings &)> &aTune = {}) {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "1", aTune));
    Emu->Terminal().SetOption("BiometricType", "0110000001");
    ASSERT_TRUE(Device->Connect(false, true));
    PatientDriver();
  }

  // Every command of the terminal keeps its answer until the window's thread lets it go (or, at
  // most, aMs).
  void HoldEverything(int aMs) {
    for (uint16_t c = 1; c < 2000; ++c) Emu->SetFault(c, {zkemu::TFault::Hold, aMs, false});
  }

  void AnswerAgain() {
    Emu->ClearFaults();
    Emu->ReleaseHolds();
  }

  // The runner of a window (the editor's, the special QR window's), as the overlay's Cancel finds
  // it; none when the window runs no exchange on one.
  static TBusyRunner *RunnerOf(QWidget *aWindow) { return aWindow ? aWindow->findChild<TBusyRunner *>() : nullptr; }
};

// Each exchange of the editor with a terminal that keeps its answers: the overlay shows while the
// window turns its events, and its Cancel ends the exchange at once (the driver says so, no wait
// ran out); the editor stays usable and the terminal as it was.
TEST_F(UserEnrolStalled, CancelEndsEachExchange) {
  ASSERT_NO_FATAL_FAILURE(StartStalled());
  int saves = 0;
  std::unique_ptr<TfmUserSpecQR> special;
  struct TCase {
    const char *Name;
    std::function<void()> Before; // the editor opened, an enrolment under way: answered at once
    std::function<void()> Run;    // what meets the stalled terminal
    std::function<QWidget *()> Window;
    std::function<void()> After; // the editor usable, the terminal as it was
    const char *Shot = nullptr;  // the window under the overlay saved as
  };
  const auto editor = [this] { return static_cast<QWidget *>(Editor.get()); };
  const auto open = [this](int aCode) {
    return [this, aCode] { OpenEditor(aCode); };
  };
  const auto scanning = [this, open] {
    open(129)();
    Find<QAction>(Editor->Enrol(), "miFingerScan")->trigger();
    ASSERT_TRUE(Editor->Enrol()->Session()->BlurProgress);
  };
  // The editor wrote nothing. An enrolment started before the terminal stalled is the terminal's
  // own: it may finish before the cancel reaches the window (key 129 on a busy machine), and its
  // user (the enrolment's number) stays when the stop that deletes it meets the stalled terminal
  // and is cancelled too.
  const std::string enrolmentUser = std::to_string(Device->TempUserID());
  const auto nothingWritten = [this, enrolmentUser] {
    for (const zkemu::TUser &u : Emu->Terminal().Users())
      if (u.UserId != "129" && u.UserId != enrolmentUser) return false;
    return true;
  };
  const auto noOverlay = [this, nothingWritten] {
    EXPECT_FALSE(Editor->Enrol()->Session()->BlurProgress && Editor->Enrol()->Session()->BlurProgress->isVisible());
    EXPECT_FALSE(Editor->Enrol()->Session()->WatchdogRunning());
    EXPECT_FALSE(Editor->Enrol()->Session()->RepeatPending());
    EXPECT_TRUE(nothingWritten());
  };
  const TCase cases[] = {
      {"the templates of a key opened", {}, [this] { OpenEditor(129, fmEdit); }, editor,
       [this] {
         EXPECT_TRUE(Editor->isVisible());
         EXPECT_TRUE(Find<QPlainTextEdit>(Editor->Enrol(), "memKS")->toPlainText().isEmpty());
         EXPECT_TRUE(FKey->Finger().isEmpty());
       }},
      {"a finger scan", open(129), [this] { Find<QAction>(Editor->Enrol(), "miFingerScan")->trigger(); }, editor,
       [&] {
         noOverlay();
         EXPECT_TRUE(Editor->Enrol()->Session()->bAbort);
         EXPECT_FALSE(Device->OnFingerReaded || Device->OnProgress);
       },
       "gxprog_key_enrol_start_busy.png"},
      {"a face scan", open(143), [this] { Find<QAction>(Editor->Enrol(), "miFaceScan")->trigger(); }, editor,
       [&] {
         noOverlay();
         EXPECT_FALSE(Device->OnFaceReaded);
       }},
      {"a card read", open(132), [this] { Find<QAction>(Editor->Access(), "miCardScan")->trigger(); }, editor,
       [this] {
         EXPECT_FALSE(Find<QLabel>(Editor->Access(), "lbHoldCard")->isVisible());
         EXPECT_FALSE(Device->OnCardReaded);
       }},
      {"the enrolment's Cancel", scanning, [this] { Editor->Enrol()->Session()->BlurProgress->CancelButton()->click(); }, editor,
       [&] {
         noOverlay();
         EXPECT_TRUE(Editor->Enrol()->Session()->bAbort);
       }},
      {"the watchdog", scanning, [this] { Editor->Enrol()->Session()->ExpireWatchdog(); }, editor,
       [&] {
         noOverlay();
         EXPECT_FALSE(Device->OnProgress);
       }},
      {"the stop before saving",
       [this, &saves] {
         // A key the checks let go: in window 1 ("always").
         TBIOShedules *table = Device->SheduleCash();
         if (table->Shedules()->Count() < table->MaxIndex() + 1) table->InitShedules();
         OpenEditor(129, fmAdd, 5, [](TBIOKey &aKey) {
           aKey.SetEnabled(1);
           aKey.SetShedule(0, QStringLiteral("00002359").repeated(7));
         });
         Editor->OnSaveData = [&saves](TfmUser *) { return ++saves > 0; };
         Find<QPlainTextEdit>(Editor->Enrol(), "memKS")->setPlainText(QStringLiteral("QUJDREVG"));
       },
       [this] {
         Expect(true); // "Ключ ID:… не сохранен: сохранение прервано до записи ключа в прибор."
         Editor->PressSave();
       },
       editor,
       [this, &saves, nothingWritten] {
         // Not saved, and said so: the editor stays open with the key as it was edited.
         EXPECT_EQ(LastText(), QString::fromUtf8("Ключ ID:%1 не сохранен: сохранение прервано до записи ключа в прибор.")
                                   .arg(Editor->Key->ID()));
         EXPECT_EQ(saves, 0);
         EXPECT_TRUE(Editor->isVisible());
         EXPECT_EQ(FKey->Finger(), QStringLiteral("QUJDREVG"));
         EXPECT_FALSE(Emu->Terminal().FindUser("5").has_value());
         EXPECT_TRUE(nothingWritten());
       }},
      {"the special QR scan",
       [this, &special] {
         special = std::make_unique<TfmUserSpecQR>(nullptr, Device.get(), Device->Clock());
         special->show();
       },
       [&special] { special->ChooseScan(); }, [&special] { return static_cast<QWidget *>(special.get()); },
       [this, &special, nothingWritten] {
         EXPECT_FALSE(special->ScanHintShown());
         EXPECT_FALSE(Device->OnQRReaded);
         EXPECT_TRUE(nothingWritten());
       },
       "gxprog_key_specqr_scan_busy.png"},
      {"the stop when the special QR window closes during a scan",
       [this, &special] {
         special = std::make_unique<TfmUserSpecQR>(nullptr, Device.get(), Device->Clock());
         special->show();
         special->ChooseScan();
         ASSERT_TRUE(special->ScanHintShown());
       },
       [this, &special] {
         Expect(true); // "Запущена регистрация QR-кода, закрыть форму?"
         special->reject();
       },
       [&special] { return static_cast<QWidget *>(special.get()); },
       [this, &special, nothingWritten] {
         EXPECT_FALSE(special->isVisible());
         EXPECT_FALSE(Device->OnQRReaded);
         EXPECT_TRUE(nothingWritten());
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before) c.Before();
    if (HasFatalFailure()) return;
    HoldEverything(gxgui::cHoldMs);
    gxgui::TLogCapture log;
    bool cancelled = false;
    gxgui::TFreezeProbe probe;
    // Pressed from a tick while the terminal keeps the answer: only a window that turns its events
    // during the exchange gets there before the hold runs out.
    probe.FOnTick = [&] {
      TBusyRunner *runner = RunnerOf(c.Window());
      TBlurProgress *o = runner ? runner->Overlay() : nullptr;
      if (o && !cancelled && o->CancelButton()->isVisible()) {
        cancelled = true;
        if (c.Shot) gxgui::Screenshot(c.Window(), QString::fromLatin1(c.Shot));
        o->CancelButton()->click();
      }
    };
    c.Run();
    const int unreleased = Emu->UnreleasedHolds();
    AnswerAgain();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(unreleased, 0);
    if (TBusyRunner *runner = RunnerOf(c.Window())) {
      EXPECT_FALSE(runner->Busy());
    }
    EXPECT_TRUE(WaitFor([&] { return log.Any(QStringLiteral(": cancelled")); })) << log.Lines().join('|').toStdString();
    EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
    c.After();
  }
  if (special) special->done(QDialog::Rejected);
  // The editor works on: a finger scan starts.
  OpenEditor(129);
  Find<QAction>(Editor->Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(Editor->Enrol()->Session()->BlurProgress);
  EXPECT_TRUE(Editor->Enrol()->Session()->WatchdogRunning());
}

// The end of a finger enrolment (the identify mode, the template read, the clean-up) is asked for
// by the terminal's last touch, which comes on the window's thread; it runs on a worker: the window
// turns its events, the enrolment's overlay stays with its Cancel, which ends the exchange and the
// scan, and the terminal is left without the enrolment's user.
TEST_F(UserEnrolStalled, TheEndOfAnEnrolmentRunsOffTheWindowAndIsCancellable) {
  ASSERT_NO_FATAL_FAILURE(StartStalled());
  TfmUser &ed = OpenEditor(129);
  // The terminal keeps its answer to the identify mode that follows the last touch.
  Emu->SetFault(zkemu::CMD_STARTVERIFY, {zkemu::TFault::Hold, gxgui::cHoldMs, true});
  gxgui::TLogCapture log;
  gxgui::TFreezeProbe probe;
  bool cancelled = false;
  int unreleased = -1;
  // Pressed (a real click, as the user's) from a tick while the answer is kept.
  probe.FOnTick = [&] {
    TBlurProgress *o = ed.Enrol()->Session()->BlurProgress.get();
    if (cancelled || Emu->Holds() == 0 || !o || !o->isVisible() || !ed.Enrol()->Runner().Busy()) return;
    cancelled = true;
    gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_end_busy.png"));
    QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
    // Let go from here: only a window that turns its events while the terminal keeps its answer
    // gets here before the hold runs out.
    unreleased = Emu->UnreleasedHolds();
    AnswerAgain();
  };
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_TRUE(WaitFor([&] { return cancelled; }, 60000)) << log.Lines().join('|').toStdString();
  EXPECT_EQ(unreleased, 0);
  // The enrolment's own user, which the terminal made with the template, is gone again.
  ASSERT_TRUE(WaitFor([&] { return !ed.Enrol()->Runner().Busy() && Emu->Terminal().Users().empty(); }, 60000));
  EXPECT_TRUE(Emu->Terminal().Templates().empty());
  EXPECT_TRUE(WaitFor([&] { return log.Any(QStringLiteral(": cancelled")); })) << log.Lines().join('|').toStdString();
  EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
  EXPECT_TRUE(Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty());
  EXPECT_TRUE(FKey->Finger().isEmpty());
  EXPECT_TRUE(ed.Enrol()->Session()->bAbort);
  EXPECT_FALSE(ed.Enrol()->Session()->RepeatPending());
  EXPECT_FALSE(ed.Enrol()->Session()->WatchdogRunning());
}

// A card or QR read cancelled once the terminal has stopped and the read is starting: the editor
// takes no number the terminal reports later (the read's hook is gone), waits for none, and says
// nothing (the terminal did stop: "cannot interrupt" would be untrue).
TEST_F(UserEnrolStalled, AReadCancelledWhileItStartsLeavesNoHook) {
  ASSERT_NO_FATAL_FAILURE(StartStalled());
  struct TCase {
    const char *Name;
    int Code;
    const char *Item;
    std::function<bool()> Hooked;
  };
  const TCase cases[] = {{"a card", 132, "miCardScan", [this] { return bool(Device->OnCardReaded); }},
                         {"a QR code", 161, "miQRScan", [this] { return bool(Device->OnQRReaded); }}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TfmUser &ed = OpenEditor(c.Code);
    // The stop is answered; the read's start (the terminal's events asked for) is kept.
    Emu->SetFault(zkemu::CMD_REG_EVENT, {zkemu::TFault::Hold, gxgui::cHoldMs, true});
    gxgui::TLogCapture log;
    gxgui::TFreezeProbe probe;
    bool cancelled = false;
    bool hookedWhileStarting = false;
    const int held = Emu->Holds();
    probe.FOnTick = [&] {
      TBusyRunner *runner = RunnerOf(&ed);
      TBlurProgress *o = runner ? runner->Overlay() : nullptr;
      if (cancelled || Emu->Holds() == held || !o || !o->CancelButton()->isVisible()) return;
      cancelled = true;
      hookedWhileStarting = c.Hooked();
      o->CancelButton()->click();
    };
    Find<QAction>(ed.Access(), c.Item)->trigger();
    AnswerAgain();
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(hookedWhileStarting) << log.Lines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Emu->UnreleasedHolds(), 0);
    EXPECT_TRUE(WaitFor([&] { return !RunnerOf(&ed)->Busy(); }));
    EXPECT_FALSE(c.Hooked());
    EXPECT_FALSE(Find<QLabel>(ed.Access(), "lbHoldCard")->isVisible());
    EXPECT_TRUE(Find<QLineEdit>(ed.Access(), "edCard")->text().isEmpty());
    EXPECT_TRUE(FAsked.isEmpty()) << LastText().toStdString();
    EXPECT_TRUE(log.Any(QStringLiteral(": cancelled"))) << log.Lines().join('|').toStdString();
  }
}

// A finger enrolment cancelled while the terminal waits for the next touch: the terminal is
// stopped and put back to identifying people (as it was before the enrolment). A terminal that
// asks for two touches gets the counting prompt too.
TEST_F(UserEnrolStalled, ACancelledEnrolmentPutsTheTerminalBackToIdentifying) {
  // One touch of the two the terminal asks for, then the person walks away.
  ASSERT_NO_FATAL_FAILURE(StartStalled([](zkemu::TEmulatorSettings &s) { s.Terminal.EnrollTouches = 1; }));
  Device->SetTouchTimeout(600000);
  Device->SetFingerReadTouchCount(2);
  TfmUser &ed = OpenEditor(129);
  TOverlayTexts texts;
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  ASSERT_FALSE(texts.Texts.isEmpty());
  EXPECT_EQ(texts.Texts.first(), QStringLiteral("Приложите палец к считывателю первый раз.\r\n\r\nКоличество чтений: 0\r\nОсталось: 2"));
  ASSERT_TRUE(WaitFor([&] {
    QTimer *touch = Device->findChild<QTimer *>(QStringLiteral("tmrWaitingTouch"));
    return touch && touch->isActive() && ed.Enrol()->Session()->BlurProgress && ed.Enrol()->Session()->BlurProgress->isVisible() &&
           !ed.Enrol()->Runner().Busy();
  }, 60000));
  const int stops = Emu->Terminal().CommandCount(zkemu::CMD_CANCELCAPTURE);
  const int identifies = Emu->Terminal().CommandCount(zkemu::CMD_STARTVERIFY);
  QTest::mouseClick(ed.Enrol()->Session()->BlurProgress->CancelButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] {
    return Emu->Terminal().CommandCount(zkemu::CMD_CANCELCAPTURE) > stops && !ed.Enrol()->Runner().Busy();
  }, 60000));
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_STARTVERIFY), identifies + 1);
  EXPECT_TRUE(ed.Enrol()->Session()->bAbort);
  EXPECT_FALSE(ed.Enrol()->Session()->BlurProgress && ed.Enrol()->Session()->BlurProgress->isVisible());
  EXPECT_TRUE(FKey->Finger().isEmpty());
  EXPECT_TRUE(FAsked.isEmpty()) << LastText().toStdString();
}

// A finger enrolment whose next touch does not come in time is stopped at the terminal; that stop
// is asked for by the touch timer on the window's thread and runs on a worker under the
// enrolment's overlay: the window turns its events, and the overlay's Cancel ends the exchange.
TEST_F(UserEnrolStalled, TheStopAfterAMissedTouchRunsOffTheWindowAndIsCancellable) {
  // One touch of the three the terminal asks for, then the person walks away.
  ASSERT_NO_FATAL_FAILURE(StartStalled([](zkemu::TEmulatorSettings &s) { s.Terminal.EnrollTouches = 1; }));
  // The time-out runs out when the test says so.
  Device->SetTouchTimeout(600000);
  TfmUser &ed = OpenEditor(129);
  gxgui::TLogCapture log;
  gxgui::TFreezeProbe probe;
  bool pressed = false;
  int unreleased = -1;
  probe.FOnTick = [&] {
    TBlurProgress *o = ed.Enrol()->Session()->BlurProgress.get();
    if (!pressed) {
      if (Emu->Holds() == 0 || !o || !o->isVisible() || !ed.Enrol()->Runner().Busy()) return;
      pressed = true;
      gxgui::Screenshot(&ed, QStringLiteral("gxprog_key_enrol_touch_timeout_busy.png"));
      QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
      return;
    }
    // Let go once the stop was cancelled: only a cancel that ended it gets here before the hold ran out.
    if (unreleased < 0 && log.Any(QStringLiteral("CancelOperation@command 62: cancelled"))) {
      unreleased = Emu->UnreleasedHolds();
      AnswerAgain();
    }
  };
  Find<QAction>(ed.Enrol(), "miFingerScan")->trigger();
  // The scan started (its own start stops the terminal first: that is answered) and the touch
  // came; the terminal keeps its answer to the stop that follows the time-out.
  QTimer *touch = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    touch = Device->findChild<QTimer *>(QStringLiteral("tmrWaitingTouch"));
    return touch && touch->isActive() && ed.Enrol()->Session()->BlurProgress && ed.Enrol()->Session()->BlurProgress->isVisible() &&
           !ed.Enrol()->Runner().Busy();
  }, 60000));
  Emu->SetFault(zkemu::CMD_CANCELCAPTURE, {zkemu::TFault::Hold, gxgui::cHoldMs, true});
  QMetaObject::invokeMethod(touch, "timeout");
  ASSERT_TRUE(WaitFor([&] { return unreleased >= 0; }, 20000)) << log.Lines().join('|').toStdString();
  EXPECT_EQ(unreleased, 0);
  ASSERT_TRUE(WaitFor([&] { return !ed.Enrol()->Runner().Busy(); }, 60000));
  EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
  EXPECT_TRUE(Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty());
  EXPECT_TRUE(ed.Enrol()->Session()->bAbort);
  EXPECT_FALSE(ed.Enrol()->Session()->RepeatPending());
}

// A card or QR number the terminal reports comes on the window's thread; the stop and the go-on it
// asks of the terminal run on a worker under the window's overlay, whose Cancel ends the stop: the
// number is taken all the same, and the terminal takes input again.
TEST_F(UserEnrolStalled, AReadNumberIsTakenOffTheWindowAndTheTerminalGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartStalled());
  std::unique_ptr<TfmUserSpecQR> special;
  struct TCase {
    const char *Name;
    std::function<QWidget *()> Start; // the read started; the window that waits for the number
    std::function<void()> Taken;      // the number is in the window
    const char *Shot;
  };
  const auto editorRead = [this](int aCode, const char *aItem) {
    return [this, aCode, aItem]() -> QWidget * {
      OpenEditor(aCode);
      Find<QAction>(Editor->Access(), aItem)->trigger();
      EXPECT_TRUE(Find<QLabel>(Editor->Access(), "lbHoldCard")->isVisible());
      return Editor.get();
    };
  };
  const auto editorTook = [this] {
    EXPECT_EQ(Find<QLineEdit>(Editor->Access(), "edCard")->text(), QStringLiteral("12345678"));
    EXPECT_FALSE(Find<QLabel>(Editor->Access(), "lbHoldCard")->isVisible());
  };
  const TCase cases[] = {
      {"the key's card", editorRead(132, "miCardScan"),
       [&] {
         editorTook();
         EXPECT_EQ(FKey->Card(), 12345678);
       },
       "gxprog_key_card_read_busy.png"},
      {"the key's QR code", editorRead(161, "miQRScan"), editorTook, nullptr},
      {"the special QR code",
       [&]() -> QWidget * {
         special = std::make_unique<TfmUserSpecQR>(nullptr, Device.get(), Device->Clock());
         special->show();
         special->ChooseScan();
         EXPECT_TRUE(special->ScanHintShown());
         return special.get();
       },
       [&] {
         EXPECT_EQ(special->Data(), QStringLiteral("12345678"));
         EXPECT_FALSE(special->ScanHintShown());
       },
       nullptr},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QWidget *window = c.Start();
    gxgui::TLogCapture log;
    const int unreleased = ReportNumberAndCancel(12345678, [window] { return RunnerOf(window); }, window,
                                                 QString::fromLatin1(c.Shot ? c.Shot : ""), log);
    EXPECT_EQ(unreleased, 0);
    ASSERT_TRUE(WaitFor([&] { return RunnerOf(window) && !RunnerOf(window)->Busy(); }, 60000));
    c.Taken();
    // The go-on went in after the cancelled stop: the terminal takes input.
    EXPECT_TRUE(WaitFor([&] { return Emu->Terminal().Enabled(); }));
    EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
  }
  special->done(QDialog::Rejected);
}

// Each read of a number at a standalone terminal: what the result asks of the terminal runs under
// the key editor's overlay, captioned with the read's kind, which ends with the read's outcome - the
// card, the key's QR code and the special QR code, each read and misread (the terminal's "no card").
TEST_F(UserEnroll, EachReadAtTheTerminalEndsWithItsOutcomeOnTheOverlay) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(Device->Connect(false, true));
  const auto report = [this](uint32_t aNumber) {
    std::string number(4, '\0');
    for (int i = 0; i < 4; ++i) number[i] = char((aNumber >> (8 * i)) & 0xFF);
    Emu->PushEvent({zkemu::EF_HIDNUM, number, ""});
  };
  const auto hold = [this] { return Find<QLabel>(Editor->Access(), "lbHoldCard"); };
  struct TCase {
    const char *Name;
    int Code;                     // the key's identification type
    const char *Item;             // the editor's read; null: the special QR window's scan
    uint32_t Number;              // what the terminal reports
    const char *Caption;          // the overlay over what the result asks of the terminal
    const char *Outcome;          // the overlay's last text
    const char *Taken;            // what the field then holds
    bool Box;                     // a box tells the misread
  };
  const TCase cases[] = {
      {"a card", 132, "miCardScan", 4242, "Чтение карты", "Карта считана!", "4242", false},
      {"no card", 132, "miCardScan", 999999999, "Чтение карты", "Ошибка чтения карты!", "", true},
      {"a QR code", 160, "miQRScan", 1234567, "Чтение QR-кода", "QR-код считан!", "1234567", false},
      {"no QR code", 160, "miQRScan", 999999999, "Чтение QR-кода", "Ошибка чтения QR-кода!", "", false},
      {"a special QR code", 160, nullptr, 7654321, "Чтение QR-кода", "QR-код считан!", "7654321", false},
      {"no special QR code", 160, nullptr, 999999999, "Чтение QR-кода", "Ошибка чтения QR-кода!", "", false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    OpenEditor(c.Code);
    TOverlayTexts texts;
    QString taken;
    if (c.Item) {
      if (c.Box) Expect(true); // "Процедура регистрации карты отменена!"
      Find<QAction>(Editor->Access(), c.Item)->trigger();
      ASSERT_TRUE(hold()->isVisible());
      report(c.Number);
      ASSERT_TRUE(WaitFor([&] { return !hold()->isVisible() && !Editor->Enrol()->Runner().Busy(); }, 30000));
      taken = Find<QLineEdit>(Editor->Access(), "edCard")->text();
    } else {
      bool seen = false;
      ExpectWindow<TfmUserSpecQR>(
          [&](TfmUserSpecQR *w) {
            w->ChooseScan();
            ASSERT_TRUE(w->ScanHintShown());
            report(c.Number);
            ASSERT_TRUE(WaitFor([&] { return !w->ScanHintShown() && !Editor->Enrol()->Runner().Busy(); }, 30000));
            taken = w->Data();
            w->reject();
          },
          &seen);
      Find<QPushButton>(Editor->Enrol(), "btnSpecQRCode")->click();
      ASSERT_TRUE(seen);
    }
    EXPECT_EQ(taken, QString::fromUtf8(c.Taken));
    EXPECT_TRUE(texts.Saw(QString::fromUtf8(c.Caption))) << texts.Texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.Saw(QString::fromUtf8(c.Outcome))) << texts.Texts.join(" | ").toStdString();
    // Each read shows its own kind only.
    for (const char *other : {"Чтение карты", "Чтение QR-кода"})
      if (std::string(other) != c.Caption) EXPECT_FALSE(texts.Saw(QString::fromUtf8(other))) << other;
    if (c.Box) EXPECT_EQ(LastText(), QStringLiteral("Процедура регистрации карты отменена!"));
    EXPECT_TRUE(WaitFor([&] { return Emu->Terminal().Enabled(); }));
  }
}

class UserPhoto : public gxgui::GXProgTest {};

// The size rules: up to 1500 px a side as it is; larger shrunk on Yes (720 wide, or 1280 high when
// it is higher than wide, halves to even), kept on No and Yes, refused on No and No; the shrunk
// picture turned upright as its EXIF orientation says.
TEST_F(UserPhoto, SizeRulesAndOrientation) {
  TfmUser ed(nullptr, false, TqvkClock::System());
  struct TCase {
    QSize Size;
    int Orientation;
    QList<bool> Answers; // none: no question
    bool Accepted;
    QSize Result; // empty: unchanged
  };
  const TCase cases[] = {
      {{1500, 1500}, 0, {}, true, {}},
      {{1501, 20}, 0, {true}, true, {720, 10}},
      {{20, 1501}, 0, {true}, true, {17, 1280}},
      {{2000, 2000}, 0, {true}, true, {720, 720}},
      {{3000, 2000}, 0, {true}, true, {720, 480}},
      {{2000, 3000}, 0, {true}, true, {853, 1280}},
      {{3000, 2000}, 0, {false, true}, true, {}},
      {{3000, 2000}, 0, {false, false}, false, {}},
      // Stored 3000 x 2000, seen upright 2000 x 3000 (6: clockwise, 8: counter-clockwise).
      {{3000, 2000}, 6, {true}, true, {480, 720}},
      {{3000, 2000}, 8, {true}, true, {480, 720}},
      {{3000, 2000}, 3, {true}, true, {720, 480}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size.width() << "x" << c.Size.height() << " orientation " << c.Orientation);
    // The stored picture is the upright one turned against its orientation.
    const QSize uprightSize = c.Orientation == 6 || c.Orientation == 8 ? c.Size.transposed() : c.Size;
    const QImage upright = MarkedPicture(uprightSize);
    QTransform back;
    if (c.Orientation == 6) back.rotate(-90);
    if (c.Orientation == 8) back.rotate(90);
    if (c.Orientation == 3) back.rotate(180);
    QByteArray jpeg = Jpeg(upright.transformed(back));
    if (c.Orientation) jpeg = WithOrientation(jpeg, c.Orientation);
    const QByteArray before = jpeg;
    FAsked.clear();
    for (bool a : c.Answers) Expect(a);
    EXPECT_EQ(ed.Enrol()->CheckPhotoSize(jpeg), c.Accepted);
    ASSERT_EQ(FAsked.size(), c.Answers.size());
    if (!c.Answers.isEmpty()) {
      EXPECT_EQ(FAsked[0].Text, QStringLiteral("Размер фото слишком большой, уменьшить размер?"));
      EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Загрузка фото"));
      EXPECT_TRUE(FAsked[0].YesNo);
    }
    if (c.Answers.size() > 1) EXPECT_EQ(FAsked[1].Text, QStringLiteral("Продолжить операцию?"));
    if (c.Result.isEmpty()) {
      EXPECT_EQ(jpeg, before);
      continue;
    }
    const QImage result = Decode(jpeg);
    EXPECT_EQ(result.size(), c.Result);
    // Upright: the marked corner is the top left one (looked at where a picture is wide enough).
    if (result.width() < 64 || result.height() < 64) continue;
    const int dx = result.width() / 16, dy = result.height() / 16;
    EXPECT_TRUE(Reddish(result.pixel(dx, dy)));
    EXPECT_FALSE(Reddish(result.pixel(result.width() - dx, result.height() - dy)));
    EXPECT_FALSE(Reddish(result.pixel(result.width() - dx, dy)));
    EXPECT_FALSE(Reddish(result.pixel(dx, result.height() - dy)));
  }
}

// Template texts: pasted text cleaned; a face text wraps up to 50000 bytes.
TEST_F(UserPhoto, TemplateTexts) {
  struct TCase {
    const char *In, *Out;
  };
  const TCase cases[] = {
      {"QUJD==REVG==", "QUJD=="},   {"QU JD\r\n=xyz", "QUJD="}, {"QU-JD\r\n+/9", "QUJD+/9"},
      {"A=B==", "A=B=="},           {"", ""},                  {"Лицо AB=", "AB="},
  };
  for (const TCase &c : cases) EXPECT_EQ(TUserEnrolPart::CleanTemplateText(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;

  TfmUser ed(nullptr, false, TqvkClock::System());
  ed.Enrol()->SetFaceText(QString(50000, QLatin1Char('A')));
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  ed.Enrol()->SetFaceText(QString(50001, QLatin1Char('A')));
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText().size(), 50001);

  // Pasted into the page shown.
  Find<QTabWidget>(ed.Enrol(), "ScanPager")->setCurrentWidget(Find<QWidget>(ed.Enrol(), "tsFinger"));
  QApplication::clipboard()->setText(QStringLiteral("  QUJD\nREVG== tail"));
  emit Find<QMenu>(ed.Enrol(), "pmTemplate")->aboutToShow();
  EXPECT_TRUE(Find<QAction>(ed.Enrol(), "miPaste")->isEnabled());
  EXPECT_FALSE(Find<QAction>(ed.Enrol(), "miCopy")->isEnabled());
  Find<QAction>(ed.Enrol(), "miPaste")->trigger();
  EXPECT_EQ(Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText(), QStringLiteral("QUJDREVG=="));
  emit Find<QMenu>(ed.Enrol(), "pmTemplate")->aboutToShow();
  EXPECT_TRUE(Find<QAction>(ed.Enrol(), "miSelectAll")->isEnabled());
  Find<QAction>(ed.Enrol(), "miSelectAll")->trigger();
  emit Find<QMenu>(ed.Enrol(), "pmTemplate")->aboutToShow();
  EXPECT_TRUE(Find<QAction>(ed.Enrol(), "miCopy")->isEnabled());
  // Copied from the page shown, as it stands.
  QApplication::clipboard()->clear();
  Find<QAction>(ed.Enrol(), "miCopy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("QUJDREVG=="));
  // An empty page: nothing to select or copy.
  Find<QTabWidget>(ed.Enrol(), "ScanPager")->setCurrentWidget(Find<QWidget>(ed.Enrol(), "tsPalm"));
  emit Find<QMenu>(ed.Enrol(), "pmTemplate")->aboutToShow();
  EXPECT_FALSE(Find<QAction>(ed.Enrol(), "miSelectAll")->isEnabled());
  EXPECT_FALSE(Find<QAction>(ed.Enrol(), "miCopy")->isEnabled());
  QApplication::clipboard()->clear();
}

// The last text of a photo's operation stays on the overlay a moment before the overlay goes:
// the face template's "read" is shown through a wait of its own.
TEST_F(UserEnroll, APhotosLastTextStaysOnTheOverlayAMoment) {
  StartTerminal();
  TfmUser &ed = OpenEditor(143);
  const QString file = Path(QStringLiteral("photo.jpg"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Jpeg(MarkedPicture(QSize(240, 320))));
  }
  // How long each text of the operation's overlay was waited on.
  QMap<QString, std::int64_t> waited;
  const std::function<void(std::int64_t)> shot = Clock.OnSleep;
  Clock.OnSleep = [&](std::int64_t aMs) {
    if (shot) shot(aMs);
    if (!pagetest::THookedClock::OnWindowThread() || !Editor) return;
    TBlurProgress *o = Editor->Enrol()->Runner().Overlay();
    if (!o || !o->isVisible()) return;
    if (!waited.contains(o->Text()) && o->Text() == QStringLiteral("Шаблон лица считан!"))
      gxgui::Screenshot(Editor.get(), QStringLiteral("userenroll_photo_last_text.png"));
    waited[o->Text()] += aMs;
  };
  Expect(true, file);
  Find<QAction>(ed.Enrol(), "miSetFoto")->trigger();
  EXPECT_FALSE(Find<QPlainTextEdit>(ed.Enrol(), "memFT")->toPlainText().isEmpty());
  QStringList seen;
  for (auto it = waited.cbegin(); it != waited.cend(); ++it) seen << it.key() + QStringLiteral(": ") + QString::number(it.value());
  EXPECT_GE(waited.value(QStringLiteral("Шаблон лица считан!")), 500) << seen.join(" | ").toStdString();
}

// A scan whose start the terminal keeps answering, cancelled from the overlay: the editor takes no
// result of that scan any more (its hooks on the device are gone, of that kind and no other kind
// left behind), and the terminal's later answer changes nothing in the editor.
TEST_F(UserEnrolStalled, ACancelledStartOfAScanLeavesNoHookOnTheDevice) {
  ASSERT_NO_FATAL_FAILURE(StartStalled());
  const struct {
    const char *Name;
    int Code;
    const char *Action;
  } scans[] = {{"finger", 129, "miFingerScan"}, {"face", 143, "miFaceScan"}};
  for (const auto &s : scans) {
    SCOPED_TRACE(s.Name);
    TfmUser &ed = OpenEditor(s.Code);
    Emu->SetFault(zkemu::CMD_STARTENROLL, {zkemu::TFault::Hold, gxgui::cHoldMs, true});
    const int holds = Emu->Holds();
    bool pressed = false;
    {
      gxgui::TFreezeProbe probe;
      probe.FOnTick = [&] {
        // The start runs under the editor's overlay (the scan's own one comes once it started).
        TBlurProgress *o = ed.Enrol()->Runner().Overlay();
        if (pressed || Emu->Holds() == holds || !o || !o->isVisible() || !ed.Enrol()->Runner().Busy()) return;
        pressed = true;
        QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
      };
      Find<QAction>(ed.Enrol(), s.Action)->trigger();
      ASSERT_TRUE(WaitFor([&] { return pressed && !ed.Enrol()->Runner().Busy(); }, 60000));
    }
    AnswerAgain();
    EXPECT_TRUE(ed.Enrol()->Session()->bAbort);
    EXPECT_FALSE(Device->OnFingerReaded);
    EXPECT_FALSE(Device->OnFaceReaded);
    EXPECT_FALSE(Device->OnPalmReaded);
    EXPECT_FALSE(Device->OnProgress);
    EXPECT_FALSE(ed.Enrol()->Session()->WatchdogRunning());
    EXPECT_TRUE(Find<QPlainTextEdit>(ed.Enrol(), "memKS")->toPlainText().isEmpty());
    ed.reject();
  }
}

// The key's own alcohol check is what the editor shows, and a click on it is what the key keeps.
TEST_F(UserEnrolStalled, TheAlcoholCheckShowsTheKeysSettingAndAClickChangesIt) {
  ASSERT_NO_FATAL_FAILURE(StartStalled());
  for (const int held : {1, 0}) {
    SCOPED_TRACE(held);
    TfmUser &ed = OpenEditor(132, fmEdit, 5, [held](TBIOKey &aKey) {
      auto *k = qobject_cast<TZKKey2 *>(&aKey);
      ASSERT_TRUE(k);
      k->SetAlcoholCheck(held);
    });
    auto *check = Find<QCheckBox>(ed.Access(), "cbAlcoholCheck");
    EXPECT_EQ(check->isChecked(), held != 0);
    check->click();
    EXPECT_EQ(qobject_cast<TZKKey2 *>(FKey.get())->AlcoholCheck(), held ? 0 : 1);
    ed.reject();
  }
}
