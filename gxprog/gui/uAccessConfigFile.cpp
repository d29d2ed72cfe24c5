#include "uAccessConfigFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <set>

#include "codepage.h"
#include "qvkDialogs.h"
#include "uAccessTabTexts.h"
#include "uBusyRunner.h"
#include "uDriverText.h"
#include "uDeviceTabHost.h"
#include "uGXProgSettings.h"
#include "uKeyProgress.h"
#include "uKeyReadBack.h"
#include "uKeysLeftOut.h"
#include "uStartNotices.h"
#include "uZKDriverSeam.h"

QMap<int, QStringList> KeysLeftOutOf(const TBIODevice *aDevice) {
  return aDevice ? aDevice->KeysLeftOut() : QMap<int, QStringList>();
}

namespace {

// Where the terminal is reached: its address, or the device server and its number there.
QString DevicePlace(const TBIODevice &aDevice) {
  if (aDevice.Protocol() == tpPush)
    return QString::fromUtf8("ID %1 через сервер %2").arg(aDevice.ID()).arg(aDevice.ServerAddress());
  return QStringLiteral("%1:%2").arg(aDevice.IPAddr()).arg(aDevice.Port());
}

} // namespace

void TAccessConfigFile::Export(const std::function<void()> &aRead) {
  // One job at a time on a terminal: while another runs (the connection's own reads among them,
  // before the terminal's key cache is bound) the press does nothing.
  if (!FHost.Device() || FHost.Runner().Busy()) return;
  QString file = DateTimeToQDateTime(FHost.Clock().WallNow()).toString(QStringLiteral("yyMMddhhmmss")) + QLatin1Char('_') +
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
  const QString caption = QString::fromUtf8("Утилита настройки GXProg");
  // The file holds what the terminal holds now, read from it (users enrolled at the terminal since
  // the last synchronisation too); the cache and the list take what was read. A read that fails or
  // is cancelled writes no file.
  const TBIODeviceRef device = FHost.Device();
  QString text;
  bool read = false, ran = false;
  {
    TBusyRunner::TScope scope(FHost.Runner(), QString::fromUtf8("Чтение конфигурации доступа из прибора"), 0, [device] {
      device->SetCancelOperation(true);
      return true;
    });
    TKeyProgress progress(*device, scope);
    ran = FHost.OnDevice(QString(), [&](TBIODevice &d) { read = d.ReadConfigText(text); });
  }
  if (aRead) aRead();
  // Cancelled: no file, and nothing of the terminal or the list changed.
  if (!ran) {
    FHost.Say(caption, QString::fromUtf8("Экспорт прерван: ключи и окна времени из прибора не считаны до конца. Файл не "
                                         "записан, прибор и список ключей не изменены."),
              TqvkDialogRequest::mtInformation);
    return;
  }
  if (!read) {
    FHost.Say(caption, QString::fromUtf8("Экспорт не выполнен: не удалось прочитать ключи и окна времени из прибора. Файл "
                                         "не записан."),
              TqvkDialogRequest::mtError);
    return;
  }
  device->SetDataSetIsSynchronized(true);
  KeyReadBack::NoteKeysWhole(FHost, device);
  if (!FHost.WriteTextReported(caption, file, text)) return;
  // Keys read without a template their type needs are in the file without it: named, and the
  // export is not called a success.
  if (const QMap<int, QStringList> lacking = TemplatesNotRead(device.get()); !lacking.isEmpty()) {
    std::set<int> ids;
    QStringList lines;
    for (auto it = lacking.cbegin(); it != lacking.cend(); ++it) {
      ids.insert(it.key());
      lines << QString::fromUtf8("Ключ ID %1: %2").arg(it.key()).arg(it.value().join(QStringLiteral(", ")));
    }
    FHost.Say(caption,
              QString::fromUtf8("Конфигурация доступа сохранена в файл не полностью: из прибора не считаны шаблоны ключей "
                                "ID: %1.\r\nТип идентификации этих ключей требует шаблон, которого в файле нет:\r\n")
                      .arg(drivertext::IDList(ids, 30)) +
                  lines.join(QStringLiteral("\r\n")),
              TqvkDialogRequest::mtWarning);
    return;
  }
  FHost.Say(caption, QString::fromUtf8("Экспорт успешно завершен."), TqvkDialogRequest::mtInformation);
}

