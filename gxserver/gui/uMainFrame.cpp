/*
 * Builds the page that lists the server's listeners and runs the row of buttons above them. The
 * constructor creates the widgets, then, given a window with a server, hands the list its defaults
 * and callbacks and binds it to that server. After that a button handler asks the list to act, the
 * list calls back with questions and state changes, and the callbacks set the hints, pictures and
 * count label. The cached FSelected decides whether a handler works on the checked items or on the
 * whole list, so it must be recounted when the selection changes. Texts that change at run time
 * are read from hidden labels.
 */
#include "uMainFrame.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXServerSettings.h"
#include "uMainForm.h"

// =============================================================================================
// TGXServerBox

TGXServerBox::TGXServerBox(QWidget *aOwner, const QString &aDefaultPath) : TqvkCustomServerBox(aOwner, aDefaultPath) {
  // Needed here because a virtual call made while the base class is being constructed cannot reach
  // this class's override.
  InitDefaults();
}

void TGXServerBox::InitDefaults() {
  // The base goes first, so whatever it assigns cannot replace the texts below.
  TqvkCustomServerBox::InitDefaults();
  FButtonCaptionPause = QStringLiteral("Пауза");
  FButtonCaptionStop = QStringLiteral("Стоп");
  FButtonCaptionStart = QStringLiteral("Старт");
  FDublicateCaption = QStringLiteral("Дублирование адреса!");
  FSecurityCaption = QStringLiteral("Настройки защищенного соединения");
  FRootCACaption = QStringLiteral("Корневой сертификат");
  FInterimCACaption = QStringLiteral("Сертификат");
  FPrivateKeyCaption = QStringLiteral("Приватный ключ");
  FUseSSLHint = QStringLiteral("Использовать защищенное соединение");
  FSSLLoadErrorCaption = QStringLiteral("Файлы сертификата не загружаются");
  // Each entry joins an error code and its text with "=", so a changed text must keep the code in
  // front of it.
  FSSLFieldError = {QStringLiteral("1=Введите имя файла!"), QStringLiteral("2=Файл не найден!"),
                    QStringLiteral("-1=Пустой файл!"), QStringLiteral("-2=Составной файл сертификата не поддерживается!"),
                    QStringLiteral("-3=Неверный формат файла!")};
}

// =============================================================================================
// TMainFrame

