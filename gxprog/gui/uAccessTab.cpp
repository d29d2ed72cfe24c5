// The access tab: the terminal's keys as its key cache holds them - filter, search, details,
// deletion (one, several, all), mass edit of validity and the active flag, reading the keys from
// the terminal, and the access-configuration file.
#include "uAccessTab.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <mutex>
#include <optional>

#include "DeviceFrameUnt_Parts.h"
#include "uKeyEditor.h"
#include "uAccessConfigFile.h"
#include "bwTypes.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uKeyProgressCodes.h"
#include "uUserFoto.h"
#include "uUserQR.h"
#include "uDeviceTabHost.h"
#include "uTimeWindowList.h"
#include "uKeyFilter.h"
#include "uKeyDetails.h"
#include "uKeyListView.h"
#include "uKeyProgress.h"
#include "uKeyProgressCodes.h"
#include "uKeyReadBack.h"
#include "uKeyWalk.h"
#include "uKeysLeftOut.h"
#include "uAccessTabTexts.h"
#include "uWindowSeam.h"

using namespace devframe;

namespace {

// The menu of "Добавить": the item, its Tag, and the access combination it presets.
struct TAddKeyItem {
  const char *Name, *Caption;
  int Tag, Code;
};
constexpr TAddKeyItem cAddKeyItems[] = {{"miAddFing", "Палец", 1, 129}, {"miAddCard", "Карта", 2, 132},
                                        {"miAddPass", "Пароль", 3, 131},  {"miAddFace", "Лицо", 4, 143},
                                        {"miAddPalmVein", "Ладонь", 5, 153}, {"miAddQR", "QR-код", 6, 158}};

int KeyIdOf(const QTreeWidgetItem *aItem) { return TKeyListView::KeyIdOf(aItem); }

// aWindow shown modally with its exchanges on the page's runner, over the window while it is open:
// what waits for the page's work on the device (the device server's events among it) waits for
// them too. Closed, the runner covers what it covered before.
template <class TWindow> int ExecOnRunner(TBusyRunner &aRunner, TWindow &aWindow) {
  QWidget *const host = aRunner.Host();
  aWindow.SetRunner(&aRunner);
  const int result = TWindowSeam::Exec(aWindow);
  aRunner.SetHost(host);
  return result;
}

} // namespace

TAccessTab::TAccessTab(TDeviceTabHost &aHost, QWidget *aParent) : TDeviceTab(aHost, aParent) { BuildTab(); }

TAccessTab::~TAccessTab() = default;

void TAccessTab::BuildTab() {
  QWidget *body = ScrollPage(this);
  delete body->layout();
  auto *grid = new QGridLayout(body);
  // Left: filter, search, list; right: details and buttons.
  auto *left = new QWidget(body);
  auto *ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  BuildKeyList(left);
  grid->addWidget(left, 0, 0);
  auto *right = new QWidget(body);
  auto *rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  BuildDetails(right);
  BuildButtons(right);
  rl->addStretch(1);
  grid->addWidget(right, 0, 1);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
}

void TAccessTab::BuildKeyList(QWidget *aParent) {
  auto *ll = static_cast<QVBoxLayout *>(aParent->layout());
  QWidget *left = aParent;
  QWidget *filters = Row(left, "pnlFilters", "Тип ключа");
  auto *type = cmbKeyTypeFilter = Named<QComboBox>(filters, "cmbKeyTypeFilter");
  for (const char *t : {"Все", "Палец", "Карта", "Пароль", "Лицо", "Ладонь", "QR-код", "Комби"})
    type->addItem(QString::fromUtf8(t));
  BoxOf(filters)->addWidget(type);
  auto *group = cmbGroupFilter = Named<QComboBox>(filters, "cmbGroupFilter");
  group->addItem(QString::fromUtf8("Все"));
  for (int i = 0; i <= 16; ++i) group->addItem(QString::number(i));
  group->hide();
  BoxOf(filters)->addWidget(group);
  connect(type, &QComboBox::activated, this, [this] { FillKeyList(); });

  ll->addWidget(BuildSearch(left));

  lstViewKey = new TKeyListView(left);
  lstViewKey->DeleteEnabled = [this] { return btDeleteKey->isEnabled(); };
  lstViewKey->OnDeleteKey = [this] { btDeleteKeyClick(); };
  lstViewKey->OnSyncKey = [this] { miSyncKeyClick(); };
  connect(lstViewKey, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (FKeyListUpdating) return;
    EndMultiEdit();
    const QList<QTreeWidgetItem *> sel = lstViewKey->selectedItems();
    ShowKeyDetails(sel.size() == 1 ? lstViewKey->indexOfTopLevelItem(sel.first()) : -1);
  });
  connect(lstViewKey, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (btChangeKey->isEnabled()) btChangeKeyClick();
  });
  ll->addWidget(lstViewKey, 1);
  auto *count = lbCount = Named<QLabel>(left, "lbCount");
  count->setText(QString::fromUtf8("Всего: 0"));
  ll->addWidget(count);
}

QGroupBox *TAccessTab::BuildSearch(QWidget *aParent) {
  auto *search = new QGroupBox(QString::fromUtf8("  Поиск  "), aParent);
  auto *sl = new QGridLayout(search);
  sl->addWidget(new QLabel(QString::fromUtf8("По ID ключа"), search), 0, 0);
  edKeyID = Named<QLineEdit>(search, "edKeyID");
  sl->addWidget(edKeyID, 0, 1);
  sl->addWidget(new QLabel(QString::fromUtf8("По имени"), search), 1, 0);
  edKeyName = Named<QLineEdit>(search, "edKeyName");
  sl->addWidget(edKeyName, 1, 1);
  connect(edKeyID, &QLineEdit::textEdited, this, &TAccessTab::SearchByID);
  connect(edKeyName, &QLineEdit::textEdited, this, &TAccessTab::SearchByName);
  // Enter runs a search that is not blank again (the list may have changed since).
  connect(edKeyID, &QLineEdit::returnPressed, this, [this] {
    if (!edKeyID->text().trimmed().isEmpty()) SearchByID();
  });
  connect(edKeyName, &QLineEdit::returnPressed, this, [this] {
    if (!edKeyName->text().trimmed().isEmpty()) SearchByName();
  });
  return search;
}

