#pragma once
// The security tab of the device page: the protected mode of the MA300 and F18 terminals, in which
// the terminal is a Wiegand reader of an external access controller that drives the lock, and the
// two share one secret card.
#include <QWidget>

#include "uDeviceTabHost.h"

class QLineEdit;
class TCheckBox;
class TSecurityTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TSecurityTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

private:
  void BuildTab();
  bool SecurityTabShown() const;
  void btZRGetStatusClick();
  void btZRSetStatusClick();
  void btReadCardClick();
  void btRESET1Click();

  TCheckBox *chbZRStatus = nullptr;
  QLineEdit *edZRID = nullptr;
  QLineEdit *edZRCode = nullptr;
  QLineEdit *edCardHEx = nullptr;
};
