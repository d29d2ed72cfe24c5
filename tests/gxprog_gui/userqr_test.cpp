// The QR window: the symbol, the saved picture read back with zxing's reader, printing to a PDF
// file, mail through a small SMTP server on 127.0.0.1 (plain and encrypted, as the mail settings
// choose) and through the desktop's mail command, and the door codes' random source.
#define ZX_USE_UTF8
#include "gxprog_fixture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QToolButton>

#include <ZXing/ReadBarcode.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "inifile.h"
#include "nettest.h"
#include "smtplistener.h"
#include "uGXProgSettings.h"
#include "uSettingsEmail.h"
#include "uUserQR.h"
#include "uBusyOverlay.h"
#include "busy_probe.h"
#include "uBusyRunner.h"

using namespace gxgui;

namespace {

// The text of a QR picture, read as a scanner would (with a quiet zone around it); empty when none.
QString DecodeQR(const QImage &aPicture, std::string *vLevel = nullptr) {
  QImage img(aPicture.width() + 80, aPicture.height() + 80, QImage::Format_Grayscale8);
  img.fill(Qt::white);
  QPainter(&img).drawImage(40, 40, aPicture.convertToFormat(QImage::Format_Grayscale8));
  const ZXing::Result r = ZXing::ReadBarcode(
      ZXing::ImageView(img.constBits(), img.width(), img.height(), ZXing::ImageFormat::Lum, int(img.bytesPerLine())),
      ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
  if (!r.isValid()) return QString();
  if (vLevel) *vLevel = r.ecLevel();
  return QString::fromStdString(r.text());
}

class UserQR : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    // The program's settings as the window would read them itself, the secrets in the file.
    Values = std::make_unique<TGXProgSettings>(SettingsFile());
    Values->Keychain.Enabled = false;
    Qr = std::make_unique<TfmUserQR>(*Values, nullptr, TqvkClock::System());
  }
  void TearDown() override {
    Qr.reset();
    Values.reset();
    GXProgTest::TearDown();
  }

  void StoreMailSettings(int aPort, int aShifr) {
    TGXProgSettings values(SettingsFile());
    TfmSettingsEmail s(values);
    s.Settings().Keychain.Enabled = false;
    s.SetServerName(QStringLiteral("127.0.0.1"));
    s.SetLogin(QStringLiteral("gxmail"));
    s.SetPassword(QStringLiteral("Секрет-1"));
    s.SetPort(QString::number(aPort));
    s.SetShifr(aShifr);
    s.SetEmailFrom(QStringLiteral("gx@test.local"));
    ASSERT_TRUE(s.SaveSettings());
  }

  std::unique_ptr<TGXProgSettings> Values;
  std::unique_ptr<TfmUserQR> Qr;
};

} // namespace

TEST_F(UserQR, EightDigitsMakeA21ModuleSymbolAndTheSavedPictureReadsBack) {
  // The first start writes the drawing defaults.
  TIniFile ini(Path(QStringLiteral("GXProg.ini")));
  EXPECT_EQ(ini.ReadString(QStringLiteral("QR"), QStringLiteral("ScaleToSave"), QString()), QStringLiteral("10"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("QR"), QStringLiteral("BackgroundColor"), QString()), QStringLiteral("16777215"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("QR"), QStringLiteral("ForegroundColor"), QString()), QStringLiteral("0"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("QR"), QStringLiteral("CornerThickness"), QString()), QStringLiteral("0"));

  Qr->SetData(QStringLiteral("12345678"));
  Qr->show();
  ASSERT_TRUE(WaitFor([&] { return Qr->isVisible(); }));
  EXPECT_EQ(Qr->MetricsText(), QStringLiteral("21x21 (21x21)"));
  EXPECT_EQ(Qr->windowTitle(), QStringLiteral("QR-код - 12345678"));
  EXPECT_TRUE(Qr->ActionsEnabled());
  Screenshot(Qr.get(), QStringLiteral("gxprog_qr_window.png"));

  const QString target = Path(QStringLiteral("saved_qr"));
  Expect(true, target); // the save box, answered with a name without extension
  Expect(true);         // "QR-код успешно сохранен в файле ..."
  Find<QAction>(Qr.get(), QStringLiteral("miSavePicture"))->trigger();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[0].Kind, TqvkDialogRequest::dkSaveFile);
  EXPECT_TRUE(FAsked[0].Value.endsWith(QStringLiteral("_qr.jpg")));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("QR-код успешно сохранен в файле ") + target + QStringLiteral(".jpg"));
  const QImage saved(target + QStringLiteral(".jpg"));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), QSize(210, 210));
  std::string level;
  EXPECT_EQ(DecodeQR(saved, &level), QStringLiteral("12345678"));
  EXPECT_EQ(level, "Q");

  // A text beyond digits reads back as well; an empty text leaves nothing to save.
  Qr->SetData(QStringLiteral("Специальный код: ABC-42"));
  EXPECT_EQ(DecodeQR(Qr->Picture()), QStringLiteral("Специальный код: ABC-42"));
  Qr->SetData(QString());
  Qr->hide();
  Qr->show();
  EXPECT_FALSE(Qr->ActionsEnabled());
  EXPECT_EQ(Qr->windowTitle(), QStringLiteral("QR-код"));
}

