#pragma once
// The key editor's credentials and time windows: the identification type, window rows 1..4 and
// the time group, the password, the card or QR number with its reading at the terminal, its QR
// symbol, and the alcohol check. Every change of a control is written into the edited key at once.
#include <QWidget>

#include <array>
#include <functional>

#include "uUserPerson.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class TBIODevice;
class TKeyEditorContext;
struct TKeyEditorRules;

class TUserAccessPart : public QWidget {
  Q_OBJECT
public:
  TUserAccessPart(TKeyEditorContext &aContext, QWidget *aParent);

  // The device's identification types into their list, the key's chosen.
  void FillIdentTypes();
  // The device's windows into the shown rows, each at the key's.
  void FillShedules();
  // The read and menu button's text and the card caption, as the menu's items are offered.
  void SetCardCaptions();
  int MaxPasswordLength() const;
  void SetMaxPasswordLength(int aValue);
  // aText is no other key's QR code (card number); told unless aSilent.
  bool CheckQRUnique(const QString &aText, const QString &aIDText, bool aSilent);
  bool CheckCardUnique(const QString &aText, const QString &aIDText, bool aSilent);

  // The checks before saving, in the order the editor runs them; false after a refusal.
  bool CheckTypeChosen(const TKeyRefusal &aRefuse);
  // Password and card or QR number filled in where they are in use.
  bool CheckFilled(const TKeyRefusal &aRefuse);
  bool CheckCardFormat(const TKeyRefusal &aRefuse);
  // Card, QR code and password of no other key.
  bool CheckUnique(const TKeyRefusal &aRefuse);
  // The chosen windows given to the key (the terminal's window memory may be full).
  bool CheckWindows(const TKeyRefusal &aRefuse);

  // The identification type list in use (not taken out by the terminal's rules).
  bool IdentTypeOffered() const;
  // The code of the chosen identification type; -1 when none is chosen.
  int ChosenIdentType() const;
  // The controls of the password, the card or QR number and their reading in use as the chosen
  // identification type has them.
  void ApplyIdentType(bool aPassw, bool aCard, bool aQR);
  // The key's password and card number into the controls; an administrator's key shows only its
  // password, and only when it is a password key.
  void ShowKey(bool aAdmin);
  // The key's alcohol check into its box (a key that has one).
  void ShowAlcoholCheck();
  // "поднесите карту" hidden.
  void HideHoldCard();
  // The menu items' stand-ins for the rule engine, through the context.
  void AddMenuProxies();
  // The window rows and time group, the password's and card's captions, the reading items and
  // the alcohol check as the terminal and the key have them.
  void RegisterRules(const TKeyEditorRules &aRules);

signals:
  // Another identification type was chosen.
  void IdentTypeChanged();

private:
  void Build();
  void BuildWindowRows(QWidget *aBox, QGridLayout *aGrid, int &vRow);
  void Connect();
  void CardChange();
  // Window row n (1..4): the chosen window's mask into the key's slot n.
  void ShedChange(int n);
  void ClearShedClick(int n);
  // 2 done, 16 no window in row 1, 32 the window memory is full.
  quint8 ApplyShedules();
  void GenerateQRClick();
  void ShowQRClick();
  // "Считать карту" / "Считать QR-код".
  void StartCardRead(bool aQR);
  void miCardScanClick();
  void miQRScanClick();
  void CardReaded(TBIODevice *aDevice, const QString &aText);
  void QRReaded(TBIODevice *aDevice, const QString &aText);

  QComboBox *cmbIdentType = nullptr;
  // Rows 1..4 at index 0..3; btnClearSH[0] is none.
  std::array<QWidget *, 4> pnlSh{};
  std::array<QComboBox *, 4> cmbSH{};
  std::array<QPushButton *, 4> btnClearSH{};
  QWidget *pnlTimeGroup = nullptr;
  QComboBox *acbGroupNum = nullptr;
  QLabel *lbPassw = nullptr;
  QLineEdit *edPin = nullptr;
  QLabel *lbCard = nullptr;
  QLineEdit *edCard = nullptr;
  QLabel *lbHex = nullptr;
  QLineEdit *edCardHex = nullptr;
  QToolButton *btReadCard = nullptr;
  QMenu *pmCard = nullptr;
  QAction *miCardScan = nullptr;
  QAction *miQRScan = nullptr;
  QAction *miGenQR = nullptr;
  QAction *miShowQR = nullptr;
  QLabel *lbHoldCard = nullptr;
  QWidget *pnlAlcoholCheck = nullptr;
  QCheckBox *cbAlcoholCheck = nullptr;
  TKeyEditorContext &FContext;
};
