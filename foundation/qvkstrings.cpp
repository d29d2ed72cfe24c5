/*
 * Builds specialised string lists on TStringList: lists that persist as JSON with an object beside
 * each line, name and value lists where the name decides the place, tables whose rows are lines
 * cut into cells, alias tables, and lists of regular-expression rules. The text of a line is the
 * only storage of its names, values and cells; they are cut out on request, and a change puts a
 * whole new line back. An object beside a line is handed over only once the list is seen to hold
 * it. A rule's item keeps no expression but asks its parent list for it, and can hold a further
 * rule list, so copying rules copies a tree.
 */
#include "qvkstrings.h"

#include <QHash>

// Has to stand before pcre2.h is included: it makes the plain pcre2 names stand for the functions
// that work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "codepage.h"
#include "qvklkjson.h"

// =============================================================================================
// TqvkCustomStrings

TqvkCustomStrings::TqvkCustomStrings(QObject *aParent) : TStringList(aParent) {}

// Every character up to U+0020 counts as blank, so control characters, TAB and line breaks go too,
// while wider spaces such as U+00A0 stay.
QString TqvkCustomStrings::Trim(const QString &S) {
  qsizetype b = 0, e = S.size();
  while (b < e && S[b].unicode() <= 32) ++b;
  while (e > b && S[e - 1].unicode() <= 32) --e;
  return (b == 0 && e == S.size()) ? S : S.mid(b, e - b);
}

bool TqvkCustomStrings::SameText(QStringView S1, QStringView S2) const {
  if (FCaseSensitive) return S1 == S2;
  // ASCII text compared in place; anything else as lower-case copies (lower case may change
  // the length of some letters).
  auto ascii = [](QStringView S) {
    for (const QChar c : S)
      if (c.unicode() >= 0x80) return false;
    return true;
  };
  const qsizetype n = S1.size();
  if (n != S2.size()) {
    if (ascii(S1) && ascii(S2)) return false;
    return S1.toString().toLower() == S2.toString().toLower();
  }
  const char16_t *a = reinterpret_cast<const char16_t *>(S1.data());
  const char16_t *b = reinterpret_cast<const char16_t *>(S2.data());
  for (qsizetype i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    // One character beyond ASCII on either side is enough to lower both texts whole, since it may
    // still equal an ASCII letter: the Kelvin sign (U+212A) lowers to a plain k.
    if (x >= 0x80 || y >= 0x80) return S1.toString().toLower() == S2.toString().toLower();
    if (x == y) continue;
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    // Everything before this place was ASCII and keeps its position in lower case, so a difference
    // here is final whatever follows.
    if (x != y) return false;
  }
  return true;
}

void TqvkCustomStrings::Assign(const TStringList &Source) {
  if (&Source == this) return;
  BeginUpdate();
  TStringList::Assign(Source);
  if (auto *src = qobject_cast<const TqvkCustomStrings *>(&Source)) {
    // Has to be set before the loop over the objects below, because CopyObject decides by it
    // whether a pointer may be shared.
    FOwnsObjects = src->FOwnsObjects;
    SetSorted(src->FSorted);
    SetCaseSensitive(src->FCaseSensitive);
    FTrimText = src->FTrimText;
  }
  // Each object passes through CopyObject, where a subclass can put a copy of its own in place of
  // the source's pointer, as the alias tables do.
  for (auto &it : FList)
    if (it.FObject) it.FObject = CopyObject(it.FObject, Source);
  EndUpdate();
}

TObject *TqvkCustomStrings::CopyObject(TObject *AObject, const TStringList &Source) const {
  // Two owners of one object would free it twice: a copy that owns its objects does not take
  // those of a source that owns them.
  return FOwnsObjects && Source.OwnsObjects() ? nullptr : AObject;
}

void TqvkCustomStrings::SetTrimText(bool Value) { FTrimText = Value; }

bool TqvkCustomStrings::GetTrimText() const { return FTrimText; }

void TqvkCustomStrings::TrimLine(QString &S) const { S = Trim(S); }

// Trims the text that is handed out, at its two ends only; the stored lines keep their blanks.
QString TqvkCustomStrings::GetTextStr() const {
  QString r = TStringList::GetTextStr();
  if (FTrimText) TrimLine(r);
  return r;
}

void TqvkCustomStrings::SetTextStr(const QString &Value) {
  if (!FTrimText) {
    TStringList::SetTextStr(Value);
    return;
  }
  QString s = Value;
  TrimLine(s);
  TStringList::SetTextStr(s);
}

// With no object made here, SetContent takes the texts of a content and passes over its "Object"
// parts.
std::unique_ptr<QObject> TqvkCustomStrings::ObjectCreator() const { return nullptr; }

// Keeps the first occurrence of each character, letter case counting: "abcaB" becomes "abcB".
void TqvkCustomStrings::DeleteDublicateSymbols(QString &S) {
  if (S.size() < 2) return;
  QString r;
  r.reserve(S.size());
  for (QChar c : S)
    if (!r.contains(c)) r += c;
  S = r;
}

void TqvkCustomStrings::DeleteForbiddenSymbols(const QString &aForbiddenSymbols, QString &S) {
  if (aForbiddenSymbols.isEmpty() || S.isEmpty()) return;
  QString r;
  r.reserve(S.size());
  for (QChar c : S)
    if (!aForbiddenSymbols.contains(c)) r += c;
  S = r;
}

// Positions count from 1 and 0 means not found: "c" in "abc" from Offset 1 gives 3. An empty
// SubStr or an Offset outside Str is answered with false before any search.
bool TqvkCustomStrings::CheckPos(const QString &SubStr, const QString &Str, int &vPos, int Offset) {
  vPos = 0;
  if (SubStr.isEmpty() || Offset < 1 || Offset > Str.size()) return false;
  vPos = int(Str.indexOf(SubStr, Offset - 1)) + 1;
  return vPos > 0;
}

QStringList TqvkCustomStrings::SplitString(const QString &Str, const QString &Spr) {
  return TqvkObject::SplitString(Str, Spr);
}

QString TqvkCustomStrings::JoinStringArray(const QStringList &Arr, const QString &aSeparator) {
  return TqvkObject::JoinStringArray(Arr, aSeparator);
}

QString TqvkCustomStrings::NormalizeJSONString(const QString &S) {
  return TqvkObject::NormalizeJSONString(S);
}

