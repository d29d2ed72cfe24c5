/*
 * Encodes a text as a QR symbol, shows it in a dialog and gives the picture out as a file, to the
 * clipboard, to a printer or by mail. SetData encodes once into FSymbol; the paint box draws from
 * that symbol through a pointer, while each output renders a fresh picture from it with the scale,
 * margin and colours of the settings. Both mail routes attach a file in a temporary folder, which
 * MakeMailPicture creates and new data makes obsolete. Data must be set before the window is
 * shown, because showing works out the title and whether the actions are enabled.
 */
#include "uUserQR.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include "bwTypesGUI.h"
#include "qvkDialogs.h"
#include "uDialogButtons.h"
#include "uGXProgSettings.h"
#include "uMailSender.h"
#include "uSettingsEmail.h"
#include "uBusyRunner.h"
#include "uWindowSeam.h"

void ShowUserQR(TfmUserQR *aWindow, QWidget *aCaller, const QString &aData) {
  TfmUserQR *qr = aWindow;
  if (!qr) return;
  // Closing first makes the show below a real one, so that showEvent runs again for the new data
  // even if the window was already open.
  qr->close();
  // The flags are passed along because setParent without them would turn the dialog into a plain
  // child widget inside the caller.
  if (aCaller && qr->parentWidget() != aCaller) qr->setParent(aCaller, qr->windowFlags());
  qr->SetData(aData);
  qr->show();
}

// A widget deletes its children when it is destroyed, so a QR window still belonging to the caller
// has to be moved before the caller goes.
void ReleaseUserQR(QWidget *aCaller) {
  if (!aCaller) return;
  // To the window that opened the caller (the special QR window's key editor), or on its own.
  QWidget *heir = aCaller->parentWidget() ? aCaller->parentWidget()->window() : nullptr;
  // findChildren returns a list of its own, so changing parents inside the loop does not disturb
  // the walk.
  for (TfmUserQR *qr : aCaller->findChildren<TfmUserQR *>(Qt::FindDirectChildrenOnly)) {
    // Both are read beforehand because setParent hides the window; a window that was open is then
    // put back where it stood.
    const bool shown = qr->isVisible();
    const QRect where = qr->geometry();
    qr->setParent(heir, qr->windowFlags());
    if (!shown) continue;
    qr->setGeometry(where);
    qr->show();
  }
}

namespace {

// zxing's scale of error correction (0..8) at which a QR symbol gets level Q.
constexpr int cEccLevelQ = 5;
const QString cJpegFilter = QStringLiteral("Файлы изображений JPEG(*.jpg,*.jpeg)|*.jpg;*.jpeg");
// How long the desktop's mail command may take to hand the mail to the client.
constexpr int cMailClientWaitMs = 15000;

// The name is the clock's time to the second, so one made at 14:07:09 ends in "140709_qr.jpg".
QString TimeStampName(const TqvkClock &aClock) {
  return DateTimeToQDateTime(aClock.WallNow()).toString(QStringLiteral("yyMMddhhmmss")) + QStringLiteral("_qr.jpg");
}

void ErrorBox(QWidget *aParent, const QString &aText) {
  TqvkDialogs::Message(aParent, QStringLiteral("Ошибка"), aText, TqvkDialogRequest::mtError, false);
}

} // namespace

// =================================================================================================
// Symbols

