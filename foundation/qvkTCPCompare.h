#pragma once
// Routing rules: a tree of regular expressions, each tried against a fixed number of bytes of a
// connection (or characters of a request URI), each with an action text handed to a callback
// when it matches. A rule line is "<byte count as 8 hex digits>=<expression>[=<action>]"; the
// list is sorted, so rules are tried in ascending byte count.
//
// Every change anywhere in a tree raises the generation of its root, so a server can keep one
// read-only copy of the tree for all connections and make a new one only after a change. The
// expression of a rule is compiled once per text and kept with the rule.
//
// The lists themselves do not lock: a tree is built and changed by one thread (the server's
// owner, normally before its listeners start); connections only ever walk the copies.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "qvkstrings.h"

class TqvkTCPBlockSocket;
class TqvkTCPData;
class TqvkTCPCompareList;

// One rule line taken apart, with its expression compiled. Immutable once made, so walks on
// several threads share it.
class TqvkTCPRule {
public:
  TqvkTCPRule(const QString &aLine, QChar aSeparator);
  ~TqvkTCPRule();
  TqvkTCPRule(const TqvkTCPRule &) = delete;
  TqvkTCPRule &operator=(const TqvkTCPRule &) = delete;

  // Searches anywhere in the aLen bytes at aBuffer; an expression that did not compile matches
  // nothing.
  bool Match(const char *aBuffer, qsizetype aLen) const;

  const QString Line;
  quint32 ByteCount = 0;
  QString RegExp;
  QByteArray Action;
  QString Error; // the engine's message when the expression does not compile

private:
  void *FCode = nullptr;
  bool FLiteral = false;
  QByteArray FPattern;
};

// The callback of a matched rule. Its result is not used by the walk.
using TqvkTCPOnAction =
    std::function<bool(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data, const QByteArray &Action)>;

class TqvkTCPCompareItem : public TqvkCustomRegExpItem {
  Q_OBJECT
public:
  explicit TqvkTCPCompareItem(QObject *aParent = nullptr);
  ~TqvkTCPCompareItem() override;

  TqvkTCPCompareList *List() const;
  TqvkTCPCompareList *ParentList() const;

  quint32 ByteCount() const;
  void SetByteCount(quint32 Value);
  QByteArray Action() const;
  void SetAction(const QByteArray &Value);
  // The expression cell (not the whole line).
  QString GetRegExp() const override;
  void SetRegExp(const QString &Value) override;

  // A new item with a copy of the sub-tree; with aParent, also that parent.
  std::unique_ptr<TqvkTCPCompareItem> Clone(TqvkTCPCompareList *aParent = nullptr) const;

  using TqvkCustomRegExpItem::Compare;
  // Searches the expression in the aLen bytes at aBuffer. An expression that does not compile
  // matches nothing (vError tells why).
  bool Compare(const char *aBuffer, qsizetype aLen, QString *vError = nullptr) const override;
  // The same; vAction is the rule's action on a match, else empty.
  bool Compare(QByteArray &vAction, const char *aBuffer, qsizetype aLen) const;
  // The rule as its line aLine reads now (its own line when aLine is not given); none when the
  // item is in no list.
  std::shared_ptr<const TqvkTCPRule> Rule(const QString &aLine) const;
  std::shared_ptr<const TqvkTCPRule> Rule() const;
  // The compiled rule of an item of a frozen list, without the locked copy Rule makes (nothing
  // replaces it any more).
  const TqvkTCPRule *FrozenRule() const { return FRule.get(); }

protected:
  std::unique_ptr<TqvkCustomRegExpList> CreateList() const override;

private:
  mutable std::shared_ptr<const TqvkTCPRule> FRule;
};

class TqvkTCPCompareList : public TqvkCustomRegExpList {
  Q_OBJECT
public:
  explicit TqvkTCPCompareList(QObject *aParent = nullptr);

  // Not empty, not present, the separator not first, two cells or more, a hexadecimal count
  // above 0 and an expression.
  bool IsValidLine(const QString &S) const override;
  std::unique_ptr<QObject> ObjectCreator() const override;

  static QString MakeLine(quint32 aByteCount, const QString &aRegExp, const QByteArray &aAction,
                          QChar aSeparator = QLatin1Char('='));

  // The rule with that count, expression and action (an existing identical one is returned);
  // none when the count is 0 or the expression empty.
  TqvkTCPCompareItem *AddItem(quint32 aByteCount, const QString &aRegExp, const QByteArray &aAction);
  // Byte count = the expression's length.
  TqvkTCPCompareItem *AddItem(const QString &aRegExp, const QByteArray &aReaction);
  // Action = the expression itself.
  TqvkTCPCompareItem *AddItem(const QString &aRegExp);