void TAccessConfigFile::Import(const std::function<void()> &aWritten) {
  if (!FHost.Device() || FHost.Runner().Busy()) return;
  QString file;
  if (!TqvkDialogs::OpenFile(FParent, QString::fromUtf8("Считать конфигурацию доступа"), QString(),
                             QString::fromUtf8("Файлы конфигурации GXProg (*.conf)|*.conf"), file))
    return;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return;
  // The program writes the file in the ANSI code page; one saved again as UTF-8 (by an editor) is
  // read as such.
  const QString text = CodePage::DecodeUtf8OrAnsi(in.readAll());
  const QString caption = QString::fromUtf8("Утилита настройки GXProg");
  // The device the import ran on tells why it failed, whatever the page is bound to afterwards.
  const TBIODeviceRef device = FHost.Device();
  // The import removes the terminal's users the file has no key for: they are named first, and
  // nothing is written unless the installer agrees.
  if (device->NamesImportRemovals()) {
    std::set<int> removed;
    int listed = 0;
    const bool ran = FHost.OnDevice(QString::fromUtf8("Чтение списка пользователей прибора"),
                                    [&](TBIODevice &) { listed = device->UsersAnImportRemoves(text, removed); });
    if (!ran) {
      FHost.Say(caption, QString::fromUtf8("Импорт прерван: ключи в прибор не записаны, прибор не изменен."),
                TqvkDialogRequest::mtInformation);
      return;
    }
    if (listed == 0) {
      FHost.Say(caption, QString::fromUtf8("Загрузка не удалась!\r\nФайл поврежден или не соответсвует типу прибора."),
                TqvkDialogRequest::mtError);
      return;
    }
    if (listed < 0) {
      FHost.Say(caption, QString::fromUtf8("Загрузка не удалась!\r\nНе удалось прочитать список пользователей прибора: "
                                           "ключи не записаны в прибор."),
                TqvkDialogRequest::mtError);
      return;
    }
    // IDs in runs ("100–299"), at most 30 parts of them.
    if (!removed.empty() &&
        !FHost.AskDefaultNo(caption,
                            AccessTabTexts::UsersAnImportRemovesQuestion(int(removed.size()),
                                                                         drivertext::IDList(removed, 30)),
                            TqvkDialogRequest::mtWarning))
      return;
  }
  bool ok = false;
  device->SetLastError(0, QString());
  {
    TBusyRunner::TScope scope(FHost.Runner(), QString::fromUtf8("Считывание конфигурации доступа из файла"), 1);
    TKeyProgress progress(*device, scope);
    FHost.OnDevice(QString(), [&](TBIODevice &d) { ok = d.ConfigFromText(text); });
  }
  // Cancelled while the terminal was written: it is put back, in a run of its own that may be
  // cancelled too. Once the program ends nothing more is asked of the terminal: what it may hold
  // is said at the next start.
  if (device->ImportInterrupted() && !ProgramEnding()) {
    TBusyRunner::TScope scope(FHost.Runner(),
                              device->ImportInterruptedBySilence()
                                  ? QString::fromUtf8("Прибор перестал отвечать. Восстановление ключей прибора")
                                  : QString::fromUtf8("Импорт прерван. Восстановление ключей прибора"),
                              1);
    TKeyProgress progress(*device, scope);
    FHost.OnDevice(QString(), [&](TBIODevice &) { device->PutBackInterruptedImport(); });
  }
  if (device->ImportInterrupted()) {
    // Not put back (stopped again, or the program ends): what the terminal may hold is kept in the
    // device's log and said on the console too.
    device->SetDataSetIsSynchronized(false);
    const QString what = device->Alias() + QStringLiteral(": ") + device->ImportMessage();
    device->LogList()->AddToCore(what, true);
    qWarning("GXProg: %s", qPrintable(what));
  }
  // Former users whose removal the terminal did not confirm (cut off, cancelled) are read back, so
  // that the list shows those the terminal still holds.
  if (!device->ImportInterrupted() && device->Connected())
    if (const QList<int> doubt = device->KeysCash()->KeysInDoubt(); !doubt.isEmpty()) KeyReadBack::Run(FHost, doubt);
  aWritten();
  // A connection the cancel cost, and that could not be made again, is shown as lost.
  if (!device->Connected() && device->OnDisconnected) device->OnDisconnected(device.get());
  // Written whole: the cache holds the terminal's keys, which need no synchronisation.
  if (ok && device->Connected()) {
    device->SetDataSetIsSynchronized(true);
    KeyReadBack::NoteKeysWhole(FHost, device);
  }
  const QString leftOut = ok ? KeysLeftOutText(KeysLeftOutOf(device.get())) : QString();
  QString said;
  int type = TqvkDialogRequest::mtError;
  if (ok) {
    said = QString::fromUtf8("Импорт успешно завершен.") + leftOut;
    type = leftOut.isEmpty() ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtWarning;
  } else if (const QString why = !device->ImportMessage().isEmpty() ? device->ImportMessage() : device->LastError().Msg;
             !why.isEmpty()) {
    // The file was read; the terminal did not take it all: which keys, why, and what it holds now.
    said = QString::fromUtf8("Загрузка не удалась!\r\n") + why;
  } else {
    said = QString::fromUtf8("Загрузка не удалась!\r\nФайл поврежден или не соответсвует типу прибора.");
  }
  if (!ProgramEnding()) {
    FHost.Say(caption, said, type);
    return;
  }
  // The program ends (a SIGTERM): no box can be shown now. What the terminal may hold is said at
  // the next start, and kept in the device's log and on the console meanwhile.
  if (ok) return;
  const QString notice = QString::fromUtf8("Импорт конфигурации доступа в прибор «%1» (%2) прерван завершением программы %3.\r\n")
                             .arg(device->Alias(), DevicePlace(*device),
                                  DateTimeToQDateTime(FHost.Clock().WallNow()).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))) +
                         said.section(QStringLiteral("\r\n"), 1) +
                         QString::fromUtf8("\r\nПроверьте прибор: считайте ключи из прибора.");
  if (!KeepForNextStart(FHost.Settings().Folder(), notice))
    qWarning("GXProg: the notice for the next start could not be kept");
}
