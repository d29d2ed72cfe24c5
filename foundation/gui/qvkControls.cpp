/*
 * Gives the standard Qt controls their captions and hints, and lets a tab page manage its own tab.
 * A page looks up its tab control afresh on each call, so it can be moved or stand alone without
 * stale state.
 */
#include "qvkControls.h"

#include <QTabWidget>

TqvkLabel::TqvkLabel(const QString &aCaption, QWidget *aParent, const QString &aHint) : QLabel(aCaption, aParent) {
  setToolTip(aHint);
}

TqvkButton::TqvkButton(const QString &aCaption, QWidget *aParent) : QPushButton(aCaption, aParent) {}

TqvkSpeedButton::TqvkSpeedButton(QWidget *aParent) : QToolButton(aParent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
}

TqvkCheckBox::TqvkCheckBox(const QString &aCaption, QWidget *aParent) : QCheckBox(aCaption, aParent) {}

TqvkGroupBox::TqvkGroupBox(const QString &aCaption, QWidget *aParent) : QGroupBox(aCaption, aParent) {}

TqvkTabSheet::TqvkTabSheet(const QString &aCaption, QWidget *aParent) : QWidget(aParent), FCaption(aCaption) {}

int TqvkTabSheet::TabIndex(QTabWidget **vTabs) const {
  // A page sits in the tab control's stack, which sits in the tab control.
  for (QWidget *p = parentWidget(); p; p = p->parentWidget())
    if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
      *vTabs = tabs;
      // indexOf takes a non-const pointer but does not change the page. It gives -1 when the
      // nearest tab control does not hold this widget as a page itself.
      return tabs->indexOf(const_cast<TqvkTabSheet *>(this));
    }
  *vTabs = nullptr;
  return -1;
}

void TqvkTabSheet::SetCaption(const QString &Value) {
  // The text is stored before the lookup, so Caption() is right even for a page outside a tab
  // control.
  FCaption = Value;
  QTabWidget *tabs = nullptr;
  const int i = TabIndex(&tabs);
  if (i >= 0) tabs->setTabText(i, Value);
}

void TqvkTabSheet::SetHint(const QString &Value) {
  FHint = Value;
  QTabWidget *tabs = nullptr;
  const int i = TabIndex(&tabs);
  if (i >= 0) tabs->setTabToolTip(i, Value);
}

void TqvkTabSheet::SetTabVisible(bool Value) {
  QTabWidget *tabs = nullptr;
  const int i = TabIndex(&tabs);
  if (i >= 0) tabs->setTabVisible(i, Value);
}

bool TqvkTabSheet::TabVisible() const {
  QTabWidget *tabs = nullptr;
  const int i = TabIndex(&tabs);
  // A page outside a tab control counts as not visible, and tabs is null then, so the index must
  // be tested first.
  return i >= 0 && tabs->isTabVisible(i);
}

TqvkAction::TqvkAction(const QString &aCaption, QObject *aParent) : QAction(aCaption, aParent) {}

void qvkSetTreeEnabled(QWidget *aControl, bool aEnabled) {
  if (!aControl) return;
  aControl->setEnabled(aEnabled);
  // Each descendant gets its own flag set, so enabling the tree also enables children that had
  // been disabled one by one.
  for (QWidget *w : aControl->findChildren<QWidget *>()) w->setEnabled(aEnabled);
}
