// The logs tab: access and operation logs in one grid, saved as CSV, cleared on the terminal; a
// month of the device log's archive read into the grid.
#include "uLogsTab.h"

#include <utility>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "DeviceFrameUnt_Parts.h"
#include "uDeviceListView.h"
#include "codepage.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uDeviceTabHost.h"
#include "uLogArchiveButton.h"

using namespace devframe;

namespace {

// An event's time in whole seconds, as the de-duplication compares it.
qint64 SecondOf(const TBIOEvent *aEvent) { return qint64(std::llround(aEvent->EventTime() * 86400.0)); }

// The value comes in hundredths: a kind of 45 is shown as 0.45, with the locale's decimal
// separator and two digits in any case.
QString Ppm(int aKind) { return QLocale().toString(aKind / 100.0, 'f', 2); }

// Holds the codes whose text needs nothing but a lookup; AccessLogEvent handles 72 and 0x400001D
// itself because their texts carry a measured value. The long codes have 0x1D, the 29 of the plain
// refusal, in their low 16 bits and a single bit set above. The key is qint64 because 0x8000001D
// does not fit a signed 32-bit int.
const std::map<qint64, const char *> &AccessTexts() {
  static const std::map<qint64, const char *> t = {
      {14, "Подбор идентификатора"},
      {26, "Ошибка верификации (неизвестный ключ)"},
      {28, "Доступ предоставлен"},
      {29, "Запрет доступа"},
      {32, "Проход"},
      {75, "Превышено время ожидания ответа от внешнего контроллера"},
      {84, "Локальное программирование"},
      {270, "Доступ предоставлен (по кнопке) 2"},
      {271, "Проход по кнопке"},
      {1033, "Верификация не пройдена"},
      {1039, "Нет регистрации"},
      {8301, "Выключение сирены"},
      {0x1001D, "Ключ заблокирован"},
      {0x2001D, "Cпециальный QR-код не предьявлен"},
      {0x8001D, "Неверное окно времени"},
      {0x10001D, "Нарушение срока действия ключа"},
      {0x100001D, "Превышение температуры"},
      {0x200001D, "Маска отсутствует"},
      {0x800001D, "Проверка на алкоголь не пройдена"},
      {0x2000001D, "Невалидный специальный QR-код"},
      {0x4000001D, "Пустой специальный QR-код"},
      {0x8000001D, "Нарушение срока действия специального QR-кода"},
  };
  return t;
}

// The general codes are unsigned 32-bit on the terminal; the event holds them as int.
qint64 Code(const TBIOEvent *aEvent) { return qint64(quint32(aEvent->GeneralID())); }

// Splits the event's message at the colons and puts the parts a code needs into its text:
// "0:5:123" under code 8 gives card 123 and operator 5. For a code not listed the text is empty,
// and OperationLogEvent still adds the row.
QString OperationText(const TBIOEvent *aEvent) {
  const QStringList f = aEvent->EventMes().split(QLatin1Char(':'));
  // value() gives an empty string for a part the message lacks, so a short message yields a
  // shorter text instead of an index out of range.
  const auto field = [&f](int i) { return f.value(i); };
  switch (Code(aEvent)) {
  case 0:
  case 203: return QString::fromUtf8("Перезапуск устройства");
  case 1: return QString::fromUtf8("Откл. питания");
  case 4:
  case 84: return QString::fromUtf8("Локальное программирование");
  case 5: return QString::fromUtf8("Изменение параметра ") + field(1);
  case 7: return QString::fromUtf8("Регистрация пароля оператор=") + field(1);
  case 8: return QString::fromUtf8("Регистрация карточки № ") + field(2) + QString::fromUtf8("оператор=") + field(1);
  case 9: return QString::fromUtf8("Удаление сотрудника оператор=") + field(1);
  case 10: return QString::fromUtf8("Удаление отпечатка оператор=") + field(1);
  case 11: return QString::fromUtf8("Удаление пароля оператор=") + field(1);
  case 12: return QString::fromUtf8("Удаление карточки оператор=") + field(1);
  case 13: return QString::fromUtf8("Очистка данных ");
  case 21: return QString::fromUtf8("Установка времени");
  case 22: return QString::fromUtf8("Восстановление заводских настроек");
  case 23: return QString::fromUtf8("Удаление протокола доступа");
  case 24: return QString::fromUtf8("Очистка адм. привилегий");
  case 25:
    return QString::fromUtf8("Изменение группы доступа ") + field(1) + QString::fromUtf8(" окно1: ") + field(3) +
           QString::fromUtf8(" окно1: ") + field(4);
  case 27: return QString::fromUtf8("Изменение окна времени ") + field(1);
  case 28: return QString::fromUtf8("Изменение параметров двери");
  case 30: return QString::fromUtf8("Регистрация/изменение ключа ") + field(1);
  case 31: return QString::fromUtf8("Изменение отпечатка ") + field(1);
  case 34: return QString::fromUtf8("Нарушение антипассбэк");
  case 1024: return QString::fromUtf8("Правка группы ") + field(4) + QString::fromUtf8(" ключ: ") + field(1);
  case 1025: return QString::fromUtf8("Правка окна времени  идентификатор: ") + field(1);
  case 1026: return QString::fromUtf8("Правка сотрудника ") + field(1);
  case 1034: return QString::fromUtf8("Пароль не верифицирован");
  case 1035: return QString::fromUtf8("Отпечаток не верифицирован");
  case 1036: return QString::fromUtf8("Карта не верифицирована");
  case 1037: return QString::fromUtf8("PIN-код не принят");
  case 1038: return QString::fromUtf8("MF-карта не верифицирована");
  case 1064: return QString::fromUtf8("Регистрация пальца - тревожный");
  case 1065: return QString::fromUtf8("Регистрация пальца длина= ") + field(4);
  case 0x7FFFFFFF: return QString::fromUtf8("Нераспознанное сообщение");
  default: return QString();
  }
}

// Driver events collected on a worker, handed to the page afterwards in their order.
struct TCollected {
  int Kind; // 0 access, 1 operation, 2 real-time
  std::unique_ptr<TBIOEvent> Event;
};

} // namespace