QString TqvkCustomStrings::ObjectToJSON(const QObject *Instance) {
  return TqvkObject::ObjectToJSON(Instance);
}

void TqvkCustomStrings::ObjectFromJSON(const QString &JSON, QObject *Instance) {
  TqvkObject::ObjectFromJSON(JSON, Instance);
}

void TqvkCustomStrings::ObjectFromJSON(const TqvkLkJSONNode *JSON, QObject *Instance) {
  TqvkObject::ObjectFromJSON(JSON, Instance);
}

bool TqvkCustomStrings::SaveObjectToFile(const QObject *Instance, const QString &aFileName,
                                         QString *vError) {
  return TqvkObject::SaveObjectToFile(Instance, aFileName, vError);
}

bool TqvkCustomStrings::LoadObjectFromFile(QObject *Instance, const QString &aFileName,
                                           QString *vError) {
  return TqvkObject::LoadObjectFromFile(Instance, aFileName, vError);
}

QString TqvkCustomStrings::AsJSON() const { return ObjectToJSON(this); }

void TqvkCustomStrings::FromJSON(const QString &aJSON) { ObjectFromJSON(aJSON, this); }

bool TqvkCustomStrings::SaveToJSON(const QString &aFileName, QString *vError) const {
  return SaveObjectToFile(this, aFileName, vError);
}

bool TqvkCustomStrings::LoadFromJSON(const QString &aFileName, QString *vError) {
  return LoadObjectFromFile(this, aFileName, vError);
}

// A line without the separator counts as having an empty value, so an empty S finds it.
int TqvkCustomStrings::IndexOfValue(const QString &S) const {
  for (int i = 0; i < Count(); ++i) {
    const QString &line = FList[i].FString;
    const qsizetype p = line.indexOf(FNameValueSeparator);
    if (SameText(p >= 0 ? line.mid(p + 1) : QString(), S)) return i;
  }
  return -1;
}

// Every line is written under its index with a comma after it, and the last comma is then
// overwritten by the closing brace: the single line "a" gives {"0":{"String":"a"}}.
QString TqvkCustomStrings::GetContent() const {
  if (Count() == 0) return QStringLiteral("{}");
  QString r(QLatin1Char('{'));
  for (int i = 0; i < Count(); ++i) {
    r += QLatin1Char('"') + QString::number(i) + QLatin1String("\":{\"String\":\"") +
         NormalizeJSONString(FList[i].FString) + QLatin1Char('"');
    if (FList[i].FObject) r += QLatin1String(",\"Object\":") + ObjectToJSON(FList[i].FObject);
    r += QLatin1String("},");
  }
  r[r.size() - 1] = QLatin1Char('}');
  return r;
}

// The pointer lets go of the object only after the list shows it at the returned index. When the
// line was refused, the object is freed on return. A list that does not own its objects becomes
// the Qt parent instead, so the object is still freed with it.
void TqvkCustomStrings::AddContentLine(const QString &S, std::unique_ptr<QObject> AObject) {
  QObject *obj = AObject.get();
  const int index = AddObject(S, obj);
  if (!obj || index < 0 || index >= Count() || FList[index].FObject != obj) return; // freed here
  if (!FOwnsObjects) obj->setParent(this);
  AObject.release();
}

void TqvkCustomStrings::SetContent(const QString &Value) {
  BeginUpdate();
  // The old lines go before the text is parsed, so a text that does not parse leaves the list
  // empty.
  Clear();
  const QString trimmed = Trim(Value);
  if (trimmed.isEmpty() || trimmed == QLatin1String("{}")) {
    EndUpdate();
    return;
  }
  std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(Value);
  if (root && root->JSONType() == jtObject) {
    const int n = root->Count();
    for (int i = 0; i < n; ++i) {
      // Lines are sought by number from 0 up to the member count less one, whatever order the text
      // has them in. A missing number is skipped; with only "0" and "5" present the count is 2, so
      // "5" is not reached.
      TqvkLkJSONNode *member = root->FindPath(QString::number(i));
      if (!member) continue;
      std::unique_ptr<QObject> obj;
      TqvkLkJSONNode *objNode = member->FindPath(QStringLiteral("Object"));
      if (objNode && objNode->JSONType() == jtObject) {
        obj = ObjectCreator();
        if (obj) ObjectFromJSON(objNode, obj.get());
      }
      TqvkLkJSONNode *strNode = member->FindPath(QStringLiteral("String"));
      // The text is what makes a line: a member without a "String" text adds nothing, and an
      // object already read for it is freed at the end of this round.
      if (strNode && strNode->JSONType() == jtString) AddContentLine(strNode->AsString(), std::move(obj));
    }
  }
  EndUpdate();
}

// =============================================================================================
// TqvkCustomNameValueList

TqvkCustomNameValueList::TqvkCustomNameValueList(QObject *aParent) : TqvkCustomStrings(aParent) {}

void TqvkCustomNameValueList::Assign(const TStringList &Source) {
  if (&Source == this) return;
  if (auto *src = qobject_cast<const TqvkCustomNameValueList *>(&Source)) {
    // Set directly in the fields, as SetTrimSymbols would first take out and set again the old
    // text that is about to be replaced.
    FTrimSymbols = src->FTrimSymbols;
    FNameMod = src->FNameMod;
    FValueMod = src->FValueMod;
  }
  TqvkCustomStrings::Assign(Source);
}

// True only for a line with both a name and a value. "a=1" gives true and the index of a, or -1
// when it is new; "a=" gives false but still the index, which PutNameValue needs for the removal;
// "=1" and a text without separator give false and -1.
bool TqvkCustomNameValueList::CheckNameValue(const QString &S, int &vIndex) const {
  vIndex = -1;
  const qsizetype p = S.indexOf(FNameValueSeparator);
  if (p <= 0) return false;
  vIndex = IndexOfName(QStringView(S).left(p));
  return p + 1 < S.size();
}

// Replaces, appends or removes depending on what CheckNameValue finds. The result is the line's
// index, or -1 after a removal and for a text without a name, which changes nothing.
int TqvkCustomNameValueList::PutNameValue(const QString &S) {
  int index;
  if (CheckNameValue(S, index)) {
    if (index >= 0) {
      // Calls the base's Put by name, because this class's own Put leads back here and would never
      // end.
      TStringList::Put(index, S);
      return index;
    }
    return TqvkCustomStrings::AddObject(S, nullptr);
  }
  // A name with nothing after the separator removes that name.
  if (index >= 0) Delete(index);
  return -1;
}

