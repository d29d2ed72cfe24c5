#pragma once
// The security tab of the device page: the protected mode of the MA300 and F18 terminals, in which
// the terminal is a Wiegand reader of an external access controller that drives the lock, and the
// two share one secret card.
#include <QWidget>

#include "uDeviceTabHost.h"

class QGroupBox;
class QLineEdit;
class TCheckBox;
class TSecurityTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TSecurityTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);
  // The protected mode's group takes input (a terminal's configuration was read) or not.
  void SetGroupEnabled(bool aEnabled);

private:
  void BuildTab();
  bool SecurityTabShown() const;
  void btZRGetStatusClick();
  void btZRSetStatusClick();
  void btReadCardClick();
  void btRESET1Click();

  QGroupBox *pnZR = nullptr;
  TCheckBox *chbZRStatus = nullptr;
  QLineEdit *edZRID = nullptr;
  QLineEdit *edZRCode = nullptr;
  QLineEdit *edCardHEx = nullptr;
};