// =================================================================================================
// Building

TLogsTab::TLogsTab(TDeviceTabHost &aHost, QWidget *aParent) : TDeviceTab(aHost, aParent) { BuildTab(); }

// Reading and clearing need a connected terminal. Saving depends on the grid having rows, so a log
// read earlier can still be saved after the connection is gone.
void TLogsTab::Entered() {
  const bool connected = FHost.IsDeviceConnected();
  btnReadAllLogs->setEnabled(connected);
  btnClearAllLogs->setEnabled(connected);
  btnSaveAllLogs->setEnabled(FLogModel->HasData());
  FArchive->UpdateEnabled();
}

void TLogsTab::ShowArchiveEvents() { FArchive->View(); }

// Skips both log steps of ReadLogs and takes only the buffered events; a reading of this kind that
// stops early neither clears the grid nor warns the user.
void TLogsTab::ReadEvents() { ReadLogs(lpEvents, nullptr); }

bool TLogsTab::eventFilter(QObject *aWatched, QEvent *aEvent) {
  // Ctrl+F in the log grid shows or hides its search footer.
  if (aEvent->type() == QEvent::KeyPress && aWatched == static_cast<QObject *>(sgLog)) {
    const auto *key = static_cast<QKeyEvent *>(aEvent);
    if (key->key() == Qt::Key_F && (key->modifiers() & Qt::ControlModifier)) {
      // isHidden() tells whether the footer itself was hidden, whatever the state of its parents,
      // so each press flips it. Returning true keeps the key from the table.
      ShowLogSearch(pnlLogSearch->isHidden());
      return true;
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

void TLogsTab::BuildTab() {
  QWidget *body = ScrollPage(this);
  auto *l = static_cast<QVBoxLayout *>(body->layout());
  QWidget *unit = Row(body, "pnlLogUnit");
  btnReadAllLogs = Button(unit, "btnReadAllLogs", "Считать протокол  из прибора");
  connect(btnReadAllLogs, &QPushButton::clicked, this, [this] { btnReadAllLogsClick(); });
  btnSaveAllLogs = Button(unit, "btnSaveAllLogs", "Сохранить протокол в файле");
  connect(btnSaveAllLogs, &QPushButton::clicked, this, [this] { btnSaveAllLogsClick(); });
  btnClearAllLogs = Button(unit, "btnClearAllLogs", "Очистить протокол в приборе");
  connect(btnClearAllLogs, &QPushButton::clicked, this, [this] { btnClearAllLogsClick(); });
  FArchive = new TLogArchiveButton(FHost, unit);
  // The button only picks the month; its file comes back to ShowArchiveFile, which fills the same
  // grid as a reading does.
  FArchive->OnView = [this](const QString &aFile) { ShowArchiveFile(aFile); };
  BoxOf(unit)->addWidget(FArchive);
  BoxOf(unit)->addStretch(1);
  btnSaveAllLogs->setEnabled(false);

  FLogModel = new TLogGridModel(this);
  sgLog = Named<QTableView>(body, "sgLog");
  sgLog->setModel(FLogModel);
  sgLog->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A click on a header sorts the grid by that column; the next ShowPending puts it back in time
  // order.
  sgLog->setSortingEnabled(true);
  sgLog->verticalHeader()->hide();
  sgLog->verticalHeader()->setDefaultSectionSize(sgLog->fontMetrics().height() + 6);
  sgLog->setWordWrap(false);
  sgLog->horizontalHeader()->setSectionsMovable(true);
  // "№" holds the numbers of the largest logs a terminal keeps (100,000 records and more) whole.
  const int textMargin = sgLog->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, sgLog) + 1;
  // With digits 7 pixels wide and a text margin of 3 this gives 49 + 6 + 4 = 59 pixels; a font
  // that needs less than 45 still gets 45.
  sgLog->setColumnWidth(0, std::max(45, sgLog->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 2 * textMargin + 4));
  sgLog->setColumnWidth(1, 131);
  sgLog->setColumnWidth(2, 427);
  sgLog->setColumnWidth(3, 226);
  sgLog->horizontalHeader()->setStretchLastSection(true);
  l->addWidget(sgLog, 1);
  // Needed for Ctrl+F: the grid's key presses reach this tab's eventFilter only through this call.
  sgLog->installEventFilter(this);
  l->addWidget(BuildLogSearchFooter(body));

  l->addWidget(BuildLogPanels(body));
}

QWidget *TLogsTab::BuildLogPanels(QWidget *aParent) {
  // The separate access and operation panels: kept hidden, as the form has them.
  auto *hidden = new QWidget(aParent);
  hidden->setObjectName(QStringLiteral("pnlLogsMain"));
  auto *hl = new QHBoxLayout(hidden);
  const auto list = [](QWidget *aParent, const char *aName, std::initializer_list<std::pair<const char *, int>> aColumns) {
    auto *lv = Named<QTreeWidget>(aParent, aName);
    lv->setRootIsDecorated(false);
    QStringList headers;
    int i = 0;
    for (const auto &c : aColumns) {
      headers << QString::fromUtf8(c.first);
      lv->setColumnWidth(i++, c.second);
    }
    lv->setHeaderLabels(headers);
    aParent->layout()->addWidget(lv);
    return lv;
  };
  // Read, save and clear of one panel; clearing reads the (now empty) log back.
  using TButtonText = std::pair<const char *, const char *>;
  const auto logButtons = [this](QWidget *aParent, bool aOper, TButtonText aRead, TButtonText aSave,
                                 TButtonText aClear) {
    // One handler serves both the panel's read button and the reading back after its clear button;
    // aOper picks the log.
    const auto read = [this, aOper] { aOper ? btReadOperatesLogClick() : btReadLogClick(); };
    connect(Button(aParent, aRead.first, aRead.second), &QPushButton::clicked, this, read);
    connect(Button(aParent, aSave.first, aSave.second), &QPushButton::clicked, this,
            [this, aOper] { SaveLogList(aOper); });
    connect(Button(aParent, aClear.first, aClear.second), &QPushButton::clicked, this, [this, aOper, read] {
      if (!Device()) return;
      FHost.OnDevice(QString::fromUtf8("Очистка протокола в приборе"),
               [aOper](TBIODevice &d) { aOper ? d.ClearOperationProtocol() : d.ClearAccessProtocol(); });
      read();
    });
  };
  auto *access = ShownWith(new QWidget(hidden), Cap<&TDeviceCapabilities::AccessLog>);
  access->setObjectName(QStringLiteral("pnlAccessLog"));
  new QVBoxLayout(access);
  lbAccessLogCount = Named<QLabel>(access, "lbAccessLogCount", QStringLiteral("0"));
  access->layout()->addWidget(lbAccessLogCount);
  logButtons(access, false, {"btReadLog", "Считать протокол из прибора"}, {"btSaveAccessLog", "Сохранить протокол в файле"},
             {"btClearDeviceEvents", "Очистить протокол в приборе"});
  lvAccessLog = list(access, "lvAccessLog", {{"Хозорган", 200}, {"Событие прохода", 300}, {"Время события", 200}});
  lvAccessLog->headerItem()
      ->setTextAlignment(2, Qt::AlignCenter);
  hl->addWidget(access);
  auto *oper = ShownWith(new QWidget(hidden), Cap<&TDeviceCapabilities::OperationLog>);
  oper->setObjectName(QStringLiteral("pnlOperLog"));
  new QVBoxLayout(oper);
  auto *allOper = chbAllOper =
      ShownWith(new TCheckBox(QString::fromUtf8("без расшифровки"), oper), Cap<&TDeviceCapabilities::AllOperations>);
  allOper->setObjectName(QStringLiteral("chbAllOper"));
  oper->layout()->addWidget(allOper);
  // clicked comes from the user and not from setChecked, so code that sets the box does not write
  // to the device. The box also works on this side: while it is ticked, OperationLogEvent shows
  // the raw messages.
  connect(allOper, &QCheckBox::clicked, this, [this](bool aOn) {
    if (FHost.IsDeviceConnected()) Device()->Events()->SetReadOperationsWihtoutDecode(aOn);
  });
  auto *onlyAccess =
      ShownWith(new TCheckBox(QString::fromUtf8("только события доступа"), oper), Cap<&TDeviceCapabilities::OnlyAccess>);
  onlyAccess->setObjectName(QStringLiteral("chbOnlyAccess"));
  oper->layout()->addWidget(onlyAccess);
  onlyAccess->hide();
  connect(onlyAccess, &QCheckBox::clicked, this, [this](bool aOn) {
    if (FHost.IsDeviceConnected()) Device()->Events()->SetReadOperationsOnlyAccess(aOn);
  });
  logButtons(oper, true, {"btReadOperatesLog", "Считать протокол операций"},
             {"btSaveOperLog", "Сохранить протокол операций в файле"},
             {"btClearOperLog", "Очистить протокол операций в приборе"});
  lvOperLog = list(oper, "lvOperLog", {{"Операция", 300}, {"Время", 200}, {"Хозорган", 200}});
  hl->addWidget(oper);
  hidden->hide();
  return hidden;
}

QWidget *TLogsTab::BuildLogSearchFooter(QWidget *aParent) {
  auto *footer = pnlLogSearch = new QWidget(aParent);
  footer->setObjectName(QStringLiteral("pnlLogSearch"));
  auto *f = new QHBoxLayout(footer);
  f->setContentsMargins(0, 0, 0, 0);
  auto *close = Named<QToolButton>(footer, "btLogSearchClose");
  close->setText(QStringLiteral("×"));
  close->setToolTip(QString::fromUtf8("Закрыть"));
  f->addWidget(close);
  auto *edit = edLogSearch = Named<QLineEdit>(footer, "edLogSearch");
  f->addWidget(edit, 1);
  auto *next = Button(footer, "btLogSearchNext", "Следующее");
  next->setToolTip(QString::fromUtf8("Найти следующее вхождение"));
  auto *prev = Button(footer, "btLogSearchPrev", "Предыдущее");
  prev->setToolTip(QString::fromUtf8("Найти предыдущее вхождение"));
  auto *highlight = new QCheckBox(QString::fromUtf8("Подсветка"), footer);
  highlight->setObjectName(QStringLiteral("chbLogSearchHighlight"));
  highlight->setToolTip(QString::fromUtf8("Выделить цветом вхождение"));
  f->addWidget(highlight);
  auto *matchCase = new QCheckBox(QString::fromUtf8("С учетом регистра"), footer);
  matchCase->setObjectName(QStringLiteral("chbLogSearchCase"));
  f->addWidget(matchCase);
  // Evaluated at each search or repaint, not when the footer is built, so the present state of the
  // box counts.
  const auto sensitivity = [matchCase] { return matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive; };
  const auto search = [this, edit, sensitivity](int aStep) {
    // The row passed on is one step past the current one: from row 5 it is 6 forwards and 4
    // backwards, so the search does not begin on the match it already stands on. With no current
    // row, forwards begins at -1 + 1 = 0, the first row.
    const int current = sgLog->currentIndex().isValid() ? sgLog->currentIndex().row() : (aStep > 0 ? -1 : 0);
    FindTableRow(sgLog, edit->text(), current + aStep, aStep, sensitivity());
  };
  // Runs on each change of the text or of either box. An unticked highlight box passes an empty
  // text, which removes the colouring. Typing only repaints; the search itself waits for a button
  // or Enter.
  const auto paint = [this, edit, highlight, sensitivity] {
    FLogModel->SetHighlight(highlight->isChecked() ? edit->text() : QString(), sensitivity());
  };
  connect(next, &QPushButton::clicked, this, [search] { search(1); });
  connect(prev, &QPushButton::clicked, this, [search] { search(-1); });
  connect(edit, &QLineEdit::returnPressed, this, [search] { search(1); });
  connect(edit, &QLineEdit::textChanged, this, paint);
  connect(highlight, &QCheckBox::toggled, this, paint);
  connect(matchCase, &QCheckBox::toggled, this, paint);
  connect(close, &QToolButton::clicked, this, [this] { ShowLogSearch(false); });
  footer->hide();
  return footer;
}

// Hiding the footer also drops the highlight, so no coloured text stays behind without the box
// that controls it. The typed text and the ticks stay for the next opening.
void TLogsTab::ShowLogSearch(bool aShow) {
  QWidget *footer = pnlLogSearch;
  footer->setVisible(aShow);
  if (aShow)
    edLogSearch->setFocus();
  else
    FLogModel->SetHighlight(QString(), Qt::CaseInsensitive);
}

// =================================================================================================
// Rows

void TLogsTab::ClearViews() {
  // What the grid no longer shows is no longer "shown": it may come again.
  FLogModel->Clear();
  FLogEventKeys.Clear();
}

// Goes further than ClearViews, which empties only the grid and the memory of shown events: the
// two separate lists and the access count are reset as well.
void TLogsTab::ClearLists() {
  ClearViews();
  lvAccessLog->clear();
  lvOperLog->clear();
  lbAccessLogCount->setText(QStringLiteral("0"));
}

// An event is known when its second, general code and key ID were all shown together since the
// last ClearViews. Times of 9.6 and 10.4 seconds both round to 10, so two such events of one key
// and code make one row. AccessLogEvent and OperationLogEvent may change the code or the time
// first; the changed values are the ones compared.
bool TLogsTab::IsNewLogEvent(const TBIOEvent *Event) const {
  return FLogEventKeys.IsNew(SecondOf(Event), Event->GeneralID(), Event->KeyID());
}

// Both event handlers end here. An event already in the grid is dropped, so the same record can
// come from overlapping readings without a second row.
void TLogsTab::AddLogRow(const TBIOEvent *Event, const QString &EventText) {
  const QString KeyName = KeyNameOf(Event->KeyID());
  if (!IsNewLogEvent(Event)) return;
  TLogRow row;
  row.Time = Event->EventTime();
  row.Event = EventText;
  row.KeyName = KeyName;
  // During a reading the rows wait in FLogPending and reach the model in one go in ShowPending;
  // outside of one a row is appended straight away.
  if (FLogBatch)
    FLogPending.push_back(std::move(row));
  else
    FLogModel->Append(std::move(row));
  FLogEventKeys.Remember(SecondOf(Event), Event->GeneralID(), Event->KeyID());
}

QString TLogsTab::KeyNameOf(int aKeyID) const {
  if (!Device()) return QStringLiteral("?");
  // Within one reading the cache answers each ID once; a live event takes the name the bound
  // device's cache has now (a key added or renamed since is known by its own name).
  if (FLogBatch)
    if (auto it = FKeyNames.constFind(aKeyID); it != FKeyNames.constEnd()) return *it;
  TBIOKeyList *cache = Device()->KeysCash();
  // A key that the device's list does not hold is shown as "?", the same as when no device is
  // bound.
  const QString name = cache->Contains(aKeyID) ? cache->GetValuePac(aKeyID).Name.Text() : QStringLiteral("?");
  // The "?" is stored too, so an unknown key met a thousand times in one log costs a single look
  // into the device's list. The readings empty FKeyNames before and after, so a name does not
  // outlive its reading.
  if (FLogBatch) FKeyNames.insert(aKeyID, name);
  return name;
}

bool TLogsTab::IsNewGeneration() const {
  return Device() && Device()->NewGeneration();
}

// The text is chosen in a fixed order: a run of unknown keys, the two alcohol codes with their
// value, the table, and last the event's own message. The event passed in may be rewritten, so the
// caller can find code 14 in it afterwards.
void TLogsTab::AccessLogEvent(TBIOEvent *BioEvent) {
  TBIOEvent *e = BioEvent;
  // Counts access events with code 26 in a row; an access event with another code sets it to 0,
  // while operation events leave it alone. It counts ahead of the duplicate check, so a repeated
  // event that adds no row counts too.
  FUnknownKeyRun = e->GeneralID() == 26 ? FUnknownKeyRun + 1 : 0;
  QString text;
  const qint64 code = Code(e);
  // The first three in a row keep the table's text; the fourth becomes 14 and the count starts
  // over, so of eight in a row the fourth and the eighth are changed. The new code is set before
  // AddLogRow, which therefore remembers the event as 14 and not as 26.
  if (code == 26 && IsNewGeneration() && FUnknownKeyRun >= 4) {
    e->SetGeneralID(14);
    FUnknownKeyRun = 0;
    text = QString::fromUtf8("Подбор идентификатора");
  } else if (code == 72) {
    text = QString::fromUtf8("Проход с превышением содержания алкоголя (") + Ppm(e->Kind()) + QString::fromUtf8(" ppm)");
  } else if (code == 0x400001D) {
    text = QString::fromUtf8("Превышено содержание алкоголя (") + Ppm(e->Kind()) + QString::fromUtf8(" ppm)");
  } else if (auto it = AccessTexts().find(code); it != AccessTexts().end()) {
    text = QString::fromUtf8(it->second);
  } else {
    text = e->EventMes();
  }
  AddLogRow(e, text);
}

// The text is the raw message when the box is ticked, comes from OperationText for group 128 and
// from the switch below for other groups. The two code sets must stay apart: 27 is a changed time
// window in group 128 and a forced door elsewhere.
void TLogsTab::OperationLogEvent(TBIOEvent *BioEvent) {
  TBIOEvent *e = BioEvent;
  const qint64 code = Code(e);
  QString text;
  auto *raw = chbAllOper;
  // This test comes first, so while the box is ticked no code is skipped, no time is shifted and
  // no door state is passed on.
  if (raw && raw->isChecked()) {
    text = e->EventMes();
  } else if (e->EventGroupID() == 128) {
    // In this group the two codes leave no row at all, not even one with an empty text.
    if (code == 1032 || code == 1033) return;
    text = OperationText(e);
  } else {
    bool door = false;
    switch (code) {
    case 14:
      text = QString::fromUtf8("Подбор идентификатора");
      // EventTime counts in days, so a second is added as 1000 ms over the milliseconds of a day:
      // 12:00:05 becomes 12:00:06. It has to happen before AddLogRow, since both the sorting and
      // the duplicate check use the time.
      if (Device() && Device()->StampsSearchEventEarly()) e->SetEventTime(e->EventTime() + 1000.0 / MSecsPerDay);
      break;
    case 15: text = QString::fromUtf8("Дверь открыта"); door = true; break;
    case 16: text = QString::fromUtf8("Замок открыт/закрыт"); break;
    case 27: text = QString::fromUtf8("Дверь взломана"); door = true; break;
    case 31: text = QString::fromUtf8("Дверь закрыта"); door = true; break;
    case 33: text = QString::fromUtf8("Удержание двери"); door = true; break;
    case 149: text = QString::fromUtf8("Взлом корпуса"); break;
    case 152: text = QString::fromUtf8("Восстановление корпуса"); break;
    case 270: text = QString::fromUtf8("Доступ предоставлен (по кнопке)"); break;
    case 271: text = QString::fromUtf8("Проход (по кнопке)"); break;
    case 8301: text = QString::fromUtf8("Выключение сирены"); break;
    case 0xFFFF: text = QString::fromUtf8("Выключение тревоги"); break;
    default: break;
    }
    // Runs ahead of the duplicate check in AddLogRow, so a door event that is read again passes
    // its state again although it adds no row.
    if (door && Device() && Device()->Protocol() == tpStandalone) PassDoorState(int(code));
  }
  AddLogRow(e, text);
}

void TLogsTab::PassDoorState(int aCode) {
  FDoorCodes.push_back(aCode);
  // The codes of a log read go in one run after it; an event's at once, or when the operation
  // that runs now has ended.
  if (!FLogBatch) FHost.Runner().WhenIdle([this] { FlushDoorCodes(); });
}

// Several flushes may be queued for a few events; the first to run takes all the codes, and the
// later ones return at the empty check.
void TLogsTab::FlushDoorCodes() {
  if (FDoorCodes.empty()) return;
  // The list is emptied before the device call, so a code that arrives meanwhile waits for the
  // next flush and none is sent twice.
  const std::vector<int> codes = std::exchange(FDoorCodes, {});
  // The codes are sent in the order they were handled, so the latest door state is the last one
  // written.
  OnDevice(QString(), [codes](TBIODevice &d) {
    for (int c : codes) d.SetSystemOption(QStringLiteral("DoorState"), QString::number(c));
  });
}

// =================================================================================================
// Reading, saving, clearing

bool TLogsTab::ReadLogs(TLogParts aParts, int *vAccessCount) {
  // Without a device vAccessCount is left untouched, so a caller has to give it a starting value,
  // as btReadLogClick does with 0.
  if (!Device()) return false;
  const TBIODeviceRef d = Device();
  ShowLogSearch(false);
  int accessCount = 0;
  bool whole = true;
  // A run of unknown keys must not carry over from an earlier reading or a live event, or the
  // first records here could be turned into code 14.
  FUnknownKeyRun = 0;
  FKeyNames.clear();
  std::vector<TCollected> events;
  std::mutex lock;
  // Makes a handler that only stores a copy of the event with its kind. It can be called from the
  // worker, hence the lock and no work on the grid; the copy is needed because the event is looked
  // at after the driver's call has ended.
  const auto keep = [&events, &lock](int aKind) {
    return [&events, &lock, aKind](TBIOEvent *e) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back({aKind, e->Clone()});
    };
  };
  TBIOEvents *table = d->Events();
  // The handlers in place are kept and put back after the reading. The temporary ones refer to
  // events and lock, which end with this function, so no return may come between setting them and
  // restoring them.
  const TBIOEventData oldAccess = table->OnAccess, oldOperation = table->OnOperation, oldEvent = table->OnEvent;
  table->OnAccess = keep(0);
  table->OnOperation = keep(1);
  table->OnEvent = keep(2);
  // Reading events alone always takes the buffer, a reading of everything takes it only from a
  // device that says it reads logs that way, and a reading of one log leaves it out.
  const bool buffered = aParts == lpEvents || (aParts == lpAll && d->ReadsLogsBuffered());
  // A log the terminal did not give to its end ends the reading: a terminal that stopped
  // answering would keep every further step waiting for its time-out too.
  const bool ran = OnDevice(QString::fromUtf8("Чтение протоколов из прибора"), [&](TBIODevice &aDevice) {
    if (aParts == lpAll || aParts == lpAccess) {
      // This is the number the driver returns, not the number of new rows: events dropped later as
      // duplicates are still in it.
      accessCount = aDevice.GetReadAccessProtocol();
      if (aDevice.LogReadFailed()) return void(whole = false);
    }
    if (aParts == lpAll || aParts == lpOperation) {
      aDevice.GetReadOperationProtocol();
      if (aDevice.LogReadFailed()) return void(whole = false);
    }
    if (buffered) aDevice.GetReadEvents();
  });
  // Restored before the collected events are replayed, so what the device reports from here on
  // goes to the usual handlers and not into the list being walked.
  table->OnAccess = oldAccess;
  table->OnOperation = oldOperation;
  table->OnEvent = oldEvent;
  // (The terminal's buffered events alone are no log: a reading of them that stops shows what came.)
  whole = whole && (ran || aParts == lpEvents);
  // The rows shown so far came from earlier readings: after one that did not run to its end they
  // would pass for what the terminal holds now. The grid then shows what this reading got, if
  // anything, and the user is told.
  if (!whole) ClearViews();
  // While this is set, AddLogRow collects rows, KeyNameOf keeps names and PassDoorState leaves the
  // sending to the flush below. It must be off again at the end, or the rows of live events would
  // stay in FLogPending, out of sight.
  FLogBatch = true;
  // Replayed in the order of arrival with the kinds mixed as they came; the count of unknown keys
  // in AccessLogEvent depends on that order.
  for (TCollected &c : events) {
    if (c.Kind == 0)
      AccessLogEvent(c.Event.get());
    else if (c.Kind == 1)
      OperationLogEvent(c.Event.get());
    else
      if (OnRealtimeEvent) OnRealtimeEvent(c.Event.get());
  }
  FLogBatch = false;
  FKeyNames.clear();
  // Queued even when the log held no door event; FlushDoorCodes then returns at once.
  FHost.Runner().WhenIdle([this] { FlushDoorCodes(); });
  ShowPending();
  if (vAccessCount) *vAccessCount = accessCount;
  // ran tells the two messages apart: the steps ran but a log was not read whole, or the run
  // itself was cut off. ClearViews emptied the grid beforehand in this case, so HasData() speaks
  // for this reading alone.
  if (!whole)
    Say(QString::fromUtf8("Протоколы"),
        QString::fromUtf8(ran ? "Не удалось считать протокол из прибора!" : "Чтение протокола из прибора прервано!") +
            (FLogModel->HasData() ? QString::fromUtf8("\r\nПоказаны только записи, считанные до сбоя.") : QString()),
        TqvkDialogRequest::mtWarning);
  return whole;
}

void TLogsTab::ShowPending() {
  FLogModel->Append(std::move(FLogPending));
  // A container that was moved from has no promised content, so it is cleared to be certainly
  // empty for the next reading.
  FLogPending.clear();
  // Sorted by time and numbered in that order; the header marks the time column (set without its
  // signal: the grid is sorted here, and the numbers follow that sort, not the header's).
  {
    const QSignalBlocker quiet(sgLog->horizontalHeader());
    sgLog->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
  }
  sgLog->horizontalHeader()->viewport()->update();
  // Sorting follows the append, so rows already in the grid and new ones are ordered and numbered
  // together.
  FLogModel->SortByTime();
}

void TLogsTab::btnReadAllLogsClick() {
  // Saving is off while the reading runs and comes back only if the grid holds rows afterwards,
  // including rows kept from before; without a device it stays off.
  btnSaveAllLogs->setEnabled(false);
  if (!Device()) return;
  ReadLogs(lpAll, nullptr);
  btnSaveAllLogs->setEnabled(FLogModel->HasData());
}

void TLogsTab::btReadLogClick() {
  if (!Device()) return;
  lvAccessLog->clear();
  int count = 0;
  ReadLogs(lpAccess, &count);
  // Shows the driver's count even after a failed reading, and 0 when the reading did not get as
  // far as the access log.
  lbAccessLogCount->setText(QString::number(count));
}

void TLogsTab::btReadOperatesLogClick() {
  if (!Device()) return;
  lvOperLog->clear();
  ReadLogs(lpOperation, nullptr);
}

void TLogsTab::SaveLogList(bool aOperations) {
  if (!Device()) return;
  auto *list = aOperations ? lvOperLog : lvAccessLog;
  const QString caption = QString::fromUtf8(aOperations ? "Протокол операций" : "Протокол событий");
  if (list->topLevelItemCount() == 0) {
    Say(caption, QString::fromUtf8("Список пуст!"), TqvkDialogRequest::mtInformation);
    return;
  }
  QString file;
  if (!FHost.ChooseProtocolFile(caption,
                                QStringLiteral("%1_%2.log").arg(aOperations ? "OperLog" : "AccessLog").arg(Device()->ID()),
                                QString::fromUtf8("Файлы логов (*.log)|*.log"),
                                QString::fromUtf8("Файл протокола существует. Переписать?"), file))
    return;
  QString text;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem *item = list->topLevelItem(i);
    text += item->text(0) + QStringLiteral("   ") + item->text(1) + QStringLiteral("   ") + item->text(2) +
            QStringLiteral("\r\n");
  }
  if (!FHost.WriteTextReported(caption, file, text)) return;
  Say(QString(),
      QString::fromUtf8(aOperations ? "Протокол операций сохранен в файле " : "Протокол сохранен в файле ") + file,
      TqvkDialogRequest::mtInformation);
}