// The mail submenu holds its items without a separator between them; the default mail client's
// item is hidden.
TEST_F(UserQR, TheMailMenuHasNoSeparator) {
  QMenu *mail = Find<QAction>(Qr.get(), QStringLiteral("miSendMailPicture"))->menu();
  ASSERT_TRUE(mail);
  QStringList items;
  for (QAction *a : mail->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(items, (QStringList{QStringLiteral("Почтовый клиент по умолчанию"), QStringLiteral("Используя GXProg"),
                                QStringLiteral("Параметры сервера исходящей почты")}));
  EXPECT_FALSE(Find<QAction>(Qr.get(), QStringLiteral("miDefaultEmailClient"))->isVisible());
}

// The picture is written in the format its file name's extension names, whatever the case; a
// name without one gets ".jpg"; an extension no picture format has is refused with the reason and
// leaves an existing file of that name as it was.
TEST_F(UserQR, SavedPictureHasTheFormatOfItsExtension) {
  Qr->SetData(QStringLiteral("24681357"));
  const struct {
    const char *Name, *Written;
    QByteArray Magic;
  } cases[] = {{"QR_test.png", "QR_test.png", "\x89PNG"},   {"QR_test.PNG", "QR_test.PNG", "\x89PNG"},
               {"QR_test.bmp", "QR_test.bmp", "BM"},         {"QR_test.jpeg", "QR_test.jpeg", "\xFF\xD8\xFF"},
               {"QR_test.jpg", "QR_test.jpg", "\xFF\xD8\xFF"}, {"QR_test", "QR_test.jpg", "\xFF\xD8\xFF"}};
  for (const auto &c : cases) {
    const QString written = Path(QLatin1String(c.Written));
    QFile::remove(written);
    ASSERT_TRUE(Qr->SavePicture(Path(QLatin1String(c.Name)))) << c.Name;
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.Name;
    EXPECT_TRUE(f.readAll().startsWith(c.Magic)) << c.Name;
    EXPECT_EQ(DecodeQR(QImage(written)), QStringLiteral("24681357")) << c.Name;
  }
  WriteFile(QStringLiteral("QR_test.xyz"), QStringLiteral("kept"));
  Expect(true);
  EXPECT_FALSE(Qr->SavePicture(Path(QStringLiteral("QR_test.xyz"))));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Ошибка при сохранении QR-кода!\rформат файла \"xyz\" не поддерживается"));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Ошибка"));
  EXPECT_EQ(ReadFile(QStringLiteral("QR_test.xyz")), QStringLiteral("kept"));
}