TQRSymbol EncodeQRSymbol(const QString &aText) {
  // An empty text yields an empty symbol, which the renderer turns into a null picture and the
  // paint box into a blank background.
  TQRSymbol s;
  if (aText.isEmpty()) return s;
  try {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    // The symbol is encoded without a border; RenderQRSymbol and the paint box add their own from
    // the corner thickness.
    writer.setEccLevel(cEccLevelQ).setMargin(0);
    // Latin-1 texts go in the symbol's own character set; anything else as UTF-8, which the
    // symbol announces (ECI) so that readers decode it right.
    bool latin1 = true;
    // A single character above 0xFF switches the whole text: "é" (0xE9) stays in Latin-1, "Я"
    // (0x042F) needs UTF-8.
    for (QChar c : aText)
      if (c.unicode() > 0xFF) latin1 = false;
    if (!latin1) writer.setEncoding(ZXing::CharacterSet::UTF8);
    // A requested size of 0 by 0 gives one matrix cell per module, so width and height are the
    // module counts.
    const ZXing::BitMatrix m = writer.encode(aText.toStdWString(), 0, 0);
    s.Columns = m.width();
    s.Rows = m.height();
    // The modules lie row by row. In a symbol 21 columns wide, the module at x 3, y 2 has index 2
    // * 21 + 3 = 45.
    s.Modules.resize(size_t(s.Columns) * size_t(s.Rows));
    for (int y = 0; y < s.Rows; ++y)
      for (int x = 0; x < s.Columns; ++x) s.Modules[size_t(y) * size_t(s.Columns) + size_t(x)] = m.get(x, y);
  } catch (...) {
    // A text the symbol cannot hold: no picture.
    return TQRSymbol();
  }
  return s;
}

// Each module becomes a square of aScale pixels, with aCorner pixels of background around the
// whole symbol. A null picture stands for every refusal: an empty symbol, a scale below 1, a
// negative corner or a size over the limit.
QImage RenderQRSymbol(const TQRSymbol &aSymbol, int aScale, int aCorner, const QColor &aForeground,
                      const QColor &aBackground) {
  if (aSymbol.IsEmpty() || aScale <= 0 || aCorner < 0) return QImage();
  // 21 modules at scale 4 with a corner of 8 give 84 + 16 = 100 pixels. The sum is made in 64 bits
  // so that large settings reach the limit below instead of overflowing.
  const qint64 w = qint64(aScale) * aSymbol.Columns + 2 * qint64(aCorner);
  const qint64 h = qint64(aScale) * aSymbol.Rows + 2 * qint64(aCorner);
  if (w > 20000 || h > 20000) return QImage();
  // Plain black on white fits one grey byte per pixel; any other pair of colours needs a colour
  // format.
  const bool mono = aForeground == QColor(Qt::black) && aBackground == QColor(Qt::white);
  QImage img(int(w), int(h), mono ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (img.isNull()) return img;
  // The fill covers the margin and the light modules, so only the dark ones are drawn afterwards.
  img.fill(aBackground);
  QPainter p(&img);
  for (int y = 0; y < aSymbol.Rows; ++y)
    for (int x = 0; x < aSymbol.Columns; ++x)
      if (aSymbol.Black(x, y)) p.fillRect(aCorner + x * aScale, aCorner + y * aScale, aScale, aScale, aForeground);
  return img;
}

// The value holds red in its lowest byte, then green, then blue: 0x0000FF is pure red and 0xFF0000
// pure blue.
QColor WindowsColor(int aValue) { return QColor(aValue & 0xFF, (aValue >> 8) & 0xFF, (aValue >> 16) & 0xFF); }

// Draws until aUnique accepts a number, and takes the first one when there is no aUnique.
// aBetweenDraws runs only after a rejected draw. The caller must be ready for -1, which comes
// after 1001 rejections.
qint64 GenerateQRNumber(const std::function<bool(qint64)> &aUnique, const std::function<void()> &aBetweenDraws) {
  // The operating system's generator: a code cannot be guessed from the time it was made.
  QRandomGenerator *source = QRandomGenerator::system();
  for (int draw = 0; draw < 1001; ++draw) {
    // The upper bound is exclusive, so the numbers run from 999999 to 99999999.
    const qint64 n = source->bounded(qint64(999999), qint64(100000000));
    if (!aUnique || aUnique(n)) return n;
    if (aBetweenDraws) aBetweenDraws();
  }
  return -1;
}

void TQRPaintBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (!Symbol || Symbol->IsEmpty()) return;
  // The symbol is drawn in the largest centred square, whatever the shape of the widget.
  const int side = std::min(width(), height());
  const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
  p.fillRect(box, Background);
  const QRectF inner = QRectF(box).adjusted(Corner, Corner, -Corner, -Corner);
  if (inner.width() <= 0) return;
  // Modules may have a fractional size here: a 240-pixel box with a corner of 10 leaves 220
  // pixels, and 21 modules get about 10.48 each.
  const qreal mw = inner.width() / Symbol->Columns;
  const qreal mh = inner.height() / Symbol->Rows;
  // Each dark module is drawn half a pixel larger, so that rounding leaves no light hairlines
  // between neighbours.
  for (int y = 0; y < Symbol->Rows; ++y)
    for (int x = 0; x < Symbol->Columns; ++x)
      if (Symbol->Black(x, y)) p.fillRect(QRectF(inner.left() + x * mw, inner.top() + y * mh, mw + 0.5, mh + 0.5), Foreground);
}