// Writes the time, the event and the key name of each row. The user is told nothing here: on
// failure vError carries the reason and the caller shows it.
bool TLogsTab::SaveLogCsv(const QString &aFileName, QString &vError) const {
  QList<QStringList> rows;
  for (const TLogRow &r : FLogModel->Rows()) rows << QStringList{LogGridTimeText(r.Time, true), r.Event, r.KeyName};
  return WriteAnsiFile(aFileName, LogCsvText(TLogGridModel::Headers(), rows), vError);
}

void TLogsTab::btnSaveAllLogsClick() {
  if (!Device()) return;
  const QString caption = QString::fromUtf8("Протоколы");
  if (!FLogModel->HasData()) {
    Say(caption, QString::fromUtf8("Список пуст!"), TqvkDialogRequest::mtInformation);
    return;
  }
  QString file;
  if (!FHost.ChooseProtocolFile(caption, QStringLiteral("Logs_%1.csv").arg(Device()->ID()),
                                QString::fromUtf8("CSV файлы|*.csv"),
                                QString::fromUtf8("Файл протокола существует. Переписать?"), file))
    return;
  QString error;
  if (!SaveLogCsv(file, error)) {
    Say(caption, QString::fromUtf8("Не удалось записать файл ") + file + QStringLiteral("\r\n") + error,
        TqvkDialogRequest::mtError);
    return;
  }
  Say(QString(), QString::fromUtf8("Протокол сохранен в файле ") + file, TqvkDialogRequest::mtInformation);
}

