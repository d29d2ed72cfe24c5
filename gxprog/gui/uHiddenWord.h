#pragma once
// The hidden word of the main window: two edits lying outside the window's area. "wobum" typed into
// the first (any case) starts the game; its focus coming or going, or a click on it, is told; the
// second takes the focus while the game runs and forgets every key it gets.
#include <QObject>

#include <functional>

class QLineEdit;
class QWidget;

class THiddenWord : public QObject {
  Q_OBJECT
public:
  // The edits are made in aArea.
  THiddenWord(QWidget *aArea, QObject *aParent);

  QLineEdit *edEasterEgg() const { return FEasterEgg; }
  QLineEdit *edEggFocus() const { return FEggFocus; }
  // The word was typed: the game starts (the word's edit is emptied and the focus moves after it).
  std::function<void()> OnWord;
  // The word's edit got or lost the focus, or was clicked.
  std::function<void()> OnTouched;

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void TextChanged(const QString &aText);

  QLineEdit *FEasterEgg = nullptr;
  QLineEdit *FEggFocus = nullptr;
};
