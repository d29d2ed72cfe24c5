/*
 * Switches the visible texts of a QObject tree between two languages by reading and writing its
 * text properties through the Qt meta-object, and keeps the dictionaries this needs. A dictionary
 * line carries both texts; SplitEntry takes it apart wherever a half is needed, and InsertEntry
 * decides whether a new one may enter. FromObject collects the current texts, SetTranslate can
 * then supply the second half, and ToObject exchanges one half for the other. The language list
 * holds such dictionaries by name and moves them to and from bytes as JSON.
 */
#include "qvkTranslate.h"

#include <QMetaProperty>

#include "codepage.h"

namespace {

const QChar KEntrySeparator(0x0001);
const QChar KEntryBreak(0x0002);

bool IsTextProperty(const QMetaProperty &aProp) {
  const int id = aProp.metaType().id();
  return id == QMetaType::QString || id == QMetaType::QChar;
}

QString PropertyText(const QObject *aInstance, const QMetaProperty &aProp) {
  const QVariant v = aProp.read(aInstance);
  return aProp.metaType().id() == QMetaType::QChar ? QString(v.value<QChar>()) : v.toString();
}

void SetPropertyText(QObject *aInstance, const QMetaProperty &aProp, const QString &aText) {
  // A QChar holds one UTF-16 unit, so only the start of a longer text is kept: "Yes" becomes 'Y',
  // and an empty text becomes the null QChar.
  if (aProp.metaType().id() == QMetaType::QChar)
    aProp.write(aInstance, QVariant::fromValue(aText.isEmpty() ? QChar() : aText[0]));
  else
    aProp.write(aInstance, aText);
}

// Calls aVisit for every published text property of aInstance named in the list, then walks the
// child objects from the last to the first. The result is true for a visited instance, or'ed with
// the children's results.
template <typename TVisit>
bool WalkTextProperties(const TqvkLanguage &aLanguage, QObject *aInstance,
                        const QStringList &aPropNames, bool aChildren, const TVisit &aVisit) {
  const QMetaObject *mo = aInstance->metaObject();
  // Inherited properties come first in the index, so starting at QObject's own count leaves out
  // objectName even when the list names it.
  for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
    const QMetaProperty prop = mo->property(i);
    if (!aLanguage.HasPropName(QString::fromLatin1(prop.name()), aPropNames)) continue;
    if (!prop.isReadable() || !prop.isWritable() || !IsTextProperty(prop)) continue;
    aVisit(aInstance, prop);
  }
  bool result = true;
  if (aChildren) {
    const QObjectList children = aInstance->children();
    // The children are walked from a copy of the list, so a write that adds a child does not
    // disturb the positions. The recursive call stands left of the || and therefore runs even when
    // result is already true.
    for (qsizetype i = children.size() - 1; i >= 0; --i)
      result = WalkTextProperties(aLanguage, children[i], aPropNames, aChildren, aVisit) ||
               result;
  }
  return result;
}

} // namespace

// =============================================================================================
// TqvkLanguage

TqvkLanguage::TqvkLanguage(QObject *aParent) : TqvkStrings(aParent) {
  SetNameValueSeparator(KEntrySeparator);
  SetLineBreak(QString(KEntryBreak));
  SetCaseSensitive(true);
}

bool TqvkLanguage::HasPropName(const QString &aName, const QStringList &aPropNames) const {
  for (const QString &n : aPropNames)
    if (SameText(n, aName)) return true;
  return false;
}

// Only the first separator splits, so a later one stays in the value. For a line that starts with
// the separator the result is false, but vValue is still set to the rest.
bool TqvkLanguage::SplitEntry(const QString &S, QString &vName, QString &vValue) const {
  const qsizetype p = S.indexOf(KEntrySeparator);
  if (p < 0) {
    vName = S;
    vValue = S;
  } else {
    vName = S.left(p);
    vValue = S.mid(p + 1);
    if (vValue.isEmpty()) vValue = vName;
  }
  return !vName.isEmpty();
}

int TqvkLanguage::InsertEntry(int Index, const QString &S, TObject *AObject) {
  QString name, value;
  if (!SplitEntry(S, name, value)) return -1;
  // A text without a separator counts as its own translation, so after adding "Open" alone, a pair
  // "Start" with the translation "Open" is refused with -3.
  if (IndexOfEntry(name) >= 0) return -2;
  if (IndexOfValue(value) >= 0) return -3;
  // An entry dropped while content was read leaves later positions past the end.
  if (Index < 0 || Index > Count()) Index = Count();
  // The base method is named explicitly: the override of InsertItem leads back here and would
  // recurse without end.
  TqvkStrings::InsertItem(Index, name + KEntrySeparator + value, AObject);
  return Index;
}

int TqvkLanguage::Add(const QString &S) { return InsertEntry(Count(), S, nullptr); }

int TqvkLanguage::AddObject(const QString &S, TObject *AObject) {
  return InsertEntry(Count(), S, AObject);
}

void TqvkLanguage::Insert(int Index, const QString &S) { InsertEntry(Index, S, nullptr); }

void TqvkLanguage::InsertObject(int Index, const QString &S, TObject *AObject) {
  InsertEntry(Index, S, AObject);
}

void TqvkLanguage::InsertItem(int Index, const QString &S, TObject *AObject) {
  InsertEntry(Index, S, AObject);
}

int TqvkLanguage::IndexOfEntry(const QString &aName) const {
  for (int i = 0; i < Count(); ++i) {
    QString n, v;
    SplitEntry(FList[i].FString, n, v);
    if (SameText(n, aName)) return i;
  }
  return -1;
}

bool TqvkLanguage::GetNameValue(int Index, QString &N, QString &V) const {
  if (Index < 0 || Index >= Count()) return false;
  return SplitEntry(FList[Index].FString, N, V);
}

