#pragma once
// The string-list family the whole system is built on: lists with JSON content, name/value lists
// that hold each name once, column lists (one row per line, cells name=value separated by a
// column separator), alias tables between two vocabularies, and trees of regular-expression rules.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "qvkobject.h"
#include "stringlist.h"

class TqvkLkJSONNode;

// ---------------------------------------------------------------------------------------------
// The base list: optional trimming of the whole text, value search, two character filters and the
// JSON content form. Only the published subclasses (TqvkStrings, TqvkColumnList) carry Content
// into their owner's JSON.
class TqvkCustomStrings : public TStringList {
  Q_OBJECT
public:
  explicit TqvkCustomStrings(QObject *aParent = nullptr);

  // Lines and objects as the platform list copies them; from another of ours also ownership,
  // sorting, case rule and TrimText.
  void Assign(const TStringList &Source) override;

  bool TrimText() const { return GetTrimText(); }
  virtual void SetTrimText(bool Value);
  virtual bool GetTrimText() const;
  // Removes leading and trailing characters up to the blank (white space and control characters).
  virtual void TrimLine(QString &S) const;

  QString Content() const { return GetContent(); }
  virtual void SetContent(const QString &Value);
  virtual QString GetContent() const;
  // Hands a list around as a plain TqvkCustomStrings reference.
  TqvkCustomStrings *This() { return this; }

  // The object attached to a line read from JSON content; a plain list attaches none.
  virtual std::unique_ptr<QObject> ObjectCreator() const;

  // Keeps the first occurrence of every character (abcab -> abc).
  static void DeleteDublicateSymbols(QString &S);
  // Removes every character of aForbiddenSymbols from S.
  static void DeleteForbiddenSymbols(const QString &aForbiddenSymbols, QString &S);
  // vPos: the 1-based position of SubStr in Str searched from Offset (1-based), 0 when absent.
  static bool CheckPos(const QString &SubStr, const QString &Str, int &vPos, int Offset = 1);

  static QStringList SplitString(const QString &Str, const QString &Spr);
  static QString JoinStringArray(const QStringList &Arr, const QString &aSeparator);
  static QString NormalizeJSONString(const QString &S);
  static QString ObjectToJSON(const QObject *Instance);
  static void ObjectFromJSON(const QString &JSON, QObject *Instance);
  static void ObjectFromJSON(const TqvkLkJSONNode *JSON, QObject *Instance);
  static bool SaveObjectToFile(const QObject *Instance, const QString &aFileName,
                               QString *vError = nullptr);
  static bool LoadObjectFromFile(QObject *Instance, const QString &aFileName,
                                 QString *vError = nullptr);

  // Position of the first line whose value (the text after the first name/value separator)
  // equals S under the list's case rule; -1 when none.
  virtual int IndexOfValue(const QString &S) const;

  QString AsJSON() const;
  void FromJSON(const QString &aJSON);
  bool SaveToJSON(const QString &aFileName, QString *vError = nullptr) const;
  bool LoadFromJSON(const QString &aFileName, QString *vError = nullptr);

  // The Pascal Trim: drops leading and trailing characters with codes up to 32.
  static QString Trim(const QString &S);
  // Compares as the list does (lower-cased both when not case-sensitive).
  bool SameText(QStringView S1, QStringView S2) const;

protected:
  QString GetTextStr() const override;
  void SetTextStr(const QString &Value) override;
  // Adds a line read from JSON content together with the object made for it; an object the list
  // does not take is freed, one it takes without owning it lives as long as the list.
  void AddContentLine(const QString &S, std::unique_ptr<QObject> AObject);
  // What a line copied by Assign carries: the source's object, or a copy of it.
  virtual TObject *CopyObject(TObject *AObject, const TStringList &Source) const;

  bool FTrimText = false;
};

class TqvkStrings : public TqvkCustomStrings {
  Q_OBJECT
  Q_PROPERTY(QString Content READ GetContent WRITE SetContent)
public:
  explicit TqvkStrings(QObject *aParent = nullptr) : TqvkCustomStrings(aParent) {}
};