QPixmap TMainFrame::ButtonPicture(int aIndex) {
  // The tens digit selects the grey form and the units digit the shape: 13 is the pause picture in
  // grey. Shape 9 has no drawing and gives an empty transparent pixmap.
  const bool disabled = aIndex >= 10;
  const int kind = aIndex % 10;
  QPixmap pix(16, 16);
  pix.fill(Qt::transparent);
  if (kind == 9) return pix;
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  // Every colour below passes through this lambda, so one set of drawing code serves both the
  // normal and the disabled picture.
  auto color = [disabled](const QColor &c) { return disabled ? QColor(0xA0, 0xA0, 0xA0) : c; };
  const QColor dark = color(QColor(0x30, 0x30, 0x30));
  switch (kind) {
  case 0: // add
    p.setPen(QPen(color(QColor(0x1E, 0x90, 0x32)), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
    p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    break;
  case 1: // delete
    p.setPen(QPen(color(QColor(0xC8, 0x28, 0x28)), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    break;
  case 2: { // start
    QPainterPath tri;
    tri.moveTo(4, 2.5);
    tri.lineTo(13.5, 8);
    tri.lineTo(4, 13.5);
    tri.closeSubpath();
    p.setPen(QPen(dark, 1));
    p.setBrush(color(QColor(0x2E, 0xB8, 0x45)));
    p.drawPath(tri);
    break;
  }
  case 3: // pause
    p.setPen(QPen(dark, 1));
    p.setBrush(color(QColor(0xF0, 0xC0, 0x20)));
    p.drawRect(QRectF(3.5, 2.5, 3.5, 11));
    p.drawRect(QRectF(9, 2.5, 3.5, 11));
    break;
  case 4: // stop
    p.setPen(QPen(dark, 1));
    p.setBrush(color(QColor(0xD0, 0x30, 0x30)));
    p.drawRect(QRectF(3, 3, 10, 10));
    break;
  case 5: // select none
  case 6: // select all
    p.setPen(QPen(dark, 1.2));
    p.setBrush(color(Qt::white));
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.setPen(QPen(color(kind == 6 ? QColor(0x1E, 0x70, 0xC8) : QColor(0xC8, 0x28, 0x28)), 2, Qt::SolidLine, Qt::RoundCap));
    if (kind == 6) {
      p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
    } else {
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
    }
    break;
  case 7: // expand
  case 8: // collapse
    p.setPen(QPen(dark, 2, Qt::SolidLine, Qt::RoundCap));
    // Two chevrons, one above the other: the first spans y from 4 to 8, the second from 9 to 13.
    // They point down for expand and up for collapse.
    for (int k = 0; k < 2; ++k) {
      const double y = 4 + 5 * k;
      if (kind == 7) {
        p.drawLine(QPointF(3.5, y), QPointF(8, y + 4));
        p.drawLine(QPointF(8, y + 4), QPointF(12.5, y));
      } else {
        p.drawLine(QPointF(3.5, y + 4), QPointF(8, y));
        p.drawLine(QPointF(8, y), QPointF(12.5, y + 4));
      }
    }
    break;
  default: break;
  }
  return pix;
}

// Creates the button as a child of the menu panel, so that panel must exist first and owns it.
// Placing it in the layout and connecting its click are left to the constructor.
TqvkSpeedButton *TMainFrame::NewButton(const QString &aHint, int aIcon) {
  auto *b = new TqvkSpeedButton(pnlServerListMenu);
  b->setFixedSize(21, 21);
  b->setIconSize(QSize(16, 16));
  b->SetHint(aHint);
  SetButtonIcon(b, aIcon);
  return b;
}

// Gives the icon its own disabled picture, so Qt does not derive one from the normal picture.
// aIcon must be 0 to 8: 7 loads pictures 7 and 17.
void TMainFrame::SetButtonIcon(TqvkSpeedButton *aButton, int aIcon) {
  QIcon icon;
  icon.addPixmap(ButtonPicture(aIcon), QIcon::Normal);
  icon.addPixmap(ButtonPicture(aIcon + 10), QIcon::Disabled);
  aButton->setIcon(icon);
}

TMainFrame::TMainFrame(QWidget *aOwner, TMainForm *aMain) : QWidget(aOwner), FMain(aMain) {
  resize(324, 408);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  pnlServerListMenu = new TqvkCustomPanel(this);
  pnlServerListMenu->setFixedHeight(25);
  pnlServerListMenu->SetBevelInner(bvRaised);
  pnlServerListMenu->SetBevelOuter(bvLowered);
  QFont menuFont(QStringLiteral("Courier New"), 9);
  menuFont.setStyleHint(QFont::TypeWriter);
  menuFont.setBold(true);
  pnlServerListMenu->setFont(menuFont);
  auto *menu = new QHBoxLayout(pnlServerListMenu);
  menu->setContentsMargins(2, 2, 2, 2);
  menu->setSpacing(1);
  btnAdd = NewButton(QStringLiteral("Добавить (Ctrl++)"), 0);
  btnSelect = NewButton(QStringLiteral("Выделить все (Ctrl+W)"), 6);
  pnlLabel = new QLabel(pnlServerListMenu);
  pnlLabel->setObjectName(QStringLiteral("pnlLabel"));
  pnlLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  btnStart = NewButton(QStringLiteral("Запустить (Ctrl+R)"), 2);
  btnPause = NewButton(QStringLiteral("Пауза (Ctrl+P)"), 3);
  btnStop = NewButton(QStringLiteral("Остановить (Ctrl+T)"), 4);
  btnCollapse = NewButton(QStringLiteral("Свернуть (Ctrl+E)"), 8);
  btnDelete = NewButton(QStringLiteral("Удалить (Ctrl+-)"), 1);
  menu->addWidget(btnAdd);
  menu->addWidget(btnSelect);
  // The stretch factor of 1 gives the label the spare width, which keeps the buttons after it at
  // the right edge.
  menu->addWidget(pnlLabel, 1);
  menu->addSpacing(4);
  for (TqvkSpeedButton *b : {btnStart, btnPause, btnStop, btnCollapse, btnDelete}) menu->addWidget(b);
  column->addWidget(pnlServerListMenu);

  pnlServerList = new QWidget(this);
  auto *listLayout = new QVBoxLayout(pnlServerList);
  listLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(pnlServerList, 1);

  // The page's texts, kept where the dictionaries find them.
  pnlHiddenText = new QWidget(this);
  pnlHiddenText->hide();
  // Where a label is given two texts, the Caption is the first and the Hint the second, and they
  // serve as the two states of one message. The code below reads them back by state, so a pair
  // must keep its order.
  lbSelect = new TqvkLabel(QStringLiteral("Выделить все (Ctrl+W)"), pnlHiddenText, QStringLiteral("Снять выделение (Ctrl+W)"));
  lbCollapse = new TqvkLabel(QStringLiteral("Свернуть (Ctrl+E)"), pnlHiddenText, QStringLiteral("Развернуть (Ctrl+E)"));
  lbLabel = new TqvkLabel(QStringLiteral("Все:"), pnlHiddenText, QStringLiteral("Выделенные:"));
  lbMsgDelete = new TqvkLabel(QStringLiteral("Удаление требует остановки серверов."), pnlHiddenText,
                              QStringLiteral("Остановить и удалить?"));
  lbMsgStopAllOrSelect = new TqvkLabel(QStringLiteral("Вы уверены, что хотите остановить все серверы?"), pnlHiddenText,
                                       QStringLiteral("Вы уверены, что хотите остановить выделенные серверы?"));
  lbMsgStopOneServer = new TqvkLabel(QStringLiteral("Вы уверены, что хотите остановить сервер?"), pnlHiddenText);
  lbMsgSecurity = new TqvkLabel(QStringLiteral("Изменение параметров безопастности требует остановки сервера."),
                                pnlHiddenText, QStringLiteral("Остановить и изменить?"));

  // The button passes itself as the sender, which lets btnAddClick tell a real click from a call
  // made by code.
  connect(btnAdd, &QToolButton::clicked, this, [this] { btnAddClick(btnAdd); });
  connect(btnSelect, &QToolButton::clicked, this, [this] { btnSelectClick(btnSelect); });
  connect(btnStart, &QToolButton::clicked, this, [this] { btnStartClick(btnStart); });
  connect(btnPause, &QToolButton::clicked, this, [this] { btnPauseClick(btnPause); });
  connect(btnStop, &QToolButton::clicked, this, [this] { btnStopClick(btnStop); });
  connect(btnCollapse, &QToolButton::clicked, this, [this] { btnCollapseClick(btnCollapse); });
  connect(btnDelete, &QToolButton::clicked, this, [this] { btnDeleteClick(btnDelete); });
  // Nothing can be acted on yet. A page without a server returns below and keeps these buttons
  // disabled.
  SetButtonsEnabled(false);
  // Runs before the list exists, so it counts zero selected items and shows the text for all of
  // them.
  UpdateSelectionLabel();

  FServerList = new TGXServerBox(pnlServerList, GetConfigFolder());
  listLayout->addWidget(FServerList);
  if (!FMain || !FMain->Server()) return;

  // Set before the end of the constructor because btnAddClick, called below for an empty list,
  // does nothing without it.
  FServer = FMain->Server()->Server();
  if (TGXServerSettings *s = FMain->Settings()) {
    FServerList->SetDefaultRootCA(s->RootCA());
    FServerList->SetDefaultInterimCA(s->Certificate());
    FServerList->SetDefaultPrivateKey(s->PrivateKey());
    FServerList->SetDefaultUseSSL(s->UseSSL());
  }
  FServerList->OnCanStop = [this](TqvkServerBoxItem *i, bool &a) { CanStopQuery(i, a); };
  FServerList->OnCanDelete = [this](TqvkServerBoxItem *i, bool &a) { CanDeleteQuery(i, a); };
  FServerList->SetOnSelected([this](TqvkCustomServerBox *, TqvkServerBoxItem *i, bool) { ItemSelected(i); });
  FServerList->OnAllSelected = [this](QObject *, bool s) { AllSelectedChanged(s); };
  FServerList->SetOnCollapsed([this](TqvkCustomServerBox *, TqvkServerBoxItem *i, bool s) { ItemCollapsed(i, s); });
  FServerList->OnAllCollapsed = [this](QObject *, bool s) { SetCollapseButton(s); };
  FServerList->OnCollapseSelected = [this](QObject *, bool s) { CollapseSelectedChanged(s); };
  // Binding follows the defaults and callbacks, so any event the control raises during this call
  // already reaches the page. An empty list then gets a first item; the null sender keeps that
  // from moving the focus.
  FServerList->SetServer(FServer);
  if (FServerList->Count() > 0)
    SetButtonsEnabled(true);
  else
    btnAddClick(nullptr);
  // Assigned last, so neither the binding nor the adding of the first item can bring up this
  // question.
  FServerList->OnCanSecurity = [this](TqvkServerBoxItem *i, bool &a) { CanSecurityQuery(i, a); };
  UpdateSelectionLabel();
}

// Leaves btnAdd out, because adding must stay possible when the list is empty. The casts give the
// braced list a single element type, which the loop needs.
void TMainFrame::SetButtonsEnabled(bool aEnabled) {
  for (QWidget *w : {static_cast<QWidget *>(btnSelect), static_cast<QWidget *>(pnlLabel),
                     static_cast<QWidget *>(btnStart), static_cast<QWidget *>(btnPause),
                     static_cast<QWidget *>(btnStop), static_cast<QWidget *>(btnCollapse),
                     static_cast<QWidget *>(btnDelete)})
    w->setEnabled(aEnabled);
}

// The button shows what the next click will do, not the present state: once everything is
// collapsed it offers to expand, with the Hint text and picture 7.
void TMainFrame::SetCollapseButton(bool aAllCollapsed) {
  if (aAllCollapsed) {
    btnCollapse->SetHint(lbCollapse->Hint());
    SetButtonIcon(btnCollapse, 7);
  } else {
    btnCollapse->SetHint(lbCollapse->Caption());
    SetButtonIcon(btnCollapse, 8);
  }
}

// Works like the collapse button: with everything selected it offers to clear the selection. The
// recount at the end keeps IsSelectionMode in step with the list.
void TMainFrame::AllSelectedChanged(bool aAllSelected) {
  if (aAllSelected) {
    btnSelect->SetHint(lbSelect->Hint());
    SetButtonIcon(btnSelect, 5);
  } else {
    btnSelect->SetHint(lbSelect->Caption());
    SetButtonIcon(btnSelect, 6);
  }
  UpdateSelectionLabel();
}

// This is the one place that refreshes FSelected, which IsSelectionMode reads. A selection change
// that does not lead here would leave the handlers acting on the wrong set of items.
void TMainFrame::UpdateSelectionLabel() {
  FSelected = FServerList ? FServerList->SelectedCount() : 0;
  // The label says which items the buttons act on; the count is the label's Tag.
  pnlLabel->setProperty("Tag", FSelected);
  pnlLabel->setText(IsSelectionMode() ? lbLabel->Hint() : lbLabel->Caption());
}

// A call with an item only makes the collapse button follow that item's state; a call without one
// recounts the selection.
void TMainFrame::ItemSelected(TqvkServerBoxItem *aItem) {
  if (aItem)
    SetCollapseButton(aItem->Collapsed());
  else
    UpdateSelectionLabel();
}

// In selection mode an unchecked item has no influence on the button. Otherwise it turns to expand
// only when the whole list is collapsed: collapsing the second of three items compares 2 with 3
// and still offers collapse.
void TMainFrame::ItemCollapsed(TqvkServerBoxItem *aItem, bool aState) {
  if (!IsSelectionMode() || (aItem && aItem->Checked()))
    SetCollapseButton(aState && FServerList->CollapsedCount() == FServerList->Count());
}

void TMainFrame::CollapseSelectedChanged(bool aState) { SetCollapseButton(aState); }

void TMainFrame::btnAddClick(QObject *Sender) {
  // isEnabledTo tests the button and its panel but not the page or the window around it. The test
  // is needed because hot keys call the handlers directly, without Qt's own check on a click.
  if (!btnAdd->isEnabledTo(this) || !FServer) return;
  const int i = FServerList->Add(-1, 8099);
  // A negative index means nothing was added, so the buttons and the label stay as they were.
  if (i < 0) return;
  SetButtonsEnabled(true);
  AllSelectedChanged(false);
  UpdateSelectionLabel();
  if (!IsSelectionMode()) SetCollapseButton(false);
  // Only a click on the button moves the focus and scrolls to the new item; a call with a null
  // sender leaves both alone.
  if (Sender == btnAdd) {
    TqvkServerBoxItem *item = FServerList->Get(i);
    item->setFocus(Qt::OtherFocusReason);
    FServerList->ensureWidgetVisible(item);
  }
}

// Flips the list's select-all state. The button's hint and picture are not set here; they follow
// through OnAllSelected.
void TMainFrame::btnSelectClick(QObject *) {
  if (!btnSelect->isEnabledTo(this)) return;
  FServerList->SetSelectAll(!FServerList->SelectAll());
}

void TMainFrame::btnCollapseClick(QObject *) {
  if (!btnCollapse->isEnabledTo(this)) return;
  if (IsSelectionMode())
    FServerList->SetCollapseSelected(!FServerList->CollapseSelected());
  else
    FServerList->SetCollapseAll(!FServerList->CollapseAll());
}

void TMainFrame::btnDeleteClick(QObject *) {
  if (!btnDelete->isEnabledTo(this)) return;
  if (IsSelectionMode())
    FServerList->DeleteSelected();
  else
    FServerList->DeleteAll();
  // Only part of the list may have been deleted, and CanDeleteQuery can refuse, so the remaining
  // count decides what the buttons show. An empty list returns them to the disabled state they had
  // at the start.
  if (FServerList->Count() > 0) {
    SetCollapseButton(FServerList->CollapseAll());
  } else {
    AllSelectedChanged(false);
    SetButtonsEnabled(false);
  }
  UpdateSelectionLabel();
}

// Takes the two forms of an action as member pointers, so start, pause and stop share one check of
// the button and one choice of target.
void TMainFrame::RunOnItems(TqvkSpeedButton *aButton, void (TqvkCustomServerBox::*aSelected)(),
                            void (TqvkCustomServerBox::*aAll)()) {
  if (!aButton->isEnabledTo(this)) return;
  // The selected items in selection mode, all of them otherwise.
  (FServerList->*(IsSelectionMode() ? aSelected : aAll))();
}

void TMainFrame::btnStartClick(QObject *) {
  RunOnItems(btnStart, &TqvkCustomServerBox::StartSelected, &TqvkCustomServerBox::StartAll);
}

void TMainFrame::btnPauseClick(QObject *) {
  RunOnItems(btnPause, &TqvkCustomServerBox::PauseSelected, &TqvkCustomServerBox::PauseAll);
}

// Asks nothing itself; the question comes from CanStopQuery, which the list reaches through
// OnCanStop.
void TMainFrame::btnStopClick(QObject *) {
  RunOnItems(btnStop, &TqvkCustomServerBox::StopSelected, &TqvkCustomServerBox::StopAll);
}

// In selection mode only checked items count: with a stopped item checked and another one running,
// the result is false and no question appears. Otherwise the server's own counters are used, and a
// missing server or socket list counts as nothing active.
bool TMainFrame::ActiveConcerned() const {
  if (IsSelectionMode()) {
    for (int i = 0; i < FServerList->Count(); ++i) {
      TqvkServerBoxItem *item = FServerList->Get(i);
      if (item->Checked() && (item->Status() == SHR_Runned || item->Status() == SHR_Paused)) return true;
    }
    return false;
  }
  TqvkTCPServerSocketList *list = FServer ? FServer->SocketList() : nullptr;
  return list && (list->RunnedCount() > 0 || list->PausedCount() > 0);
}

void TMainFrame::CanDeleteQuery(TqvkServerBoxItem *, bool &vAllow) {
  // With nothing running or paused, vAllow keeps the value the caller gave it and no box is shown.
  // The item is ignored, since the question covers the action as a whole.
  if (!ActiveConcerned()) return;
  vAllow = TMainForm::MsgYesNo(FMain, QStringLiteral("%s\r\n%s"), {lbMsgDelete->Caption(), lbMsgDelete->Hint()}, 3);
}

void TMainFrame::CanSecurityQuery(TqvkServerBoxItem *, bool &vAllow) {
  if (!ActiveConcerned()) return;
  vAllow = TMainForm::MsgYesNo(FMain, QStringLiteral("%s\r\n%s"), {lbMsgSecurity->Caption(), lbMsgSecurity->Hint()}, 3);
}

// Unlike the two queries above, this one asks without looking at ActiveConcerned. A null item
// means the request covers several servers, and the selection mode then chooses between the two
// plural questions.
void TMainFrame::CanStopQuery(TqvkServerBoxItem *aItem, bool &vAllow) {
  QString text;
  if (aItem) {
    text = lbMsgStopOneServer->Caption();
    // The question names the server: its address and port before the question mark.
    if (text.endsWith(QLatin1Char('?'))) {
      // The mark is removed and put back after the name. A translation that does not end in "?" is
      // shown as it is, without the server's name.
      text.chop(1);
      text += QLatin1Char(' ') + aItem->Caption() + QLatin1Char('?');
    }
  } else {
    text = IsSelectionMode() ? lbMsgStopAllOrSelect->Hint() : lbMsgStopAllOrSelect->Caption();
  }
  vAllow = TMainForm::MsgYesNo(FMain, text, {}, 3);
}