void TAccessTab::SearchByID() {
  if (!lstViewKey->topLevelItemCount()) return;
  bool ok = false;
  const int id = edKeyID->text().trimmed().toInt(&ok);
  if (ok && id > 0) {
    edKeyName->clear();
    lstViewKey->SelectKeyByID(id);
  } else {
    lstViewKey->clearSelection();
  }
}

void TAccessTab::SearchByName() {
  if (!lstViewKey->topLevelItemCount()) return;
  edKeyID->clear();
  lstViewKey->SelectKeyByName(edKeyName->text());
}

void TAccessTab::SearchAgain() {
  if (!edKeyID->text().isEmpty())
    SearchByID();
  else if (!edKeyName->text().isEmpty())
    SearchByName();
}

void TAccessTab::BuildDetails(QWidget *aParent) {
  FDetails = new TKeyDetails(FHost, aParent);
  static_cast<QVBoxLayout *>(aParent->layout())->addWidget(FDetails);
  connect(FDetails, &TKeyDetails::MultiEditSaved, this, [this] { btnSaveMultiEditClick(); });
  connect(FDetails, &TKeyDetails::MultiEditCancelled, this, [this] {
    EndMultiEdit();
    ShowKeyDetails(-1);
  });
  connect(FDetails, &TKeyDetails::MultiActiveClicked, this, [this] { FMultiActiveClicked = true; });
}

void TAccessTab::BuildButtons(QWidget *aParent) {
  QWidget *right = aParent;
  auto *rl = static_cast<QVBoxLayout *>(aParent->layout());
  struct TButton {
    const char *Name, *Text;
    void (TAccessTab::*Handler)();
    QPushButton *TAccessTab::*Var;
  };
  const TButton buttons[] = {
      {"btChangeKey", "Править", &TAccessTab::btChangeKeyClick, &TAccessTab::btChangeKey},
      {"btDeleteKey", "Удалить", &TAccessTab::btDeleteKeyClick, &TAccessTab::btDeleteKey},
      {"btDeleteAllUsers", "Удалить все", &TAccessTab::btDeleteAllUsersClick, &TAccessTab::btDeleteAllUsers},
      {"btReadKeyFull", "Считать ключи из прибора", &TAccessTab::btReadKeyListClick, &TAccessTab::btReadKeyFull},
      {"btSyncCache", "Синхронизировать кэш", &TAccessTab::btKeyCashSyncClick, &TAccessTab::btSyncCache},
      {"AdvGlowButton1", "Сохранить конфигурацию доступа в файл ", &TAccessTab::ExportAccessConfig,
       &TAccessTab::btExportAccessConfig},
      {"AdvGlowButton2", "Считать конфигурацию доступа из файла", &TAccessTab::ImportAccessConfig,
       &TAccessTab::btImportAccessConfig},
      {"btAccess", "Окна времени  ...", &TAccessTab::btAccessClick, &TAccessTab::btAccess},
  };
  // "Добавить": the button adds a key as the terminal's key class makes it; its menu presets the
  // identification type.
  // The buttons two to a line where their texts are short, so that the column stays as high as
  // a page under the web panel's log.
  auto *keys = new QWidget(right);
  auto *add = btAddKey = Named<QToolButton>(keys, "btAddKey");
  add->setText(QString::fromUtf8("Добавить"));
  add->setPopupMode(QToolButton::MenuButtonPopup);
  add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto *pmAddKey = Named<QMenu>(add, "pmAddKey");
  for (const TAddKeyItem &item : cAddKeyItems) {
    QAction *a = pmAddKey->addAction(QString::fromUtf8(item.Caption));
    a->setObjectName(QString::fromLatin1(item.Name));
    FAddKeyItems.push_back(a);
    const int tag = item.Tag;
    connect(a, &QAction::triggered, this, [this, tag] { btAddKeyClick(tag); });
  }
  add->setMenu(pmAddKey);
  connect(pmAddKey, &QMenu::aboutToShow, this, &TAccessTab::pmAddKeyPopup);
  connect(add, &QToolButton::clicked, this, [this] { btAddKeyClick(0); });
  auto *kl = new QGridLayout;
  kl->setContentsMargins(0, 0, 0, 0);
  kl->addWidget(add, 0, 0);
  int place = 1;
  for (const TButton &b : buttons) {
    QPushButton *button = this->*b.Var = Button(keys, b.Name, b.Text);
    if (auto handler = b.Handler) connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    // Pairs first (after "Добавить"), then the long ones a line each.
    if (place < 6)
      kl->addWidget(button, place / 2, place % 2);
    else
      kl->addWidget(button, place - 3, 0, 1, 2);
    ++place;
  }
  keys->setLayout(kl);
  rl->addWidget(keys);
  btDeleteAllUsers->setStyleSheet(QStringLiteral("color: red"));
  btSyncCache->setToolTip(QString::fromUtf8("Сравнение контрольных сумм приборных ключей и ключей из файлового кэш, и при "
                                     "необходимости - приведение кэш в соответствие с прибором"));
  btAccess->setToolTip(QString::fromUtf8("Настройка групп доступа, комбинаций и окон времени"));
}

// =================================================================================================
// The page's calls

void TAccessTab::DeviceBound(bool aAnother) {
  // Nothing the tab showed of the previous device's keys belongs to this one.
  if (aAnother) {
    lstViewKey->clear();
    ShowKeyCount();
    ShowKeyDetails(-1);
  }
  UpdateKeyButtons();
}

void TAccessTab::ClearList() { lstViewKey->clear(); }