TEST_F(UserQR, PrintedPageGoesToAPdfFile) {
  Qr->SetData(QStringLiteral("87654321"));
  const QString pdf = Path(QStringLiteral("qr.pdf"));
  Qr->PrintDialogHook = [&](QPrinter &aPrinter) {
    aPrinter.setOutputFormat(QPrinter::PdfFormat);
    aPrinter.setOutputFileName(pdf);
    return true;
  };
  Qr->PrintPicture();
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  EXPECT_GT(bytes.size(), 1000);
  // A print dialog that is cancelled prints nothing.
  QFile::remove(pdf);
  Qr->PrintDialogHook = [&](QPrinter &aPrinter) {
    aPrinter.setOutputFileName(pdf);
    return false;
  };
  Qr->PrintPicture();
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(UserQR, MailReachesTheServerPlainOrEncryptedAsTheSettingsChoose) {
  nettest::TTestCert cert("IP:127.0.0.1");
  ASSERT_TRUE(cert.Valid());
  struct TCase {
    int Shifr;
    bool Encrypted;
  } cases[] = {{0, true}, {1, false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Shifr);
    // The server offers STARTTLS either way: the choice alone decides.
    nettest::TSmtpListener server(nettest::TSmtpListener::smStartTls, cert.CertFile(), cert.KeyFile());
    ASSERT_TRUE(server.Started());
    StoreMailSettings(server.Port(), c.Shifr);
    Qr->MailCAFile = cert.CertFile();
    Qr->SetData(QStringLiteral("55501234"));
    Qr->show();
    QString pictureAtSend;
    QStringList texts;
    TqvkDialogs::SetHandler([&](const TqvkDialogRequest &r, QString &v) {
      texts << r.Text;
      if (r.Kind == TqvkDialogRequest::dkInput) {
        EXPECT_EQ(r.Caption, QStringLiteral("Адрес получателя"));
        EXPECT_EQ(r.Text, QStringLiteral("Введите E'Mail:"));
        pictureAtSend = Qr->FileName();
        v = texts.count(r.Text) == 1 ? QStringLiteral("not-an-address") : QStringLiteral("boss@test.local");
        return true;
      }
      return true;
    });
    Qr->ChooseMailRoute(2);
    ASSERT_EQ(server.Mails().size(), 1) << texts.join(QLatin1Char('|')).toStdString();
    const nettest::TReceivedMail m = server.Mails().first();
    EXPECT_EQ(m.Encrypted, c.Encrypted);
    EXPECT_EQ(m.Header(QStringLiteral("Subject")), QStringLiteral("QR-code"));
    EXPECT_EQ(m.From, QStringLiteral("gx@test.local"));
    EXPECT_EQ(m.Recipients, QStringList{QStringLiteral("boss@test.local")});
    EXPECT_EQ(m.User, QStringLiteral("gxmail"));
    EXPECT_EQ(m.Password, QStringLiteral("Секрет-1"));
    QString name;
    QByteArray jpeg;
    ASSERT_TRUE(m.Attachment(name, jpeg));
    EXPECT_TRUE(name.endsWith(QStringLiteral("_qr.jpg")));
    EXPECT_EQ(DecodeQR(QImage::fromData(jpeg, "JPG")), QStringLiteral("55501234"));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Отправить QR-код по электронной почте?"), QStringLiteral("Введите E'Mail:"),
                                  QStringLiteral("Введите корректный адрес электронной почты!"), QStringLiteral("Введите E'Mail:"),
                                  QStringLiteral("QR-код успешно отправлен на адрес: boss@test.local!")}));
    // The picture lay in a private folder of its own, gone with the send.
    ASSERT_FALSE(pictureAtSend.isEmpty());
    const QString folder = QFileInfo(pictureAtSend).path();
    EXPECT_FALSE(folder.startsWith(FDir.path()));
    EXPECT_FALSE(QFileInfo::exists(pictureAtSend));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(Qr->FileName().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("Temp"))));
    EXPECT_EQ(TIniFile(Path(QStringLiteral("GXProg.ini"))).ReadInteger(QStringLiteral("MAIL"), QStringLiteral("MailClient"), 0), 2);
  }
}

TEST_F(UserQR, EncryptedMailToAServerThatCannotBeTrustedIsNotSent) {
  nettest::TTestCert cert("IP:127.0.0.1");
  nettest::TSmtpListener server(nettest::TSmtpListener::smStartTls, cert.CertFile(), cert.KeyFile());
  ASSERT_TRUE(server.Started());
  StoreMailSettings(server.Port(), 0);
  // No trusted authority knows the test certificate.
  Qr->SetData(QStringLiteral("55501234"));
  Expect(true);
  Expect(true, QStringLiteral("boss@test.local"));
  Expect(true);
  Qr->ChooseMailRoute(2);
  EXPECT_TRUE(server.Mails().isEmpty());
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[2].Caption, QStringLiteral("Ошибка"));
  EXPECT_TRUE(FAsked[2].Text.startsWith(QStringLiteral("При отправке QR-кода на адрес boss@test.local произошла ошибка: ")));
  EXPECT_TRUE(Qr->FileName().isEmpty());
}