void TLogsTab::btnClearAllLogsClick() {
  OnDevice(QString::fromUtf8("Очистка протоколов в приборе"), [](TBIODevice &d) {
    d.ClearAccessProtocol();
    d.ClearOperationProtocol();
  });
  // A successful reading only adds to the grid, so without this the cleared records would stay in
  // view. It also forgets the shown events, so a record the terminal still holds appears again in
  // the reading that follows.
  ClearViews();
  btnReadAllLogsClick();
}

// =================================================================================================
// Archive

void TLogsTab::ShowArchiveFile(const QString &aFile) {
  QFile file(aFile);
  // A file that cannot be opened ends the call before anything is cleared, so the grid keeps its
  // rows.
  if (!file.open(QIODevice::ReadOnly)) return;
  TWaitCursor wait;
  ShowLogSearch(false);
  // A month replaces what the grid shows, unlike a reading from the terminal, which adds to it.
  ClearViews();
  FUnknownKeyRun = 0;
  FKeyNames.clear();
  FLogBatch = true;
  int n = 0;
  while (!file.atEnd()) {
    // Trimming removes the line ending, so a blank line becomes empty and is skipped below.
    const QString line = CodePage::AnsiToString(file.readLine()).trimmed();
    if (line.isEmpty()) continue;
    TBIOEvent e;
    // The list gives the order of the parts between the '@' signs: the third is the key ID, the
    // fourth the general code and the last the message.
    e.FromString(line, {befTime, befDevID, befKeyID, befGenID, befMess}, QLatin1Char('@'));
    // Archived lines take the same path as access events from the terminal, so four unknown keys
    // in a row are turned into code 14 here too if the bound device is of the new generation. Key
    // names come from that device's present list, not from the archive.
    AccessLogEvent(&e);
    // Lets the window repaint and react every 100 lines. FLogBatch is still set at that point, so
    // a row added by an event handled in between joins the pending ones.
    if (++n % 100 == 0) QCoreApplication::processEvents();
  }
  // No flush of door codes is queued as in ReadLogs, because AccessLogEvent does not pass any on.
  FLogBatch = false;
  FKeyNames.clear();
  ShowPending();
  // The grid may have been empty or full before, so the button is set from what the file gave: a
  // file with no usable line leaves it off.
  btnSaveAllLogs->setEnabled(FLogModel->HasData());
}