void TAccessTab::Entered(bool aEnabled) {
  EndMultiEdit();
  if (!Device() || !aEnabled) return;
  if (Device()->DataSetIsSynchronized()) {
    FillKeyList();
  } else {
    const QString caption = QString::fromUtf8("Синхронизация ключей");
    if (!AskDefaultNo(caption, QString::fromUtf8("ВНИМАНИЕ! Необходимо провести синхронизацию ключей! Синхронизировать?"),
                      TqvkDialogRequest::mtWarning)) {
      if (AskDefaultNo(caption, QString::fromUtf8("Считать ключи синхронизированными?"), TqvkDialogRequest::mtWarning))
        Device()->SetDataSetIsSynchronized(true);
      return;
    }
    // Synchronised only when the terminal's keys were read to the end.
    if (ReadAllKeys(QString::fromUtf8("Синхронизация"))) Device()->SetDataSetIsSynchronized(true);
  }
  UpdateKeyButtons();
  SearchAgain();
}

// =================================================================================================
// The list

bool TAccessTab::KeyPassesFilter(const TBIOKeyRecPac &aRec) const {
  return KeyTypeFilterPasses(cmbKeyTypeFilter->currentIndex(), aRec.AccessCombination, [this](int aCode) {
    const TIdentObject *type = Device()->IdentType()->GetItem(quint8(aCode));
    return type ? int(type->GeneralID) : 0;
  });
}

void TAccessTab::FillKeyList() {
  FKeyListUpdating = true;
  // (The list sorts only when told to: header clicks, the rebuild below. Qt's own sorting stays
  // off, and is not switched off here either: that would take the header's clicks and its sort
  // mark along.)
  lstViewKey->setUpdatesEnabled(false);
  lstViewKey->clear();
  if (Device()) {
    TBIOKeyList *cache = Device()->KeysCash();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(cache->Count());
    for (const TBIOKeyRecPac &rec : cache->GetValuesPac())
      if (rec.ID > 0 && KeyPassesFilter(rec)) rows << TKeyListView::KeyRow(rec, *Device());
    // One insertion for all rows: the view lays itself out once.
    lstViewKey->addTopLevelItems(rows);
  }
  ShowKeyCount();
  UpdateKeyButtons();
  lstViewKey->SortDefault();
  lstViewKey->setUpdatesEnabled(true);
  FKeyListUpdating = false;
  // The rebuilt list has no row selected: the details show no key until one is.
  ShowKeyDetails(-1);
}

void TAccessTab::ShowKeyCount() {
  lbCount->setText(QString::fromUtf8("Всего: %1").arg(lstViewKey->topLevelItemCount()));
}

int TAccessTab::SelectedKeyCount() const { return int(lstViewKey->selectedItems().size()); }

void TAccessTab::UpdateKeyButtons() {
  if (!lstViewKey) return;
  const auto enable = [](QWidget *aControl, bool aOn) { aControl->setEnabled(aOn); };
  if (!Device()) {
    for (QWidget *w : std::initializer_list<QWidget *>{btAddKey, btChangeKey, btDeleteKey, btDeleteAllUsers, btReadKeyFull,
                                                       btSyncCache, btExportAccessConfig, btImportAccessConfig, btAccess,
                                                       lstViewKey, cmbKeyTypeFilter, cmbGroupFilter, edKeyID, edKeyName})
      enable(w, false);
    return;
  }
  for (QWidget *w : std::initializer_list<QWidget *>{btAddKey, btReadKeyFull, btSyncCache, btExportAccessConfig,
                                                     btImportAccessConfig, btAccess})
    enable(w, true);
  const int cached = Device()->KeysCash()->Count();
  const int rows = lstViewKey->topLevelItemCount();
  if (rows == 0) {
    for (QWidget *w : std::initializer_list<QWidget *>{btChangeKey, btDeleteKey, btDeleteAllUsers, lstViewKey,
                                                       cmbKeyTypeFilter, cmbGroupFilter, edKeyID, edKeyName})
      enable(w, false);
    if (cached > 0) {
      enable(cmbKeyTypeFilter, cmbKeyTypeFilter->currentIndex() > 0);
      enable(btDeleteAllUsers, true);
    }
    return;
  }
  if (cached > 0) {
    for (QWidget *w : std::initializer_list<QWidget *>{btDeleteAllUsers, lstViewKey, cmbKeyTypeFilter, cmbGroupFilter,
                                                       edKeyID, edKeyName})
      enable(w, true);
    const bool focused = lstViewKey->HasFocusedSelection();
    enable(btChangeKey, focused);
    enable(btDeleteKey, focused);
  }
}

void TAccessTab::ShowKeyDetails(int Index) {
  std::unique_ptr<TBIOKey> key;
  // What the cache holds: a selection talks to no terminal.
  if (Device() && Index >= 0 && Index < lstViewKey->topLevelItemCount())
    key = Device()->KeysCash()->GetValue(KeyIdOf(lstViewKey->topLevelItem(Index)), false);
  FDetails->ShowKey(std::move(key));
  UpdateKeyButtons();
}

// =================================================================================================
// Reading keys