// A mail server that takes the connection and never answers: the window goes on under its busy
// overlay while the mail is sent, its Cancel ends the send at once, and the user is told that the
// outcome is not known; the picture goes with the attempt.
TEST_F(UserQR, AMailServerThatStallsIsSentToOffTheWindowAndCancelled) {
  gxgui::TStalledServer server;
  StoreMailSettings(server.Port(), 1);
  Qr->SetData(QStringLiteral("55501234"));
  Qr->resize(420, 460);
  Qr->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Qr.get()));
  Qr->Runner().OverlayDelayMs = 0;
  Expect(true);                                     // send?
  Expect(true, QStringLiteral("boss@test.local")); // the address
  Expect(true);                                     // the outcome
  // Ticks on the window's thread: only a window that turns its events while the mail goes gets
  // them; one presses the overlay's Cancel.
  gxgui::TFreezeProbe probe;
  bool pressed = false;
  QString caption;
  probe.FOnTick = [&] {
    TBlurProgress *o = Qr->Runner().Overlay();
    if (pressed || !o || !o->CancelButton()->isVisible()) return;
    pressed = true;
    caption = o->Text();
    Screenshot(Qr.get(), QStringLiteral("gxprog_qr_mail_busy.png"));
    QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
  };
  QElapsedTimer took;
  took.start();
  Qr->ChooseMailRoute(2);
  // Well within the send's own bounds (30 s to connect, 60 s of silence).
  EXPECT_LT(took.elapsed(), 25000);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(caption, QStringLiteral("Отправка QR-кода на адрес boss@test.local"));
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[2].Caption, QStringLiteral("Предупреждение"));
  EXPECT_EQ(FAsked[2].Text,
            QStringLiteral("Отправка QR-кода на адрес boss@test.local прервана. Неизвестно, успел ли сервер принять письмо."));
  EXPECT_TRUE(Qr->FileName().isEmpty());
  EXPECT_FALSE(Qr->Runner().Busy());
}

TEST_F(UserQR, MissingSettingsAreOfferedAndPortZeroStopsTheMail) {
  Qr->SetData(QStringLiteral("55501234"));
  Expect(true);  // send?
  Expect(false); // settings missing: enter them now? No
  Qr->ChooseMailRoute(2);
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Параметры сервера исходящей почты не настроены, ввести значения сейчас?"));

  FAsked.clear();
  TGXProgSettings values(SettingsFile());
  TfmSettingsEmail s(values);
  s.Settings().Keychain.Enabled = false;
  s.SetServerName(QStringLiteral("127.0.0.1"));
  s.SetLogin(QStringLiteral("u"));
  s.SetPassword(QStringLiteral("p"));
  s.SetPort(QStringLiteral("0"));
  s.SetEmailFrom(QStringLiteral("gx@test.local"));
  ASSERT_TRUE(s.SaveSettings());
  Expect(true);
  Expect(true, QStringLiteral("boss@test.local"));
  Expect(true);
  Qr->SendMail();
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[2].Caption, QStringLiteral("Предупреждение"));
  EXPECT_EQ(FAsked[2].Text, QStringLiteral("Невозможно отправить QR-код:(не задан порт)"));
  EXPECT_TRUE(Qr->FileName().isEmpty());
}

