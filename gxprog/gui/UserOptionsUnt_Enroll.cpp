// Enrolment at the terminal, the overlay's progress messages, photos and template texts of the
// key editor.
//
// The device's result events may be raised on another thread (the standalone route's connection
// thread); they are handed to the window's thread before they touch the window, queued so that a
// terminal event never waits on a window that itself waits on the terminal.
#include "UserOptionsUnt.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cmath>

#include "BIOClassesUnt.h"
#include "BIOClassesUnt_Key.h"
#include "BIOClassesUnt_Thread.h"
#include "BlurProgressUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "ZKTecoDeviceUnt.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uUserFoto.h"
#include "uUserAccess.h"
#include "uUserPerson.h"

namespace {

const QString cFotoCaption = QStringLiteral("Загрузка фото");
const QString cFromFoto = QStringLiteral("Создание шаблона лица из фотографии.");

// A photo larger than this on either side is offered to be shrunk.
constexpr int cMaxPhotoSide = 1500;
// The watchdog of a finger enrolment, and of a face or palm enrolment (ms).
constexpr int cFingerWatchdogMs = 45000;
constexpr int cBioWatchdogMs = 60000;

bool Ask(QWidget *aParent, const QString &aCaption, const QString &aText) {
  return TqvkDialogs::Message(aParent, aCaption, aText, TqvkDialogRequest::mtConfirmation, true);
}

void Tell(QWidget *aParent, const QString &aCaption, const QString &aText, TqvkDialogRequest::TType aType) {
  TqvkDialogs::Message(aParent, aCaption, aText, aType, false);
}

// What the enrolment of each kind is called in its messages.
struct TScanKind {
  int Readed;             // the overlay message of its result
  const char *Failed;     // the box when the terminal refuses to start
  const char *Caption;
};
const TScanKind cScanKinds[3] = {
    {TfmUser::cmFingerReaded, "Процедура регистрации отпечатка пальца отменена!", "Регистрация пальца"},
    {TfmUser::cmFaceReaded, "Процедура регистрации шаблона лица отменена!", "Регистрация лица"},
    {TfmUser::cmPalmReaded, "Процедура регистрации шаблона ладони отменена!", "Регистрация ладони"},
};

// A picture read with its EXIF orientation applied, so that it stands upright; vStored is the size
// as stored in the file (before the orientation).
QImage ReadUpright(const QByteArray &aJpeg, QSize *vStored = nullptr, bool *vTurned = nullptr) {
  QBuffer in;
  in.setData(aJpeg);
  in.open(QIODevice::ReadOnly);
  QImageReader reader(&in);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  if (vTurned) *vTurned = turned;
  if (vStored) *vStored = turned ? image.size().transposed() : image.size();
  return image;
}

} // namespace

// =================================================================================================
// The overlay

void TfmUser::CloseProgress() {
  if (TBlurProgress *shown = BlurProgress.get()) {
    if (shown->isVisible()) Pause(500);
    // The wait lets events run: free only the overlay that was there before it.
    if (BlurProgress.get() == shown) FreeProgress();
  }
  if (CurrentDevice) CurrentDevice->OnProgress = nullptr;
  WatchdogTimer->stop();
  tmrRepeatScan->stop();
  QCoreApplication::processEvents();
}

// Its Cancel button may be the one whose click is being handled: the overlay goes once the click
// is over.
void TfmUser::FreeProgress() {
  if (!BlurProgress) return;
  BlurProgress->hide();
  BlurProgress.release()->deleteLater();
}