void TqvkCustomNameValueList::AddLines(const QStringList &aLines) {
  // The names as IndexOfName compares them; a removed line is left empty until the end.
  const bool cs = CaseSensitive();
  // Whole lines with the same name in different letter case must meet under one key unless the
  // list is case-sensitive.
  auto key = [cs](QStringView aName) { return cs ? aName.toString() : aName.toString().toCaseFolded(); };
  QStringList lines;
  // Leads from a name to its place in the working copy, so each new line costs one lookup and not
  // a search through the whole list. Take a=1, b=2 and add "b=", "c=3", "b=4": place 1 is marked
  // as gone, c goes to place 2 and the new b to place 3, and the list ends as a=1, c=3, b=4.
  QHash<QString, qsizetype> at;
  lines.reserve(Count() + aLines.size());
  at.reserve(Count() + aLines.size());
  for (int i = 0; i < Count(); ++i) {
    const QString &line = Get(i);
    const qsizetype p = line.indexOf(NameValueSeparator());
    if (p > 0) at.insert(key(QStringView(line).left(p)), lines.size());
    lines << line;
  }
  // Places below this number are lines the list already has; those from here on are new and not in
  // the list yet.
  const qsizetype before = lines.size();
  QList<bool> gone(before, false);
  for (const QString &S : aLines) {
    const qsizetype p = S.indexOf(NameValueSeparator());
    if (p <= 0) continue;
    const QString name = key(QStringView(S).left(p));
    const auto found = at.constFind(name);
    if (p + 1 < S.size()) {
      if (found != at.constEnd()) {
        lines[*found] = S;
      } else {
        at.insert(name, lines.size());
        lines << S;
        gone << false;
      }
    } else if (found != at.constEnd()) {
      // A name with nothing after the separator removes that name.
      gone[*found] = true;
      // The name is free again, so a later line with it is added at the end and does not revive
      // the removed one.
      at.erase(found);
    }
  }
  // The deletions run from the last line to the first, so the places still to be checked keep
  // matching the list's own indexes.
  BeginUpdate();
  // The lines there were keep their places (and objects) unless removed; the others follow.
  for (qsizetype i = before - 1; i >= 0; --i)
    if (gone[i]) Delete(int(i));
  // The remaining lines have moved up after the deletions, so kept counts the list's index while i
  // counts the place in the working copy: with place 1 of three gone, place 2 is written to index
  // 1.
  for (qsizetype i = 0, kept = 0; i < before; ++i)
    if (!gone[i]) TStringList::Put(int(kept++), lines[i]);
  for (qsizetype i = before; i < lines.size(); ++i)
    if (!gone[i]) TqvkCustomStrings::AddObject(lines[i], nullptr);
  EndUpdate();
}

int TqvkCustomNameValueList::Add(const QString &S) { return PutNameValue(S); }

// The index is ignored, here as in Insert: the name alone decides which line is replaced, and a
// line with a new name is appended.
void TqvkCustomNameValueList::Put(int, const QString &S) { PutNameValue(S); }

void TqvkCustomNameValueList::Insert(int, const QString &S) { PutNameValue(S); }

void TqvkCustomNameValueList::SetTrimSymbols(const QString &Value) {
  if (Value == FTrimSymbols) return;
  // Set before the text is taken out and put back, so that this round trip already works with the
  // new symbols.
  FTrimSymbols = Value;
  SetText(Text());
}

void TqvkCustomNameValueList::TrimLine(QString &S) const {
  if (FTrimSymbols.isEmpty()) {
    TqvkCustomStrings::TrimLine(S);
    return;
  }
  // Moves in from both ends, one character a side per round, until neither moves. With ";" as trim
  // symbol ";a;" ends at b = e = 1 and leaves "a"; for ";;" the two cross and the text is kept.
  // Blanks are trimmed only afterwards, so in " ;a; " the blanks shield the symbols and ";a;"
  // remains.
  qsizetype b = 0, e = S.size() - 1;
  for (;;) {
    bool moved = false;
    if (b < S.size() && FTrimSymbols.contains(S[b])) {
      ++b;
      moved = true;
    }
    if (e >= 0 && FTrimSymbols.contains(S[e])) {
      --e;
      moved = true;
    }
    if (!moved) break;
  }
  // A text of trim symbols only is left to the plain trimming.
  if (b <= e) S = S.mid(b, e - b + 1);
  TqvkCustomStrings::TrimLine(S);
}

QString TqvkCustomNameValueList::GetNamesEx(int aIndex) const {
  QString s = Names(aIndex);
  StringModifierFrom(FNameMod, s);
  return s;
}

// The list holds names and values in the form the two templates give them, while callers use the
// plain form. So the name is put into its template for the search and the value found is taken out
// of its own; SetValuesEx puts both in.
QString TqvkCustomNameValueList::GetValuesEx(const QString &aName) const {
  QString name = aName;
  StringModifierTo(FNameMod, name);
  QString value = Values(name);
  StringModifierFrom(FValueMod, value);
  return value;
}

void TqvkCustomNameValueList::SetValuesEx(const QString &aName, const QString &AValue) {
  QString name = aName, value = AValue;
  StringModifierTo(FNameMod, name);
  StringModifierTo(FValueMod, value);
  SetValues(name, value);
}

namespace {

const QLatin1String KModValue("%v");
const QLatin1String KModLiteral("%%v");

// A template split at its "%v" markers ("%%v" is a literal "%v" inside a piece).
QStringList TemplatePieces(const QString &aModStr) {
  // The result has one piece more than there are markers: "<%v>" gives "<" and ">", "%v" gives two
  // empty pieces, and a text without a marker a single piece.
  QStringList pieces;
  QString piece;
  qsizetype i = 0;
  while (i < aModStr.size()) {
    // All three characters are consumed at once, otherwise the second percent sign would be met
    // next and start a marker.
    if (QStringView(aModStr).mid(i).startsWith(KModLiteral)) {
      piece += KModValue;
      i += 3;
    } else if (QStringView(aModStr).mid(i).startsWith(KModValue)) {
      pieces << piece;
      piece.clear();
      i += 2;
    } else
      piece += aModStr[i++];
  }
  pieces << piece;
  return pieces;
}

} // namespace

// Joining the pieces with the text puts it in the place of every marker: "<%v>" and "x" give
// "<x>". A template without a marker replaces the text altogether; an empty text stays empty.
void TqvkCustomNameValueList::StringModifierTo(const QString &aModStr, QString &vStr) {
  if (aModStr.isEmpty() || vStr.isEmpty()) return;
  vStr = TemplatePieces(aModStr).join(vStr);
}