bool TAccessTab::ReadAllKeys(const QString &aText) {
  if (!Device() || FHost.Runner().Busy()) return false;
  const TBIODeviceRef d = Device();
  std::mutex lock;
  QList<int> messages;
  QMap<int, QStringList> leftOut;
  bool ran = false;
  bool cancelled = false;
  {
    // Cancel: the driver stops between keys, and the exchange in progress ends.
    TBusyRunner::TScope scope(FHost.Runner(), aText, 0, [d] {
      d->SetCancelOperation(true);
      return true;
    });
    ran = d->Connected();
    {
      TKeyProgress progress(*d, scope);
      ran = ran && OnDevice(QString(), [](TBIODevice &aDevice) {
        if (!aDevice.SheduleCash()->LoadAllShedules()) aDevice.ReadShedules();
      });
    }
    // The key read's reports name its failures (a message each after the read); they are not the
    // key write's steps and show nothing on the overlay.
    TKeyProgress progress(
        *d, scope,
        [&lock, &messages, &leftOut](int aAction, bool, const QStringList &aParams) {
          std::lock_guard<std::mutex> g(lock);
          if (!AccessTabTexts::KeyReadMessage(aAction).isEmpty())
            messages << aAction;
          else if (aAction == kwLeftOut)
            leftOut[aParams.value(0).toInt()] << aParams.value(1);
        },
        TKeyProgress::ktNone);
    ran = ran && OnDevice(QString(), [](TBIODevice &aDevice) { aDevice.ReadKeys(true); });
    cancelled = scope.Cancelled();
    ran = ran && !cancelled;
    // Read whole (a terminal without keys too): the cache is the terminal's.
    if (ran && !messages.contains(krKeysNotRead) && !messages.contains(krFingersNotRead))
      KeyReadBack::NoteKeysWhole(FHost, d);
  }
  FillKeyList();
  // A read that failed is an error; a terminal without keys is news.
  for (int m : messages)
    Say(QString(), AccessTabTexts::KeyReadMessage(m),
        m == krNoKeys ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtError);
  // A read that was stopped leaves the list as it was: said, so that it is not taken for the
  // terminal's.
  if (cancelled)
    Say(QString(), QString::fromUtf8("Чтение ключей из прибора прервано. Список ключей не изменен."),
        TqvkDialogRequest::mtInformation);
  if (!leftOut.isEmpty())
    Say(QString::fromUtf8("Синхронизация ключей"), KeysLeftOutText(leftOut).trimmed(), TqvkDialogRequest::mtWarning);
  // A terminal that cannot be reached any more is said to be so: the list shows what the cache
  // holds, which is not what the terminal holds now.
  if (!d->Connected()) {
    Say(QString::fromUtf8("Синхронизация ключей"),
        QString::fromUtf8("Связь с прибором ") + d->Alias() +
            QString::fromUtf8(" потеряна!\r\nПроверьте что прибор включен и подключен к сети!"),
        TqvkDialogRequest::mtWarning);
    return false;
  }
  return ran;
}

void TAccessTab::btKeyCashSyncClick() { ReadAllKeys(QString::fromUtf8("Чтение ключей из прибора")); }

void TAccessTab::btReadKeyListClick() {
  ReadAllKeys(QString::fromUtf8("Чтение ключей из прибора"));
  SearchAgain();
}

void TAccessTab::miSyncKeyClick() {
  QTreeWidgetItem *row = lstViewKey->currentItem();
  if (!Device() || !row) return;
  const QString caption = QString::fromUtf8("Синхронизация ключа");
  if (!Ask(caption, QString::fromUtf8("Считать выделенный ключ с прибора?"), TqvkDialogRequest::mtConfirmation, true))
    return;
  const int id = KeyIdOf(row);
  std::unique_ptr<TBIOKey> read, cached;
  // A key the terminal gave is in the cache as it was read; one it did not give is not. (Templates
  // the cache lacks are asked of the terminal too: on the worker.)
  OnDevice(caption, [id, &read, &cached](TBIODevice &aDevice) {
    read = aDevice.ReadKey(id);
    cached = aDevice.KeysCash()->GetValue(id);
  });
  const bool synchronized = read && cached && read->ToKeyRec() == cached->ToKeyRec();
  FillKeyList();
  ShowKeyCount();
  lstViewKey->SelectKeyByID(id);
  if (synchronized)
    Say(caption, QString::fromUtf8("Ключ синхронизирован!"), TqvkDialogRequest::mtInformation);
  else
    Say(caption, QString::fromUtf8("Не удалось считать ключ ID:%1 с прибора!").arg(id), TqvkDialogRequest::mtWarning);
}

// =================================================================================================
// Deleting