void TfmUser::EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) {
  if (aMsg == cmCloseProgress) {
    CloseProgress();
    return;
  }
  TBlurProgress *p = Progress();
  if (!p) return;
  QString text;
  int progress = -1;
  switch (aMsg) {
  case cmFingerProgress: {
    progress = int(WParam);
    const QString counts = QStringLiteral("Снято отпечатков: %1\r\nОсталось: %2").arg(WParam).arg(LParam);
    if (LParam > 0) {
      static const char *const ordinals[] = {"второй", "третий", "четвертый"};
      const QString ordinal = WParam >= 1 && WParam <= 3 ? QString::fromUtf8(ordinals[WParam - 1]) : QString();
      text = QStringLiteral("Приложите палец к считывателю ") + ordinal + QStringLiteral(" раз.\r\n\r\n") + counts;
    } else {
      text = QStringLiteral("\r\n\r\n") + counts;
    }
    break;
  }
  case cmFingerReaded:
    progress = p->ProgressBar()->maximum();
    text = WParam > 0 ? QStringLiteral("Отпечаток считан!")
                      : QStringLiteral("Не удалось считать отпечаток!\r\nПовторный запуск процедуры сканирования.");
    break;
  case cmFaceReaded:
    text = WParam > 0 ? QStringLiteral("Шаблон лица считан!")
                      : QStringLiteral("Не удалось считать шаблон лица!\r\nПовторный запуск процедуры сканирования.");
    break;
  case cmPalmReaded:
    text = WParam > 0 ? QStringLiteral("Шаблон ладони считан!")
                      : QStringLiteral("Не удалось считать шаблон ладони!\r\nПовторный запуск процедуры сканирования.");
    break;
  case cmQRReaded:
    text = WParam == 1 ? QStringLiteral("QR-код считан!") : QStringLiteral("Ошибка чтения QR-кода!");
    break;
  default:
    return;
  }
  ShowProgress(progress, text);
}

void TfmUser::ShowProgress(int aProgress, const QString &aText) {
  TBlurProgress *p = Progress();
  if (!p) return;
  // Painted before the overlay's layout lets events run (the next touch among them), and so
  // before the terminal call that usually follows keeps the window busy.
  p->TextLabel()->setText(aText);
  if (aProgress >= 0) p->ProgressBar()->setValue(aProgress);
  p->repaint();
  if (aProgress < 0)
    p->Change(aText);
  else
    p->Change(aProgress, aText);
}

// =================================================================================================
// Enrolment of fingers, faces and palms

void TfmUser::StartScan(int aKind) {
  TBIODevice *d = CurrentDevice;
  if (!d || aKind < 0 || aKind > 2) return;
  CloseProgress();
  WatchdogTimer->setInterval(aKind == 0 ? cFingerWatchdogMs : cBioWatchdogMs);
  if (!d->Abort()) {
    Tell(this, QStringLiteral("Отмена операции"), CannotAbortText(), TqvkDialogRequest::mtInformation);
    return;
  }
  bAbort = false;
  const QPointer<TfmUser> self(this);
  auto pumpOnly = [](int, int, int, bool, const QStringList &) { QCoreApplication::processEvents(); };
  int maximum = 1;
  QString text = QStringLiteral("Следуйте командам считывателя.");
  switch (aKind) {
  case 0: {
    d->OnFingerReaded = DeviceHandler(&TfmUser::FingerReaded);
    d->OnProgress = [self](int aStep, int aCount, int aAction, bool aSuccess, const QStringList &aParams) {
      InWindowThread(self, [self, aStep, aCount, aAction, aSuccess, aParams] {
        self->ScanProgress(aStep, aCount, aAction, aSuccess, aParams);
      });
    };
    maximum = d->FingerReadTouchCount();
    if (d->Protocol() == tpPush || maximum < 2)
      text = QStringLiteral("Приложите палец к считывателю.");
    else
      text = QStringLiteral("Приложите палец к считывателю первый раз.\r\n\r\nКоличество чтений: 0\r\nОсталось: ") +
             QString::number(maximum);
    break;
  }
  case 1:
    d->OnFaceReaded = DeviceHandler(&TfmUser::FaceReaded);
    d->OnFaceFotoReaded = nullptr;
    d->OnProgress = pumpOnly;
    break;
  default:
    d->OnPalmReaded = DeviceHandler(&TfmUser::PalmReaded);
    d->OnProgress = pumpOnly;
    break;
  }
  QCoreApplication::processEvents();
  NewProgress(true, maximum, text, false);
  const bool started = aKind == 0 ? d->ReadNewFinger(-1) : aKind == 1 ? d->ReadNewFace(-1) : d->ReadNewPalm(-1);
  if (started) {
    WatchdogTimer->start();
    return;
  }
  CloseProgress();
  Tell(this, QString::fromUtf8(cScanKinds[aKind].Caption), QString::fromUtf8(cScanKinds[aKind].Failed),
       TqvkDialogRequest::mtError);
}