// Undoes StringModifierTo for a template with one marker: for "<%v>" the first "<" is removed from
// "<x>" and one character is cut from the end, which leaves "x".
void TqvkCustomNameValueList::StringModifierFrom(const QString &aModStr, QString &vStr) {
  if (aModStr.isEmpty() || vStr.isEmpty()) return;
  const QStringList pieces = TemplatePieces(aModStr);
  if (pieces.size() == 1) {
    vStr = pieces[0];
    return;
  }
  for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].isEmpty()) continue;
    const qsizetype p = vStr.indexOf(pieces[i]);
    if (p >= 0) vStr.remove(p, pieces[i].size());
  }
  // Cut by length alone without comparing, so the text has to be in the template's form; qMin
  // keeps the cut within a text that is shorter than the last piece.
  vStr.chop(qMin(pieces.last().size(), vStr.size()));
}

// =============================================================================================
// TqvkCustomColumnList

TqvkCustomColumnList::TqvkCustomColumnList(QObject *aParent)
    : TqvkCustomStrings(aParent), FCellNameValueSeparator(FNameValueSeparator) {
  SetCaseSensitive(false);
}

// Rows are left untrimmed because blanks at their ends may carry meaning: were TAB the column
// separator, Trim would take away empty cells at the start of a row.
void TqvkCustomColumnList::TrimLine(QString &) const {}

// A row name can be told from a cell's name only when its separator differs from the other two.
// The constructor starts with the same separator for rows and cells, so a list has no row names
// until one of them is changed.
bool TqvkCustomColumnList::HasRowNames() const {
  return FNameValueSeparator != FColumnSeparator && FNameValueSeparator != FCellNameValueSeparator;
}

// A null character as separator switches names in cells off, as does the column separator itself.
bool TqvkCustomColumnList::CellsHaveNames() const {
  return FCellNameValueSeparator != FColumnSeparator && !FCellNameValueSeparator.isNull();
}

// One trailing separator closes the last cell and does not open another: with ";" both "a;b" and
// "a;b;" give two cells, "a;;" gives "a" and an empty cell, and an empty text none.
QStringList TqvkCustomColumnList::SplitCells(const QString &S) const {
  if (S.isEmpty()) return {};
  QStringList r = S.split(FColumnSeparator);
  if (r.last().isEmpty()) r.removeLast();
  return r;
}

// The prefix keeps its separator, so prefix and joined cells make up the row again. With "=" for
// rows, ";" for columns and ":" in cells, "r=a:1;b:2" gives "r=" and two cells, while "a:1;b=2"
// has no prefix as its "=" comes after the first ";".
void TqvkCustomColumnList::SplitRow(const QString &aLine, QString &vPrefix,
                                    QStringList &vCells) const {
  vPrefix.clear();
  if (HasRowNames()) {
    // The row name lives in the first piece; a list separator further on belongs to a cell.
    const qsizetype p = aLine.indexOf(FNameValueSeparator);
    const qsizetype c = aLine.indexOf(FColumnSeparator);
    if (p >= 0 && (c < 0 || p < c)) {
      vPrefix = aLine.left(p + 1);
      vCells = SplitCells(aLine.mid(p + 1));
      return;
    }
  }
  vCells = SplitCells(aLine);
}

namespace {
// Cuts row aRow of aList into its cells in place, each into its name (empty when cells have no
// names) and value, as SplitRow and SplitCells would: aVisit(index, name, value) is called for
// each and returns false to stop. False when there is no such row.
template <typename TVisit>
bool ForEachCell(const TqvkCustomColumnList &aList, int aRow, TVisit aVisit) {
  if (aRow < 0 || aRow >= aList.Count()) return false;
  // A copy of its own, because the views given to aVisit point into it and aVisit may replace the
  // row meanwhile, as SetCellNameValue does.
  const QString line = aList.Get(aRow);
  QStringView rest(line);
  if (aList.HasRowNames()) {
    const qsizetype p = line.indexOf(aList.NameValueSeparator());
    const qsizetype c = line.indexOf(aList.ColumnSeparator());
    if (p >= 0 && (c < 0 || p < c)) rest = rest.mid(p + 1);
  }
  // An empty row, or one of a row name only, exists but has no cells: the result is true without a
  // visit.
  if (rest.isEmpty()) return true;
  const bool named = aList.CellsHaveNames();
  qsizetype from = 0;
  for (int i = 0;; ++i) {
    qsizetype to = rest.indexOf(aList.ColumnSeparator(), from);
    const bool last = to < 0;
    if (last) to = rest.size();
    // An empty last piece (a trailing separator) is no cell.
    if (last && to == from && from > 0) break;
    // The views are valid only during the walk; a visitor that wants to keep a name or value has
    // to copy it.
    const QStringView cell = rest.mid(from, to - from);
    const qsizetype p = named ? cell.indexOf(aList.CellNameValueSeparator()) : -1;
    if (!aVisit(i, p >= 0 ? cell.left(p) : QStringView(), p >= 0 ? cell.mid(p + 1) : cell)) break;
    if (last) break;
    from = to + 1;
  }
  return true;
}
} // namespace

bool TqvkCustomColumnList::GetCells(int Row, QStringList &vCells) const {
  if (Row < 0 || Row >= Count()) return false;
  QString prefix;
  SplitRow(FList[Row].FString, prefix, vCells);
  return true;
}

bool TqvkCustomColumnList::GetCells(int Row, QStringList &vNames, QStringList &vValues) const {
  vNames.clear();
  vValues.clear();
  if (Row >= 0 && Row < Count()) {
    // Room for every cell at once: the lists are filled for every row of every upload.
    const qsizetype cells = FList[Row].FString.count(FColumnSeparator) + 1;
    vNames.reserve(cells);
    vValues.reserve(cells);
  }
  return ForEachCell(*this, Row, [&](int, QStringView aName, QStringView aValue) {
    vNames << aName.toString();
    vValues << aValue.toString();
    return true;
  });
}