TEST_F(UserQR, DesktopMailClientGetsThePictureFromAPrivateFolder) {
  const QString script = Path(QStringLiteral("fake-xdg-email"));
  const QString record = Path(QStringLiteral("args.txt"));
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '%1'\nexit ${FAKE_EXIT:-0}\n").arg(record).toUtf8());
  }
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  Qr->MailClientProgram = script;
  Qr->SetData(QStringLiteral("11223344"));
  Qr->show();
  ASSERT_TRUE(WaitFor([&] { return Qr->isVisible(); }));
  Expect(true);
  // The stored route is the mail client until another is picked: Ctrl+M takes it.
  Key(Qr.get(), Qt::Key_M, Qt::ControlModifier);
  ASSERT_EQ(FAsked.size(), 1);
  const QString file = Qr->FileName();
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("После отправки письма файл \"") + file + QStringLiteral("\" может быть удален!"));
  QString args;
  CodePage::ReadTextFile(record, args);
  EXPECT_EQ(args.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{QStringLiteral("--subject"), QStringLiteral("QR-code"), QStringLiteral("--attach"), file}));
  EXPECT_EQ(DecodeQR(QImage(file)), QStringLiteral("11223344"));
  EXPECT_EQ(QFile::permissions(QFileInfo(file).path()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
  EXPECT_FALSE(file.startsWith(FDir.path()));
  // The folder goes with the window.
  Qr.reset();
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).path()));

  // A mail command that fails: the user is told to send the file by hand.
  Qr = std::make_unique<TfmUserQR>(*Values, nullptr, TqvkClock::System());
  Qr->MailClientProgram = Path(QStringLiteral("no-such-mail-command"));
  Qr->SetData(QStringLiteral("11223344"));
  Expect(true);
  QElapsedTimer told;
  told.start();
  Qr->SendMail();
  // Told as soon as the command cannot start, not once the 15 s a started client is given are over.
  EXPECT_LT(told.elapsed(), 10000);
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_TRUE(FAsked[1].Text.startsWith(QStringLiteral("В процессе подготовки письма произошла ошибка!\rВы можете вручную отправить файл адресату \"")));
}

