#pragma once
// The ordered string list of the original class library: lines with an optional object each,
// sorting with a duplicates rule, a case rule, name/value access through a separator, and a
// text form joined with a line break. Insertion funnels through InsertItem, and changes of a
// line through Put / PutObject, so subclasses can police every way in.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

#include "codepage.h"

class EStringListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The object a line may carry. Lists that own their objects delete them.
using TObject = QObject;

class TStringList : public QObject {
  Q_OBJECT
public:
  explicit TStringList(QObject *aParent = nullptr);
  ~TStringList() override;

  TStringList(const TStringList &) = delete;
  TStringList &operator=(const TStringList &) = delete;

  // --- lines and objects
  int Count() const { return int(FList.size()); }
  QString Get(int Index) const;
  QString operator[](int Index) const { return Get(Index); }
  TObject *GetObject(int Index) const;
  virtual void Put(int Index, const QString &S);
  virtual void PutObject(int Index, TObject *AObject);

  virtual int Add(const QString &S);
  virtual int AddObject(const QString &S, TObject *AObject);
  virtual void Insert(int Index, const QString &S);
  virtual void InsertObject(int Index, const QString &S, TObject *AObject);
  virtual void Delete(int Index);
  virtual void Clear();
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  void AddStrings(const TStringList &Source);
  void AddStrings(const QStringList &Source);
  // Lines and objects of Source (its separators and line break too); subclasses add their settings.
  virtual void Assign(const TStringList &Source);
  QStringList ToStringList() const;

  virtual int IndexOf(const QString &S) const;
  int IndexOfName(const QString &Name) const;
  int IndexOfName(QStringView Name) const;
  // Room for that many lines without growing again.
  void SetCapacity(int aCapacity);
  int IndexOfObject(const TObject *AObject) const;
  // Sorted lists only: binary search; true with the index of the hit, else the insertion point.
  virtual bool Find(const QString &S, int &Index) const;
  void Sort();
  void CustomSort(const std::function<int(TStringList *, int, int)> &Compare);

  // --- name/value access
  QString Names(int Index) const;
  QString Values(const QString &Name) const;
  void SetValues(const QString &Name, const QString &Value);
  QString ValueFromIndex(int Index) const;
  QString ExtractName(const QString &S) const;

  // --- text
  QString Text() const { return GetTextStr(); }
  void SetText(const QString &Value) { SetTextStr(Value); }
  QString DelimitedText() const;

  // --- settings
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool Value);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
  QChar NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(QChar Value) { FNameValueSeparator = Value; }
  QString LineBreak() const { return FLineBreak; }
  void SetLineBreak(const QString &Value) { FLineBreak = Value; }
  QChar Delimiter() const { return FDelimiter; }
  void SetDelimiter(QChar Value) { FDelimiter = Value; }
  QChar QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(QChar Value) { FQuoteChar = Value; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) { FStrictDelimiter = Value; }
  TTextEncoding Encoding() const { return FEncoding; }

  // Compares as the list does: case-insensitively unless CaseSensitive.
  virtual int CompareStrings(const QString &S1, const QString &S2) const;

  // --- files (the list's encoding is detected on load and used again on save)
  virtual void LoadFromStream(const QByteArray &aBytes);
  virtual QByteArray SaveToStream() const;
  bool LoadFromFile(const QString &aFileName, QString *vError = nullptr);
  bool SaveToFile(const QString &aFileName, QString *vError = nullptr) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { if (FUpdateCount > 0) --FUpdateCount; }

protected:
  struct TStringItem {
    QString FString;
    TObject *FObject = nullptr;
  };
  // The single insertion step; every Add/Insert ends here.
  virtual void InsertItem(int Index, const QString &S, TObject *AObject);
  virtual QString GetTextStr() const;
  virtual void SetTextStr(const QString &Value);
  [[noreturn]] static void Error(const char *aFormat, int aData);
  void CheckIndex(int Index) const;
  void FreeObject(TObject *AObject);

  QList<TStringItem> FList;
  bool FSorted = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  QChar FNameValueSeparator = QLatin1Char('=');
  QString FLineBreak = QStringLiteral("\r\n");
  QChar FDelimiter = QLatin1Char(',');
  QChar FQuoteChar = QLatin1Char('"');
  bool FStrictDelimiter = false;
  TTextEncoding FEncoding = TTextEncoding::teAnsi;
  bool FWriteBOM = true;
  int FUpdateCount = 0;

private:
  void QuickSort(int L, int R, const std::function<int(TStringList *, int, int)> &Compare);
};