// Gives the values only when the row has exactly these names in this order, compared with letter
// case whatever the list's own setting. The walk stops at the first difference, so after false
// vValues may hold the cells before it and must not be used.
bool TqvkCustomColumnList::GetCellsNamed(int Row, const QStringList &aNames, QStringList &vValues) const {
  vValues.clear();
  if (aNames.isEmpty() || Row < 0 || Row >= Count()) return false;
  vValues.reserve(aNames.size());
  bool same = true;
  const bool read = ForEachCell(*this, Row, [&](int aIndex, QStringView aName, QStringView aValue) {
    same = aIndex < aNames.size() && aName == aNames[aIndex];
    if (same) vValues << aValue.toString();
    return same;
  });
  return read && same && vValues.size() == aNames.size();
}

// Gives -1 when there is no such row, which keeps it apart from an empty row with 0 cells.
int TqvkCustomColumnList::GetCellCount(int Row) const {
  QStringList cells;
  return GetCells(Row, cells) ? int(cells.size()) : -1;
}

QString TqvkCustomColumnList::GetCell(int Row, int Col) const {
  QStringList cells;
  if (!GetCells(Row, cells) || Col < 0 || Col >= cells.size()) return {};
  return cells[Col];
}

// Fills the row up with empty cells as far as Col: with ";" setting column 3 of "a;b" to x gives
// "a;b;;x". A Row at or beyond the end adds a single new row, however far beyond it lies.
void TqvkCustomColumnList::SetCell(int Row, int Col, const QString &Value) {
  if (Row < 0 || Col < 0) return;
  QStringList pieces;
  const bool append = Row >= Count();
  if (!append) pieces = SplitCells(FList[Row].FString);
  while (pieces.size() <= Col) pieces << QString();
  QString cell = Value;
  // The pieces come from the whole line, so a row name still sits in the first one and has to be
  // kept: setting column 0 of "r=a;b" to x gives "r=x;b".
  if (Col == 0 && HasRowNames()) {
    const qsizetype p = pieces[0].indexOf(FNameValueSeparator);
    if (p >= 0) cell = pieces[0].left(p + 1) + Value;
  }
  pieces[Col] = cell;
  const QString line = pieces.join(FColumnSeparator);
  if (append)
    Add(line);
  else
    Put(Row, line);
}

QString TqvkCustomColumnList::GetCellName(int Row, int Col) const {
  if (!CellsHaveNames()) return {};
  const QString cell = GetCell(Row, Col);
  const qsizetype p = cell.indexOf(FCellNameValueSeparator);
  return p >= 0 ? cell.left(p) : QString();
}

// A cell without the separator is all value, and so is every cell when cells have no names;
// GetCellName gives an empty name for both.
QString TqvkCustomColumnList::GetCellValue(int Row, int Col) const {
  const QString cell = GetCell(Row, Col);
  const qsizetype p = CellsHaveNames() ? cell.indexOf(FCellNameValueSeparator) : -1;
  return p >= 0 ? cell.mid(p + 1) : cell;
}

// Keeps the cell's value and changes only what stands before its separator; a cell that is not
// there yet is made with an empty value.
void TqvkCustomColumnList::SetCellName(int Row, int Col, const QString &Value) {
  if (!CellsHaveNames()) return;
  SetCell(Row, Col, Value + FCellNameValueSeparator + GetCellValue(Row, Col));
}

void TqvkCustomColumnList::SetCellValue(int Row, int Col, const QString &Value) {
  const QString cell = GetCell(Row, Col);
  const qsizetype p = CellsHaveNames() ? cell.indexOf(FCellNameValueSeparator) : -1;
  // The separator stays with the name, so "a:1" set to 2 becomes "a:2"; a cell that has no name
  // receives the value alone.
  SetCell(Row, Col, p >= 0 ? cell.left(p + 1) + Value : Value);
}

// The first cell whose name matches by SameText decides. An empty result may mean no row, no such
// cell or an empty value.
QString TqvkCustomColumnList::GetCellNameValue(int Row, const QString &Name) const {
  QStringList names, values;
  if (!GetCells(Row, names, values)) return {};
  for (qsizetype i = 0; i < names.size(); ++i)
    if (SameText(names[i], Name)) return values[i];
  return {};
}

void TqvkCustomColumnList::SetCellNameValue(int Row, const QString &Name, const QString &Value) {
  // The cells are looked through in place: every stored record passes here once, and copying
  // each of its cells would cost more than the rest of the change.
  bool any = false, found = false;
  // Never creates a row nor fills an empty one.
  if (!ForEachCell(*this, Row, [&](int aIndex, QStringView aName, QStringView aValue) {
        any = true;
        if (!SameText(aName, Name)) return true;
        found = true;
        // An equal value is not written, so the row is not rebuilt and Put is not called. The
        // comparison is SameText, which follows the list's letter-case setting.
        if (!SameText(aValue, Value)) SetCellValue(Row, aIndex, Value);
        // Ends the walk: a second cell of the same name is left as it is.
        return false;
      }) ||
      !any || found)
    return;
  // Reached only when the row has cells but none of this name. The new cell goes to the end:
  // "a:1;b:2" with c and 3 becomes "a:1;b:2;c:3".
  const QString &line = FList[Row].FString;
  const bool named = CellsHaveNames();
  // Built to its exact size: appending would leave each row of a large list with spare capacity
  // of up to its own size again.
  QString added;
  added.reserve(line.size() + 1 + (named ? Name.size() + 1 : 0) + Value.size());
  added.append(line).append(FColumnSeparator);
  if (named) added.append(Name).append(FCellNameValueSeparator);
  added.append(Value);
  Put(Row, added);
}

QString TqvkCustomColumnList::GetName(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return Names(Index);
}

void TqvkCustomColumnList::SetName(int Index, const QString &Value) {
  if (Index < 0 || Index >= Count()) return;
  const QString line = FList[Index].FString;
  const qsizetype p = line.indexOf(FNameValueSeparator);
  // With a separator present the rest is kept from the separator on, so "x=1" renamed to y gives
  // "y=1"; without one the whole line becomes the value behind the new name.
  Put(Index, p >= 0 ? Value + line.mid(p) : Value + FNameValueSeparator + line);
}

// Works on the cells behind the prefix and puts the prefix back in front, so the row name survives
// the deletion of column 0.
bool TqvkCustomColumnList::DeleteCell(int Row, int Col) {
  if (Row < 0 || Row >= Count()) return false;
  QString prefix;
  QStringList cells;
  SplitRow(FList[Row].FString, prefix, cells);
  if (Col < 0 || Col >= cells.size()) return false;
  cells.removeAt(Col);
  Put(Row, prefix + cells.join(FColumnSeparator));
  return true;
}

