// Loaded into the real utility (LD_PRELOAD) by the program tests, which cannot press its buttons
// from outside: every box the program shows is answered "yes" and its caption and text appended to
// the file GXDRIVE_SAID names; with GXDRIVE_IMPORT set, the access configuration of that file is
// imported into the connected terminal (the device page's import button, pressed once the page
// takes work: its key read is enabled and no busy overlay covers the window).
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "qvkDialogs.h"

namespace {

void Note(const QString &aFile, const TqvkDialogRequest &aRequest) {
  if (aFile.isEmpty()) return;
  QFile out(aFile);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  out.write((aRequest.Caption + QLatin1Char('\n') + aRequest.Text + QStringLiteral("\n----\n")).toUtf8());
}

QAbstractButton *ImportButton() {
  for (QWidget *w : QApplication::allWidgets())
    if (w->objectName() == QLatin1String("AdvGlowButton2") && w->isEnabled())
      if (auto *b = qobject_cast<QAbstractButton *>(w)) return b;
  return nullptr;
}

void Drive() {
  const QString said = qEnvironmentVariable("GXDRIVE_SAID");
  const QString file = qEnvironmentVariable("GXDRIVE_IMPORT");
  TqvkDialogs::SetHandler([said, file](const TqvkDialogRequest &aRequest, QString &vValue) {
    Note(said, aRequest);
    if (aRequest.Kind == TqvkDialogRequest::dkOpenFile) vValue = file;
    return int(TqvkDialogRequest::anYes);
  });
  if (file.isEmpty()) return;
  auto *poll = new QTimer(QCoreApplication::instance());
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, poll, [poll] {
    if (QAbstractButton *b = ImportButton(); b && !QApplication::activePopupWidget()) {
      const QWidget *read = nullptr;
      for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("btReadKeyFull")) read = w;
      if (!read || !read->isEnabled()) return;
      // As a person can: once no busy overlay lies over the window (the connection has ended).
      for (QWidget *w : QApplication::allWidgets())
        if (w->inherits("TBlurProgress") && w->isVisible()) return;
      poll->stop();
      b->click();
    }
  });
  poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