TEST(QRNumber, DrawnInRangeUntilUniqueAndGivenUpAfter1001Draws) {
  int calls = 0;
  EXPECT_EQ(GenerateQRNumber([&](qint64) { return ++calls, false; }), -1);
  EXPECT_EQ(calls, 1001);
  qint64 low = 100000000, high = 0;
  for (int i = 0; i < 20000; ++i) {
    const qint64 n = GenerateQRNumber([](qint64) { return true; });
    low = std::min(low, n);
    high = std::max(high, n);
  }
  EXPECT_GE(low, 999999);
  EXPECT_LT(high, 100000000);
  EXPECT_LT(low, 10000000); // the whole range is drawn from
  calls = 0;
  const qint64 taken = GenerateQRNumber([&](qint64) { return ++calls == 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_GE(taken, 999999);
}

TEST(QRNumber, TwoRunsStartedInTheSameSecondDrawDifferentCodes) {
  // A generator seeded from the clock gives two programs started together the same codes.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const qint64 n = GenerateQRNumber([](qint64) { return true; });
      ssize_t w = write(fds[1], &n, sizeof n);
      _exit(w == sizeof n ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(fds[1]);
  std::set<qint64> codes;
  qint64 n;
  while (read(fds[0], &n, sizeof n) == sizeof n) codes.insert(n);
  close(fds[0]);
  for (pid_t p : children) waitpid(p, nullptr, 0);
  EXPECT_EQ(codes.size(), 4u);
}

// The window draws the code, and the picture it saves has the colours the settings name (a
// coloured code on white stays coloured; the background is the one set), BGR as the settings
// file holds them.
TEST_F(UserQR, TheCodeIsShownAndDrawnInTheColoursOfTheSettings) {
  struct TCase {
    const char *Name;
    int Foreground, Background; // as the settings file holds them: blue << 16 | green << 8 | red
    QColor Dark, Light;
  };
  const TCase cases[] = {
      {"black on white", 0, 0xFFFFFF, QColor(0, 0, 0), QColor(255, 255, 255)},
      {"dark red on white", 160, 0xFFFFFF, QColor(160, 0, 0), QColor(255, 255, 255)},
      {"black on light yellow", 0, (200 << 16) | (255 << 8) | 255, QColor(0, 0, 0), QColor(255, 255, 200)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Values->QR.ForegroundColor = c.Foreground;
    Values->QR.BackgroundColor = c.Background;
    TfmUserQR qr(*Values, nullptr, TqvkClock::System());
    qr.SetData(QStringLiteral("12345678"));
    qr.show();
    ASSERT_TRUE(WaitFor([&] { return qr.isVisible(); }));
    // What the window shows reads back as the code.
    EXPECT_EQ(DecodeQR(Find<QWidget>(&qr, QStringLiteral("imgUserQR"))->grab().toImage()), QStringLiteral("12345678"));
    // At scale 10 without a border: module (0, 0) is the finder's dark corner, module (7, 0) the
    // light separator beside it.
    const QImage picture = qr.Picture();
    ASSERT_EQ(picture.size(), QSize(210, 210));
    EXPECT_EQ(picture.pixelColor(5, 5).name(), c.Dark.name());
    EXPECT_EQ(picture.pixelColor(75, 5).name(), c.Light.name());
    if (c.Foreground == 160) Screenshot(&qr, QStringLiteral("gxprog_qr_window_coloured.png"));
    qr.close();
  }
}

// A picture that cannot be drawn is none: no symbol, a scale below 1, a negative border, or one
// larger than 20000 points a side.
TEST_F(UserQR, APictureThatCannotBeDrawnIsNone) {
  const TQRSymbol symbol = EncodeQRSymbol(QStringLiteral("12345678"));
  ASSERT_EQ(symbol.Columns, 21);
  const QColor dark(Qt::black), light(Qt::white);
  EXPECT_TRUE(RenderQRSymbol(TQRSymbol(), 10, 0, dark, light).isNull());
  EXPECT_TRUE(RenderQRSymbol(symbol, 0, 4, dark, light).isNull());
  EXPECT_TRUE(RenderQRSymbol(symbol, -1, 4, dark, light).isNull());
  EXPECT_TRUE(RenderQRSymbol(symbol, 1, -1, dark, light).isNull());
  EXPECT_TRUE(RenderQRSymbol(symbol, 953, 0, dark, light).isNull());
  EXPECT_EQ(RenderQRSymbol(symbol, 1, 0, dark, light).size(), QSize(21, 21));
  EXPECT_EQ(RenderQRSymbol(symbol, 2, 3, dark, light).size(), QSize(48, 48));
}

// The keys, the picture's menu and the actions behind them act only on a code there is: without
// one the menu's items are off, a key does nothing, and an action called anyway says why; a text
// no symbol holds is no code. With one, Ctrl+C puts the picture on the clipboard and Ctrl+P prints
// it; a printer that cannot be written to is told.
TEST_F(UserQR, KeysAndTheMenuActOnlyOnACodeThereIs) {
  QMenu *menu = Find<QMenu>(Qr.get(), QStringLiteral("pmImage"));
  const QStringList items{QStringLiteral("miSavePicture"), QStringLiteral("miSendMailPicture"),
                          QStringLiteral("miCopyQRToClipboard"), QStringLiteral("miPrintQR")};
  const auto itemsEnabled = [&] {
    emit menu->aboutToShow();
    QList<bool> out;
    for (const QString &name : items) out << Find<QAction>(Qr.get(), name)->isEnabled();
    return out;
  };
  const QString pdf = Path(QStringLiteral("keys.pdf"));
  Qr->PrintDialogHook = [&](QPrinter &aPrinter) {
    aPrinter.setOutputFormat(QPrinter::PdfFormat);
    aPrinter.setOutputFileName(pdf);
    return true;
  };
  QGuiApplication::clipboard()->clear();

  // 8000 digits: more than the largest symbol holds.
  for (const QString &none : {QString(), QString(8000, QLatin1Char('7'))}) {
    SCOPED_TRACE(none.size());
    Qr->SetData(none);
    Qr->hide();
    Qr->show();
    ASSERT_TRUE(WaitFor([&] { return Qr->isVisible(); }));
    EXPECT_EQ(Qr->MetricsText(), QStringLiteral("0x0 (0x0)"));
    EXPECT_FALSE(Qr->ActionsEnabled());
    EXPECT_EQ(itemsEnabled(), (QList<bool>{false, false, false, false}));
    for (int key : {Qt::Key_S, Qt::Key_P, Qt::Key_C, Qt::Key_M}) Key(Qr.get(), key, Qt::ControlModifier);
    EXPECT_TRUE(FAsked.isEmpty());
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
    // Called anyway: the reason, and nothing written.
    Expect(true);
    EXPECT_FALSE(Qr->SavePicture(Path(QStringLiteral("none.png"))));
    Expect(true);
    Qr->CopyToClipboard();
    ASSERT_EQ(FAsked.size(), 2);
    EXPECT_EQ(FAsked[0].Text, QStringLiteral("Ошибка при сохранении QR-кода!\rнет изображения"));
    EXPECT_EQ(FAsked[1].Text, QStringLiteral("Ошибка копировании в буфер QR-кода!\rнет изображения"));
    EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Ошибка"));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("none.png"))));
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
    FAsked.clear();
  }

  Qr->SetData(QStringLiteral("31415926"));
  Qr->hide();
  Qr->show();
  ASSERT_TRUE(WaitFor([&] { return Qr->isVisible(); }));
  EXPECT_EQ(itemsEnabled(), (QList<bool>{true, true, true, true}));
  Key(Qr.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(210, 210));
  EXPECT_EQ(DecodeQR(QGuiApplication::clipboard()->image()), QStringLiteral("31415926"));
  EXPECT_FALSE(QFile::exists(pdf));
  Key(Qr.get(), Qt::Key_P, Qt::ControlModifier);
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().startsWith("%PDF"));
  EXPECT_TRUE(FAsked.isEmpty());
  QGuiApplication::clipboard()->clear();

  // A printer whose output cannot be opened.
  Qr->PrintDialogHook = [&](QPrinter &aPrinter) {
    aPrinter.setOutputFormat(QPrinter::PdfFormat);
    aPrinter.setOutputFileName(Path(QStringLiteral("нет такой папки/qr.pdf")));
    return true;
  };
  Expect(true);
  Find<QAction>(Qr.get(), QStringLiteral("miPrintQR"))->trigger();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Ошибка при печати QR-кода!\rпринтер недоступен"));
  EXPECT_EQ(FAsked[0].Type, TqvkDialogRequest::mtError);
}

// Mail through GXProg without the server's settings: they are offered in their window; closing it
// sends nothing, filling it in goes on to the address, and an address not given drops the picture
// made for the mail. The menu's settings item opens the same window.
TEST_F(UserQR, MailSettingsEnteredWhenAskedAndAnAddressNotGivenSendsNothing) {
  nettest::TSmtpListener server(nettest::TSmtpListener::smPlain);
  ASSERT_TRUE(server.Started());
  Qr->SetData(QStringLiteral("55501234"));
  // The settings window closed unsaved.
  Expect(true); // send?
  Expect(true); // enter the settings now?
  ExpectWindow<TfmSettingsEmail>([](TfmSettingsEmail *w) { w->PressCancel(); });
  Qr->ChooseMailRoute(2);
  EXPECT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FShown, QStringList{QStringLiteral("TfmSettingsEmail")});
  EXPECT_TRUE(Qr->FileName().isEmpty());

  // Filled in and saved: the address is asked next; no address, no mail and no picture left.
  FAsked.clear();
  Expect(true);
  Expect(true);
  ExpectWindow<TfmSettingsEmail>([&](TfmSettingsEmail *w) {
    w->SetServerName(QStringLiteral("127.0.0.1"));
    w->SetLogin(QStringLiteral("gxmail"));
    w->SetPassword(QStringLiteral("Секрет-1"));
    w->SetPort(QString::number(server.Port()));
    w->SetShifr(1);
    w->SetEmailFrom(QStringLiteral("gx@test.local"));
    w->PressSave();
  });
  QString picture;
  TqvkDialogs::SetHandler([&](const TqvkDialogRequest &r, QString &v) {
    if (r.Kind == TqvkDialogRequest::dkInput) picture = Qr->FileName();
    return Answer(r, v);
  });
  Expect(false); // the address: cancelled
  Qr->ChooseMailRoute(2);
  InstallAnswers();
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[2].Text, QStringLiteral("Введите E'Mail:"));
  EXPECT_FALSE(picture.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(picture));
  EXPECT_TRUE(Qr->FileName().isEmpty());
  EXPECT_TRUE(server.Mails().isEmpty());

  bool seen = false;
  ExpectWindow<TfmSettingsEmail>([](TfmSettingsEmail *w) { w->PressCancel(); }, &seen);
  Find<QAction>(Qr.get(), QStringLiteral("miSettingsEMail"))->trigger();
  EXPECT_TRUE(seen);
}