// When rows and cells use the same separator, the first one in the text would belong to a cell, so
// no row name is reported. vName changes only when the result is true.
bool TqvkCustomColumnList::CheckName(const QString &aStr, QString &vName) const {
  if (FNameValueSeparator == FCellNameValueSeparator) return false;
  const qsizetype p = aStr.indexOf(FNameValueSeparator);
  if (p < 0) return false;
  vName = aStr.left(p);
  return true;
}

bool TqvkCustomColumnList::CheckName(int aIndex, QString &vName) const {
  if (aIndex < 0 || aIndex >= Count()) return false;
  return CheckName(FList[aIndex].FString, vName);
}

bool TqvkCustomColumnList::RowAsStrings(int Row, TStringList &Dest) const {
  if (Row < 0 || Row >= Count()) return false;
  QString prefix;
  QStringList cells;
  SplitRow(FList[Row].FString, prefix, cells);
  // The separators have to be set before SetText, which cuts the text at the line break: each cell
  // becomes one line of Dest, without the row name. Dest keeps these settings afterwards.
  Dest.SetNameValueSeparator(FCellNameValueSeparator);
  Dest.SetLineBreak(QString(FColumnSeparator));
  Dest.SetText(FList[Row].FString.mid(prefix.size()));
  return true;
}

std::unique_ptr<TqvkCustomStrings> TqvkCustomColumnList::RowAsStrings(int Row) const {
  if (Row < 0 || Row >= Count()) return nullptr;
  auto dest = std::make_unique<TqvkCustomStrings>();
  RowAsStrings(Row, *dest);
  return dest;
}

// Merges into the row and clears nothing: with named cells a line changes or appends the cell of
// its name, without names each line is appended as a further cell. Lines are cut at Source's own
// separator, which may differ from this list's.
bool TqvkCustomColumnList::RowFromStrings(int Row, const TStringList *Source) {
  if (!Source || Row < 0 || Row >= Count()) return false;
  const QChar sep = Source->NameValueSeparator();
  for (int i = 0; i < Source->Count(); ++i) {
    const QString line = Source->Get(i);
    const qsizetype p = line.indexOf(sep);
    const QString name = p >= 0 ? line.left(p) : QString();
    const QString value = p >= 0 ? line.mid(p + 1) : line;
    if (CellsHaveNames())
      SetCellNameValue(Row, name, value);
    else
      SetCell(Row, GetCellCount(Row), value);
  }
  return true;
}

// =============================================================================================
// Alias tables

TqvkCustomStructAliasesItem::TqvkCustomStructAliasesItem(TqvkStructAliasesModifier aOnToStruct,
                                                         TqvkStructAliasesModifier aOnToAlias,
                                                         QObject *aParent)
    : TqvkObject(aParent), FOnToStruct(std::move(aOnToStruct)), FOnToAlias(std::move(aOnToAlias)) {}

TqvkCustomStructAliases::TqvkCustomStructAliases(QObject *aParent) : TqvkCustomStrings(aParent) {
  SetOwnsObjects(true);
  SetCaseSensitive(false);
}

// The table keeps lines of structure name, separator and alias name. An item is made only when
// there is a modifier to carry; a plain pair has no object.
int TqvkCustomStructAliases::Add(const QString &aStructName, const QString &aAliasName,
                                 TqvkStructAliasesModifier aOnToStruct,
                                 TqvkStructAliasesModifier aOnToAlias) {
  std::unique_ptr<TqvkCustomStructAliasesItem> item;
  if (aOnToStruct || aOnToAlias)
    item = std::make_unique<TqvkCustomStructAliasesItem>(std::move(aOnToStruct), std::move(aOnToAlias));
  const int index = AddObject(aStructName + FNameValueSeparator + aAliasName, item.get());
  // The table owns the item from here on; if it did not take the item, the pointer frees it on
  // return.
  if (item && index >= 0 && index < Count() && FList[index].FObject == item.get()) item.release();
  return index;
}

// Another alias table's items are cloned in CopyObject during the base call, so this table has to
// own its clones even if the source's flag said otherwise.
void TqvkCustomStructAliases::Assign(const TStringList &Source) {
  if (&Source == this) return;
  TqvkCustomStrings::Assign(Source);
  // The copies of the event items belong to this table.
  if (qobject_cast<const TqvkCustomStructAliases *>(&Source)) FOwnsObjects = true;
}

// A new item with the same two modifiers, so that either table can be destroyed without touching
// the other's items. Objects from other kinds of list follow the base rule.
TObject *TqvkCustomStructAliases::CopyObject(TObject *AObject, const TStringList &Source) const {
  if (qobject_cast<const TqvkCustomStructAliases *>(&Source))
    if (auto *item = qobject_cast<TqvkCustomStructAliasesItem *>(AObject))
      return new TqvkCustomStructAliasesItem(item->OnToStruct(), item->OnToAlias());
  return TqvkCustomStrings::CopyObject(AObject, Source);
}

bool TqvkCustomStructAliases::IsCaseSensitive(const TStringList *aAliases) {
  return aAliases ? aAliases->CaseSensitive() : true;
}

