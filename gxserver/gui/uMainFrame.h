#pragma once
// The server list page: a row of buttons over the server-list control bound to the server root's
// HTTP server, one item per listener. The buttons act on the selected items when at least one
// is selected, and on all items otherwise; the page answers the control's questions (stop,
// delete, change of HTTPS settings) with message boxes.
#include <QIcon>
#include <QLabel>
#include <QWidget>

#include "qvkControls.h"
#include "qvkPanels.h"
#include "qvkServerControlList.h"

class TGXServerWindow;
class TqvkHTTPServer;

// The server-list control with Russian texts.
class TGXServerBox : public TqvkCustomServerBox {
  Q_OBJECT
public:
  TGXServerBox(QWidget *aOwner, const QString &aDefaultPath);

protected:
  void InitDefaults() override;
};

class TMainFrame : public QWidget {
  Q_OBJECT
public:
  // Bound to the main window's server root and settings when aMain is given; otherwise the page
  // only carries its texts.
  TMainFrame(QWidget *aOwner, TGXServerWindow *aMain);

  TGXServerBox *ServerList() const { return FServerList; }
  TqvkCustomPanel *MenuPanel() const { return pnlServerListMenu; }
  QWidget *HiddenTextPanel() const { return pnlHiddenText; }

  // Button handlers; the hot keys call them with no sender. Each does nothing while its button
  // is disabled.
  void btnAddClick(QObject *Sender);
  void btnSelectClick(QObject *Sender);
  void btnCollapseClick(QObject *Sender);
  void btnDeleteClick(QObject *Sender);
  void btnStartClick(QObject *Sender);
  void btnPauseClick(QObject *Sender);
  void btnStopClick(QObject *Sender);

  bool IsSelectionMode() const { return FSelected > 0; }
  // The count label again (after a change of language, say).
  void RefreshLabel() { UpdateSelectionLabel(); }
  QString LabelText() const { return pnlLabel->text(); }
  TqvkSpeedButton *AddButton() const { return btnAdd; }
  TqvkSpeedButton *SelectButton() const { return btnSelect; }
  TqvkSpeedButton *StartButton() const { return btnStart; }
  TqvkSpeedButton *PauseButton() const { return btnPause; }
  TqvkSpeedButton *StopButton() const { return btnStop; }
  TqvkSpeedButton *CollapseButton() const { return btnCollapse; }
  TqvkSpeedButton *DeleteButton() const { return btnDelete; }

  // The 16 x 16 button pictures: 0..8 and their disabled forms 10..18.
  static QPixmap ButtonPicture(int aIndex);

private:
  TqvkSpeedButton *NewButton(const QString &aHint, int aIcon);
  void SetButtonIcon(TqvkSpeedButton *aButton, int aIcon);
  void SetButtonsEnabled(bool aEnabled);
  void RunOnItems(TqvkSpeedButton *aButton, void (TqvkCustomServerBox::*aSelected)(),
                  void (TqvkCustomServerBox::*aAll)());
  void SetCollapseButton(bool aAllCollapsed);
  void AllSelectedChanged(bool aAllSelected);
  void UpdateSelectionLabel();
  void ItemSelected(TqvkServerBoxItem *aItem);
  void ItemCollapsed(TqvkServerBoxItem *aItem, bool aState);
  void CollapseSelectedChanged(bool aState);
  // Whether a running or paused listener is concerned (selected items in selection mode).
  bool ActiveConcerned() const;
  void CanDeleteQuery(TqvkServerBoxItem *aItem, bool &vAllow);
  void CanSecurityQuery(TqvkServerBoxItem *aItem, bool &vAllow);
  void CanStopQuery(TqvkServerBoxItem *aItem, bool &vAllow);

  TGXServerWindow *FMain = nullptr;
  TqvkCustomTCPServer *FServer = nullptr;
  TGXServerBox *FServerList = nullptr;
  int FSelected = 0;

  TqvkCustomPanel *pnlServerListMenu = nullptr;
  QWidget *pnlServerList = nullptr;
  TqvkSpeedButton *btnAdd = nullptr;
  TqvkSpeedButton *btnSelect = nullptr;
  QLabel *pnlLabel = nullptr;
  TqvkSpeedButton *btnStart = nullptr;
  TqvkSpeedButton *btnPause = nullptr;
  TqvkSpeedButton *btnStop = nullptr;
  TqvkSpeedButton *btnCollapse = nullptr;
  TqvkSpeedButton *btnDelete = nullptr;
  QWidget *pnlHiddenText = nullptr;
  TqvkLabel *lbSelect = nullptr;
  TqvkLabel *lbCollapse = nullptr;
  TqvkLabel *lbLabel = nullptr;
  TqvkLabel *lbMsgDelete = nullptr;
  TqvkLabel *lbMsgStopAllOrSelect = nullptr;
  TqvkLabel *lbMsgStopOneServer = nullptr;
  TqvkLabel *lbMsgSecurity = nullptr;
};