void TAccessTab::btDeleteKeyClick() {
  if (!Device() || SelectedKeyCount() == 0) return;
  const TBIODeviceRef d = Device();
  if (SelectedKeyCount() == 1) {
    QTreeWidgetItem *it = lstViewKey->currentItem() ? lstViewKey->currentItem() : lstViewKey->selectedItems().first();
    if (!Ask(QString::fromUtf8("Удаление ключа"), QString::fromUtf8("Удалить выделенный ключ?"),
             TqvkDialogRequest::mtConfirmation, true))
      return;
    const int id = KeyIdOf(it);
    bool deleted = false;
    const bool ran = OnDevice(QString::fromUtf8("Удаление ключа"),
                              [id, &deleted](TBIODevice &aDevice) { deleted = aDevice.DeleteKey(id); });
    if (!deleted) {
      // Not confirmed: the terminal says whether it still holds the key, and the list follows.
      // A refusal keeps the row without a word; a cancel is told what it left; a terminal that does
      // not answer is told.
      const QList<int> unread = KeyReadBack::Run(FHost, {id});
      FillKeyList();
      lstViewKey->SelectKeyByID(id);
      if (unread.isEmpty() && !ran)
        Say(QString::fromUtf8("Удаление ключа"),
            d->KeysCash()->Contains(id) ? QString::fromUtf8("Удаление прервано. Ключ ID:%1 не удален.").arg(id)
                                        : QString::fromUtf8("Удаление прервано, но прибор успел удалить ключ ID:%1.").arg(id),
            TqvkDialogRequest::mtInformation);
      if (!unread.isEmpty()) {
        d->SetDataSetIsSynchronized(false);
        Say(QString::fromUtf8("Удаление ключа"),
            QString::fromUtf8("Ключ ID:%1: прибор не ответил, удален ли ключ, неизвестно.\r\nПрибор мог удалить ключ, в "
                              "том числе позже, когда снова будет на связи. Считайте ключи из прибора, когда он будет "
                              "на связи.")
                .arg(id),
            TqvkDialogRequest::mtWarning);
      }
      return;
    }
    delete it;
    d->KeysCash()->SaveKeyCashToFile();
    ShowKeyCount();
    UpdateKeyButtons();
    return;
  }
  const QString caption = QString::fromUtf8("Удаление ключей");
  if (!Ask(caption, QString::fromUtf8("Удалить выделенные ключи?"), TqvkDialogRequest::mtConfirmation, true)) return;
  // The rows from the last to the first, as the list shows them.
  const QList<QTreeWidgetItem *> rows = lstViewKey->SelectedRows(true);
  const int total = int(rows.size());
  QList<int> failed, notReached, deleted;
  int count = 0;
  // A cancel asks the mass edit's question, under its caption.
  const bool stopped = TKeyWalk(FHost).Run(
      QString::fromUtf8("Массовая правка"), QString::fromUtf8("Удаление ключей из прибора"), rows, failed,
      [this, &count, total, &deleted](QTreeWidgetItem *aRow, TBusyRunner::TScope &aScope) {
        ++count;
        aScope.Step(count, QString::fromUtf8("Удаление ключа: %1 из %2").arg(count).arg(total));
        const int id = KeyIdOf(aRow);
        bool done = false;
        OnDevice(QString(), [id, &done](TBIODevice &aDevice) { done = aDevice.DeleteKey(id); });
        if (done) {
          delete aRow;
          deleted << id;
        }
        return std::optional<bool>(done);
      },
      &notReached);
  d->KeysCash()->SaveKeyCashToFile();
  // The deletes the terminal did not confirm: it says which keys it still holds.
  QList<int> held, unknown;
  if (!failed.isEmpty()) {
    const QList<int> unread = KeyReadBack::Run(FHost, failed);
    // (The walk went from the last row to the first: the message names the keys in order.)
    std::sort(failed.begin(), failed.end());
    for (int id : failed)
      if (unread.contains(id))
        unknown << id;
      else if (d->KeysCash()->Contains(id))
        held << id;
      else
        deleted << id;
    FillKeyList();
    if (!unknown.isEmpty()) d->SetDataSetIsSynchronized(false);
  }
  ShowKeyDetails(-1);
  ShowKeyCount();
  UpdateKeyButtons();
  std::sort(deleted.begin(), deleted.end());
  const QString notKnown =
      KeyReadBack::IDLine(QString::fromUtf8("Прибор не ответил, неизвестно, удалены ли ключи ID: "), unknown);
  const QString failedText =
      held.isEmpty() && unknown.isEmpty()
          ? QString()
          : QString::fromUtf8("Не удалось удалить %1 из %2 ключей.").arg(held.size() + unknown.size()).arg(total) +
                KeyReadBack::IDLine(QString::fromUtf8("Не удалены ключи ID: "), held) + notKnown;
  // Stopped: what was done, what was not (the keys the walk did not come to among them), and what
  // is not known.
  QList<int> notDeleted = held + notReached;
  std::sort(notDeleted.begin(), notDeleted.end());
  const QString stoppedDetail = KeyReadBack::IDLine(QString::fromUtf8("Удалены ключи ID: "), deleted) +
                                KeyReadBack::IDLine(QString::fromUtf8("Не удалены ключи ID: "), notDeleted) + notKnown;
  TKeyWalk(FHost).Report(caption, stopped, failedText, QString::fromUtf8("Ключи успешно удалены!"), {}, stoppedDetail);
}

void TAccessTab::btDeleteAllUsersClick() {
  if (!Device()) return;
  const QString caption = QString::fromUtf8("Удаление ключей");
  if (!Ask(caption, QString::fromUtf8("Удалить все ключи из прибора?"), TqvkDialogRequest::mtConfirmation, true)) return;
  const TBIODeviceRef d = Device();
  const QList<int> before = d->KeysCash()->Items();
  bool cleared = false, read = true, admins = true;
  const bool ran = OnDevice(QString::fromUtf8("Удаление ключей из прибора"), [&cleared](TBIODevice &aDevice) {
    aDevice.ClearKeys();
    cleared = aDevice.KeysCash()->Count() == 0;
  });
  // Not confirmed: the administrators a clear took go back, and the list follows what the terminal
  // holds now.
  if (!cleared && !OnDevice(QString::fromUtf8("Чтение ключей из прибора"), [&read, &admins](TBIODevice &aDevice) {
        admins = aDevice.RestoreAdminKeys();
        read = aDevice.ReadAllKeysBack();
      }))
    read = false;
  FillKeyList();
  UpdateKeyButtons();
  if (cleared) return;
  QString text;
  int type = TqvkDialogRequest::mtWarning;
  const QString lead = QString::fromUtf8(ran ? "Прибор не подтвердил удаление ключей." : "Удаление ключей прервано.");
  if (!read) {
    d->SetDataSetIsSynchronized(false);
    text = lead + QString::fromUtf8(" Прибор не ответил на чтение: какие ключи в нем остались, неизвестно.\r\nСчитайте "
                                    "ключи из прибора, когда он снова будет на связи.");
  } else {
    // What the terminal holds now, against the keys it had.
    QList<int> gone, left;
    for (int id : before) (d->KeysCash()->Contains(id) ? left : gone) << id;
    if (d->KeysCash()->Count() == 0) {
      text = lead + QString::fromUtf8(" Считанное из прибора показывает, что все ключи из него удалены.");
      type = TqvkDialogRequest::mtInformation;
    } else {
      text = lead + QString::fromUtf8(" В приборе ключей — %1.").arg(d->KeysCash()->Count()) +
             KeyReadBack::IDLine(QString::fromUtf8("Удалены ключи ID: "), gone) +
             KeyReadBack::IDLine(QString::fromUtf8("Не удалены ключи ID: "), left);
    }
  }
  if (!admins) {
    text += QString::fromUtf8("\r\nУчетные записи администраторов прибора не восстановлены: повторите удаление, когда "
                              "прибор будет на связи.");
    type = TqvkDialogRequest::mtError;
  }
  Say(caption, text, type);
}

// =================================================================================================
// The key editor