namespace {

bool SameAliasText(bool aCaseSensitive, QStringView S1, QStringView S2) {
  return S1.compare(S2, aCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// Gives null for a missing table, an index outside it and a line without an item, so callers need
// test only the result.
TqvkCustomStructAliasesItem *AliasItem(const TStringList *aAliases, int aIndex) {
  if (!aAliases || aIndex < 0 || aIndex >= aAliases->Count()) return nullptr;
  return qobject_cast<TqvkCustomStructAliasesItem *>(aAliases->GetObject(aIndex));
}

} // namespace

// Runs after the name has been replaced; the modifier may change both name and value in place, and
// without one they stay as they are.
void TqvkCustomStructAliases::DoToAlias(const TStringList *aAliases, int aIndex, QString &vName,
                                        QString &vValue) {
  if (auto *item = AliasItem(aAliases, aIndex); item && item->OnToAlias())
    item->OnToAlias()(vName, vValue);
}

void TqvkCustomStructAliases::DoToStruct(const TStringList *aAliases, int aIndex, QString &vName,
                                         QString &vValue) {
  if (auto *item = AliasItem(aAliases, aIndex); item && item->OnToStruct())
    item->OnToStruct()(vName, vValue);
}

// Gives the pair as it is stored, cut at the first separator and without running a modifier; the
// outputs are left alone on false.
bool TqvkCustomStructAliases::GetNameValue(const TStringList *aAliases, int aIndex, QString &vName,
                                           QString &vValue) {
  if (!aAliases || aIndex < 0 || aIndex >= aAliases->Count()) return false;
  const QString line = aAliases->Get(aIndex);
  const qsizetype p = line.indexOf(aAliases->NameValueSeparator());
  if (p < 0) return false;
  vName = line.left(p);
  vValue = line.mid(p + 1);
  return true;
}

// Compares the name together with its separator, so "Id" does not match the line "IdCard=x". The
// first matching line wins, and vAliasName is set only then.
int TqvkCustomStructAliases::FindStructName(const TStringList *aAliases, const QString &aStructName,
                                            QString &vAliasName) {
  if (!aAliases) return -1;
  const bool cs = IsCaseSensitive(aAliases);
  const QString head = aStructName + aAliases->NameValueSeparator();
  for (int i = 0; i < aAliases->Count(); ++i) {
    const QString line = aAliases->Get(i);
    if (line.size() >= head.size() && SameAliasText(cs, QStringView(line).left(head.size()), head)) {
      vAliasName = line.mid(head.size());
      return i;
    }
  }
  return -1;
}

// Looks from the end of the line, separator included: in "a=b=c" the alias c belongs to the
// structure name "a=b", whereas FindStructName finds "b=c" for the name a.
int TqvkCustomStructAliases::FindAliasName(const TStringList *aAliases, const QString &aAliasName,
                                           QString &vStructName) {
  if (!aAliases) return -1;
  const bool cs = IsCaseSensitive(aAliases);
  const QString tail = aAliases->NameValueSeparator() + aAliasName;
  for (int i = 0; i < aAliases->Count(); ++i) {
    const QString line = aAliases->Get(i);
    if (line.size() >= tail.size() && SameAliasText(cs, QStringView(line).right(tail.size()), tail)) {
      vStructName = line.left(line.size() - tail.size());
      return i;
    }
  }
  return -1;
}

bool TqvkCustomStructAliases::ReplaceStruct(const TStringList *aAliases, const QString &aStructName,
                                            const QString &aStructValue, QString &vAliasName,
                                            QString &vAliasValue) {
  // Inputs and outputs may be the same strings.
  const QString structName = aStructName;
  // The name was copied first because this assignment may overwrite it when the caller passes one
  // string for both. Without a match name and value come out unchanged and the result is false.
  vAliasValue = aStructValue;
  QString alias;
  const int index = FindStructName(aAliases, structName, alias);
  if (index < 0) {
    vAliasName = structName;
    return false;
  }
  vAliasName = alias;
  DoToAlias(aAliases, index, vAliasName, vAliasValue);
  return true;
}

bool TqvkCustomStructAliases::ReplaceAlias(const TStringList *aAliases, const QString &aAliasName,
                                           const QString &aAliasValue, QString &vStructName,
                                           QString &vStructValue) {
  // Mirrors ReplaceStruct in the other direction, with the same copy of the name before the first
  // output is written, and runs OnToStruct where that runs OnToAlias.
  const QString aliasName = aAliasName;
  vStructValue = aAliasValue;
  QString structName;
  const int index = FindAliasName(aAliases, aliasName, structName);
  if (index < 0) {
    vStructName = aliasName;
    return false;
  }
  vStructName = structName;
  DoToStruct(aAliases, index, vStructName, vStructValue);
  return true;
}

// =============================================================================================
// Rule lists

TqvkRegExpMatch qvkRegExpSearch(const QString &aRegExp, const char *aBuffer, qsizetype aLen,
                                QString *vError) {
  // The buffer is bytes and no UTF option is set, so the expression is brought to the ANSI code
  // page and matched byte by byte. The offset in an error message therefore counts bytes. The
  // expression is compiled anew on each call.
  const QByteArray pattern = CodePage::StringToAnsi(aRegExp);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The rule texts are written for an engine where '.' also matches line breaks.
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()), PCRE2_SIZE(pattern.size()),
                    PCRE2_DOTALL, &errorCode, &errorOffset, nullptr),
      &pcre2_code_free);
  if (!code) {
    if (vError) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(errorCode, message, sizeof message);
      *vError = QStringLiteral("%1 at offset %2 in \"%3\"")
                    .arg(QString::fromLatin1(reinterpret_cast<const char *>(message)))
                    .arg(qulonglong(errorOffset))
                    .arg(aRegExp);
    }
    return TqvkRegExpMatch::rmError;
  }
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
  if (!match) {
    if (vError) *vError = QStringLiteral("out of memory");
    return TqvkRegExpMatch::rmError;
  }
  // A null buffer is searched as an empty text, so an expression that matches nothing at all, such
  // as "a*", still reports a match.
  static const char KEmpty = 0;
  const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(aBuffer ? aBuffer : &KEmpty),
                             PCRE2_SIZE(aBuffer ? aLen : 0), 0, 0, match.get(), nullptr);
  // 0 is a match as well: it says only that there were more groups than the match data had room
  // for.
  if (rc >= 0) return TqvkRegExpMatch::rmMatch;
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return TqvkRegExpMatch::rmNoMatch;
  // What is left are failures of the search itself, such as a match limit that was reached; they
  // are kept apart from a plain miss.
  if (vError) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    *vError = QString::fromLatin1(reinterpret_cast<const char *>(message));
  }
  return TqvkRegExpMatch::rmError;
}

TqvkCustomRegExpItem::TqvkCustomRegExpItem(QObject *aParent) : TqvkObject(aParent) {}

TqvkCustomRegExpItem::~TqvkCustomRegExpItem() = default;

std::unique_ptr<TqvkCustomRegExpList> TqvkCustomRegExpItem::CreateList() const {
  return std::make_unique<TqvkCustomRegExpList>();
}

// Made on first use, so an item without nested rules carries no list until someone asks. Even this
// const call can therefore create one.
TqvkCustomRegExpList *TqvkCustomRegExpItem::List() const {
  if (!FList) FList = CreateList();
  return FList.get();
}

void TqvkCustomRegExpItem::SetParent(TqvkCustomRegExpList *Value) { FParent = Value; }

// The expression is the line beside this item in the parent list and is found by searching for the
// item there; an item without a parent has none.
QString TqvkCustomRegExpItem::GetRegExp() const {
  return FParent ? FParent->GetByItem(this) : QString();
}

