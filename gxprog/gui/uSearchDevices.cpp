/*
 * Runs a dialog that searches for biometric terminals, lists what answers and connects the rows
 * the user picks. A sweep puts text records into a shared results object; a one-second timer and
 * the end of the sweep both drain it into the table through ShowResults. Each row keeps its raw
 * record, and the connecting code works from that record rather than from the visible cells. The
 * status cell is shared state: empty means the row can still be connected, and the connect button,
 * the connecting loop and the closing question all test it. A search that is cancelled or replaced
 * is moved aside to finish by itself, so its report no longer touches the dialog.
 */
#include "uSearchDevices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "AddNewDeviceFrm.h"
#include "uGXProgSettings.h"
#include "qvkDialogs.h"
#include "uAddNewPUSHDevice.h"
#include "uBusyRunner.h"
#include "uPushServerSettingFrm.h"
#include "uWindowSeam.h"
#include "uZKDriverSeam.h"

namespace {

const QString cCaption = QStringLiteral("Поиск приборов");
// Both the text shown in the status column and the value SetStatus compares with to decide the
// row's colours.
const QString cConnected = QStringLiteral("подключен");
const QStringList cHeaders = {QStringLiteral("№"),  QStringLiteral("Прибор"),      QStringLiteral("Тип"),
                              QStringLiteral("ID"), QStringLiteral("IP"),          QStringLiteral("Подключение"),
                              QStringLiteral("Статус")};
// Column numbers, in the same order as cHeaders. The model is built from the header list and
// filled and read by these numbers, so a column added or moved must change in both, and in the row
// built by ShowResults.
enum { colNo, colDevice, colType, colID, colIP, colConnection, colStatus };

// A selected row is drawn bold.
class TFoundDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem *aOption, const QModelIndex &aIndex) const override {
    QStyledItemDelegate::initStyleOption(aOption, aIndex);
    if (aOption->state & QStyle::State_Selected) aOption->font.setBold(true);
  }
  // Room for the bold text of a selected row.
  QSize sizeHint(const QStyleOptionViewItem &aOption, const QModelIndex &aIndex) const override {
    QStyleOptionViewItem o(aOption);
    // The base sizeHint calls initStyleOption, which turns the font bold for a selected item.
    // Forcing the state here measures every cell as if selected, so the columns sized to contents
    // do not clip text once a row is picked.
    o.state |= QStyle::State_Selected;
    return QStyledItemDelegate::sizeHint(o, aIndex) + QSize(6, 0);
  }
};

// Returns the value of the first "Name=value" line, matched with regard to case. The equals sign
// is part of the match, so asking for "IP" does not hit a line such as "IPAddress=...". For
// "Port=80" the name has 4 characters, so the value starts at position 5. A missing line and an
// empty value both give an empty string.
QString Field(const QStringList &aRecord, const QString &aName) {
  for (const QString &line : aRecord)
    if (line.startsWith(aName + QLatin1Char('='))) return line.mid(aName.size() + 1);
  return QString();
}

} // namespace

// Copies the three stored settings the sweep takes; every other field of the result keeps the
// default of its type.
TSearchSettings SearchSettingsOf(const TGXProgSearchSettings &aSettings) {
  TSearchSettings s;
  s.Addresses = aSettings.Addresses;
  s.Search.SearchTimeoutMs = aSettings.SearchTimeoutMs;
  s.Search.ConnectTimeoutMs = aSettings.ConnectTimeoutMs;
  return s;
}