// ---------------------------------------------------------------------------------------------
// Each name at most once; a name with an empty value removes the line. Optional trim symbols
// (the query-parameter list trims "&") and name/value modifier templates ("%v" is the value).
class TqvkCustomNameValueList : public TqvkCustomStrings {
  Q_OBJECT
public:
  explicit TqvkCustomNameValueList(QObject *aParent = nullptr);

  void Assign(const TStringList &Source) override;
  void Put(int Index, const QString &S) override;
  int Add(const QString &S) override;
  void Insert(int Index, const QString &S) override;
  void TrimLine(QString &S) const override;

  // False (vIndex -1) for an empty S or one without a name; else vIndex is the line of that name
  // (-1 when new) and the result says whether a value follows the separator.
  virtual bool CheckNameValue(const QString &S, int &vIndex) const;
  // Add of each line in turn (the name/value rule), in time linear in the lines instead of a scan
  // of the list per line: what a peer sends (tens of thousands of header lines) costs what its
  // bytes cost. The list ends as the one Add at a time gives.
  void AddLines(const QStringList &aLines);

  virtual void SetTrimSymbols(const QString &Value);
  QString NamesModifier() const { return FNameMod; }
  void SetNamesModifier(const QString &Value) { FNameMod = Value; }
  QString ValuesModifier() const { return FValueMod; }
  void SetValuesModifier(const QString &Value) { FValueMod = Value; }

  QString NamesEx(int aIndex) const { return GetNamesEx(aIndex); }
  QString ValuesEx(const QString &aName) const { return GetValuesEx(aName); }
  virtual QString GetNamesEx(int aIndex) const;
  virtual QString GetValuesEx(const QString &aName) const;
  virtual void SetValuesEx(const QString &aName, const QString &AValue);

  static void StringModifierTo(const QString &aModStr, QString &vStr);
  static void StringModifierFrom(const QString &aModStr, QString &vStr);

protected:
  // The name/value rule behind Add, Put and Insert; returns the line's index or -1.
  int PutNameValue(const QString &S);

  QString FTrimSymbols;
  QString FNameMod;
  QString FValueMod;
};

// ---------------------------------------------------------------------------------------------
// One row per line. A row is an optional row name (ended by the list's own name/value separator,
// only when that differs from both other separators), then cells split at the column separator,
// each cell a name, the cell separator and a value. Nothing is escaped.
class TqvkCustomColumnList : public TqvkCustomStrings {
  Q_OBJECT
public:
  explicit TqvkCustomColumnList(QObject *aParent = nullptr);

  QChar ColumnSeparator() const { return FColumnSeparator; }
  void SetColumnSeparator(QChar Value) { FColumnSeparator = Value; }
  QChar CellNameValueSeparator() const { return FCellNameValueSeparator; }
  void SetCellNameValueSeparator(QChar Value) { FCellNameValueSeparator = Value; }

  virtual QString GetCell(int Row, int Col) const;
  virtual void SetCell(int Row, int Col, const QString &Value);
  virtual QString GetCellName(int Row, int Col) const;
  virtual void SetCellName(int Row, int Col, const QString &Value);
  virtual QString GetCellValue(int Row, int Col) const;
  virtual void SetCellValue(int Row, int Col, const QString &Value);
  // -1 for a row outside the list.
  virtual int GetCellCount(int Row) const;
  virtual QString GetCellNameValue(int Row, const QString &Name) const;
  virtual void SetCellNameValue(int Row, const QString &Name, const QString &Value);
  // The text before the line's first list separator (the row name in row-name mode).
  virtual QString GetName(int Index) const;
  virtual void SetName(int Index, const QString &Value);
  virtual bool GetCells(int Row, QStringList &vNames, QStringList &vValues) const;
  virtual bool GetCells(int Row, QStringList &vCells) const;
  // GetCells for a row expected to have the cells aNames, in that order: true, with the values,
  // only when its cells are named exactly so (the names are not copied); false otherwise (vValues
  // then means nothing).
  bool GetCellsNamed(int Row, const QStringList &aNames, QStringList &vValues) const;
  virtual bool DeleteCell(int Row, int Col);
  virtual bool CheckName(int aIndex, QString &vName) const;
  virtual bool CheckName(const QString &aStr, QString &vName) const;
  // The row's cells as the lines of Dest (Dest's name/value separator becomes the cell separator,
  // its line break the column separator). False for a row outside the list, Dest untouched.
  virtual bool RowAsStrings(int Row, TStringList &Dest) const;
  // The same into a new list; none for a row outside the list.
  std::unique_ptr<TqvkCustomStrings> RowAsStrings(int Row) const;
  virtual bool RowFromStrings(int Row, const TStringList *Source);

