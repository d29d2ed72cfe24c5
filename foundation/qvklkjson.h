#pragma once
// JSON document model of the foundation: a tree of nodes, a lenient reader and a compact writer.
//
// Every JSON text the system reads goes through ParseJSON: settings files, nested object texts,
// the contents of string lists. The reader accepts more than strict JSON (optional commas,
// trailing commas, a leading '+', text after the document, the UTF-8 mark read as code page
// 1251), because stored settings and list contents have always been read that way.
//
// Nodes own their children: freeing a node frees its whole subtree. Accessors never fail on a
// kind mismatch, they give neutral values; only the typed getters of lists throw
// EJSONInvalidCast for a child of another kind.
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

enum TJSONType : uint8_t { jtUnknown = 0, jtNumber, jtString, jtBoolean, jtNull, jtArray, jtObject };

// A list's typed getter met a child of another kind.
class EJSONInvalidCast : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The reader refuses documents nested deeper than this: each level costs a stack frame, and a
// hostile text of a million '[' must not take the process down.
constexpr int JSONMaxDepth = 512;

class TqvkLkJSONNode {
public:
  TqvkLkJSONNode() = default;
  virtual ~TqvkLkJSONNode() = default;
  TqvkLkJSONNode(const TqvkLkJSONNode &) = delete;
  TqvkLkJSONNode &operator=(const TqvkLkJSONNode &) = delete;

  // --- the virtual operations every kind answers
  // Value: a number gives a double, a string its text, a Boolean its value; the rest Null.
  virtual QVariant GetValue() const { return {}; }
  virtual void SetValue(const QVariant &) {}
  virtual TqvkLkJSONNode *GetChild(int idx) const { return nullptr; }
  // Takes the node; replaces (and frees) the child at idx. Out of range: the node is freed.
  virtual void SetChild(int idx, std::unique_ptr<TqvkLkJSONNode> aNode) {}
  virtual int GetCount() const { return 0; }
  // A text key is a member name, a numeric key a position; a node without fields gives itself.
  virtual TqvkLkJSONNode *GetField(const QVariant &AName) const;
  virtual TJSONType SelfType() const { return jtUnknown; }
  QString SelfTypeName() const;

  QVariant Value() const { return GetValue(); }
  int Count() const { return GetCount(); }
  TqvkLkJSONNode *Child(int idx) const { return GetChild(idx); }

  // --- typed accessors (neutral values for every other kind)
  TJSONType JSONType() const { return SelfType(); }
  bool AsBoolean() const;
  double AsFloat() const;
  // Floor of a number. Values from -2^63 up to 2^64-1 are exact (modulo 2^64, so an unsigned
  // 64-bit value round-trips through AsQWord); beyond that range the value saturates.
  qint64 AsInt64() const;
  // AsInt64 narrowed to 32 bits (modulo 2^32, so an unsigned 32-bit value round-trips).
  qint32 AsInteger() const;
  quint64 AsQWord() const { return quint64(AsInt64()); }
  // Text of a string node; a number is not converted.
  QString AsString() const;
  QString AsJSON() const;
  // One exact member name (no path syntax): on an object the first member of that name or
  // nullptr; every other node (arrays too) gives itself.
  TqvkLkJSONNode *FindPath(const QString &APath) const { return GetField(QVariant(APath)); }
};

class TqvkLkJSONNumber : public TqvkLkJSONNode {
public:
  explicit TqvkLkJSONNumber(long double aValue = 0) : FValue(aValue) {}
  static std::unique_ptr<TqvkLkJSONNumber> Generate(long double aValue = 0);
  QVariant GetValue() const override { return double(FValue); }
  void SetValue(const QVariant &aValue) override { FValue = aValue.toDouble(); }
  TJSONType SelfType() const override { return jtNumber; }
  long double Number() const { return FValue; }

protected:
  long double FValue;
};

class TqvkLkJSONString : public TqvkLkJSONNode {
public:
  explicit TqvkLkJSONString(const QString &aValue = QString()) : FValue(aValue) {}
  static std::unique_ptr<TqvkLkJSONString> Generate(const QString &aValue = QString());
  QVariant GetValue() const override { return FValue; }
  void SetValue(const QVariant &aValue) override { FValue = aValue.toString(); }
  TJSONType SelfType() const override { return jtString; }
  const QString &Text() const { return FValue; }

protected:
  QString FValue;
};

