/*
 * Keeps lines and their object pointers in FList and finds them by text, name or object. AddObject
 * chooses the place of a new line, the end or the spot Find gives in a sorted list, and InsertItem
 * stores it. Find is a binary search, so a sorted list must stay in the order of CompareStrings;
 * the setters sort again when that order changes. Loading decodes bytes and splits them into lines
 * through Add, and saving joins and encodes them with the encoding remembered from loading.
 */
#include "stringlist.h"

#include <QFile>
#include <QSaveFile>

TStringList::TStringList(QObject *aParent) : QObject(aParent) {}

TStringList::~TStringList() {
  // An owned object must stand on one line only, since the pointer of each line is deleted.
  if (FOwnsObjects)
    for (auto &it : FList) FreeObject(it.FObject);
}

void TStringList::Error(const char *aFormat, int aData) {
  throw EStringListError(QString::asprintf(aFormat, aData).toStdString());
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) Error("List index out of bounds (%d)", Index);
}

void TStringList::FreeObject(TObject *AObject) {
  // An object owned by a list is never parented elsewhere; deleteLater would outlive the list.
  delete AObject;
}

QString TStringList::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index].FString;
}

TObject *TStringList::GetObject(int Index) const {
  CheckIndex(Index);
  return FList[Index].FObject;
}

void TStringList::Put(int Index, const QString &S) {
  // Replacing a text in place could break the order that Find relies on.
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(Index);
  FList[Index].FString = S;
}

void TStringList::PutObject(int Index, TObject *AObject) {
  CheckIndex(Index);
  FList[Index].FObject = AObject;
}

int TStringList::Add(const QString &S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const QString &S, TObject *AObject) {
  int Result;
  if (!FSorted)
    Result = Count();
  else if (Find(S, Result)) {
    switch (FDuplicates) {
    // The index of the line already there is returned; neither S nor AObject is stored.
    case TDuplicates::dupIgnore: return Result;
    // Error does not return, so this case cannot run into the next.
    case TDuplicates::dupError: Error("String list does not allow duplicates", 0);
    case TDuplicates::dupAccept: break;
    }
  }
  InsertItem(Result, S, AObject);
  return Result;
}

void TStringList::Insert(int Index, const QString &S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const QString &S, TObject *AObject) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  // Index may equal Count(), which appends.
  if (Index < 0 || Index > Count()) Error("List index out of bounds (%d)", Index);
  InsertItem(Index, S, AObject);
}

void TStringList::InsertItem(int Index, const QString &S, TObject *AObject) {
  FList.insert(Index, TStringItem{S, AObject});
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  TObject *obj = FList[Index].FObject;
  // The line goes before its object is freed, so code run by the object's destructor does not meet
  // a dangling pointer in the list. Clear empties FList first for the same reason.
  FList.removeAt(Index);
  if (FOwnsObjects) FreeObject(obj);
}

void TStringList::Clear() {
  QList<TStringItem> old;
  old.swap(FList);
  if (FOwnsObjects)
    for (auto &it : old) FreeObject(it.FObject);
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  FList.swapItemsAt(Index1, Index2);
}

void TStringList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  // NewIndex is the place the line has afterwards: moving 0 to 2 in a, b, c gives b, c, a.
  FList.move(CurIndex, NewIndex);
}

void TStringList::AddStrings(const TStringList &Source) {
  // Pointers are copied, not the objects, so at most one of the two lists may own them.
  for (int i = 0; i < Source.Count(); ++i) AddObject(Source.FList[i].FString, Source.FList[i].FObject);
}

void TStringList::AddStrings(const QStringList &Source) {
  for (const auto &s : Source) Add(s);
}

void TStringList::Assign(const TStringList &Source) {
  // Clear would otherwise empty the source before it is read. The sorting, duplicates, case and
  // ownership settings of the target are kept, so a sorted target puts the lines in its own order.
  if (&Source == this) return;
  Clear();
  FNameValueSeparator = Source.FNameValueSeparator;
  FQuoteChar = Source.FQuoteChar;
  FDelimiter = Source.FDelimiter;
  FLineBreak = Source.FLineBreak;
  FStrictDelimiter = Source.FStrictDelimiter;
  FWriteBOM = Source.FWriteBOM;
  AddStrings(Source);
}

QStringList TStringList::ToStringList() const {
  QStringList r;
  r.reserve(Count());
  for (const auto &it : FList) r << it.FString;
  return r;
}