  // Column lists are never trimmed.
  void TrimLine(QString &S) const override;

  // Row-name mode: the list separator differs from the column and the cell separator.
  bool HasRowNames() const;
  // Cells carry names unless the cell separator is the column separator (or #0).
  bool CellsHaveNames() const;

protected:
  // vPrefix: the row name with its separator ("" when none); vCells: the cells after it.
  void SplitRow(const QString &aLine, QString &vPrefix, QStringList &vCells) const;
  // The platform split: empty pieces count, except one after a final separator.
  QStringList SplitCells(const QString &S) const;

  QChar FColumnSeparator = QLatin1Char('\t');
  QChar FCellNameValueSeparator;
};

class TqvkColumnList : public TqvkCustomColumnList {
  Q_OBJECT
  Q_PROPERTY(QString Content READ GetContent WRITE SetContent)
public:
  explicit TqvkColumnList(QObject *aParent = nullptr) : TqvkCustomColumnList(aParent) {}
};

// ---------------------------------------------------------------------------------------------
// Alias tables: each line is struct name, "=", alias name (Card=CardNo), optionally with two
// events that convert name and value on the way between the two sides.
using TqvkStructAliasesModifier = std::function<void(QString &vName, QString &vValue)>;

class TqvkCustomStructAliasesItem : public TqvkObject {
  Q_OBJECT
public:
  TqvkCustomStructAliasesItem(TqvkStructAliasesModifier aOnToStruct,
                              TqvkStructAliasesModifier aOnToAlias, QObject *aParent = nullptr);

  const TqvkStructAliasesModifier &OnToStruct() const { return FOnToStruct; }
  const TqvkStructAliasesModifier &OnToAlias() const { return FOnToAlias; }

private:
  TqvkStructAliasesModifier FOnToStruct;
  TqvkStructAliasesModifier FOnToAlias;
};

// The lookups are class operations on any table of such lines, so a caller picks both the class
// whose rules apply (subclasses hide ReplaceAlias/ReplaceStruct with their own) and the table.
class TqvkCustomStructAliases : public TqvkCustomStrings {
  Q_OBJECT
public:
  explicit TqvkCustomStructAliases(QObject *aParent = nullptr);

  static bool IsCaseSensitive(const TStringList *aAliases);
  static void DoToAlias(const TStringList *aAliases, int aIndex, QString &vName, QString &vValue);
  static void DoToStruct(const TStringList *aAliases, int aIndex, QString &vName, QString &vValue);
  static bool GetNameValue(const TStringList *aAliases, int aIndex, QString &vName, QString &vValue);
  static int FindStructName(const TStringList *aAliases, const QString &aStructName,
                            QString &vAliasName);
  static int FindAliasName(const TStringList *aAliases, const QString &aAliasName,
                           QString &vStructName);
  static bool ReplaceStruct(const TStringList *aAliases, const QString &aStructName,
                            const QString &aStructValue, QString &vAliasName, QString &vAliasValue);
  static bool ReplaceAlias(const TStringList *aAliases, const QString &aAliasName,
                           const QString &aAliasValue, QString &vStructName, QString &vStructValue);