class TqvkLkJSONBoolean : public TqvkLkJSONNode {
public:
  explicit TqvkLkJSONBoolean(bool aValue = true) : FValue(aValue) {}
  static std::unique_ptr<TqvkLkJSONBoolean> Generate(bool aValue = true);
  QVariant GetValue() const override { return FValue; }
  void SetValue(const QVariant &aValue) override { FValue = aValue.toBool(); }
  TJSONType SelfType() const override { return jtBoolean; }

protected:
  bool FValue;
};

class TqvkLkJSONNull : public TqvkLkJSONNode {
public:
  static std::unique_ptr<TqvkLkJSONNull> Generate();
  TJSONType SelfType() const override { return jtNull; }
};

class TqvkLkJSONCustomList;
// Callback of ForEach: element name, element, user data, and whether to go on.
using TqvkLkJSONFuncEnum =
    std::function<void(const QString &ElName, TqvkLkJSONNode *Elem, void *data, bool &Continue)>;

class TqvkLkJSONCustomList : public TqvkLkJSONNode {
public:
  ~TqvkLkJSONCustomList() override;

  TqvkLkJSONNode *GetChild(int idx) const override;
  void SetChild(int idx, std::unique_ptr<TqvkLkJSONNode> aNode) override;
  int GetCount() const override { return int(FList.size()); }
  // A numeric key gives the child at that position; any other key gives the list itself.
  TqvkLkJSONNode *GetField(const QVariant &AName) const override;

  // Element at a position together with its name (arrays: the position as decimal text).
  virtual TqvkLkJSONNode *GetElement(int idx, QString &vName) const;
  virtual int AddChild(std::unique_ptr<TqvkLkJSONNode> aNode);
  // Frees the node at idx; the later ones move down. Out of range does nothing.
  virtual void DeleteChild(int idx);
  virtual int IndexOfChild(const TqvkLkJSONNode *aNode) const;

  // Typed getters by position: a missing child gives 0 / empty / false, a child of another kind
  // throws EJSONInvalidCast. getInt truncates toward zero.
  virtual int getInt(int idx) const;
  virtual QString getString(int idx) const;
  virtual QString getWideString(int idx) const;
  virtual double getDouble(int idx) const;
  virtual bool getBoolean(int idx) const;

  void ForEach(const TqvkLkJSONFuncEnum &fnCallBack, void *pUserData) const;

protected:
  TqvkLkJSONCustomList() = default;
  std::vector<std::unique_ptr<TqvkLkJSONNode>> FList;
};

class TqvkLkJSONArray : public TqvkLkJSONCustomList {
public:
  static std::unique_ptr<TqvkLkJSONArray> Generate();
  TJSONType SelfType() const override { return jtArray; }

  // Appends the node and returns its position; a missing node is refused with -1.
  int Add(std::unique_ptr<TqvkLkJSONNode> aNode);
  int Add(bool aBoolean);
  int Add(double aNumber);
  int Add(int aNumber);
  int Add(const QString &aString);
  int Add(const char *aString) { return Add(QString::fromUtf8(aString)); }
  void Delete(int idx) { DeleteChild(idx); }
  int IndexOf(const TqvkLkJSONNode *aNode) const { return IndexOfChild(aNode); }
};

// One member of an object: a name and its (owned) value.
class TqvkLkJSONObjectMethod : public TqvkLkJSONNode {
public:
  TqvkLkJSONObjectMethod(const QString &aName, std::unique_ptr<TqvkLkJSONNode> aValue)
      : FValue(std::move(aValue)), FName(aName) {}
  static std::unique_ptr<TqvkLkJSONObjectMethod> Generate(const QString &aName,
                                                          std::unique_ptr<TqvkLkJSONNode> aValue);
  const QString &Name() const { return FName; }
  void SetName(const QString &aName) { FName = aName; }
  TqvkLkJSONNode *ObjValue() const { return FValue.get(); }
  void SetObjValue(std::unique_ptr<TqvkLkJSONNode> aValue) { FValue = std::move(aValue); }

protected:
  std::unique_ptr<TqvkLkJSONNode> FValue;
  QString FName;
};

// Name index of an object: an AA-balanced search tree of member names (ordinal, case-sensitive)
// to the position of the first member of that name.
class TqvkBalTree {
public:
  struct TqvkBalNode {
    TqvkBalNode *left;
    TqvkBalNode *right;
    uint8_t level;
    int key;
    QString nm;
  };

  TqvkBalTree();
  ~TqvkBalTree();
  TqvkBalTree(const TqvkBalTree &) = delete;
  TqvkBalTree &operator=(const TqvkBalTree &) = delete;

