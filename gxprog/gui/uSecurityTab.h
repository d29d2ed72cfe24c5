#pragma once
// The security tab of the device page: the protected mode of the MA300 and F18 terminals, in which
// the terminal is a Wiegand reader of an external access controller that drives the lock, and the
// two share one secret card.
#include <QWidget>

class TDeviceTabHost;

class TSecurityTab : public QWidget {
  Q_OBJECT
public:
  explicit TSecurityTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

private:
  void BuildTab();
  template <class T> T *Control(const char *aName) const { return findChild<T *>(QString::fromLatin1(aName)); }
  bool SecurityTabShown() const;
  void btZRGetStatusClick();
  void btZRSetStatusClick();
  void btReadCardClick();
  void btRESET1Click();

  TDeviceTabHost &FHost;
};
