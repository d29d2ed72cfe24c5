#pragma once
// The key details of the access tab: what the selected key holds (identification type, PIN, card,
// Wiegand code, template lengths, time windows, validity, the active flag), shown by the rule
// engine from the key linked to its slot "CurrentKey". Which controls a key shows follows the key
// class's published properties (a key without a fourth window slot has no fourth window line) and
// the identification type: a key that does not identify by password shows no PIN, and so on.
//
// The area keeps the linked key alive until another is linked. GUI thread only.
#include <QGroupBox>

#include <memory>

#include "BIOClassesUnt.h"

class QLabel;
class QLineEdit;
class QMenu;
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

protected:
  // Rules tell a control's enabled state by its own flag; a detail area that becomes usable again
  // shows its key anew.
  void changeEvent(QEvent *aEvent) override;

private:
  void Build();
  void BuildRules();
  QLabel *Caption(const char *aName, const char *aText);
  template <class T> T *Child(const char *aName) const { return findChild<T *>(QString::fromLatin1(aName)); }

  // Rule events: each gets the rule's control.
  void ShowKeyIdentType(QObject *aSender);
  void ShowKeyPassword(QObject *aSender);
  void ShowKeyCard(QObject *aSender);
  void ShowKeyTemplateLength(QObject *aSender, const char *aEdit, const QString &aTemplate);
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
};