void TAccessTab::pmAddKeyPopup() {
  for (size_t i = 0; i < FAddKeyItems.size(); ++i) {
    const TAddKeyItem &item = cAddKeyItems[i];
    QAction *a = FAddKeyItems[i];
    a->setEnabled(false);
    const TIdentObject *type = Device() ? Device()->IdentType()->GetItem(quint8(item.Code)) : nullptr;
    a->setVisible(type && type->inList);
    a->setEnabled(type != nullptr);
  }
}

void TAccessTab::btAddKeyClick(int Tag) {
  if (!Device()) return;
  std::unique_ptr<TBIOKey> key = Device()->CreateNewKey();
  if (!key) return;
  // Two years from today, where the terminal keeps a validity at all: a key of a route that keeps
  // none starts without dates, as the terminal will hold it.
  const TDateTime today = std::floor(FHost.Clock().WallNow());
  const bool dated = TfmUser::RouteKeepsDates(Device().get());
  key->SetStartTime(dated ? today : 0);
  key->SetEndTime(dated ? today + 730 : 0);
  key->SetEnabled(1);
  key->SetShedule(0, QStringLiteral("00002359").repeated(7));
  for (const TAddKeyItem &item : cAddKeyItems)
    if (item.Tag == Tag) key->SetAccessCombination(quint8(item.Code));
  if (RunKeyEditor(fmAdd, key.get()) == QDialog::Accepted) ShowKeyCount();
}

int TAccessTab::RunKeyEditor(int aMode, TBIOKey *aKey) {
  const TBIODeviceRef bound = Device();
  TfmUser editor(this, true, FHost.Clock());
  editor.SetFormMode(TFormMode(aMode));
  editor.SetDevice(bound);
  editor.Key = aKey;
  editor.OnSaveData = [this](TfmUser *aSender) { return SaveUserKey(aSender); };
  editor.SetQRWindow(QRWindow());
  editor.SetPhotoWindow(PhotoWindow());
  editor.SetMaxNameLength(Device()->MaxNameLength());
  editor.SetMaxPasswordLength(8);
  const int result = ExecOnRunner(FHost.Runner(), editor);
  // Whatever the editor left running on the terminal (an enrolment) stops, in the background
  // through a session of its own; the window goes on at once. (A page that took another device
  // meanwhile has disconnected the editor's.)
  if (Device() == bound) FHost.RunAsync(QStringLiteral("CancelDeviceOperation"), {true}, {});
  UpdateKeyButtons();
  return result;
}

TfmUserQR *TAccessTab::QRWindow() {
  // Owned by the page's window, whose child it is again after each editor.
  if (!FQRWindow) FQRWindow = new TfmUserQR(FHost.Settings(), window(), FHost.Clock());
  return FQRWindow;
}

TfmUserFoto *TAccessTab::PhotoWindow() {
  // A window of its own (no parent), shown beside the editor; it goes with the page.
  if (!FPhotoWindow) FPhotoWindow = std::make_unique<TfmUserFoto>();
  return FPhotoWindow.get();
}

bool TAccessTab::SaveUserKey(TfmUser *Sender) {
  // The editor saves only with a key in it.
  TBIOKey *key = Sender->Key;
  const QString caption = QString::fromUtf8("Сохранение ключа");
  // A key is saved only to the terminal it was edited on: not to one the page took meanwhile (an
  // editor busy with the terminal when the page let its device go stayed open).
  if (!Device() || Sender->CurrentDevice != Device().get()) {
    Say(caption, QString::fromUtf8("Ключ ID:%1 не сохранен!\r\nПрибор, на котором правился ключ, отключен.").arg(key->ID()),
        TqvkDialogRequest::mtWarning);
    return false;
  }
  const int id = key->ID();
  bool written = false, readBack = false;
  QString outcome;
  try {
    // The terminal's copy as the cache knows it, to tell afterwards what a save that was not
    // confirmed changed.
    const std::unique_ptr<TBIOKey> before = Device()->KeysCash()->GetValue(id, false);
    OnDevice(caption, [key, &written](TBIODevice &d) { written = d.WriteKey(key); });
    if (!written) {
      // Read back: the list then shows the key as the terminal holds it.
      readBack = true;
      written = SaveNotConfirmed(*key, before.get(), outcome);
    }
    if (written && !readBack && Sender->FormMode() == fmEdit) {
      QTreeWidgetItem *focused = lstViewKey->currentItem();
      int index = focused ? lstViewKey->indexOfTopLevelItem(focused) : lstViewKey->topLevelItemCount();
      if (focused) delete lstViewKey->takeTopLevelItem(index);
      QTreeWidgetItem *row = TKeyListView::KeyRow(Device()->KeysCash()->KeyToCash(key), *Device());
      lstViewKey->insertTopLevelItem(index, row);
      lstViewKey->setCurrentItem(row);
      ShowKeyDetails(index);
    } else if (written && !readBack && Sender->FormMode() == fmAdd) {
      const bool wasUpdating = FKeyListUpdating;
      FKeyListUpdating = true;
      QTreeWidgetItem *row = TKeyListView::KeyRow(Device()->KeysCash()->GetValuePac(key->ID()), *Device());
      lstViewKey->addTopLevelItem(row);
      lstViewKey->setCurrentItem(row);
      FKeyListUpdating = wasUpdating;
      lstViewKey->Resort();
      lstViewKey->scrollToItem(row);
      // The new key is the focused one: its details are shown, not those of the key focused before.
      ShowKeyDetails(lstViewKey->indexOfTopLevelItem(row));
    }
    if (written && Sender->FormMode() != fmAdmin) {
      Device()->KeysCash()->SaveKeyCashToFile();
      lstViewKey->viewport()->update();
    }
  } catch (...) {
  }
  if (!written) {
    Say(caption,
        outcome.isEmpty() ? QString::fromUtf8("Ключ ID:") + QString::number(id) + QString::fromUtf8(" не сохранен!") : outcome,
        TqvkDialogRequest::mtWarning);
  } else if (const QStringList what = KeysLeftOutOf(Device().get()).value(key->ID()); !what.isEmpty()) {
    // Saved without what the route has no place for (its dates on the standalone route): said.
    Say(caption, QString::fromUtf8("Ключ ID:%1 сохранен.").arg(key->ID()) + KeysLeftOutText({{key->ID(), what}}),
        TqvkDialogRequest::mtWarning);
  }
  return written;
}

