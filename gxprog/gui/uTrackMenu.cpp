#include "uTrackMenu.h"

#include <QKeyEvent>
#include <QMouseEvent>

TTrackMenu::TTrackMenu(QWidget *aParent) : QMenu(aParent) {}

TTrackMenu::TTrackMenu(const QString &aTitle, QWidget *aParent) : QMenu(aTitle, aParent) {}

TTrackMenu *TTrackMenu::Root() {
  TTrackMenu *m = this;
  while (auto *p = qobject_cast<TTrackMenu *>(m->parentWidget())) m = p;
  return m;
}

bool TTrackMenu::TrackMenu() const {
  const TTrackMenu *m = this;
  while (auto *p = qobject_cast<const TTrackMenu *>(m->parentWidget())) m = p;
  return m->FTrackMenu;
}

TTrackMenu *TTrackMenu::AddTrackMenu(const QString &aTitle) {
  auto *sub = new TTrackMenu(aTitle, this);
  addMenu(sub);
  return sub;
}

bool TTrackMenu::ClickItem(QAction *aItem) {
  if (!aItem || !aItem->isEnabled() || aItem->isSeparator() || aItem->menu()) return false;
  TTrackMenu *root = Root();
  bool canClose = true;
  if (TrackMenu() && root->OnTrackMenuNotify) root->OnTrackMenuNotify(this, aItem, canClose);
  if (canClose) return false;
  aItem->trigger();
  update(actionGeometry(aItem));
  return true;
}

void TTrackMenu::mousePressEvent(QMouseEvent *aEvent) {
  FDoubleClickPressed = false;
  QMenu::mousePressEvent(aEvent);
}

void TTrackMenu::mouseReleaseEvent(QMouseEvent *aEvent) {
  if (FDoubleClickPressed && aEvent->button() == Qt::LeftButton) {
    // The first click of the pair ran the item already.
    FDoubleClickPressed = false;
    return;
  }
  if (aEvent->button() == Qt::LeftButton && ClickItem(actionAt(aEvent->position().toPoint()))) return;
  QMenu::mouseReleaseEvent(aEvent);
}

void TTrackMenu::mouseDoubleClickEvent(QMouseEvent *aEvent) {
  // Not passed on: the double click is no second click of the item (the event comes accepted, and
  // a menu has no parent it would go on to).
  if (aEvent->button() == Qt::LeftButton) FDoubleClickPressed = true;
}

void TTrackMenu::keyPressEvent(QKeyEvent *aEvent) {
  if ((aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) && ClickItem(activeAction())) return;
  QMenu::keyPressEvent(aEvent);
}