// =================================================================================================
// Window

TfmUserQR::TfmUserQR(TGXProgSettings &aSettings, QWidget *aParent, TqvkClock &aClock)
    : QDialog(aParent), FSettings(&aSettings), FClock(aClock) {
  setObjectName(QStringLiteral("fmUserQR"));
  FRunner = new TBusyRunner(this);
  FRunner->SetClock(aClock);
  setWindowTitle(QStringLiteral("QR код"));
  auto *root = new QVBoxLayout(this);
  imgUserQR = new TQRPaintBox;
  imgUserQR->setObjectName(QStringLiteral("imgUserQR"));
  imgUserQR->setMinimumSize(240, 240);
  // The box keeps a pointer to the window's own symbol, so SetData only has to replace the
  // contents and ask for a repaint.
  imgUserQR->Symbol = &FSymbol;
  imgUserQR->setContextMenuPolicy(Qt::CustomContextMenu);
  root->addWidget(imgUserQR, 1);
  lblQRMetrics = new QLabel;
  lblQRMetrics->setObjectName(QStringLiteral("lblQRMetrics"));
  lblQRMetrics->setAlignment(Qt::AlignCenter);
  root->addWidget(lblQRMetrics);
  auto *buttons = new QHBoxLayout;
  btActionPicture = NewActionButton();
  buttons->addWidget(btActionPicture);
  buttons->addStretch(1);
  btClose = new QPushButton(QStringLiteral("Закрыть"));
  btClose->setObjectName(QStringLiteral("btClose"));
  buttons->addWidget(btClose);
  root->addLayout(buttons);
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);

  pmImage = new QMenu(this);
  pmImage->setObjectName(QStringLiteral("pmImage"));
  miSavePicture = pmImage->addAction(QStringLiteral("Сохранить в файле"));
  QMenu *mail = new QMenu(QStringLiteral("Отправить по E'Mail"), pmImage);
  miSendMailPicture = pmImage->addMenu(mail);
  miDefaultEmailClient = mail->addAction(QStringLiteral("Почтовый клиент по умолчанию"));
  miDefaultEmailClient->setProperty("Tag", 1);
  // The entry is not shown in the menu, but a MailClient of 1 read from the settings still leads
  // SendMail to that route.
  miDefaultEmailClient->setVisible(false);
  miGXProgEmailClient = mail->addAction(QStringLiteral("Используя GXProg"));
  miGXProgEmailClient->setProperty("Tag", 2);
  miSettingsEMail = mail->addAction(QStringLiteral("Параметры сервера исходящей почты"));
  miCopyQRToClipboard = pmImage->addAction(QStringLiteral("Скопировать в буфер"));
  miPrintQR = pmImage->addAction(QStringLiteral("Распечатать"));
  miSavePicture->setObjectName(QStringLiteral("miSavePicture"));
  miSendMailPicture->setObjectName(QStringLiteral("miSendMailPicture"));
  miDefaultEmailClient->setObjectName(QStringLiteral("miDefaultEmailClient"));
  miGXProgEmailClient->setObjectName(QStringLiteral("miGXProgEmailClient"));
  miSettingsEMail->setObjectName(QStringLiteral("miSettingsEMail"));
  miCopyQRToClipboard->setObjectName(QStringLiteral("miCopyQRToClipboard"));
  miPrintQR->setObjectName(QStringLiteral("miPrintQR"));
  btActionPicture->setMenu(pmImage);
  connect(imgUserQR, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &aAt) { pmImage->exec(imgUserQR->mapToGlobal(aAt)); });
  connect(pmImage, &QMenu::aboutToShow, this, [this] {
    // The button's state, set when the window is shown, governs the menu too, whether it opens
    // from the button or from the picture.
    const bool on = btActionPicture->isEnabled();
    for (QAction *a : {miSavePicture, miSendMailPicture, miCopyQRToClipboard, miPrintQR}) a->setEnabled(on);
  });
  connect(miSavePicture, &QAction::triggered, this, &TfmUserQR::SavePictureClick);
  connect(miCopyQRToClipboard, &QAction::triggered, this, &TfmUserQR::CopyToClipboard);
  connect(miPrintQR, &QAction::triggered, this, &TfmUserQR::PrintPicture);
  connect(miDefaultEmailClient, &QAction::triggered, this, [this] { ChooseMailRoute(1); });
  connect(miGXProgEmailClient, &QAction::triggered, this, [this] { ChooseMailRoute(2); });
  connect(miSettingsEMail, &QAction::triggered, this, &TfmUserQR::ShowMailSettings);

  // The settings have to be read first, because the paint box takes copies of the colours and the
  // corner below.
  ReadSettings();
  imgUserQR->Foreground = WindowsColor(ForegroundColor);
  imgUserQR->Background = WindowsColor(BackgroundColor);
  imgUserQR->Corner = CornerThickness;
  resize(360, 440);
}