std::function<void(TBIODevice *, const QString &)> TfmUser::DeviceHandler(void (TfmUser::*aHandler)(TBIODevice *, const QString &)) {
  const QPointer<TfmUser> self(this);
  return [self, aHandler](TBIODevice *aDevice, const QString &aText) {
    InWindowThread(self, [self, aHandler, aDevice, aText] { (self.data()->*aHandler)(aDevice, aText); });
  };
}

void TfmUser::ScanProgress(int Step, int StepCount, int ActionID, bool Success, const QStringList &) {
  if (ActionID != 33) return;
  if (!Success) {
    FingerReaded(CurrentDevice, QString());
    return;
  }
  if (StepCount - Step >= 0) EnrollMessage(cmFingerProgress, Step, StepCount - Step);
}

void TfmUser::TemplateReaded(int aKind, const QString &aText) {
  if (aText.isEmpty()) {
    // Nothing read: the key keeps what it had. The scan starts again unless it was stopped.
    if (bAbort) {
      EnrollMessage(cmCloseProgress, 0, 0);
      return;
    }
    EnrollMessage(cScanKinds[aKind].Readed, 0, 0);
    tmrRepeatScan->setProperty("Tag", aKind);
    tmrRepeatScan->start();
    return;
  }
  if (aKind == 1)
    SetFaceText(aText);
  else
    TemplateMemo(aKind)->setPlainText(aText);
  EnrollMessage(cScanKinds[aKind].Readed, aText.size(), 0);
  ScanPager->setCurrentIndex(aKind);
  EnrollMessage(cmCloseProgress, 0, 0);
}

void TfmUser::FingerReaded(TBIODevice *, const QString &aText) { TemplateReaded(0, aText); }
void TfmUser::FaceReaded(TBIODevice *, const QString &aText) { TemplateReaded(1, aText); }
void TfmUser::PalmReaded(TBIODevice *, const QString &aText) { TemplateReaded(2, aText); }

void TfmUser::tmrRepeatScanTimer() {
  tmrRepeatScan->stop();
  // Stopped meanwhile by the user or the watchdog.
  if (bAbort) return;
  StartScan(tmrRepeatScan->property("Tag").toInt());
}

void TfmUser::WatchdogTimerTimer() {
  WatchdogTimer->stop();
  tmrRepeatScan->stop();
  if (BlurProgress) {
    ShowProgress(BlurProgress->ProgressBar()->maximum(), QStringLiteral("Операция автоматически прервана по timeout . . ."));
    Pause(500);
    FreeProgress();
  } else {
    Tell(this, QString(), QStringLiteral("Операция автоматически прервана по timeout!"), TqvkDialogRequest::mtWarning);
  }
  if (CurrentDevice) {
    CurrentDevice->OnProgress = nullptr;
    CurrentDevice->Abort();
  }
  bAbort = true;
}

void TfmUser::FingReadCancel(QObject *) {
  WatchdogTimer->stop();
  tmrRepeatScan->stop();
  if (BlurProgress) {
    ShowProgress(BlurProgress->ProgressBar()->maximum(), QStringLiteral("Отмена чтения . . ."));
    Pause(500);
    if (BlurProgress) BlurProgress->Hide();
  }
  if (CurrentDevice) {
    CurrentDevice->Abort();
    CurrentDevice->StartIdentify();
  }
  bAbort = true;
}

// =================================================================================================
// Cards and QR codes





// =================================================================================================
// Photos

bool TfmUser::CheckPhotoSize(QByteArray &vJpeg) {
  QSize stored;
  bool turned = false;
  const QImage upright = ReadUpright(vJpeg, &stored, &turned);
  if (upright.isNull()) return false;
  if (stored.width() <= cMaxPhotoSide && stored.height() <= cMaxPhotoSide) return true;
  if (!Ask(this, cFotoCaption, QStringLiteral("Размер фото слишком большой, уменьшить размер?")))
    return Ask(this, cFotoCaption, QStringLiteral("Продолжить операцию?"));
  // The size as stored, halves rounded to even; the picture is then turned upright as its EXIF
  // orientation says.
  int width, height;
  if (stored.height() > stored.width()) {
    height = 1280;
    width = int(std::nearbyint(1280.0 / stored.height() * stored.width()));
  } else {
    width = 720;
    height = int(std::nearbyint(720.0 / stored.width() * stored.height()));
  }
  const QSize target = turned ? QSize(height, width) : QSize(width, height);
  const QImage shrunk =
      upright.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
  QByteArray encoded;
  QBuffer out(&encoded);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, "jpeg");
  if (!writer.write(shrunk)) return false;
  vJpeg = encoded;
  return true;
}