  // False, and no change, when the name is already present.
  bool Insert(const QString &ws, int x);
  bool Delete(const QString &ws);
  int IndexOf(const QString &ws) const;
  void Clear();
  QString counters() const;
  // Lowers every stored position above aPos by one (after a member at aPos was removed).
  void ShiftDown(int aPos);

private:
  void skew(TqvkBalNode *&t);
  void split(TqvkBalNode *&t);
  bool InsertAt(TqvkBalNode *&t, const QString &ws, int x);
  bool DeleteAt(TqvkBalNode *&t, const QString &ws);
  void FreeTree(TqvkBalNode *t);
  void ShiftDownAt(TqvkBalNode *t, int aPos);

  TqvkBalNode *fdeleted;
  TqvkBalNode *flast;
  TqvkBalNode *fbottom;
  TqvkBalNode *froot;
  TqvkBalNode FSentinel;
};

class TqvkLkJSONObject : public TqvkLkJSONCustomList {
public:
  explicit TqvkLkJSONObject(bool bUseHash = true);
  static std::unique_ptr<TqvkLkJSONObject> Generate(bool AUseHash = true);
  TJSONType SelfType() const override { return jtObject; }

  // Appends a member and returns its position; a missing node gives -1 and nothing is added.
  // A name already present keeps pointing to its first member.
  int Add(const QString &aName, std::unique_ptr<TqvkLkJSONNode> aNode);
  int Add(const QString &aName, bool aBoolean);
  int Add(const QString &aName, double aNumber);
  int Add(const QString &aName, int aNumber);
  int Add(const QString &aName, const QString &aString);
  int Add(const QString &aName, const char *aString) { return Add(aName, QString::fromUtf8(aString)); }
  void Delete(int idx) { DeleteChild(idx); }

  // Value of the first member of that name, or nullptr.
  TqvkLkJSONNode *OldGetField(const QString &nm) const;
  // Replaces (and frees) the value of the first member of that name; nothing when absent.
  void OldSetField(const QString &nm, std::unique_ptr<TqvkLkJSONNode> aValue);
  TqvkLkJSONNode *Field(const QString &nm) const { return OldGetField(nm); }
  void SetField(const QString &nm, std::unique_ptr<TqvkLkJSONNode> aValue) { OldSetField(nm, std::move(aValue)); }
  // A text key gives the member's value; a numeric key the member pair at that position.
  TqvkLkJSONNode *GetField(const QVariant &AName) const override;

  int IndexOfName(const QString &aName) const;
  int IndexOfObject(const TqvkLkJSONNode *aobj) const;
  QString GetNameOf(int idx) const;
  QString NameOf(int idx) const { return GetNameOf(idx); }
  TqvkLkJSONNode *GetFieldByIndex(int idx) const;
  void SetFieldByIndex(int idx, std::unique_ptr<TqvkLkJSONNode> aValue);
  TqvkLkJSONNode *FieldByIndex(int idx) const { return GetFieldByIndex(idx); }

  TqvkLkJSONNode *GetElement(int idx, QString &vName) const override;
  void SetChild(int idx, std::unique_ptr<TqvkLkJSONNode> aNode) override;
  void DeleteChild(int idx) override;

  int getInt(int idx) const override;
  QString getString(int idx) const override;
  QString getWideString(int idx) const override;
  double getDouble(int idx) const override;
  bool getBoolean(int idx) const override;
  int getInt(const QString &nm) const { return getInt(IndexOfName(nm)); }
  QString getString(const QString &nm) const { return getString(IndexOfName(nm)); }
  QString getWideString(const QString &nm) const { return getWideString(IndexOfName(nm)); }
  double getDouble(const QString &nm) const { return getDouble(IndexOfName(nm)); }
  bool getBoolean(const QString &nm) const { return getBoolean(IndexOfName(nm)); }

  bool UseHash() const { return FUseHash; }

protected:
  TqvkLkJSONObjectMethod *Method(int idx) const;
  void RebuildIndex();

  TqvkBalTree ht;
  bool FUseHash;
};

class TqvkLkJSON {
public:
  // The root of the document, or nullptr when the text is not accepted.
  static std::unique_ptr<TqvkLkJSONNode> ParseText(const QString &aText);
  // Compact text of the subtree; a missing node writes nothing.
  static QString GenerateText(const TqvkLkJSONNode *aNode);
};

// The reader every other unit calls.
std::unique_ptr<TqvkLkJSONNode> ParseJSON(const QString &aText);