TfmUserQR::~TfmUserQR() = default;

void TfmUserQR::ReadSettings() {
  // The keys the file lacks are put there for the installer to edit.
  FSettings->WriteMissingQR();
  const TGXProgQRSettings &qr = FSettings->QR;
  ScaleToSave = qr.ScaleToSave;
  BackgroundColor = qr.BackgroundColor;
  ForegroundColor = qr.ForegroundColor;
  CornerThickness = qr.CornerThickness;
  MailClient = qr.MailClient;
}

void TfmUserQR::SetData(const QString &aValue) {
  FData = aValue;
  FSymbol = EncodeQRSymbol(aValue);
  lblQRMetrics->setText(QStringLiteral("%1x%2 (%3x%4)").arg(FSymbol.Columns).arg(FSymbol.Rows).arg(FSymbol.Columns).arg(FSymbol.Rows));
  imgUserQR->update();
  // Forgetting the name makes MakeMailPicture write a new file; otherwise the next mail would
  // carry the picture of the earlier data.
  FFileName.clear();
}

// Rendered anew on every call. The result is null when there is no symbol or when the settings
// make it too large.
QImage TfmUserQR::Picture() const {
  return RenderQRSymbol(FSymbol, ScaleToSave, CornerThickness, WindowsColor(ForegroundColor), WindowsColor(BackgroundColor));
}

QString TfmUserQR::MetricsText() const { return lblQRMetrics->text(); }
bool TfmUserQR::ActionsEnabled() const { return btActionPicture->isEnabled(); }

// Renders the whole picture to find out, so a scale that exceeds the renderer's limit disables the
// actions just as missing data does.
bool TfmUserQR::PictureAvailable() const {
  const QImage img = Picture();
  return qint64(img.width()) * img.height() != 0;
}

void TfmUserQR::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  btActionPicture->setEnabled(PictureAvailable());
  setWindowTitle(FData.isEmpty() ? QStringLiteral("QR-код") : QStringLiteral("QR-код - ") + FData);
  // The recipient is remembered only while the window stays open; the next showing starts with an
  // empty address.
  EMailValue.clear();
}

void TfmUserQR::keyPressEvent(QKeyEvent *e) {
  // With the actions disabled, the shortcuts fall through to the dialog's own key handling.
  if (e->modifiers() & Qt::ControlModifier && btActionPicture->isEnabled()) {
    switch (e->key()) {
    case Qt::Key_S: SavePictureClick(); return;
    case Qt::Key_P: PrintPicture(); return;
    case Qt::Key_C: CopyToClipboard(); return;
    case Qt::Key_M: SendMail(); return;
    default: break;
    }
  }
  QDialog::keyPressEvent(e);
}