int TqvkLanguage::IndexOfValue(const QString &S) const {
  for (int i = 0; i < Count(); ++i) {
    QString n, v;
    SplitEntry(FList[i].FString, n, v);
    if (SameText(v, S)) return i;
  }
  return -1;
}

QString TqvkLanguage::GetNamesText() const {
  QString r;
  for (int i = 0; i < Count(); ++i) {
    QString n, v;
    SplitEntry(FList[i].FString, n, v);
    r += n + KEntryBreak;
  }
  return r;
}

QString TqvkLanguage::GetValuesText() const {
  QString r;
  for (int i = 0; i < Count(); ++i) {
    QString n, v;
    SplitEntry(FList[i].FString, n, v);
    r += v + KEntryBreak;
  }
  return r;
}

int TqvkLanguage::SetTranslate(int Index, const QString &S) {
  if (S.isEmpty()) return -1;
  if (Index < 0 || Index >= Count()) return -2;
  for (int i = 0; i < Count(); ++i) {
    // The entry itself is left out of the comparison, so its present translation may be set again.
    // With Yes/Yes and No/No, giving entry 0 the text "No" returns -3 until entry 1 has received
    // another translation.
    if (i == Index) continue;
    QString n, v;
    SplitEntry(FList[i].FString, n, v);
    if (SameText(v, S)) return -3;
  }
  QString n, v;
  SplitEntry(FList[Index].FString, n, v);
  TqvkStrings::Put(Index, n + KEntrySeparator + S);
  return Index;
}

bool TqvkLanguage::FromObject(QObject *Instance, const QStringList &aPropNames, bool aChildren) {
  if (!Instance || aPropNames.isEmpty()) return false;
  return WalkTextProperties(*this, Instance, aPropNames, aChildren,
                            [this](QObject *aObject, const QMetaProperty &aProp) {
                              // Refused texts are passed over silently: empty ones are left out,
                              // and a caption shared by five buttons gives one entry.
                              InsertEntry(Count(), PropertyText(aObject, aProp), nullptr);
                            });
}

bool TqvkLanguage::ToObject(QObject *Instance, const QStringList &aPropNames, bool aChildren) const {
  if (!Instance || aPropNames.isEmpty() || Count() == 0) return false;
  return WalkTextProperties(*this, Instance, aPropNames, aChildren,
                            [this](QObject *aObject, const QMetaProperty &aProp) {
                              const QString value = PropertyText(aObject, aProp);
                              // The first entry matching on either side ends the search, so a
                              // property is written at most once per pass. With Open/Öffnen,
                              // "Open" becomes "Öffnen" and "Öffnen" goes back to "Open"; a text
                              // found in no entry stays as it is.
                              for (int i = 0; i < Count(); ++i) {
                                QString n, v;
                                SplitEntry(FList[i].FString, n, v);
                                if (SameText(n, value)) {
                                  SetPropertyText(aObject, aProp, v);
                                  return;
                                }
                                if (SameText(v, value)) {
                                  SetPropertyText(aObject, aProp, n);
                                  return;
                                }
                              }
                            });
}

// =============================================================================================
// TqvkLanguageList

TqvkLanguageList::TqvkLanguageList(QObject *aParent) : TqvkStrings(aParent) {
  SetCaseSensitive(false);
  SetOwnsObjects(true);
}

bool TqvkLanguageList::IsNewName(const QString &aName) const {
  const QString name = Trim(aName);
  return !name.isEmpty() && IndexOf(name) < 0;
}

int TqvkLanguageList::Add(const QString &) { return -1; }

void TqvkLanguageList::Insert(int, const QString &) {}

int TqvkLanguageList::AddObject(const QString &S, TObject *AObject) {
  // qobject_cast gives null for a null pointer as well as for another class, so one test refuses
  // both. The name is stored trimmed because lookups trim theirs.
  if (!qobject_cast<TqvkLanguage *>(AObject) || !IsNewName(S)) return -1;
  return TqvkStrings::AddObject(Trim(S), AObject);
}

void TqvkLanguageList::InsertObject(int Index, const QString &S, TObject *AObject) {
  // A position outside the list is refused here, not moved to the end as in a dictionary. Nothing
  // is returned, so only the list itself shows whether the object was taken.
  if (!qobject_cast<TqvkLanguage *>(AObject) || !IsNewName(S) || Index < 0 || Index > Count())
    return;
  TqvkStrings::InsertObject(Index, Trim(S), AObject);
}

int TqvkLanguageList::Add(const QString &aName, TqvkLanguage *aLanguage) {
  return AddObject(aName, aLanguage);
}

bool TqvkLanguageList::Check(const QString &aName, TqvkLanguage *&vLanguage) const {
  const int index = IndexOf(Trim(aName));
  if (index < 0) return false;
  vLanguage = qobject_cast<TqvkLanguage *>(FList[index].FObject);
  return true;
}

TqvkLanguage *TqvkLanguageList::Get(const QString &aName) const {
  TqvkLanguage *r = nullptr;
  return Check(aName, r) ? r : nullptr;
}

std::unique_ptr<QObject> TqvkLanguageList::ObjectCreator() const {
  return std::make_unique<TqvkLanguage>();
}

void TqvkLanguageList::LoadFromStream(const QByteArray &aBytes) {
  // FEncoding is filled in by the decoding and read again by SaveToStream.
  const QString text = CodePage::DecodeText(aBytes, &FEncoding);
  ObjectFromJSON(text, this);
}

QByteArray TqvkLanguageList::SaveToStream() const {
  return CodePage::EncodeText(ObjectToJSON(this), FEncoding, true);
}