int TStringList::CompareStrings(const QString &S1, const QString &S2) const {
  return S1.compare(S2, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool TStringList::Find(const QString &S, int &Index) const {
  bool Result = false;
  int L = 0, H = Count() - 1;
  while (L <= H) {
    int I = (L + H) >> 1;
    int C = CompareStrings(FList[I].FString, S);
    if (C < 0)
      L = I + 1;
    else {
      H = I - 1;
      if (C == 0) {
        Result = true;
        // Setting L past H ends the search at this hit. With dupAccept it goes on to the left for
        // the first equal line: for "b" in a, b, b, b, c the hit at 2 is followed by 0 (too small)
        // and 1, so Index is 1. On a miss L is the place where S belongs.
        if (FDuplicates != TDuplicates::dupAccept) L = I;
      }
    }
  }
  Index = L;
  return Result;
}

int TStringList::IndexOf(const QString &S) const {
  if (FSorted) {
    int i;
    return Find(S, i) ? i : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FList[i].FString, S) == 0) return i;
  return -1;
}

int TStringList::IndexOfName(const QString &Name) const { return IndexOfName(QStringView(Name)); }

namespace {

// Whether two names of the same length are equal as QStringView::compare finds them; names in
// ASCII (header fields, query parameters) are compared here without the general case folding.
bool SameName(QStringView aA, QStringView aB, Qt::CaseSensitivity aCs) {
  if (aCs == Qt::CaseSensitive) return aA == aB;
  const char16_t *a = aA.utf16(), *b = aB.utf16();
  for (qsizetype i = 0, n = aA.size(); i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    // Some characters beyond ASCII fold to ASCII letters, such as the Kelvin sign to 'k', so one
    // such character in a differing pair sends the whole name to the general comparison.
    if (x >= 0x80 || y >= 0x80) return aA.compare(aB, aCs) == 0;
    // Only letters are shifted: '[' and '{' are also 32 apart but must stay different.
    if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

} // namespace

int TStringList::IndexOfName(QStringView Name) const {
  // Compared as CompareStrings does, without a copy of each name.
  const Qt::CaseSensitivity cs = FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const qsizetype n = Name.size();
  // A letter as separator could match a letter of the name in the other case. With 'X' as
  // separator, "axb" would fit the line "aXbX1", whose name is really "a"; the slower loop below
  // finds the first separator and refuses it.
  if (!FNameValueSeparator.isLetterOrNumber() && !Name.contains(FNameValueSeparator)) {
    // A line has this name when its separator stands right after as many characters equal to
    // the name (which holds no separator, so the line has none before it either).
    for (int i = 0; i < Count(); ++i) {
      const QString &s = FList[i].FString;
      if (s.size() > n && s.at(n) == FNameValueSeparator && SameName(QStringView(s).left(n), Name, cs)) return i;
    }
    return -1;
  }
  for (int i = 0; i < Count(); ++i) {
    const QString &s = FList[i].FString;
    const qsizetype p = s.indexOf(FNameValueSeparator);
    if (p == n && SameName(QStringView(s).left(p), Name, cs)) return i;
  }
  return -1;
}

void TStringList::SetCapacity(int aCapacity) {
  if (aCapacity > FList.size()) FList.reserve(aCapacity);
}

int TStringList::IndexOfObject(const TObject *AObject) const {
  for (int i = 0; i < Count(); ++i)
    if (FList[i].FObject == AObject) return i;
  return -1;
}

// Compare gets line indexes, not texts, and must give 0 for an index against itself, since the
// scans stop at the pivot. Equal lines may change places.
void TStringList::QuickSort(int L, int R, const std::function<int(TStringList *, int, int)> &Compare) {
  while (L < R) {
    int I = L, J = R, P = (L + R) >> 1;
    do {
      while (Compare(this, I, P) < 0) ++I;
      while (Compare(this, J, P) > 0) --J;
      if (I <= J) {
        if (I != J) FList.swapItemsAt(I, J);
        // The pivot is known by its index, so P follows it when the swap moves it: with I = P = 2
        // and J = 4 the pivot now lies at 4.
        if (P == I) P = J;
        else if (P == J) P = I;
        ++I;
        --J;
      }
    } while (I <= J);
    // The smaller part is sorted by recursion and the larger by the loop, which keeps the depth
    // near log2 of the count even for badly split input.
    if (J - L < R - I) {
      if (L < J) QuickSort(L, J, Compare);
      L = I;
    } else {
      if (I < R) QuickSort(I, R, Compare);
      R = J;
    }
  }
}

void TStringList::CustomSort(const std::function<int(TStringList *, int, int)> &Compare) {
  // On a sorted list Compare must agree with CompareStrings, or Find will miss lines.
  if (Count() > 1) QuickSort(0, Count() - 1, Compare);
}

void TStringList::Sort() {
  CustomSort([](TStringList *l, int a, int b) { return l->CompareStrings(l->FList[a].FString, l->FList[b].FString); });
}

void TStringList::SetSorted(bool Value) {
  if (FSorted != Value) {
    // Equal lines already present remain; the duplicates rule acts in AddObject. Turning sorting
    // off leaves the order as it is.
    if (Value) Sort();
    FSorted = Value;
  }
}

void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive != Value) {
    FCaseSensitive = Value;
    if (FSorted) Sort();
  }
}

QString TStringList::ExtractName(const QString &S) const {
  int p = S.indexOf(FNameValueSeparator);
  return p >= 0 ? S.left(p) : QString();
}

QString TStringList::Names(int Index) const { return ExtractName(Get(Index)); }

QString TStringList::Values(const QString &Name) const {
  int i = IndexOfName(Name);
  return i >= 0 ? ValueFromIndex(i) : QString();
}

void TStringList::SetValues(const QString &Name, const QString &Value) {
  int i = IndexOfName(Name);
  // An empty value removes the line, so a name cannot be stored here with nothing after its
  // separator.
  if (!Value.isEmpty()) {
    if (i < 0) i = Add(QString());
    Put(i, Name + FNameValueSeparator + Value);
  } else if (i >= 0)
    Delete(i);
}

QString TStringList::ValueFromIndex(int Index) const {
  if (Index < 0) return {};
  const QString s = Get(Index);
  // Splits at the first separator: "a=b=c" gives "b=c".
  int p = s.indexOf(FNameValueSeparator);
  return p >= 0 ? s.mid(p + 1) : QString();
}

QString TStringList::GetTextStr() const {
  QString r;
  qsizetype n = 0;
  for (const auto &it : FList) n += it.FString.size() + FLineBreak.size();
  r.reserve(n);
  for (const auto &it : FList) {
    r += it.FString;
    r += FLineBreak;
  }
  return r;
}

void TStringList::SetTextStr(const QString &Value) {
  BeginUpdate();
  Clear();
  const qsizetype n = Value.size();
  qsizetype p = 0;
  if (FLineBreak == QLatin1String("\r\n")) {
    // The default line break accepts CR, LF and CR LF alike.
    while (p < n) {
      // "a", CR LF, CR LF, "b" gives "a", "" and "b". A break at the very end adds no line, which
      // matches GetTextStr, where the last line also ends with a break.
      qsizetype start = p;
      while (p < n && Value[p] != QLatin1Char('\r') && Value[p] != QLatin1Char('\n')) ++p;
      Add(Value.mid(start, p - start));
      if (p < n && Value[p] == QLatin1Char('\r')) ++p;
      // A separate test, not an else, so that CR LF counts as one break.
      if (p < n && Value[p] == QLatin1Char('\n')) ++p;
    }
  } else if (!FLineBreak.isEmpty()) {
    while (p < n) {
      qsizetype lb = Value.indexOf(FLineBreak, p);
      if (lb < 0) lb = n;
      Add(Value.mid(p, lb - p));
      p = lb < n ? lb + FLineBreak.size() : n;
    }
  } else if (n > 0)
    Add(Value);
  EndUpdate();
}

QString TStringList::DelimitedText() const {
  QString r;
  for (int i = 0; i < Count(); ++i) {
    const QString &s = FList[i].FString;
    // A single empty line is written as two quotes, to tell it from an empty list.
    bool quote = s.isEmpty() && Count() == 1;
    for (QChar c : s)
      if (c == FQuoteChar || c == FDelimiter || (!FStrictDelimiter && c.unicode() <= 32)) {
        quote = true;
        break;
      }
    if (quote) {
      QString q = s;
      // Quotes inside are doubled: the lines a b and c"d become "a b","c""d".
      q.replace(FQuoteChar, QString(FQuoteChar) + FQuoteChar);
      r += FQuoteChar + q + FQuoteChar;
    } else
      r += s;
    if (i < Count() - 1) r += FDelimiter;
  }
  return r;
}

void TStringList::LoadFromStream(const QByteArray &aBytes) {
  SetTextStr(CodePage::DecodeText(aBytes, &FEncoding));
}

QByteArray TStringList::SaveToStream() const {
  return CodePage::EncodeText(GetTextStr(), FEncoding, FWriteBOM);
}

bool TStringList::LoadFromFile(const QString &aFileName, QString *vError) {
  QFile f(aFileName);
  if (!f.open(QIODevice::ReadOnly)) {
    if (vError) *vError = f.errorString();
    return false;
  }
  LoadFromStream(f.readAll());
  return true;
}

bool TStringList::SaveToFile(const QString &aFileName, QString *vError) const {
  QSaveFile f(aFileName);
  if (!f.open(QIODevice::WriteOnly)) {
    if (vError) *vError = f.errorString();
    return false;
  }
  f.write(SaveToStream());
  // A failed write shows up here too, as commit then refuses to replace the old file.
  if (!f.commit()) {
    if (vError) *vError = f.errorString();
    return false;
  }
  return true;
}