// The two device dialogs and the server settings form may be null: the code that uses them tests
// for that, and the rows concerned then count as not connected or are passed over when connecting.
TSearchDevices::TSearchDevices(TPushServerSettingFrm *aSettings, TAddNewDevice *aAddDevice,
                               TAddNewPUSHDevice *aPushDevice, TqvkClock &aClock, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings), FAddDevice(aAddDevice), FPushDevice(aPushDevice), FClock(aClock) {
  setObjectName(QStringLiteral("SearchDevices"));
  setWindowTitle(QStringLiteral("Поиск биометрических контроллеров"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  FModel = new QStandardItemModel(0, int(cHeaders.size()), this);
  FModel->setHorizontalHeaderLabels(cHeaders);
  for (int c : {colNo, colID, colIP, colConnection, colStatus})
    FModel->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignCenter);
  sgFoundDevices = new QTableView(this);
  sgFoundDevices->setObjectName(QStringLiteral("sgFoundDevices"));
  sgFoundDevices->setModel(FModel);
  sgFoundDevices->setItemDelegate(new TFoundDelegate(sgFoundDevices));
  sgFoundDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
  sgFoundDevices->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sgFoundDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgFoundDevices->verticalHeader()->hide();
  sgFoundDevices->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  sgFoundDevices->horizontalHeader()->setSectionResizeMode(colDevice, QHeaderView::Stretch);
  sgFoundDevices->setContextMenuPolicy(Qt::CustomContextMenu);

  lSearchPanelCaption = new TqvkLabel(QStringLiteral("Поиск: "), this);
  lSearchPanelCaption->setObjectName(QStringLiteral("lSearchPanelCaption"));
  edSearch = new QLineEdit(this);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  auto *footer = new QHBoxLayout;
  footer->setContentsMargins(5, 0, 10, 0);
  footer->setSpacing(4);
  footer->addWidget(lSearchPanelCaption);
  footer->addWidget(edSearch, 1);

  lNote = new TqvkLabel(QStringLiteral("<span style=\"color:red\"><b>ВАЖНО!!!</b></span> Приборы поставляются с "
                                       "завода с IP-адресом 192.168.1.201. Перед началом работы измените IP-адрес "
                                       "прибора в его меню."),
                        this);
  lNote->setObjectName(QStringLiteral("lNote"));
  lNote->setTextFormat(Qt::RichText);
  lNote->setWordWrap(true);

  btnConnectSelDevices = new TqvkButton(QStringLiteral("Подключить"), this);
  btnConnectSelDevices->setObjectName(QStringLiteral("btnConnectSelDevices"));
  btnClose = new TqvkButton(QStringLiteral("Закрыть"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnSearch = new TqvkButton(QStringLiteral("Повторный поиск"), this);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  pmConnectSelDevices = new QMenu(this);
  pmConnectSelDevices->setObjectName(QStringLiteral("pmConnectSelDevices"));
  miConnectSelDevices = pmConnectSelDevices->addAction(QStringLiteral("Подключить"));
  miConnectSelDevices->setObjectName(QStringLiteral("miConnectSelDevices"));

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btnSearch);
  buttons->addStretch(1);
  buttons->addWidget(btnConnectSelDevices);
  buttons->addWidget(btnClose);
  auto *main = new QVBoxLayout(this);
  main->addWidget(lNote);
  main->addWidget(new TqvkLabel(QStringLiteral("Найденные контроллеры"), this));
  main->addWidget(sgFoundDevices, 1);
  main->addLayout(footer);
  main->addLayout(buttons);
  resize(640, 420);

  connect(btnSearch, &QPushButton::clicked, this, &TSearchDevices::btnSearchClick);
  connect(btnConnectSelDevices, &QPushButton::clicked, this, &TSearchDevices::btnConnectSelDevicesClick);
  connect(miConnectSelDevices, &QAction::triggered, this, &TSearchDevices::btnConnectSelDevicesClick);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  // The view's selection model comes into being with setModel, so this connection has to follow
  // it. A later setModel would bring a new selection model and leave the connect button without
  // updates.
  connect(sgFoundDevices->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TSearchDevices::UpdateConnectButton);
  connect(sgFoundDevices, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
    miConnectSelDevices->setEnabled(btnConnectSelDevices->isEnabled());
    pmConnectSelDevices->popup(sgFoundDevices->viewport()->mapToGlobal(p));
  });
  connect(edSearch, &QLineEdit::textChanged, this, &TSearchDevices::FindText);
  btnConnectSelDevices->setEnabled(false);
  miConnectSelDevices->setEnabled(false);
  FRunner = new TBusyRunner(this);
  FRunner->SetClock(FClock);
}

TSearchDevices::~TSearchDevices() {
  // Retired sweeps were cancelled when they were set aside, so the current one is what remains to
  // be told to stop.
  if (FSweep) FSweep->Cancel();
}

void TSearchDevices::showEvent(QShowEvent *aEvent) {
  UpdateConnectButton();
  QDialog::showEvent(aEvent);
}

bool TSearchDevices::CanSearch() const { return btnSearch->isEnabled(); }
bool TSearchDevices::CanConnect() const { return btnConnectSelDevices->isEnabled(); }

int TSearchDevices::FoundCount() const { return FModel->rowCount(); }

QString TSearchDevices::Cell(int aRow, const QString &aHeader) const {
  // An unknown header gives -1, which the next line turns into an empty text, as it does a row
  // outside the table.
  const int col = int(cHeaders.indexOf(aHeader));
  if (col < 0 || aRow < 0 || aRow >= FModel->rowCount()) return QString();
  return FModel->item(aRow, col)->text();
}

// The raw record lines stored on the number cell by ShowResults. There is no range check: aRow
// must be an existing row.
QStringList TSearchDevices::RecordOf(int aRow) const { return FModel->item(aRow, colNo)->data(Qt::UserRole).toStringList(); }

void TSearchDevices::SelectRows(const QList<int> &aRows) {
  sgFoundDevices->clearSelection();
  for (int r : aRows)
    sgFoundDevices->selectionModel()->select(FModel->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Writes the status and colours the whole row. White on green is used when the text equals
// cConnected; any other status sets empty variants, which drop the colours and give the row back
// its default look. The row must already be in the model.
void TSearchDevices::SetStatus(int aRow, const QString &aStatus) {
  const bool connected = aStatus == cConnected;
  for (int c = 0; c < FModel->columnCount(); ++c) {
    QStandardItem *item = FModel->item(aRow, c);
    item->setData(connected ? QBrush(QColor(0x00, 0xB9, 0x00)) : QVariant(), Qt::BackgroundRole);
    item->setData(connected ? QBrush(Qt::white) : QVariant(), Qt::ForegroundRole);
  }
  FModel->item(aRow, colStatus)->setText(aStatus);
}

void TSearchDevices::FindText(const QString &aText) {
  // Every string contains the empty one, so without this exit clearing the search box would jump
  // to the first cell.
  if (aText.isEmpty()) return;
  for (int r = 0; r < FModel->rowCount(); ++r)
    for (int c = 0; c < FModel->columnCount(); ++c)
      if (FModel->item(r, c)->text().contains(aText, Qt::CaseInsensitive)) {
        // The scan starts from the top at each edit and stops at the first hit, going row by row
        // and left to right. Making the cell current also selects its row, which in turn updates
        // the connect button.
        sgFoundDevices->setCurrentIndex(FModel->index(r, c));
        return;
      }
}

// ------------------------------------------------------------------------------------------------
// Searching

void TSearchDevices::btnSearchClick() {
  // Remembers that this search has a busy window to take down. A search started directly through
  // doSearchDevice leaves the flag alone, so its end does not call OnHideBusy for a window it did
  // not ask for.
  FBusyShown = true;
  if (OnShowBusy)
    OnShowBusy(isVisible() ? static_cast<QWidget *>(this) : nullptr, QStringLiteral("Поиск биометрических контроллеров."),
               [this] { onCancelSearchClick(); });
  doSearchDevice();
}

bool TSearchDevices::doSearchDevice() {
  // Each search gets a new results object. A retired sweep was given the earlier one, so what its
  // workers still find does not turn up in the table of the new search.
  SearchResults = std::make_shared<TSearchResults>();
  FModel->removeRows(0, FModel->rowCount());
  // onEndSearch deletes the timer, while a cancelled search leaves it stopped for reuse; hence it
  // is made here when absent.
  if (!FtmrSearchResult) {
    FtmrSearchResult = new QTimer(this);
    FtmrSearchResult->setInterval(1000);
    connect(FtmrSearchResult, &QTimer::timeout, this, &TSearchDevices::ShowResults);
  }
  FtmrSearchResult->start();
  RetireSweep();
  FSweep = std::make_unique<TSearchDevice>(SearchResults, FClock, Settings);
  // The report handler and the disabled button are in place before the sweep starts, since the end
  // of the sweep is what enables the button again.
  FSweep->OnFinish = [this](QObject *aSender) { onEndSearch(aSender); };
  btnSearch->setEnabled(false);
  FSweep->doSearchDevice();
  return true;
}

// Detaches the current sweep without waiting for it. The object must outlive its workers, so it
// moves to FOldSweeps and is erased from there once it reports its end.
void TSearchDevices::RetireSweep() {
  if (!FSweep) return;
  // Its workers end on their own; then it is freed (outside its own report), and its report ends
  // nothing here.
  FSweep->Cancel();
  FSweep->OnFinish = [this](QObject *aSender) {
    // The erase is queued because it destroys the sweep whose handler is running. The sender is
    // used purely as an address to find the entry.
    QMetaObject::invokeMethod(this, [this, aSender] {
      for (auto it = FOldSweeps.begin(); it != FOldSweeps.end(); ++it)
        if (it->get() == aSender) {
          FOldSweeps.erase(it);
          break;
        }
    }, Qt::QueuedConnection);
  };
  // The move leaves FSweep null, which is how the other methods know that no search is running:
  // onEndSearch returns at once and ShowResults does not restart the timer.
  FOldSweeps.push_back(std::move(FSweep));
}

// Moves the results gathered so far into the table. The timer is stopped during the pass and
// started again at the end while a sweep exists, so the next second counts from the end of the
// work.
void TSearchDevices::ShowResults() {
  if (FtmrSearchResult) FtmrSearchResult->stop();
  const QStringList records = SearchResults ? SearchResults->TakeAll() : QStringList();
  for (const QString &text : records) {
    // A record is one text with its "Name=value" lines separated by carriage returns; empty lines
    // are dropped.
    const QStringList record = text.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    const QString type = Field(record, QStringLiteral("Type"));
    const QString id = Field(record, QStringLiteral("ID"));
    const QString ip = Field(record, QStringLiteral("IP"));
    // Type, ID and IP together identify a device: type A, ID 7 and address B give "A_7_B". The key
    // is also the text of the device column, so the table itself serves as the list of devices
    // already shown, and a terminal that answers twice gets one row.
    const QString key = type + QLatin1Char('_') + id + QLatin1Char('_') + ip;
    bool known = false;
    for (int r = 0; r < FModel->rowCount() && !known; ++r) known = FModel->item(r, colDevice)->text() == key;
    if (known) continue;
    const QString protocol = Field(record, QStringLiteral("Protocol"));
    // A protocol that is neither of the two below leaves the connection and status cells empty.
    // Such a row is still listed, but the connecting loop has no branch for it.
    QString connection;
    bool connected = false;
    if (protocol.compare(QLatin1String("standalone"), Qt::CaseInsensitive) == 0) {
      connection = QStringLiteral("Стандартное");
      connected = FAddDevice && FAddDevice->CheckDeviceList(ip, id.toInt(), acAdd, Field(record, QStringLiteral("Port")).toInt()) != 0;
    } else if (protocol.compare(QLatin1String("push"), Qt::CaseInsensitive) == 0) {
      connection = QStringLiteral("Через Web");
      // Rebuilds the server address the terminal reports, to look it up among the configured
      // servers. A SupportSSL of exactly "1" gives https, anything else http, so the same host and
      // port under the other scheme is a different text.
      const QString url = (Field(record, QStringLiteral("SupportSSL")) == QLatin1String("1") ? QStringLiteral("https")
                                                                                              : QStringLiteral("http")) +
                          QStringLiteral("://") + Field(record, QStringLiteral("CloudSrvIP")) + QLatin1Char(':') +
                          Field(record, QStringLiteral("CloudSrvPort"));
      connected = FSettings && FSettings->CheckServerList(url) == 1;
    }
    QList<QStandardItem *> row;
    // The row number is taken before the row is appended: with 3 rows present the new one is
    // number 4. The order of the texts follows the column numbers.
    for (const QString &t : {QString::number(FModel->rowCount() + 1), key, type, id, ip, connection, QString()}) {
      auto *item = new QStandardItem(t);
      row << item;
    }
    for (int c : {colNo, colID, colIP, colConnection, colStatus}) row[c]->setTextAlignment(Qt::AlignCenter);
    row[colNo]->setData(record, Qt::UserRole);
    FModel->appendRow(row);
    // SetStatus reaches the cells through the model, so it has to come after appendRow.
    SetStatus(FModel->rowCount() - 1, connected ? cConnected : QString());
  }
  if (FSweep && FtmrSearchResult) FtmrSearchResult->start();
  UpdateConnectButton();
}

void TSearchDevices::onEndSearch(QObject *aSender) {
  // Accepts the report of the current sweep alone; one from a sweep already replaced or released
  // is ignored.
  if (!FSweep || aSender != FSweep.get()) return;
  // A last pass collects what arrived since the latest tick. As FSweep is still set, that pass
  // starts the timer again, which is why the timer is stopped and deleted after it and not before.
  ShowResults();
  if (FtmrSearchResult) {
    FtmrSearchResult->stop();
    FtmrSearchResult->deleteLater();
    FtmrSearchResult = nullptr;
  }
  // The sweep is freed outside its own report.
  QMetaObject::invokeMethod(this, [this] { FSweep.reset(); }, Qt::QueuedConnection);
  if (FBusyShown && OnHideBusy) OnHideBusy();
  FBusyShown = false;
  btnSearch->setEnabled(true);
  // A search may run while the dialog is hidden; its end brings the dialog up with the results.
  if (!isVisible()) show();
}

// Unlike a normal end, cancelling does no last pass: rows already shown stay, results not yet
// taken are left, and a hidden dialog stays hidden. The button is enabled at once, although the
// retired sweep may still be finishing.
void TSearchDevices::onCancelSearchClick() {
  if (FSweep && FtmrSearchResult) FtmrSearchResult->stop();
  RetireSweep();
  if (FBusyShown && OnHideBusy) OnHideBusy();
  FBusyShown = false;
  btnSearch->setEnabled(true);
}

// ------------------------------------------------------------------------------------------------
// Connecting

void TSearchDevices::UpdateConnectButton() {
  // One selected row that is numbered and has an empty status is enough. A selection that also
  // holds connected rows therefore enables the button, and the connecting loop skips those rows.
  bool any = false;
  for (const QModelIndex &i : sgFoundDevices->selectionModel()->selectedRows())
    if (!FModel->item(i.row(), colNo)->text().isEmpty() && FModel->item(i.row(), colStatus)->text().isEmpty()) any = true;
  btnConnectSelDevices->setEnabled(any);
  miConnectSelDevices->setEnabled(any);
}

// Connects the selected rows one after another and returns how many succeeded; 0 also stands for
// nothing selected or a refused confirmation. Push terminals are configured through
// PointPushDevice, standalone ones are handed to the add-device dialog.
int TSearchDevices::btnConnectSelDevicesClick() {
  QList<int> rows;
  // Row numbers are copied first, because the loop opens dialogs and handles events, during which
  // the selection can change.
  for (const QModelIndex &i : sgFoundDevices->selectionModel()->selectedRows()) rows << i.row();
  if (rows.isEmpty()) return 0;
  if (!TqvkDialogs::Message(this, cCaption,
                            rows.size() == 1 ? QStringLiteral("Подключить выделенный прибор?")
                                             : QStringLiteral("Подключить выделенные приборы?"),
                            TqvkDialogRequest::mtConfirmation, true))
    return 0;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A row given up (its dialog cancelled, its detection cancelled): ends the whole procedure (the
  // hourglass with it) on Yes.
  const auto AskStop = [this](const QString &aLead) {
    // Override cursors stack, so each set needs one restore. The hourglass comes off for the
    // question and goes back on No; on Yes it stays off, which lets the callers return straight
    // away without restoring it.
    QApplication::restoreOverrideCursor();
    const bool stop = TqvkDialogs::Message(this, QStringLiteral("Подключение приборов"),
                                           aLead + QStringLiteral("Прервать процедуру подключения?"),
                                           TqvkDialogRequest::mtConfirmation, true);
    if (!stop) QApplication::setOverrideCursor(Qt::WaitCursor);
    return stop;
  };
  int count = 0;
  for (int row : rows) {
    const QStringList record = RecordOf(row);
    if (FModel->item(row, colNo)->text().isEmpty() || !FModel->item(row, colStatus)->text().isEmpty() || record.isEmpty())
      continue;
    const QString protocol = Field(record, QStringLiteral("Protocol"));
    const QString ip = Field(record, QStringLiteral("IP"));
    QString portText = Field(record, QStringLiteral("Port"));
    // The port used when the record does not name one.
    if (portText.isEmpty()) portText = QStringLiteral("4370");
    if (protocol.compare(QLatin1String("push"), Qt::CaseInsensitive) == 0 && FPushDevice) {
      // The dialog is given the address of a local record, so the pointer is taken back below
      // before the record goes out of scope. PointPushDevice reads the dialog's values after that,
      // and so relies on them outlasting the reset.
      FPushDevice->SetCurrentDevice(&record);
      QApplication::restoreOverrideCursor();
      const int answer = TWindowSeam::Exec(*FPushDevice);
      QApplication::setOverrideCursor(Qt::WaitCursor);
      FPushDevice->SetCurrentDevice(nullptr);
      if (answer == QDialog::Accepted) {
        QString failure;
        if (PointPushDevice(ip, portText.toInt(), failure)) {
          SetStatus(row, cConnected);
          ++count;
        } else if (AskStop(failure)) {
          return count;
        }
      } else if (AskStop(QString())) {
        return count;
      }
    } else if (protocol.compare(QLatin1String("standalone"), Qt::CaseInsensitive) == 0 && FAddDevice) {
      FAddDevice->SetOnAddNewDevice(AddNewDeviceHook);
      // Counted only when the list took the device.
      const int added = FAddDevice->AddNewDevice(ip, portText, this);
      if (added == TAddNewDevice::anAdded) {
        if (SaveConfiguration) SaveConfiguration();
        ++count;
      } else if (added == TAddNewDevice::anCancelled &&
                 AskStop(QStringLiteral("Поиск прибора ") + ip + QStringLiteral(" отменен, прибор не добавлен.\r"))) {
        return count;
      }
    }
    // Lets the window repaint the new status and handle input between devices.
    QCoreApplication::processEvents();
  }
  QApplication::restoreOverrideCursor();
  const QString summary = count == 0   ? QStringLiteral("Не подключено ни одного прибора. ")
                          : count == 1 ? QStringLiteral("Подключен один прибор. ")
                                       : QStringLiteral("Подключено ") + QString::number(count) + QStringLiteral(" прибора(ов). ");
  if (TqvkDialogs::Message(this, cCaption, summary + QStringLiteral("Закрыть окно поиска?"),
                           TqvkDialogRequest::mtConfirmation, true))
    hide();
  UpdateConnectButton();
  return count;
}

// Writes the dialog's values to the terminal step by step and restarts it last. Stops at the first
// step that is not confirmed and returns false with a text for the user in vFailure; on success
// vFailure is left untouched. FPushDevice must not be null.
bool TSearchDevices::PointPushDevice(const QString &aIP, int aPort, QString &vFailure) {
  struct TStep {
    QString Param; // empty: the restart
    QString Value;
  };
  // Read here: the work runs on a worker and touches no widget.
  const std::vector<TStep> steps = {{QStringLiteral("IPAddress"), FPushDevice->IPAddress()},
                                    {QStringLiteral("ICLOCKSVRURL"), FPushDevice->CloudIPAddress()},
                                    {QStringLiteral("IsSupportSSL"), FPushDevice->CloudSSLSupport()},
                                    {QStringLiteral("DHCP"), QStringLiteral("0")},
                                    {QString(), QString()}};
  const QString caption = QStringLiteral("Настройка прибора ") + aIP;
  // Shared by the cancel handler and the worker's call: setting it asks the running device
  // operation to give up. The handler holds its own reference to it.
  const auto abort = std::make_shared<std::atomic<bool>>(false);
  TqvkClock &clock = FClock;
  // Each step is a connection of its own; a step counts once the terminal confirmed it.
  size_t confirmed = 0;
  bool sent = false; // the step after the confirmed ones was begun
  bool cancelled = false;
  {
    TBusyRunner::TScope scope(*FRunner, caption, int(steps.size()));
    for (const TStep &step : steps) {
      scope.Step(int(confirmed), step.Param.isEmpty() ? caption + QStringLiteral(": перезагрузка")
                                                      : caption + QStringLiteral(": запись ") + step.Param);
      bool ok = false;
      // Cleared before each step and set as the first act of the work. If the run ends before the
      // work began, it stays false, and the message below can tell a write that may have reached
      // the terminal from one that was not begun.
      sent = false;
      FRunner->Run(
          QString(),
          [&] {
            sent = true;
            ok = step.Param.isEmpty() ? RestartFoundDevice(aIP, aPort, clock, 5000, abort)
                                      : SetFoundDeviceParam(aIP, aPort, step.Param, step.Value, clock, 5000, abort);
          },
          [abort] { abort->store(true); });
      if (!ok) break;
      ++confirmed;
    }
    cancelled = scope.Cancelled();
  }
  if (confirmed == steps.size()) return true;

  // What the terminal took, so the installer knows how it was left.
  QStringList written;
  for (size_t i = 0; i < confirmed; ++i) written << steps[i].Param;
  // Steps run in order, so the confirmed count is also the index of the failed step. With 2
  // confirmed, IPAddress and ICLOCKSVRURL are listed as written and IsSupportSSL is the one that
  // failed. The return above keeps the index in range.
  const TStep &failed = steps[confirmed];
  vFailure = caption + (cancelled ? QStringLiteral(" отменена") : QStringLiteral(" не выполнена")) +
             QStringLiteral(", прибор не подключен.\r");
  vFailure += written.isEmpty() ? QStringLiteral("Прибор не подтвердил ни одного параметра.\r")
                                : QStringLiteral("Записаны параметры: ") + written.join(QStringLiteral(", ")) +
                                      QStringLiteral(".\r");
  if (!failed.Param.isEmpty()) {
    if (sent)
      vFailure += QStringLiteral("Запись параметра ") + failed.Param +
                  QStringLiteral(" не подтверждена, прибор мог его принять.\r");
    // The restart is the last step, so a failed parameter means it was not reached.
    vFailure += QStringLiteral("Команда перезагрузки не отправлена.\r");
  } else {
    vFailure += sent ? QStringLiteral("Перезагрузка прибора не подтверждена.\r")
                     : QStringLiteral("Команда перезагрузки не отправлена.\r");
  }
  return false;
}

bool TSearchDevices::UnconnectedRowsLeft() const {
  for (int r = 0; r < FModel->rowCount(); ++r)
    if (!FModel->item(r, colNo)->text().isEmpty() && FModel->item(r, colStatus)->text().isEmpty()) return true;
  return false;
}

// Asks the user only when unconnected rows are left; with an empty table or everything connected
// it allows closing silently.
bool TSearchDevices::CanClose() {
  return !UnconnectedRowsLeft() ||
         TqvkDialogs::Message(this, cCaption, QStringLiteral("Найдены неподключенные приборы, закрыть окно поиска?"),
                              TqvkDialogRequest::mtConfirmation, true);
}

// Escape arrives here, and so does the default QDialog handling of a window close, so one override
// puts the question for both. Without the call to the base the dialog stays open.
void TSearchDevices::reject() {
  if (CanClose()) QDialog::reject();
}