bool TfmUser::ChoosePhoto(QByteArray &vJpeg) {
  QString file;
  if (!TqvkDialogs::OpenFile(this, QString(), QString(), QStringLiteral("Файлы изображений JPEG(*.jpg,*.jpeg)|*.jpg;*.jpeg"),
                             file))
    return false;
  const QFileInfo info(file);
  if (!info.exists()) return false;
  const QString extension = info.suffix().toLower();
  if (extension != QLatin1String("jpg") && extension != QLatin1String("jpeg")) return false;
  if (GetImageKind(file) != 0) {
    Tell(this, QString(), QStringLiteral("Фотография должна быть в формате JPEG!"), TqvkDialogRequest::mtWarning);
    return false;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray jpeg = f.readAll();
  if (!jpeg.startsWith("\xFF\xD8") || !CheckPhotoSize(jpeg)) return false;
  vJpeg = jpeg;
  return true;
}

void TfmUser::miRegFotoAsTemplateClick() {
  QByteArray jpeg;
  if (!ChoosePhoto(jpeg)) return;
  NewProgress(false, 1, cFromFoto, false);
  SetFaceText(QString::fromLatin1(jpeg.toBase64()));
  CloseProgress();
}

void TfmUser::miSetFotoClick() {
  TBIODevice *d = CurrentDevice;
  QByteArray jpeg;
  if (!d || !ChoosePhoto(jpeg)) return;
  const QString foto = QString::fromLatin1(jpeg.toBase64());
  // How far the terminal got, for what a cancel has to tell.
  bool sent = false, loaded = false, stopped = false;
  {
    TBusyRunner::TScope scope(*FRunner, cFromFoto);
    FRunner->Run(d, QString(), [&](TBIODevice &aDevice) {
      aDevice.Abort();
      // Cancelled during the abort: the photo never goes.
      if (aDevice.ExchangesAborted()) return;
      sent = true;
      loaded = aDevice.SetUserFoto(-1, foto);
    });
    if (loaded) {
      ShowStep(scope, QStringLiteral("Фотография успешно загружена в прибор"));
      QString face;
      int read = 0;
      FRunner->Run(d, QString(), [&](TBIODevice &aDevice) { read = aDevice.GetUserFace(-1, face); });
      if (read > 0 && !face.isEmpty()) {
        ShowStep(scope, QStringLiteral("Шаблон успешно считан"));
        FaceReaded(d, face);
      } else if (!scope.Cancelled()) {
        ShowStep(scope, QStringLiteral("Не удалось считать шаблон!"));
      }
    } else if (!scope.Cancelled()) {
      ShowStep(scope, QStringLiteral("Не удалось загрузить в прибор фотографию!"));
    }
    stopped = scope.Cancelled();
    Linger();
  }
  // A cancel before the photo went leaves the terminal as it was; after, the user is told what it
  // may hold.
  if (stopped && loaded)
    Tell(this, cFotoCaption, QStringLiteral("Операция прервана: фотография загружена в прибор, шаблон лица не считан."),
         TqvkDialogRequest::mtWarning);
  else if (stopped && sent)
    Tell(this, cFotoCaption, QStringLiteral("Операция прервана: прибор мог принять фотографию."),
         TqvkDialogRequest::mtWarning);
}

void TfmUser::miReadUserFotoClick() {
  TBIODevice *d = CurrentDevice;
  if (!d) return;
  int read = 0;
  bool stopped = false;
  {
    TBusyRunner::TScope scope(*FRunner, QStringLiteral("Загрузка фото  из прибора."));
    QString foto;
    const int id = FormMode() == fmEdit && Key ? Key->ID() : -1;
    // The administrator's photo is not read.
    if (FormMode() != fmAdmin)
      FRunner->Run(d, QString(), [&](TBIODevice &aDevice) { read = aDevice.GetUserFoto(id, foto); });
    stopped = scope.Cancelled();
    if (read != 0 && !stopped) FotoReaded(d, foto);
    Linger();
  }
  // Nothing is changed by a read: a cancelled one is not reported.
  if (read == 0 && !stopped)
    Tell(this, QStringLiteral("Ошибка!"), QStringLiteral("Не удалось считать фотографию!"), TqvkDialogRequest::mtError);
}

void TfmUser::ShowStep(TBusyRunner::TScope &aScope, const QString &aText) {
  aScope.Step(-1, aText);
  // Painted at once: the next exchange keeps the worker, not the window, busy, but the text is to
  // be seen before it.
  if (TBlurProgress *o = FRunner->Overlay()) o->repaint();
}

void TfmUser::Linger() {
  // The last text of the overlay stays a moment before the overlay goes.
  if (TBlurProgress *o = FRunner->Overlay(); o && o->isVisible()) Pause(500);
}

void TfmUser::FotoReaded(TBIODevice *aDevice, const QString &aText) {
  if (aText.isEmpty()) {
    FaceReaded(aDevice, QString());
    return;
  }
  EnrollMessage(cmFaceReaded, aText.size(), 0);
  ScanPager->setCurrentWidget(tsFace);
  TfmUserFoto *window = SharedUserFoto();
  window->UserName = Key ? Key->Owner() : QString();
  window->SetPicture(ReadUpright(QByteArray::fromBase64(aText.toLatin1())));
  window->show();
  EnrollMessage(cmCloseProgress, 0, 0);
}

// =================================================================================================
// Template texts

void TfmUser::SetFaceText(const QString &aText) {
  memFT->setUpdatesEnabled(false);
  // A long text is not wrapped: wrapping a photo's worth of base64 takes the window's time.
  if (aText.toLatin1().size() <= 50000) {
    memFT->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memFT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memFT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  } else {
    memFT->setLineWrapMode(QPlainTextEdit::NoWrap);
    memFT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memFT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  memFT->setPlainText(aText);
  memFT->setUpdatesEnabled(true);
}

QString TfmUser::CleanTemplateText(const QString &aText) {
  QString text = aText;
  const qsizetype pad2 = text.indexOf(QLatin1String("=="));
  if (pad2 >= 0) {
    text.truncate(pad2 + 2);
  } else {
    const qsizetype pad = text.indexOf(QLatin1Char('='));
    if (pad >= 0) text.truncate(pad + 1);
  }
  QString clean;
  clean.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=')
      clean += c;
  }
  return clean;
}

void TfmUser::UpdateTemplateMenu() {
  QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex());
  miSelectAll->setEnabled(memo && !memo->toPlainText().isEmpty());
  miCopy->setEnabled(memo && memo->textCursor().hasSelection());
  miPaste->setEnabled(!QApplication::clipboard()->text().isEmpty());
}

void TfmUser::miSelectAllClick() {
  if (QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex())) memo->selectAll();
}

void TfmUser::miCopyClick() {
  if (QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex())) memo->copy();
}

void TfmUser::miPasteClick() {
  QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex());
  if (!memo) return;
  devframe::TWaitCursor wait;
  // As the terminal's templates are: single-byte text.
  const QString text = CleanTemplateText(QString::fromLatin1(QApplication::clipboard()->text().toLatin1()));
  if (memo == memFT)
    SetFaceText(text);
  else
    memo->setPlainText(text);
}

// =================================================================================================
// Closing

void TfmUser::FormCloseQuery() {
  CloseProgress();
  if (TBIODevice *d = CurrentDevice) {
    d->OnProgress = nullptr;
    d->OnFingerReaded = nullptr;
    d->OnFaceReaded = nullptr;
    d->OnFaceFotoReaded = nullptr;
    d->OnPalmReaded = nullptr;
    d->OnCardReaded = nullptr;
    d->OnQRReaded = nullptr;
  }
}