  using TqvkCustomStrings::Add;
  virtual int Add(const QString &aStructName, const QString &aAliasName,
                  TqvkStructAliasesModifier aOnToStruct, TqvkStructAliasesModifier aOnToAlias = {});
  // From another alias table every line with events gets its own new item.
  void Assign(const TStringList &Source) override;

protected:
  TObject *CopyObject(TObject *AObject, const TStringList &Source) const override;
};

// ---------------------------------------------------------------------------------------------
// Rule lists: one regular expression per line, each line with an item that owns a sub-list of
// further rules, so rules form a tree. Expressions are Perl-style (PCRE2), searched anywhere in a
// byte buffer read as single-byte text; the expression text itself is taken in the ANSI code page.
class TqvkCustomRegExpList;

enum class TqvkRegExpMatch { rmNoMatch, rmMatch, rmError };

// One search of aRegExp in the first aLen bytes of aBuffer. An expression that does not compile
// gives rmError with the engine's message in vError.
TqvkRegExpMatch qvkRegExpSearch(const QString &aRegExp, const char *aBuffer, qsizetype aLen,
                                QString *vError = nullptr);

class TqvkCustomRegExpItem : public TqvkObject {
  Q_OBJECT
public:
  explicit TqvkCustomRegExpItem(QObject *aParent = nullptr);
  ~TqvkCustomRegExpItem() override;

  TqvkCustomRegExpList *Parent() const { return FParent; }
  virtual void SetParent(TqvkCustomRegExpList *Value);
  // The rule's text is its line in the parent list.
  QString RegExp() const { return GetRegExp(); }
  virtual QString GetRegExp() const;
  virtual void SetRegExp(const QString &Value);
  // The rule's sub-list (made on first use by CreateList).
  TqvkCustomRegExpList *List() const;

  // True when the rule matches anywhere in the first aLen bytes. An invalid expression is false
  // with the engine's message in vError.
  virtual bool Compare(const char *aBuffer, qsizetype aLen, QString *vError = nullptr) const;
  // The same; vIndex becomes the rule's line in its parent on a match, else -1.
  virtual bool Compare(const char *aBuffer, qsizetype aLen, int &vIndex,
                       QString *vError = nullptr) const;

  // From another rule item: a copy of its sub-tree and its parent.
  virtual void Assign(const TqvkCustomRegExpItem &Source);

protected:
  // A new empty sub-list; rule classes with their own list class override it.
  virtual std::unique_ptr<TqvkCustomRegExpList> CreateList() const;

  mutable std::unique_ptr<TqvkCustomRegExpList> FList;
  TqvkCustomRegExpList *FParent = nullptr;
};

class TqvkCustomRegExpList : public TqvkCustomColumnList {
  Q_OBJECT
public:
  explicit TqvkCustomRegExpList(QObject *aParent = nullptr);

  void Assign(const TStringList &Source) override;
  void Put(int Index, const QString &S) override;
  void PutObject(int Index, TObject *AObject) override;
  int Add(const QString &S) override;
  void Insert(int Index, const QString &S) override;
  std::unique_ptr<QObject> ObjectCreator() const override;

  // Not empty and not yet a line of the list.
  virtual bool IsValidLine(const QString &S) const;
  QString RegExp(int Index) const { return GetRegExp(Index); }
  virtual void SetRegExp(int Index, const QString &Value);
  virtual QString GetRegExp(int Index) const;
  virtual QString GetRegExp(const TqvkCustomRegExpItem *aItem) const;
  virtual QString GetByItem(const TqvkCustomRegExpItem *aItem) const;
  virtual int SetByItem(const TqvkCustomRegExpItem *aItem, const QString &Value);
  virtual void DeleteByItem(const TqvkCustomRegExpItem *aItem);
  // The item of a line; none for an index outside the list.
  TqvkCustomRegExpItem *GetItem(int aIndex) const;

protected:
  void InsertItem(int Index, const QString &S, TObject *AObject) override;
};
