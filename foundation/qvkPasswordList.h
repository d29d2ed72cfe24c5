#pragma once
// Recognises words typed key by key (the main window feeds it the keys pressed with Ctrl held)
// and toggles an on/off status per word, optionally calling an action.
#include <QObject>
#include <QString>

#include <functional>

#include "qvkstrings.h"

// Called with the word's new status when it fires; may change it.
using TqvkPasswordAction = std::function<void(bool &Activate)>;

// The object of a word with an action.
class TqvkPasswordHidden : public QObject {
  Q_OBJECT
public:
  explicit TqvkPasswordHidden(TqvkPasswordAction aAction) : Action(std::move(aAction)) {}
  TqvkPasswordAction Action;
};

// Each line is a word, U+0001 and its status "0" (off) or "1" (on); lines end with LF. Words are
// compared under the list's case rule (off unless switched on).
class TqvkPasswordList : public TqvkCustomStrings {
  Q_OBJECT
public:
  explicit TqvkPasswordList(QObject *aParent = nullptr);

  // -1 for a bad word; else the word is appended with status "0" and no action.
  int Add(const QString &S) override;
  // -1 without an action or for a bad word.
  virtual int Add(const QString &aWord, TqvkPasswordAction aAction);
  // As Add of the word; the object is not kept.
  int AddObject(const QString &S, TObject *AObject) override;
  // Inserts the word with status "0" and no object when 0 <= Index <= Count and it is not bad.
  void InsertObject(int Index, const QString &S, TObject *AObject) override;

  // The word holds U+0001 or the line break, or is in the list already.
  virtual bool IsBadWord(const QString &aWord) const;
  // True when the word's status is not "0"; false for an index outside the list.
  virtual bool GetStatus(int Index) const;
  // Index of the word this key completes, or -1. U+0000, U+0001 and the line break clear a
  // half-typed word.
  virtual int PressKey(QChar aKey);
  // The whole text as the current input: index of the word it completes, or -1.
  virtual int CheckString(const QString &aText);

  QString CurrentInput() const { return FCurrentInput; }

protected:
  virtual int MatchInput();
  QString Fold(const QString &S) const { return FCaseSensitive ? S : S.toLower(); }
  int AppendWord(const QString &aWord, TObject *AObject);

private:
  QString FCurrentInput;
};