// Shows its own error box for every failure except an empty name, which returns false silently.
// Callers therefore need no message of their own.
bool TfmUserQR::SavePicture(const QString &aFileName) {
  QString name = aFileName.trimmed();
  if (name.isEmpty()) return false;
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".jpg");
  // The picture is written in the format its extension names: "QR.png" holds a PNG picture, not a
  // JPEG one under that name; an extension no picture format has is refused.
  const QString suffix = QFileInfo(name).suffix();
  // Lowered because Qt lists its formats in lower case: "QR.JPG" is looked up as "jpg".
  const QByteArray format = suffix.toLower().toLatin1();
  QString why;
  const QImage img = Picture();
  if (img.isNull())
    why = QStringLiteral("нет изображения");
  else if (!QImageWriter::supportedImageFormats().contains(format))
    why = QStringLiteral("формат файла \"%1\" не поддерживается").arg(suffix);
  else {
    // An existing file is removed only once there is a picture and the format is accepted, so a
    // refusal leaves it in place.
    if (QFileInfo::exists(name)) QFile::remove(name);
    QImageWriter writer(name, format);
    if (!writer.write(img)) why = writer.errorString();
  }
  if (!why.isEmpty()) {
    ErrorBox(this, QStringLiteral("Ошибка при сохранении QR-кода!\r") + why);
    return false;
  }
  return true;
}

void TfmUserQR::SavePictureClick() {
  if (!PictureAvailable()) return;
  QString name;
  if (!TqvkDialogs::SaveFile(this, QString(), TimeStampName(FClock), cJpegFilter, name)) return;
  if (!SavePicture(name)) return;
  // SavePicture completes its own copy of the name. The same steps are repeated here so that the
  // message names the file that was written: "code" becomes "code.jpg".
  if (QFileInfo(name.trimmed()).suffix().isEmpty()) name = name.trimmed() + QStringLiteral(".jpg");
  TqvkDialogs::Message(this, QStringLiteral("Информация"), QStringLiteral("QR-код успешно сохранен в файле ") + name,
                       TqvkDialogRequest::mtInformation, false);
}

void TfmUserQR::CopyToClipboard() {
  const QImage img = Picture();
  if (img.isNull() || !QGuiApplication::clipboard()) {
    ErrorBox(this, QStringLiteral("Ошибка копировании в буфер QR-кода!\r") + QStringLiteral("нет изображения"));
    return;
  }
  QGuiApplication::clipboard()->setImage(img);
}

void TfmUserQR::PrintPicture() {
  const QImage img = Picture();
  if (img.isNull()) return;
  QPrinter printer(QPrinter::HighResolution);
  bool go = false;
  // A hook, when set, stands in for the print dialog, and its answer counts as the user's.
  if (PrintDialogHook)
    go = PrintDialogHook(printer);
  else {
    QPrintDialog dialog(&printer, this);
    go = dialog.exec() == QDialog::Accepted;
  }
  if (!go) return;
  QPainter painter;
  if (!painter.begin(&printer)) {
    ErrorBox(this, QStringLiteral("Ошибка при печати QR-кода!\r") + QStringLiteral("принтер недоступен"));
    return;
  }
  // The picture keeps the size it has on the screen.
  const int fx = std::max(1, printer.logicalDpiX() / std::max(1, logicalDpiX()));
  const int fy = std::max(1, printer.logicalDpiY() / std::max(1, logicalDpiY()));
  // A 1200 dpi printer and a 96 dpi screen give a whole factor of 12, so a 100-pixel picture
  // covers 1200 printer dots, about an inch. The factor never falls below 1.
  painter.drawImage(QRect(0, 0, fx * img.width(), fy * img.height()), img);
  // Ending the painter closes the print job, so a failure at that stage is known only here.
  if (!painter.end()) ErrorBox(this, QStringLiteral("Ошибка при печати QR-кода!\r") + QStringLiteral("задание не завершено"));
}

TfmSettingsEmail *TfmUserQR::SettingsWindow() {
  // Created at the first need and reused afterwards; this window is its parent and frees it.
  if (!FOwnSettings) FOwnSettings = new TfmSettingsEmail(*FSettings, this);
  return FOwnSettings;
}

void TfmUserQR::ShowMailSettings() { TWindowSeam::Exec(*SettingsWindow()); }

