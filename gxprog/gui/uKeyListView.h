#pragma once
// The key list of the access tab: one row a key of the terminal's key cache (ID padded to four
// digits and the name, the identification type, "Активный"), sortable by any column, its text
// coloured by the key's identification type, shown as a table or as a plain list, with the menu
// "pmViewKey" (view style, delete the key, read it again from the terminal).
//
// The rows carry the key ID only; the cache holds the key. GUI thread only.
#include <QHeaderView>
#include <QTreeWidget>

#include <functional>

#include "BIOClassesUnt.h"

class QAction;
class QMenu;

class TKeyListView : public QTreeWidget {
  Q_OBJECT
public:
  explicit TKeyListView(QWidget *aParent);

  // A row of aRec as aDevice's identification types name and colour it.
  static QTreeWidgetItem *KeyRow(const TBIOKeyRecPac &aRec, const TBIODevice &aDevice);
  static int KeyIdOf(const QTreeWidgetItem *aRow);

  // Sorted as a click on aColumn's header does it: the sort column again reverses the order.
  void SortBy(int aColumn);
  // Ascending by the first column, as a rebuilt list starts.
  void SortDefault();
  // Sorted again by the current column in the current order.
  void Resort();
  // The first row of that key selected, focused and scrolled to (the row before it on top);
  // nothing selected when there is none.
  void SelectKeyByID(int aID);
  // The first row whose key name begins with aTyped (any letter case) selected; nothing selected
  // for an empty text or when no name matches.
  void SelectKeyByName(const QString &aTyped);
  // The selected rows in list order, or from the last to the first.
  QList<QTreeWidgetItem *> SelectedRows(bool aLastFirst) const;
  // A row is focused and at least one is selected.
  bool HasFocusedSelection() const;
  // The table (true) or the plain list of captions.
  bool IsTable() const { return !header()->isHidden(); }

  // "Удалить ключ" follows this; it and "Считать ключ с прибора" run these.
  std::function<bool()> DeleteEnabled;
  std::function<void()> OnDeleteKey;
  std::function<void()> OnSyncKey;

private:
  void BuildMenu();
  void pmViewKeyPopup();
  void SetTable(bool aTable);

  QMenu *pmViewKey = nullptr;
  QAction *miList = nullptr;
  QAction *miTable = nullptr;
  QAction *miDeleteKey = nullptr;
  QAction *miSyncKey = nullptr;
  int lvSortItemIndex = -1;
  int lvReverse = 1;
};
