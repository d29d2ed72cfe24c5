#pragma once
// Translation of the interface by rewriting the text properties ("Caption", "Hint", ...) of an
// object tree at run time. A dictionary holds pairs of a source text (the built-in Russian text)
// and its translation; named dictionaries live together in a language list stored as one ".lng"
// file.
#include <QObject>
#include <QString>
#include <QStringList>

#include "qvkstrings.h"

// One dictionary. Each line is source text, U+0001, translation; lines are separated by U+0002,
// so a text may itself hold line breaks. No source text is empty, none occurs twice, and no
// translation occurs twice: every way of adding goes through InsertEntry.
class TqvkLanguage : public TqvkStrings {
  Q_OBJECT
public:
  explicit TqvkLanguage(QObject *aParent = nullptr);

  // Whether aName is one of aPropNames (compared as the dictionary compares).
  virtual bool HasPropName(const QString &aName, const QStringList &aPropNames) const;
  // Source text and translation of a line (both the whole line without U+0001; an empty
  // translation takes the source text). True when the source text is not empty.
  virtual bool SplitEntry(const QString &S, QString &vName, QString &vValue) const;
  // The checked insertion: -1 for an empty source text, -2 when the source text is present,
  // -3 when the translation is another entry's translation; else the position of the new entry.
  // A position beyond the end appends.
  virtual int InsertEntry(int Index, const QString &S, TObject *AObject);

  int Add(const QString &S) override;
  int AddObject(const QString &S, TObject *AObject) override;
  void Insert(int Index, const QString &S) override;
  void InsertObject(int Index, const QString &S, TObject *AObject) override;

  // SplitEntry of a line; false for an index outside the dictionary.
  virtual bool GetNameValue(int Index, QString &N, QString &V) const;
  // Position of the entry with that source text, or -1.
  int IndexOfEntry(const QString &aName) const;
  // Position of the first entry whose translation equals S, or -1.
  int IndexOfValue(const QString &S) const override;
  // All source texts, or all translations, each followed by U+0002.
  virtual QString GetNamesText() const;
  virtual QString GetValuesText() const;
  // -1 for an empty text, -2 for an index outside the dictionary, -3 when another entry has that
  // translation; else the translation is set and the index returned.
  virtual int SetTranslate(int Index, const QString &S);

  // Adds the current texts of the named text properties of Instance (and, with aChildren, of its
  // child objects, last to first, recursively) as one-text entries.
  virtual bool FromObject(QObject *Instance, const QStringList &aPropNames, bool aChildren);
  // Sets each named text property to the translation of its value, or back to the source text
  // when its value is a translation; applying a dictionary twice restores the source texts.
  virtual bool ToObject(QObject *Instance, const QStringList &aPropNames, bool aChildren) const;

protected:
  // Every insertion of the platform list ends here, so it too keeps the dictionary's rules.
  void InsertItem(int Index, const QString &S, TObject *AObject) override;
};

// Named dictionaries: each line a language name (trimmed, unique regardless of letter case)
// with its TqvkLanguage, owned by the list. Stored as the ".lng" file: the list's JSON in the
// encoding it was loaded in (the ANSI code page for a new list), without a final line break.
class TqvkLanguageList : public TqvkStrings {
  Q_OBJECT
public:
  explicit TqvkLanguageList(QObject *aParent = nullptr);

  // The trimmed name is not empty and not yet in the list.
  virtual bool IsNewName(const QString &aName) const;
  // The dictionary of a language, or none (Get of an index is the line, as in every list).
  using TqvkStrings::Get;
  virtual TqvkLanguage *Get(const QString &aName) const;
  // A name without a dictionary is refused.
  int Add(const QString &S) override;
  void Insert(int Index, const QString &S) override;
  // Takes the dictionary when it is a TqvkLanguage and the name is new; otherwise -1 (or
  // nothing) and the object stays with the caller.
  int AddObject(const QString &S, TObject *AObject) override;
  void InsertObject(int Index, const QString &S, TObject *AObject) override;
  virtual int Add(const QString &aName, TqvkLanguage *aLanguage);
  // True with the dictionary of that language (letter case ignored); vLanguage unchanged when
  // there is none.
  virtual bool Check(const QString &aName, TqvkLanguage *&vLanguage) const;

  std::unique_ptr<QObject> ObjectCreator() const override;

  void LoadFromStream(const QByteArray &aBytes) override;
  QByteArray SaveToStream() const override;
};