bool TfmUserQR::MakeMailPicture() {
  // A file already made for the current data serves again while it still exists.
  if (!FFileName.isEmpty() && QFileInfo::exists(FFileName)) return true;
  if (!FMailDir || !FMailDir->isValid()) {
    // A folder of its own, readable by this user only.
    FMailDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/gxprog-qr-XXXXXX"));
    if (!FMailDir->isValid()) {
      ErrorBox(this, QStringLiteral("Ошибка при сохранении QR-кода!\r") + FMailDir->errorString());
      // The failed folder is discarded, so that the next attempt creates a new one.
      FMailDir.reset();
      return false;
    }
  }
  FFileName = FMailDir->filePath(TimeStampName(FClock));
  if (SavePicture(FFileName)) return true;
  FFileName.clear();
  return false;
}

// Destroying the QTemporaryDir deletes the folder together with the picture in it, so this may run
// only when nobody needs the attachment any more.
void TfmUserQR::DropMailPicture() {
  FFileName.clear();
  FMailDir.reset();
}

// The choice is stored before the mail is sent, so Ctrl+M takes the same route from then on, also
// after a restart.
void TfmUserQR::ChooseMailRoute(int aRoute) {
  MailClient = aRoute;
  FSettings->QR.MailClient = aRoute;
  FSettings->WriteMailClient();
  SendMail();
}

// Any other value, with no route chosen yet, does nothing.
void TfmUserQR::SendMail() {
  if (MailClient == 1)
    SendByMailClient();
  else if (MailClient == 2)
    SendBySMTP();
}

// Starts the mail program and waits for it without freezing the screen, at most cMailClientWaitMs.
// The picture file is kept afterwards, because the client may still have to read it.
void TfmUserQR::SendByMailClient() {
  if (!PictureAvailable() || !MakeMailPicture()) return;
  // The process has no parent because it may have to outlive this window; each outcome below
  // arranges its deletion.
  auto *process = new QProcess;
  process->setProgram(MailClientProgram);
  process->setArguments({QStringLiteral("--subject"), QStringLiteral("QR-code"), QStringLiteral("--attach"), FFileName});
  QEventLoop loop;
  bool finished = false;
  // The loop is the context of both connections, so they end with it and their references to local
  // variables are not used after the return.
  connect(process, &QProcess::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError aError) {
    // Other errors are left to the finished signal or to the time limit; a program that failed to
    // start never sends finished.
    if (aError == QProcess::FailedToStart) loop.quit();
  });
  QTimer::singleShot(cMailClientWaitMs, &loop, &QEventLoop::quit);
  // The nested loop keeps handling events, and a disabled window cannot start a second action
  // meanwhile.
  setEnabled(false);
  process->start();
  // A start that fails at once has already called quit, which has no effect before exec. Entering
  // the loop then would wait out the full time limit.
  if (process->state() != QProcess::NotRunning || finished) loop.exec();
  setEnabled(true);
  bool ok;
  // Three outcomes: the program ended and its exit code decides, it never ran, or it is still
  // running when the time is up, which counts as success.
  if (finished) {
    ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->deleteLater();
  } else if (process->state() == QProcess::NotRunning) {
    ok = false;
    process->deleteLater();
  } else {
    // Still handing the mail over: it goes on by itself.
    ok = true;
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
  }
  const QString quoted = QLatin1Char('"') + FFileName + QLatin1Char('"');
  if (ok)
    TqvkDialogs::Message(this, QString(), QStringLiteral("После отправки письма файл ") + quoted + QStringLiteral(" может быть удален!"),
                         TqvkDialogRequest::mtInformation, false);
  else
    TqvkDialogs::Message(this, QString(),
                         QStringLiteral("В процессе подготовки письма произошла ошибка!\rВы можете вручную отправить файл адресату ") +
                             quoted + QStringLiteral("!"),
                         TqvkDialogRequest::mtInformation, false);
}

