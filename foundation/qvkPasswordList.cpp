/*
 * Collects typed keys into FCurrentInput and compares them with the words of the list, flipping a
 * word's status when the input equals it. PressKey adds one key and CheckString replaces the whole
 * input; both leave the decision to MatchInput. The status is kept in the line itself, behind the
 * separator, so a word must hold neither the separator nor a line break.
 */
#include "qvkPasswordList.h"

namespace {
const QChar KStatusSeparator(0x0001);
}

TqvkPasswordList::TqvkPasswordList(QObject *aParent) : TqvkCustomStrings(aParent) {
  SetNameValueSeparator(KStatusSeparator);
  SetLineBreak(QStringLiteral("\n"));
  SetOwnsObjects(true);
}

bool TqvkPasswordList::IsBadWord(const QString &aWord) const {
  return aWord.contains(KStatusSeparator) || aWord.contains(FLineBreak) || IndexOfName(aWord) >= 0;
}

int TqvkPasswordList::AppendWord(const QString &aWord, TObject *AObject) {
  const int index = Count();
  InsertItem(index, aWord + KStatusSeparator + QLatin1Char('0'), AObject);
  return index;
}

int TqvkPasswordList::Add(const QString &S) { return IsBadWord(S) ? -1 : AppendWord(S, nullptr); }

int TqvkPasswordList::Add(const QString &aWord, TqvkPasswordAction aAction) {
  if (!aAction || IsBadWord(aWord)) return -1;
  return AppendWord(aWord, new TqvkPasswordHidden(std::move(aAction)));
}

int TqvkPasswordList::AddObject(const QString &S, TObject *) { return Add(S); }

void TqvkPasswordList::InsertObject(int Index, const QString &S, TObject *) {
  if (Index < 0 || Index > Count() || IsBadWord(S)) return;
  InsertItem(Index, S + KStatusSeparator + QLatin1Char('0'), nullptr);
}

bool TqvkPasswordList::GetStatus(int Index) const {
  if (Index < 0 || Index >= Count()) return false;
  return ValueFromIndex(Index) != QLatin1String("0");
}

int TqvkPasswordList::PressKey(QChar aKey) {
  if (Count() == 0 || aKey.unicode() == 0 || aKey == KStatusSeparator || FLineBreak.contains(aKey)) {
    FCurrentInput.clear();
    return -1;
  }
  FCurrentInput += Fold(QString(aKey));
  return MatchInput();
}

int TqvkPasswordList::CheckString(const QString &aText) {
  if (Count() == 0 || aText.isEmpty()) return -1;
  // A text that only begins a word stays as the current input, and PressKey carries on from there.
  FCurrentInput = Fold(aText);
  return MatchInput();
}

int TqvkPasswordList::MatchInput() {
  const QString input = Fold(FCurrentInput);
  for (int i = 0; i < Count(); ++i) {
    const QString word = Names(i);
    const QString folded = Fold(word);
    // The first word in list order that starts with the input decides; later words are not looked
    // at.
    if (!folded.startsWith(input)) continue;
    if (folded != input) return -1; // a longer word may still follow
    bool activate = !GetStatus(i);
    // Cleared before the action runs, so an action that feeds keys or text back in starts from an
    // empty input.
    FCurrentInput.clear();
    if (auto *hidden = qobject_cast<TqvkPasswordHidden *>(GetObject(i)); hidden && hidden->Action) {
      // The action may remove its own word and with it the object that holds the function, hence
      // the copy.
      const TqvkPasswordAction action = hidden->Action;
      action(activate);
    }
    // The action may have changed the list; the word is looked up again.
    const int index =
        i < Count() && Get(i).startsWith(word + KStatusSeparator) ? i : IndexOfName(word);
    // Written after the action, which may have altered activate. If the action removed the word,
    // index is -1 and nothing is stored.
    if (index >= 0) Put(index, word + KStatusSeparator + (activate ? QLatin1Char('1') : QLatin1Char('0')));
    return index;
  }
  FCurrentInput.clear();
  return -1;
}
