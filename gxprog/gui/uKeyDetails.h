#pragma once
// The key details of the access tab: what the selected key holds (identification type, PIN, card,
// Wiegand code, template lengths, time windows, validity, the active flag), shown by the rule
// engine from the key linked to its slot "CurrentKey". Which controls a key shows follows the key
// class's published properties (a key without a fourth window slot has no fourth window line) and
// the identification type: a key that does not identify by password shows no PIN, and so on.
//
// The area keeps the linked key alive until another is linked. GUI thread only.
#include <QGroupBox>

#include <array>
#include <memory>

#include "BIOClassesUnt.h"

class QAction;
class QDate;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class TCheckBox;
class TGXGUIControl;
class TDeviceTabHost;

class TKeyDetails : public QGroupBox {
  Q_OBJECT
public:
  TKeyDetails(TDeviceTabHost &aHost, QWidget *aParent);
  ~TKeyDetails() override;

  // Links aKey to the slot "CurrentKey" and shows it; null links a blank key of the bound device's
  // key class (access combination 128, no dates).
  void ShowKey(std::unique_ptr<TBIOKey> aKey);
  const TBIOKey *Key() const { return FKey.get(); }

  // A mass edit of the selected keys: the expiry picker at aExpire in place of its edit,
  // "Активный" at aActive and clickable, "Сохранить" (usable after a change) and "Отмена" shown.
  void BeginMultiEdit(const QDate &aExpire, bool aActive);
  // The details as they show a key again.
  void EndMultiEdit();
  // What the mass edit sets: the expiry picked and the active flag.
  QDate MultiExpire() const;
  bool MultiActive() const;

signals:
  // The mass edit's "Сохранить" and "Отмена".
  void MultiEditSaved();
  void MultiEditCancelled();
  // "Активный" was clicked in a mass edit.
  void MultiActiveClicked();

protected:
  // Rules tell a control's enabled state by its own flag; a detail area that becomes usable again
  // shows its key anew.
  void changeEvent(QEvent *aEvent) override;

private:
  void Build();
  void BuildRules();
  QLabel *Caption(const char *aName, const char *aText);

  // Rule events: each gets the rule's control.
  void ShowKeyIdentType(QObject *aSender);
  void ShowKeyPassword(QObject *aSender);
  void ShowKeyCard(QObject *aSender);
  void ShowKeyTemplateLength(QObject *aSender, QLineEdit *aEdit, const QString &aTemplate);
  void ShowKeyWiegandCode(QObject *aSender);
  void ShowKeyValidity(QObject *aSender);
  void ShowKeyTimeWindow(QObject *aSender);
  // The date of a picker into the edit beside it (nothing for the date 0).
  void PickerChanged(QObject *aPicker);
  // The Wiegand code's menu.
  void pmHEX_DECPopup();

  TDeviceTabHost &FHost;
  std::unique_ptr<TGXGUIControl> FGUI;
  std::unique_ptr<TBIOKey> FKey;
  QMenu *pmHEX_DEC = nullptr;
  QAction *miShowHEX = nullptr;
  QAction *miShowDEC = nullptr;
  QAction *miCopyWC = nullptr;
  QLabel *lbIdentType = nullptr;
  QLabel *lbPIN = nullptr;
  QLineEdit *edPIN = nullptr;
  QLabel *lbCard = nullptr;
  QLineEdit *edCard = nullptr;
  QLabel *lbHex = nullptr;
  QLineEdit *edHex = nullptr;
  QLabel *lbWiegandCode = nullptr;
  QLineEdit *edWiegandCode = nullptr;
  QLabel *lbFingLen = nullptr;
  QLineEdit *edFingerLength = nullptr;
  QLabel *lbFaceLen = nullptr;
  QLineEdit *edFaceLength = nullptr;
  QLabel *lbPalmLen = nullptr;
  QLineEdit *edPalmLength = nullptr;
  // The key's windows 1..4.
  std::array<QLabel *, 4> FWindows{};
  QLineEdit *edStart = nullptr;
  QDateEdit *dtStart = nullptr;
  QLineEdit *edExpire = nullptr;
  QDateEdit *dtExpire = nullptr;
  TCheckBox *chbUserActiv = nullptr;
  QPushButton *btnSaveMultiEdit = nullptr;
  QPushButton *btnCancelMultiEdit = nullptr;
};
