#pragma once
// The key editor's person: ID, name, privilege, the active flag and the key's validity dates. Every
// change of a control is written into the edited key at once.
#include <QWidget>

#include <functional>

#include "datetime.h"

class QCheckBox;
class QComboBox;
class QDate;
class QDateEdit;
class QLineEdit;
class TKeyEditorContext;
struct TKeyEditorRules;

// A refusal before saving: says aText, focuses aFocus (when any) and gives false.
using TKeyRefusal = std::function<bool(const QString &aText, QWidget *aFocus)>;

// The days of a picker's date; 0 for the picker's empty date (day 0).
TDateTime DaysOfDate(const QDate &aDate);

class TUserPersonPart : public QWidget {
  Q_OBJECT
public:
  TUserPersonPart(const TKeyEditorContext &aContext, QWidget *aParent);

  // The key's person into the controls, as the editor's mode has it.
  void ShowKey();
  int MaxNameLength() const;
  // A terminal that tells no length (0) keeps the limit the window has.
  void SetMaxNameLength(int aValue);

  // The checks before saving, in the order the editor runs them; false after a refusal.
  // The ID: a number from 1, not another key's when adding; taken into the key.
  bool CheckID(const TKeyRefusal &aRefuse);
  // ID, name and privilege filled in where they are in use.
  bool CheckFilled(const TKeyRefusal &aRefuse);
  // Both dates, the start not after the expiry; a route that keeps no dates takes a key without
  // any, and so does every route a key the terminal gave without dates (it is saved as it is).
  bool CheckDates(const TKeyRefusal &aRefuse, bool aRouteKeepsDates);

  // The key's number as typed in the ID field.
  QString IDText() const;
  // The active flag and the validity dates in use as the key has them (the dates at their
  // defaults first).
  void RegisterRules(const TKeyEditorRules &aRules);

private:
  void Build();
  // A date picker at today (start) or in 30 days (expiry), then at the key's date when in use.
  void SetDefaultDate(QDateEdit *aPicker);
  void PrivilegeChange();
  void ActiveClick();

  QLineEdit *edID = nullptr;
  QLineEdit *edUserName = nullptr;
  QComboBox *cmbUserPrivelege = nullptr;
  QCheckBox *chbUserActiv = nullptr;
  QDateEdit *edStart = nullptr;
  QDateEdit *edExpire = nullptr;
  const TKeyEditorContext &FContext;
  // The key being edited came without dates.
  bool FOpenedWithoutDates = false;
};