  TqvkTCPCompareItem *GetItem(int aIndex) const;
  // The first rule whose expression cell equals aRegExp exactly.
  TqvkTCPCompareItem *GetItem(const QString &aRegExp) const;

  using TqvkCustomRegExpList::GetRegExp;
  QString GetRegExp(int Index) const override;
  QString GetRegExp(const TqvkCustomRegExpItem *aItem) const override;
  QByteArray GetAction(int aIndex) const;
  QByteArray GetAction(const TqvkTCPCompareItem *aItem) const;
  quint32 GetByteCount(int aIndex) const;
  quint32 GetByteCount(const TqvkTCPCompareItem *aItem) const;
  // Rewrite one cell of a rule (the line moves to its sorted place); the rule's new index, -1
  // when the item is not in the list or the new line is not valid.
  int SetRegExpByItem(const TqvkTCPCompareItem *aItem, const QString &Value);
  int SetActionByItem(const TqvkTCPCompareItem *aItem, const QByteArray &Value);
  int SetByteCountByItem(const TqvkTCPCompareItem *aItem, quint32 Value);
  void SetByteCount(int aIndex, quint32 Value);
  void SetAction(int aIndex, const QByteArray &Value);

  // Every rule with its whole sub-tree, into a new list of the same class.
  virtual std::unique_ptr<TqvkTCPCompareList> Clone() const;
  // The same with every expression compiled: safe to walk from several threads at once.
  std::shared_ptr<const TqvkTCPCompareList> Snapshot() const;

  // Raised by every change of this list or of any list below it.
  quint64 Generation() const { return FGeneration.load(); }
  // A snapshot's tree: never changed again, each rule compiled for the line it has.
  bool Frozen() const { return FFrozen; }
  // A snapshot's item of line aIndex (which must be in the list), without a type check.
  const TqvkTCPCompareItem *FrozenItem(int aIndex) const { return FFrozenItems[size_t(aIndex)]; }

  // A valid line goes to its sorted place (rules are tried in ascending byte count).
  int Add(const QString &S) override;
  void Put(int Index, const QString &S) override;
  void PutObject(int Index, TObject *AObject) override;
  void Delete(int Index) override;
  void Clear() override;

protected:
  void InsertItem(int Index, const QString &S, TObject *AObject) override;
  // A new empty list of the own class, for clones (sub-lists are always plain rule lists).
  virtual std::unique_ptr<TqvkTCPCompareList> NewList() const;
  // Rewrites one cell of line aIndex: -1 when the index is outside or the new line is invalid.
  int SetRuleCell(int aIndex, int aCell, const QString &aValue);
  void Changed();

private:
  friend class TqvkTCPCompareItem;
  void PrecompileAll() const;
  void Freeze();
  std::atomic<quint64> FGeneration{0};
  bool FFrozen = false;
  // A snapshot's items in their order (none where a line has no item), looked up once.
  std::vector<const TqvkTCPCompareItem *> FFrozenItems;
  TqvkTCPCompareItem *FOwnerItem = nullptr;
};

// The walk over a rule tree for one connection. Stateless between walks; one object per walk.
class TqvkTCPActionChecker {
public:
  virtual ~TqvkTCPActionChecker() = default;

  // aParentList is the root of the walk, aCompareList the list walked first; ReadCount and
  // CheckPosition (-1: none) seed that list. False at once when something is missing.
  bool Check(TqvkTCPBlockSocket *aSocket, TqvkTCPData *aData, bool aBubble, bool aFirstCoincidence,
             const TqvkTCPCompareList *aParentList, const TqvkTCPCompareList *aCompareList,
             qint64 ReadCount, qint64 CheckPosition, const TqvkTCPOnAction &aAction, int aTimeout);

protected:
  // The read count and position shared by the rules of one list.
  struct TListState {
    qint64 ReadCount = 0;
    qint64 Position = -1;
  };

  virtual bool CheckItem(const TqvkTCPCompareItem *aItem, const TqvkTCPRule &aRule,
                         TListState &vState);
  virtual bool CheckList(const TqvkTCPCompareList *aList, TListState &vState);
  // Receives what aByteCount still needs; false (a stop) when fewer bytes arrive.
  virtual bool ReadBytes(quint32 aByteCount, TListState &vState);
  virtual bool DoAction(const QByteArray &aAction);
  // aAction is the rule's own action (a walk may drop it).
  virtual bool CheckSubList(const TqvkTCPCompareItem *aItem, const QByteArray &aAction,
                            const TListState &aState);

  TqvkTCPBlockSocket *FSocket = nullptr;
  TqvkTCPData *FData = nullptr;
  bool FBubble = true;
  bool FFirstCoincidence = true;
  const TqvkTCPCompareList *FParentList = nullptr;
  const TqvkTCPOnAction *FAction = nullptr;
  int FTimeout = 0;
  bool FStop = false;
};
