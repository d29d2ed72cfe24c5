// The events tab: the terminal's real-time events as they arrive.
#include "uEventsTab.h"

#include <QListWidget>
#include <QVBoxLayout>

#include <map>

#include "DeviceFrameUnt_Parts.h"
#include "qvkDialogs.h"
#include "uDeviceTabHost.h"
#include "uLogsTab.h"

using namespace devframe;

namespace {

// The keys are qint64 because 0x8000001D does not fit a signed 32-bit int and would not match a
// negative one. The long codes share their low 16 bits, 0x001D = 29, with the plain code 29, so a
// lookup must use the whole code, not its low part. The table is built once, on the first call.
const std::map<qint64, const char *> &RealtimeTexts() {
  static const std::map<qint64, const char *> t = {
      {14, "Подбор идентификатора"},
      {15, "Дверь открыта"},
      {26, "Ошибка верификации (неизвестный ключ)"},
      {27, "Дверь взломана"},
      {28, "Доступ предоставлен"},
      {29, "Сотрудник не верифицирован"},
      {31, "Дверь закрыта"},
      {33, "Дверь заблокирована"},
      {149, "Взлом корпуса"},
      {152, "Восстановление корпуса"},
      {270, "Доступ предоставлен (по кнопке)"},
      {0x1001D, "Ключ заблокирован"},
      {0x2001D, "Cпециальный QR-код не предьявлен"},
      {0x8001D, "Неверное окно времени"},
      {0x10001D, "Нарушение срока действия ключа"},
      {0x100001D, "Превышение температуры"},
      {0x200001D, "Маска отсутствует"},
      {0x2000001D, "Невалидный специальный QR-код"},
      {0x4000001D, "Пустой специальный QR-код"},
      {0x8000001D, "Нарушение срока действия специального QR-кода"},
  };
  return t;
}

} // namespace

TEventsTab::TEventsTab(TDeviceTabHost &aHost, TLogsTab &aLogs, QWidget *aParent)
    : TDeviceTab(aHost, aParent), FLogs(aLogs) {
  BuildTab();
}

void TEventsTab::ClearList() { lbDeviceEvents->clear(); }

// setChecked() does not emit clicked, so clearing the box here sends nothing to the terminal.
void TEventsTab::UncheckMonitoring() { chbRTEvents->setChecked(false); }

void TEventsTab::BuildTab() {
  QWidget *body = ScrollPage(this);
  auto *l = static_cast<QVBoxLayout *>(body->layout());
  lbDeviceEvents = Named<QListWidget>(body, "lbDeviceEvents");
  l->addWidget(lbDeviceEvents, 1);
  QWidget *row = Row(body, "pnlEventButtons");
  auto *rt = chbRTEvents = ShownWith(new TCheckBox(QString::fromUtf8("Включить мониторинг событий"), row),
                                     Cap<&TDeviceCapabilities::RealtimeEvents>);
  rt->setObjectName(QStringLiteral("chbRTEvents"));
  BoxOf(row)->addWidget(rt);
  // Tied to clicked and not to toggled: only the user's own click switches the mode on the
  // terminal. Without a connection the click sends nothing.
  connect(rt, &QCheckBox::clicked, this, [this](bool aOn) {
    if (FHost.IsDeviceConnected())
      FHost.OnDevice(QString::fromUtf8("Мониторинг событий"), [aOn](TBIODevice &d) { d.SetRealtimeMode(aOn); });
  });
  connect(Button(row, "btReadEvents", "Считать события из прибора"), &QPushButton::clicked, this, [this] {
    // The check comes before the clearing, so the list keeps its lines when there is no connection
    // to read from.
    if (!FHost.IsDeviceConnected()) return;
    lbDeviceEvents->clear();
    FLogs.ReadEvents();
  });
  auto *debug = new TCheckBox(QStringLiteral("Debug"), row);
  debug->setObjectName(QStringLiteral("Debug"));
  BoxOf(row)->addWidget(debug);
  connect(Button(row, "btClearrealLog", "Очистить список"), &QPushButton::clicked, this, [this] {
    if (FHost.Device()) lbDeviceEvents->clear();
  });
  connect(Button(row, "btSaveLog", "Сохранить список событий в файле"), &QPushButton::clicked, this,
          [this] { SaveList(); });
}

// Stops early without a device, with an empty list (told), or when the user leaves the save box;
// the file is written only after all three.
void TEventsTab::SaveList() {
  if (!FHost.Device()) return;
  const QString caption = QString::fromUtf8("Протоколы");
  if (lbDeviceEvents->count() == 0) {
    FHost.Say(caption, QString::fromUtf8("Список пуст!"), TqvkDialogRequest::mtInformation);
    return;
  }
  QString file;
  if (!FHost.ChooseProtocolFile(caption, QStringLiteral("EventsLog_%1.log").arg(FHost.Device()->ID()),
                                QString::fromUtf8("Файлы логов (*.log)|*.log"),
                                QString::fromUtf8("Файл протокола событий существует. Переписать?"), file))
    return;
  QStringList lines;
  // The lines are joined by CR LF and one more pair ends the last: items "a" and "b" give
  // "a\r\nb\r\n".
  for (int i = 0; i < lbDeviceEvents->count(); ++i) lines << lbDeviceEvents->item(i)->text();
  // A failed write has already been told by the host, so only the success message is left to show
  // here.
  if (!FHost.WriteTextReported(caption, file, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))) return;
  FHost.Say(QString(), QString::fromUtf8("Протокол сохранен в файле ") + file, TqvkDialogRequest::mtInformation);
}

void TEventsTab::AddEvent(TBIOEvent *aEvent) {
  // The cast through quint32 undoes the sign: an ID held as -2147483619 becomes 2147483677, which
  // is 0x8000001D in the table. A direct widening to qint64 would keep it negative and the event
  // would be shown as unknown.
  TBIOEvent *e = aEvent;
  // The general codes are unsigned 32-bit on the terminal; the event holds them as int.
  const qint64 code = qint64(quint32(e->GeneralID()));
  try {
    const auto it = RealtimeTexts().find(code);
    const QString text = it != RealtimeTexts().end() ? QString::fromUtf8(it->second)
                                                     : QString::fromUtf8("Неизвестное событие - ") + QString::number(code);
    // Opened (15), broken open (27), closed (31) and blocked (33) also change the door state,
    // which is passed on only while a device is bound. The event still gets its log row and list
    // line without one.
    if ((code == 15 || code == 27 || code == 31 || code == 33) && FHost.Device()) FLogs.PassDoorState(int(code));
    // The log row goes first: if adding it throws, the list gets no line for this event either.
    FLogs.AddLogRow(e, text);
    lbDeviceEvents->addItem(QString::fromUtf8("Дата и Время: ") + TBIOEvent::TimeText(e->EventTime()) +
                            QString::fromUtf8("; Прибор: ") + QString::number(e->DeviceID()) + QStringLiteral("; ") + text +
                            QLatin1Char(';'));
  } catch (const std::exception &) {
    // One bad event costs its own line, not the list.
  }
}