bool TAccessTab::SaveNotConfirmed(TBIOKey &aKey, const TBIOKey *aBefore, QString &vOutcome) {
  const int id = aKey.ID();
  const QList<int> unread = KeyReadBack::Run(FHost, {id});
  QStringList diffs;
  const KeyReadBack::TState state = KeyReadBack::StateOf(*Device(), id, !unread.isEmpty(), aBefore, &aKey, &diffs);
  // The list shows what the terminal holds now.
  FillKeyList();
  lstViewKey->SelectKeyByID(id);
  const QString sid = QString::number(id);
  switch (state) {
  case KeyReadBack::ksAsWanted:
    // The terminal holds the key as it was saved: the save was done, only its answer was lost.
    return true;
  case KeyReadBack::ksAsBefore:
    vOutcome = QString::fromUtf8("Ключ ID:%1 не сохранен!").arg(sid);
    break;
  case KeyReadBack::ksAbsent:
    vOutcome = QString::fromUtf8("Ключ ID:%1 не сохранен!\r\nВ приборе этого ключа нет: он убран из списка ключей.").arg(sid);
    break;
  case KeyReadBack::ksPartly:
    vOutcome = QString::fromUtf8("Ключ ID:%1 сохранен не полностью: прибор не подтвердил запись.\r\n"
                                 "В приборе ключ отличается от сохраняемого: %2.\r\n"
                                 "Список ключей показывает ключ, как он записан в приборе.")
                   .arg(sid, diffs.join(QStringLiteral(", ")));
    break;
  case KeyReadBack::ksUnknown:
    Device()->SetDataSetIsSynchronized(false);
    vOutcome = QString::fromUtf8("Ключ ID:%1: прибор не ответил, сохранен ли ключ, неизвестно.\r\n"
                                 "Прибор мог принять ключ полностью или частично, в том числе позже, когда снова будет "
                                 "на связи. Считайте ключи из прибора, когда он будет на связи.")
                   .arg(sid);
    break;
  }
  return false;
}

void TAccessTab::btAccessClick() {
  if (!Device()) return;
  // Held while the list is open, whatever lets the device go meanwhile.
  const TBIODeviceRef bound = Device();
  TfrmGroups groups(this);
  groups.SetDevice(bound);
  ExecOnRunner(FHost.Runner(), groups);
  if (!groups.ShedulesChanged) return;
  QTreeWidgetItem *focused = lstViewKey->currentItem();
  const int index = focused ? lstViewKey->indexOfTopLevelItem(focused) : -1;
  FillKeyList();
  if (index > 0 && index < lstViewKey->topLevelItemCount()) lstViewKey->setCurrentItem(lstViewKey->topLevelItem(index));
}

// =================================================================================================
// Mass edit

void TAccessTab::btChangeKeyClick() {
  if (!Device() || SelectedKeyCount() == 0) return;
  if (SelectedKeyCount() == 1) {
    QTreeWidgetItem *focused = lstViewKey->currentItem();
    const int id = KeyIdOf(focused ? focused : lstViewKey->selectedItems().first());
    // The templates the cache lacks come from the terminal first, on the worker; a cancelled read
    // opens no editor.
    std::unique_ptr<TBIOKey> key;
    // A key whose last write was not confirmed is read from the terminal first: the editor must
    // not start from a copy the terminal may no longer hold.
    bool inDoubt = false;
    if (!OnDevice(QString::fromUtf8("Чтение ключа из прибора"), [id, &key, &inDoubt](TBIODevice &aDevice) {
          if (aDevice.KeysCash()->InDoubt(id)) aDevice.ReadKeysBack({id});
          inDoubt = aDevice.KeysCash()->InDoubt(id);
          if (!inDoubt) key = aDevice.KeysCash()->GetValue(id);
        }) ||
        !key) {
      if (inDoubt)
        Say(QString::fromUtf8("Редактирование ключа"),
            QString::fromUtf8("Ключ ID:%1 не считан из прибора: прибор не ответил.\r\nПравить ключ можно, когда прибор "
                              "снова будет на связи.")
                .arg(id),
            TqvkDialogRequest::mtWarning);
      FillKeyList();
      lstViewKey->SelectKeyByID(id);
      return;
    }
    const int result = RunKeyEditor(fmEdit, key.get());
    if (result == TfmUser::mrNewKey) btAddKeyClick(0);
    return;
  }
  Say(QString::fromUtf8("Массовая правка"),
      QString::fromUtf8("Выделено несколько ключей.\rВы можете изменить срок действия ключа и разрешить или запретить ключи!"),
      TqvkDialogRequest::mtInformation);
  BeginMultiEdit();
}

void TAccessTab::BeginMultiEdit() {
  QDate latest = DateTimeToQDateTime(FHost.Clock().WallNow()).date();
  int enabled = 0, disabled = 0;
  for (QTreeWidgetItem *it : lstViewKey->selectedItems()) {
    const TBIOKeyRecPac rec = Device()->KeysCash()->GetValuePac(KeyIdOf(it));
    const QDate end = QDate(1970, 1, 1).addDays(rec.EndTime);
    if (end > latest) latest = end;
    (rec.Enabled == 1 ? enabled : disabled)++;
  }
  FDetails->BeginMultiEdit(latest, enabled > disabled);
  FMultiShownExpire = latest;
  FMultiActiveClicked = false;
}

void TAccessTab::EndMultiEdit() {
  if (!lstViewKey) return;
  FDetails->EndMultiEdit();
}

