#pragma once
// The time-window editor: one window of a terminal, an entry and an exit time for each day of the
// week and the window's name, with the day being edited shown on a timeline of one day whose two
// markers (entry, exit) and the span between them can be dragged.
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

#include "qvkClock.h"
#include "uTimeWinText.h"

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;

// One day from 00:00 to 23:59 in minutes: a section (entry to exit) and two indicators, Tag 0 the
// entry (a downward triangle above the bar) and Tag 1 the exit (an upward triangle below it), each
// annotated with its time.
class TTimeWinLine : public QWidget {
  Q_OBJECT
public:
  static constexpr int cLastMinute = TimeWinText::cLastMinute;

  explicit TTimeWinLine(QWidget *aParent = nullptr);

  int Indicator(int aTag) const { return FIndicator[aTag]; }
  void SetIndicator(int aTag, int aMinute);
  int SectionStart() const { return FSectionStart; }
  int SectionEnd() const { return FSectionEnd; }
  void SetSection(int aStart, int aEnd);
  QString Annotation(int aTag) const { return FAnnotation[aTag]; }
  void SetAnnotation(int aTag, const QString &aText);

  // What a drag does, as the mouse would (used by the mouse handlers and by tests).
  void MoveIndicator(int aTag, int aMinute, bool aFinished);
  void MoveSection(int aNewStart, bool aFinished);

  static QString MinuteText(int aMinute);

  // The pixel column of a minute and the minute of a column.
  int XOf(int aMinute) const;
  int MinuteAt(int aX) const;

  // The hour labels under the bar, one every hour ("00:00" to "23:00"), where they are drawn.
  struct THourLabel {
    QString Text;
    QRect Rect;
  };
  std::vector<THourLabel> HourLabels() const;

  // Wide enough for every hour's label beside the next.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  // A marker or the section moved (during a drag and at its end).
  void Changed();

protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  QRect BarRect() const;
  // The labels' font: a little smaller than the window's.
  QFont LabelFont() const;

  std::array<int, 2> FIndicator{0, cLastMinute};
  std::array<QString, 2> FAnnotation;
  int FSectionStart = 0;
  int FSectionEnd = cLastMinute;
  // -1 nothing, 0/1 an indicator, 2 the section.
  int FDrag = -1;
  int FDragOffset = 0;
};

class TfrmTimeWins : public QDialog {
  Q_OBJECT
public:
  // aClock: the program's clock, the time a field without one reads as (it outlives the window).
  TfrmTimeWins(QWidget *aParent, TqvkClock &aClock);

  // The week mask and the name of the window being edited: the list sets them before showing the
  // editor and reads the mask back after "Сохранить".
  QString CurShedule;
  QString CurSheduleName;
  // The Tag of the last time field clicked or entered (1..7 entries Monday..Sunday, 8..14 exits),
  // 0 when none yet.
  int LastEditTag = 0;

  // The field of a Tag (1..14), nullptr otherwise.
  QLineEdit *Field(int aTag) const;
  // The window's number (the list sets it; read-only to the installer) and its name.
  void SetWindowNumber(const QString &aText);
  void SetWindowName(const QString &aName);
  QString WindowName() const;
  // "Сохранить" open to a press, and pressed (ignored while disabled).
  bool CanSave() const;
  void PressSave();

  // A field clicked: it becomes the last edited one and the timeline shows its day.
  void FieldClicked(int aTag);
  void ShowOnTimeLine(QLineEdit *aField);
  void SyncEditsWithTimeLine();
  // The popup's commands by their position in the menu (0..7), as the menu runs them.
  void RunPopupItem(int aIndex);
  // "Сохранить": checks the fields and, when they hold times, takes the mask and closes.
  void Save();

protected:
  void showEvent(QShowEvent *e) override;
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  QLineEdit *edID = nullptr;
  QLineEdit *edTimeName = nullptr;
  TTimeWinLine *AdvSmoothTimeLine1 = nullptr;
  QPushButton *btSave = nullptr;
  QPushButton *btClose = nullptr;
  QMenu *pmSetTimes = nullptr;

  TqvkClock &FClock;
  void UpdateSaveButton();
  void PreparePopup();
  void CopyColumn(int aRange);
  void CopyDay(int aRange);
  void ClearWindow();
  void FullAccess();
  void FocusLastField();

  std::array<QLineEdit *, 15> FFields{};
  QList<QAction *> FPopupItems;
};
