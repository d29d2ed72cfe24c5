#pragma once
// A popup menu with a tracking mode: before an item runs, the notify handler is asked whether the
// menu may close. When it says no, the item runs at once and the menu stays open (its check mark
// redrawn), so that several switches can be toggled one after another. Sub-menus made with
// AddTrackMenu share the mode and the handler of their menu. A double click does nothing beyond
// the single click.
#include <QMenu>

#include <functional>

class TTrackMenu : public QMenu {
  Q_OBJECT
public:
  using TTrackMenuNotifyEvent = std::function<void(QMenu *Sender, QAction *Item, bool &CanClose)>;

  explicit TTrackMenu(QWidget *aParent = nullptr);
  TTrackMenu(const QString &aTitle, QWidget *aParent);

  bool TrackMenu() const;
  void SetTrackMenu(bool aValue) { FTrackMenu = aValue; }
  TTrackMenuNotifyEvent OnTrackMenuNotify;
  // A sub-menu that tracks with this menu's mode and handler.
  TTrackMenu *AddTrackMenu(const QString &aTitle);
  // Runs an item as a click on it does; true when the menu stays open.
  bool ClickItem(QAction *aItem);

protected:
  void mousePressEvent(QMouseEvent *aEvent) override;
  void mouseReleaseEvent(QMouseEvent *aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  TTrackMenu *Root();
  bool FTrackMenu = false;
  // The press of a double click was seen: the release that ends it is no second click.
  bool FDoubleClickPressed = false;
};