void TAccessTab::btnSaveMultiEditClick() {
  if (!Device()) return;
  const QString caption = QString::fromUtf8("Массовая правка");
  if (!AskDefaultNo(caption, QString::fromUtf8("Применить сделанные изменения для всех выделенных ключей?"),
                    TqvkDialogRequest::mtWarning))
    return;
  const TBIODeviceRef d = Device();
  const QDate expire = FDetails->MultiExpire();
  const bool on = FDetails->MultiActive();
  // Each key keeps every value the installer did not change.
  const bool setExpire = expire != FMultiShownExpire;
  const bool setActive = FMultiActiveClicked;
  const QList<QTreeWidgetItem *> rows = lstViewKey->SelectedRows(false);
  const int total = int(rows.size());
  QList<int> failed;
  QMap<int, QStringList> leftOut;
  // Each key as the cache had it and as it was to be written, for those the terminal did not take.
  std::map<int, std::unique_ptr<TBIOKey>> before, wanted;
  int count = 0;
  const auto save = [&](QTreeWidgetItem *aRow, TBusyRunner::TScope &aScope) -> std::optional<bool> {
    const int id = KeyIdOf(aRow);
    std::unique_ptr<TBIOKey> key;
    // With the templates the cache lacks, read from the terminal on the worker; a cancelled read
    // writes nothing.
    if (!OnDevice(QString(), [id, &key](TBIODevice &aDevice) { key = aDevice.KeysCash()->GetValue(id); }))
      return std::optional<bool>(false);
    if (!key) return std::nullopt;
    before[id] = key->NewOfSameClass();
    before[id]->CopyValue(key.get());
    if (setExpire) key->SetEndTime(QDateTimeToDateTime(expire.startOfDay()));
    if (setActive) key->SetEnabled(on);
    ++count;
    aScope.Step(count, QString::fromUtf8("Сохранение ключа: ") + key->Name());
    bool written = false;
    TBIOKey *k = key.get();
    OnDevice(QString(), [k, &written](TBIODevice &aDevice) { written = aDevice.WriteKey(k); });
    if (written) {
      aRow->setText(2, QString::fromUtf8(key->Enabled() == 1 ? "Да" : "Нет"));
      const QStringList what = KeysLeftOutOf(Device().get()).value(key->ID());
      if (!what.isEmpty()) leftOut[key->ID()] = what;
    }
    wanted[id] = std::move(key);
    return written;
  };
  QList<int> notReached, rowIDs;
  for (QTreeWidgetItem *row : rows) rowIDs << KeyIdOf(row);
  const bool stopped =
      TKeyWalk(FHost).Run(caption, QString::fromUtf8("Сохранение ключей в приборе"), rows, failed, save, &notReached);
  d->KeysCash()->SaveKeyCashToFile();
  // The mass edit ends here: what the details show from now on is a key of the list (or none), not
  // the picker of the edit.
  EndMultiEdit();
  ShowKeyDetails(-1);
  // The writes the terminal did not confirm: it says what it holds of those keys.
  QList<int> unchanged, partly, unknown, absent;
  if (!failed.isEmpty()) {
    const QList<int> unread = KeyReadBack::Run(FHost, failed);
    for (int id : failed) {
      const auto b = before.find(id), w = wanted.find(id);
      // A key passed over (not in the cache, its read cancelled) was not written.
      if (w == wanted.end()) {
        unchanged << id;
        continue;
      }
      switch (KeyReadBack::StateOf(*d, id, unread.contains(id), b == before.end() ? nullptr : b->second.get(),
                                   w->second.get())) {
      case KeyReadBack::ksAsWanted: break;
      case KeyReadBack::ksAsBefore: unchanged << id; break;
      case KeyReadBack::ksPartly: partly << id; break;
      case KeyReadBack::ksAbsent: absent << id; break;
      case KeyReadBack::ksUnknown: unknown << id; break;
      }
    }
    FillKeyList();
    if (!unknown.isEmpty()) d->SetDataSetIsSynchronized(false);
  }
  const QString notKnown =
      KeyReadBack::IDLine(QString::fromUtf8("Прибор не ответил, неизвестно, изменены ли ключи ID: "), unknown);
  const QString partial = KeyReadBack::IDLine(QString::fromUtf8("Изменены не полностью ключи ID: "), partly) +
                          KeyReadBack::IDLine(QString::fromUtf8("В приборе нет ключей ID: "), absent);
  const int notDone = int(unchanged.size() + partly.size() + unknown.size() + absent.size());
  const QString failedText =
      notDone == 0 ? QString()
                   : QString::fromUtf8("Не удалось изменить %1 из %2 ключей.").arg(notDone).arg(total) +
                         KeyReadBack::IDLine(QString::fromUtf8("Не изменены ключи ID: "), unchanged) + partial + notKnown;
  // Stopped: the keys changed, those not changed (the walk did not come to some), and what is not
  // known.
  QList<int> changed, notChanged = unchanged + notReached;
  for (int id : rowIDs)
    if (wanted.count(id) && !failed.contains(id)) changed << id;
  for (int id : failed)
    if (wanted.count(id) && !unchanged.contains(id) && !partly.contains(id) && !unknown.contains(id) && !absent.contains(id))
      changed << id;
  std::sort(changed.begin(), changed.end());
  std::sort(notChanged.begin(), notChanged.end());
  const QString stoppedDetail = KeyReadBack::IDLine(QString::fromUtf8("Изменены ключи ID: "), changed) +
                                KeyReadBack::IDLine(QString::fromUtf8("Не изменены ключи ID: "), notChanged) + partial +
                                notKnown;
  TKeyWalk(FHost).Report(caption, stopped, failedText, QString::fromUtf8("Ключи успешно изменены!"), leftOut,
                         stoppedDetail);
}

// =================================================================================================
// Access-configuration file

void TAccessTab::ExportAccessConfig() { TAccessConfigFile(FHost, this).Export([this] { FillKeyList(); }); }

void TAccessTab::ImportAccessConfig() { TAccessConfigFile(FHost, this).Import([this] { FillKeyList(); }); }