void TqvkCustomRegExpItem::SetRegExp(const QString &Value) {
  if (FParent) FParent->SetByItem(this, Value);
}

// An error gives false just like a miss; only vError tells them apart. An empty buffer or
// expression is no match and never reaches the search.
bool TqvkCustomRegExpItem::Compare(const char *aBuffer, qsizetype aLen, QString *vError) const {
  if (aLen <= 0 || !aBuffer) return false;
  const QString expr = GetRegExp();
  if (expr.isEmpty()) return false;
  return qvkRegExpSearch(expr, aBuffer, aLen, vError) == TqvkRegExpMatch::rmMatch;
}

bool TqvkCustomRegExpItem::Compare(const char *aBuffer, qsizetype aLen, int &vIndex,
                                   QString *vError) const {
  vIndex = -1;
  if (!Compare(aBuffer, aLen, vError)) return false;
  // The index is that of the rule in its parent list and stays -1 for an item without one, even on
  // a match.
  if (FParent) vIndex = FParent->IndexOfObject(this);
  return true;
}

// Copies the nested rules, which through the list's Assign copies every level below. The parent
// taken over here is the source's, so a list that copies items must set its own afterwards.
void TqvkCustomRegExpItem::Assign(const TqvkCustomRegExpItem &Source) {
  if (&Source == this) return;
  List()->Assign(*Source.List());
  FParent = Source.FParent;
}

TqvkCustomRegExpList::TqvkCustomRegExpList(QObject *aParent) : TqvkCustomColumnList(aParent) {
  SetOwnsObjects(true);
}

std::unique_ptr<QObject> TqvkCustomRegExpList::ObjectCreator() const {
  return std::make_unique<TqvkCustomRegExpItem>();
}

// Empty and repeated expressions are refused, so that each text stands for one rule. Add, Insert
// and Put all ask here and do nothing when refused, Add with -1.
bool TqvkCustomRegExpList::IsValidLine(const QString &S) const {
  return !S.isEmpty() && IndexOf(S) < 0;
}

int TqvkCustomRegExpList::Add(const QString &S) {
  if (!IsValidLine(S)) return -1;
  const int index = Count();
  InsertItem(index, S, ObjectCreator().release());
  return index;
}

void TqvkCustomRegExpList::Insert(int Index, const QString &S) {
  if (Index < 0 || Index > Count() || !IsValidLine(S)) return;
  InsertItem(Index, S, ObjectCreator().release());
}

// Add and Insert both come through here, so each new item learns its parent; without it the item
// would find no expression and match nothing.
void TqvkCustomRegExpList::InsertItem(int Index, const QString &S, TObject *AObject) {
  TqvkCustomColumnList::InsertItem(Index, S, AObject);
  if (auto *item = qobject_cast<TqvkCustomRegExpItem *>(AObject)) item->SetParent(this);
}

void TqvkCustomRegExpList::Put(int Index, const QString &S) {
  if (Index >= 0 && IsValidLine(S)) TqvkCustomColumnList::Put(Index, S);
}

// Accepts rule items only; any other object, null included, is ignored and stays with the caller.
void TqvkCustomRegExpList::PutObject(int Index, TObject *AObject) {
  auto *item = qobject_cast<TqvkCustomRegExpItem *>(AObject);
  if (!item) return;
  CheckIndex(Index);
  TObject *old = FList[Index].FObject;
  FList[Index].FObject = item;
  // Putting back the same item must not free it, as the list would be left with a dead pointer.
  if (old != item) FreeObject(old);
  item->SetParent(this);
}

TqvkCustomRegExpItem *TqvkCustomRegExpList::GetItem(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return nullptr;
  return qobject_cast<TqvkCustomRegExpItem *>(FList[aIndex].FObject);
}

QString TqvkCustomRegExpList::GetRegExp(int Index) const {
  return Index >= 0 && Index < Count() ? FList[Index].FString : QString();
}

void TqvkCustomRegExpList::SetRegExp(int Index, const QString &Value) { Put(Index, Value); }

QString TqvkCustomRegExpList::GetByItem(const TqvkCustomRegExpItem *aItem) const {
  const int index = aItem ? IndexOfObject(aItem) : -1;
  return index >= 0 ? FList[index].FString : QString();
}

QString TqvkCustomRegExpList::GetRegExp(const TqvkCustomRegExpItem *aItem) const {
  return GetByItem(aItem);
}

// The index tells that the item was found, not that the text changed: Put may have refused an
// empty or repeated expression.
int TqvkCustomRegExpList::SetByItem(const TqvkCustomRegExpItem *aItem, const QString &Value) {
  const int index = aItem ? IndexOfObject(aItem) : -1;
  if (index >= 0) Put(index, Value);
  return index;
}

void TqvkCustomRegExpList::DeleteByItem(const TqvkCustomRegExpItem *aItem) {
  const int index = aItem ? IndexOfObject(aItem) : -1;
  if (index >= 0) Delete(index);
}

void TqvkCustomRegExpList::Assign(const TStringList &Source) {
  if (&Source == this) return;
  auto *src = qobject_cast<const TqvkCustomRegExpList *>(&Source);
  if (!src) {
    TqvkCustomColumnList::Assign(Source);
    return;
  }
  BeginUpdate();
  Clear();
  // The settings come before the lines, because Add checks each line for a duplicate under the
  // list's letter-case setting.
  FQuoteChar = src->FQuoteChar;
  FDelimiter = src->FDelimiter;
  FNameValueSeparator = src->FNameValueSeparator;
  FLineBreak = src->FLineBreak;
  FOwnsObjects = src->FOwnsObjects;
  SetSorted(src->FSorted);
  SetCaseSensitive(src->FCaseSensitive);
  FStrictDelimiter = src->FStrictDelimiter;
  FTrimText = src->FTrimText;
  FWriteBOM = src->FWriteBOM;
  for (int i = 0; i < src->Count(); ++i) {
    // Add makes a fresh item for each line, so the two lists share no objects; a line that Add
    // refuses has no item and is skipped.
    const int index = Add(src->FList[i].FString);
    TqvkCustomRegExpItem *item = index >= 0 ? GetItem(index) : nullptr;
    TqvkCustomRegExpItem *from = src->GetItem(i);
    if (!item) continue;
    if (from) item->Assign(*from);
    // Has to follow the item's Assign, which left the source list as parent; the item would
    // otherwise look for itself in a list that does not hold it.
    item->SetParent(this);
  }
  EndUpdate();
}
