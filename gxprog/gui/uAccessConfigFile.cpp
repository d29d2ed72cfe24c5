#include "uAccessConfigFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "ZKTecoDeviceUnt.h"
#include "codepage.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uDeviceTabHost.h"
#include "uKeyProgress.h"
#include "uKeysLeftOut.h"

QMap<int, QStringList> KeysLeftOutOf(const TBIODevice *aDevice) {
  const auto *zk = qobject_cast<const TZKDevice *>(aDevice);
  return zk ? zk->KeysLeftOut() : QMap<int, QStringList>();
}

void TAccessConfigFile::Export(const std::function<void()> &aEntered) {
  if (!FHost.Device()) return;
  QString file = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhhmmss")) + QLatin1Char('_') +
                 QString::number(FHost.Device()->ID()) + QStringLiteral("_GXProg.conf");
  if (!TqvkDialogs::SaveFile(FParent, QString::fromUtf8("Сохранить конфигурацию доступа"), file,
                             QString::fromUtf8("Файлы конфигурации GXProg (*.conf)|*.conf"), file))
    return;
  if (!file.endsWith(QLatin1String(".conf"), Qt::CaseInsensitive))
    file = QFileInfo(file).path() + QLatin1Char('/') + QFileInfo(file).completeBaseName() + QStringLiteral(".conf");
  if (QFileInfo::exists(file) &&
      !FHost.Ask(QString::fromUtf8("Подтверждение"),
           QString::fromUtf8("Файл \"") + file + QString::fromUtf8("\" существует!\r\nЗаменить?"),
           TqvkDialogRequest::mtWarning, true))
    return;
  // The tab is entered first: a key cache not known to be synchronized is offered the
  // synchronization, so that the file holds what the terminal holds.
  if (aEntered) aEntered();
  if (!FHost.Device()) return;
  const QString caption = QString::fromUtf8("Утилита настройки GXProg");
  // The keys' templates the cache lacks are read from the terminal: on the worker. Cancelled, no
  // file is written.
  QString text;
  if (!FHost.OnDevice(QString::fromUtf8("Сохранение конфигурации доступа в файл"), [&text](TBIODevice &d) { text = d.ConfigToText(); }))
    return;
  if (!FHost.WriteTextReported(caption, file, text)) return;
  FHost.Say(caption, QString::fromUtf8("Экспорт успешно завершен."), TqvkDialogRequest::mtInformation);
}

void TAccessConfigFile::Import(const std::function<void()> &aWritten) {
  if (!FHost.Device()) return;
  QString file;
  if (!TqvkDialogs::OpenFile(FParent, QString::fromUtf8("Считать конфигурацию доступа"), QString(),
                             QString::fromUtf8("Файлы конфигурации GXProg (*.conf)|*.conf"), file))
    return;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return;
  // The program writes the file in the ANSI code page; one saved again as UTF-8 (by an editor) is
  // read as such.
  const QString text = CodePage::DecodeUtf8OrAnsi(in.readAll());
  bool ok = false;
  // The device the import ran on tells why it failed, whatever the page is bound to afterwards.
  const TBIODeviceRef device = FHost.Device();
  device->SetLastError(0, QString());
  {
    TBusyRunner::TScope scope(FHost.Runner(), QString::fromUtf8("Считывание конфигурации доступа из файла"), 1);
    TKeyProgress progress(*device, scope);
    FHost.OnDevice(QString(), [&](TBIODevice &d) { ok = d.ConfigFromText(text); });
    aWritten();
  }
  const QString caption = QString::fromUtf8("Утилита настройки GXProg");
  const QString leftOut = ok ? KeysLeftOutText(KeysLeftOutOf(device.get())) : QString();
  if (ok)
    FHost.Say(caption, QString::fromUtf8("Импорт успешно завершен.") + leftOut,
        leftOut.isEmpty() ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtWarning);
  else if (!device->LastError().Msg.isEmpty())
    // The file was read; the terminal did not take it all: which keys, why, and what it holds now.
    FHost.Say(caption, QString::fromUtf8("Загрузка не удалась!\r\n") + device->LastError().Msg, TqvkDialogRequest::mtError);
  else
    FHost.Say(caption, QString::fromUtf8("Загрузка не удалась!\r\nФайл поврежден или не соответсвует типу прибора."),
        TqvkDialogRequest::mtError);
}