void TfmUserQR::SendBySMTP() {
  if (!PictureAvailable()) return;
  if (!TqvkDialogs::Message(this, QStringLiteral("Подтверждение"), QStringLiteral("Отправить QR-код по электронной почте?"),
                            TqvkDialogRequest::mtConfirmation, true))
    return;
  TfmSettingsEmail *settings = SettingsWindow();
  // Each pass loads the stored settings again, so values just entered in the settings window are
  // tested like any others. The loop ends with a sending attempt or when the user declines.
  for (;;) {
    settings->LoadSettings();
    if (settings->ServerName().isEmpty() || settings->Login().isEmpty() || settings->Password().isEmpty() ||
        settings->EmailFrom().isEmpty()) {
      if (!TqvkDialogs::Message(this, QStringLiteral("Подтверждение"),
                                QStringLiteral("Параметры сервера исходящей почты не настроены, ввести значения сейчас?"),
                                TqvkDialogRequest::mtConfirmation, true))
        return;
      if (TWindowSeam::Exec(*settings) != QDialog::Accepted) return;
      continue;
    }
    // The picture is made before the address is asked for, so a failure to write it shows before
    // the user types anything.
    if (!MakeMailPicture()) return;
    QString address = EMailValue;
    for (;;) {
      if (!InputQueryEx(QStringLiteral("Адрес получателя"), QStringLiteral("Введите E'Mail:"), address, QString(), false)) {
        DropMailPicture();
        return;
      }
      // Kept before the test, so the next mail from this open window proposes the last text
      // entered.
      EMailValue = address;
      if (IsValidMailAddress(address)) break;
      TqvkDialogs::Message(this, QStringLiteral("Предупреждение"), QStringLiteral("Введите корректный адрес электронной почты!"),
                           TqvkDialogRequest::mtWarning, false);
    }
    TMailSenderText mail;
    mail.Host = settings->ServerName();
    mail.User = settings->Login();
    mail.Password = settings->Password();
    mail.From = settings->EmailFrom();
    mail.Subject = QStringLiteral("QR-code");
    mail.AddrEmail = address;
    mail.AttachFile = FFileName;
    // Not a number: 0, which the check below refuses.
    mail.Port = settings->Port().trimmed().toInt();
    // "С шифрованием" (0) asks for an encrypted connection, "Без шифрования" (1) for a plain one.
    mail.IsSSL = settings->Shifr() == 0;
    mail.NoEhlo = false;
    mail.CAFile = MailCAFile;
    // The fields are checked before any connection is made; 0 means they can be sent, and any
    // other code selects the message text.
    ErrorCode = quint8(CheckMailSenderText(mail));
    if (ErrorCode != 0) {
      TqvkDialogs::Message(this, QStringLiteral("Предупреждение"), QStringLiteral("Невозможно отправить QR-код:") + MailCheckText(ErrorCode),
                           TqvkDialogRequest::mtWarning, false);
    } else {
      QString why;
      bool sent = false, stopped = false;
      // Atomic because the cancel function sets it while the sending on the runner's worker reads
      // it. Both functions refer to local variables, so they are valid only during Run.
      std::atomic<bool> stop{false};
      // The server may take long to answer, or never: the window goes on meanwhile and its Cancel
      // ends the conversation.
      const TqvkClock &clock = FClock;
      const bool ran = FRunner->Run(
          QStringLiteral("Отправка QR-кода на адрес ") + address,
          [&] { sent = SendMailSMTP(mail, &why, clock, &stop, &stopped); }, [&stop] { stop = true; });
      // Success is tested first: a cancel that came too late to stop the mail is still reported as
      // sent.
      if (sent)
        TqvkDialogs::Message(this, QStringLiteral("Информация"), QStringLiteral("QR-код успешно отправлен на адрес: ") + address + QStringLiteral("!"),
                             TqvkDialogRequest::mtInformation, false);
      else if (stopped || !ran)
        // Stopped after the mail went out, the server may have taken it all the same.
        TqvkDialogs::Message(this, QStringLiteral("Предупреждение"),
                             QStringLiteral("Отправка QR-кода на адрес ") + address +
                                 QStringLiteral(" прервана. Неизвестно, успел ли сервер принять письмо."),
                             TqvkDialogRequest::mtWarning, false);
      else
        ErrorBox(this, QStringLiteral("При отправке QR-кода на адрес ") + address + QStringLiteral(" произошла ошибка: ") + why + QStringLiteral("!"));
    }
    // The picture was made for this mail only.
    DropMailPicture();
    // One attempt for each request, whatever its result. The attachment had to stay until Run
    // returned, and a new attempt makes it again.
    return;
  }
}
