/*
 * Tries byte buffers and socket input against a tree of rule lines and hands the action of a
 * matching rule to a callback. The cells of a rule live in the text of its list; the item beside
 * the line holds the sub-list and a compiled form, remade when the text differs. Edits rebuild a
 * whole line and raise a generation counter up to the root. Snapshot copies a tree, compiles it
 * and then freezes it, so a walk can reach items and rules by plain pointers. The walk receives
 * only the bytes the next rule still lacks.
 */
#include "qvkTCPCompare.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

#include "codepage.h"
#include "qvkTCPData.h"
#include "qvkTCPSocket.h"

// Cells past the third are not read. With '=' as separator, "0000000B=/index.html=home" gives
// ByteCount 11, RegExp "/index.html" and Action "home". An empty expression leaves FCode null,
// which Match takes as no match.
TqvkTCPRule::TqvkTCPRule(const QString &aLine, QChar aSeparator) : Line(aLine) {
  const QStringList cells = aLine.split(aSeparator);
  bool ok = false;
  ByteCount = cells.value(0).toUInt(&ok, 16);
  if (!ok) ByteCount = 0;
  RegExp = cells.value(1);
  if (cells.size() > 2) Action = cells.value(2).toLatin1();
  if (RegExp.isEmpty()) return;
  // The rules are single-byte texts; "." also matches line ends, as the expressions were
  // written for.
  const QByteArray pattern = CodePage::StringToAnsi(RegExp);
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()),
                                   PCRE2_SIZE(pattern.size()), PCRE2_DOTALL, &err, &off, nullptr);
  // FCode stays null, so the rule matches nothing, while Error keeps the reason for Compare to
  // pass on.
  if (!code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    Error = QString::fromLatin1(reinterpret_cast<const char *>(msg));
    return;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // the interpreter serves when JIT is unavailable
  FCode = code;
  // An expression without any special character (most routes are plain paths) matches where its
  // bytes occur: that is searched for directly.
  static constexpr char cSpecial[] = "\\^$.|?*+()[]{}";
  // "/status" is literal, while "/a.b" goes to PCRE2 because of its dot. A literal is compiled all
  // the same, since Match reads a null FCode as an unusable rule.
  FLiteral = !pattern.isEmpty() && std::none_of(pattern.begin(), pattern.end(), [](char c) {
    return c == 0 || std::strchr(cSpecial, c) != nullptr;
  });
  if (FLiteral) FPattern = pattern;
}

TqvkTCPRule::~TqvkTCPRule() {
  if (FCode) pcre2_code_free(static_cast<pcre2_code *>(FCode));
}

bool TqvkTCPRule::Match(const char *aBuffer, qsizetype aLen) const {
  if (!FCode || aLen <= 0 || !aBuffer) return false;
  if (FLiteral) {
    // The windows are short (a request target): the first byte is looked for, then the rest
    // compared, without the set-up of a general search.
    const qsizetype n = FPattern.size();
    const char *p = FPattern.constData();
    if (aLen < n) return false;
    // last is the final start with room for the whole pattern: 3 bytes sought in 5 give the starts
    // 0 to 2. Ending memchr there keeps the memcmp inside the buffer.
    for (const char *at = aBuffer, *last = aBuffer + aLen - n; at <= last;) {
      at = static_cast<const char *>(std::memchr(at, p[0], size_t(last - at + 1)));
      if (!at) return false;
      if (std::memcmp(at + 1, p + 1, size_t(n - 1)) == 0) return true;
      ++at;
    }
    return false;
  }
  // One small match block per thread: only "found or not" is asked.
  thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  const int rc = pcre2_match(static_cast<const pcre2_code *>(FCode),
                             reinterpret_cast<PCRE2_SPTR>(aBuffer), PCRE2_SIZE(aLen), 0, 0, md.get(),
                             nullptr);
  // With room for one offset pair only, PCRE2 returns 0 for a match that has captures, so 0 counts
  // as found. No match and errors are negative.
  return rc >= 0;
}

namespace {

// Leading zeros make text order equal to number order: 10 becomes "0000000A" and sorts before 16
// as "00000010", where a plain "A" would sort after "10".
QString HexCount(quint32 aCount) { return QStringLiteral("%1").arg(aCount, 8, 16, QLatin1Char('0')).toUpper(); }

} // namespace

// ---------------------------------------------------------------------------------------------

TqvkTCPCompareItem::TqvkTCPCompareItem(QObject *aParent) : TqvkCustomRegExpItem(aParent) {}

TqvkTCPCompareItem::~TqvkTCPCompareItem() = default;

std::unique_ptr<TqvkCustomRegExpList> TqvkTCPCompareItem::CreateList() const {
  auto l = std::make_unique<TqvkTCPCompareList>();
  // The way up for Changed: without it, an edit in a sub-list would not raise the generation of
  // the lists above.
  l->FOwnerItem = const_cast<TqvkTCPCompareItem *>(this);
  return l;
}

// The unchecked cast relies on CreateList making no other kind of list.
TqvkTCPCompareList *TqvkTCPCompareItem::List() const {
  return static_cast<TqvkTCPCompareList *>(TqvkCustomRegExpItem::List());
}

TqvkTCPCompareList *TqvkTCPCompareItem::ParentList() const {
  return qobject_cast<TqvkTCPCompareList *>(Parent());
}

// The cached rule is valid only for the text it was made from, so a rewritten line is compiled
// again at its next use. Threads that miss the cache together may each compile; the last store
// stays, and each caller's shared pointer keeps its own rule alive.
std::shared_ptr<const TqvkTCPRule> TqvkTCPCompareItem::Rule(const QString &aLine) const {
  std::shared_ptr<const TqvkTCPRule> r = std::atomic_load(&FRule);
  // A rule made from this very line shares its text: no need to compare it character by character.
  if (r && ((r->Line.constData() == aLine.constData() && r->Line.size() == aLine.size()) || r->Line == aLine)) return r;
  const TqvkTCPCompareList *p = ParentList();
  r = std::make_shared<const TqvkTCPRule>(aLine, p ? p->ColumnSeparator() : QLatin1Char('='));
  std::atomic_store(&FRule, r);
  return r;
}

std::shared_ptr<const TqvkTCPRule> TqvkTCPCompareItem::Rule() const {
  TqvkTCPCompareList *p = ParentList();
  if (!p) return nullptr;
  const int i = p->IndexOfObject(this);
  return i < 0 ? nullptr : Rule(p->Get(i));
}

// The item stores no cells. This and the accessors below look up its line in the parent list;
// without a parent, reads give 0 or empty and writes do nothing.
quint32 TqvkTCPCompareItem::ByteCount() const {
  TqvkTCPCompareList *p = ParentList();
  return p ? p->GetByteCount(this) : 0;
}

void TqvkTCPCompareItem::SetByteCount(quint32 Value) {
  if (TqvkTCPCompareList *p = ParentList()) p->SetByteCountByItem(this, Value);
}

QByteArray TqvkTCPCompareItem::Action() const {
  TqvkTCPCompareList *p = ParentList();
  return p ? p->GetAction(this) : QByteArray();
}

void TqvkTCPCompareItem::SetAction(const QByteArray &Value) {
  if (TqvkTCPCompareList *p = ParentList()) p->SetActionByItem(this, Value);
}

QString TqvkTCPCompareItem::GetRegExp() const {
  TqvkTCPCompareList *p = ParentList();
  return p ? p->GetRegExp(this) : QString();
}

void TqvkTCPCompareItem::SetRegExp(const QString &Value) {
  if (TqvkTCPCompareList *p = ParentList()) p->SetRegExpByItem(this, Value);
}

std::unique_ptr<TqvkTCPCompareItem> TqvkTCPCompareItem::Clone(TqvkTCPCompareList *aParent) const {
  auto item = std::make_unique<TqvkTCPCompareItem>();
  item->Assign(*this);
  item->SetParent(aParent);
  return item;
}

// The rule's ByteCount plays no part here: the whole of aLen is searched, so the caller chooses
// the window. vError is written only when the expression did not compile and is otherwise left as
// it was.
bool TqvkTCPCompareItem::Compare(const char *aBuffer, qsizetype aLen, QString *vError) const {
  if (aLen <= 0) return false;
  std::shared_ptr<const TqvkTCPRule> r = Rule();
  if (!r || r->RegExp.isEmpty()) return false;
  if (!r->Error.isEmpty() && vError) *vError = r->Error;
  return r->Match(aBuffer, aLen);
}

bool TqvkTCPCompareItem::Compare(QByteArray &vAction, const char *aBuffer, qsizetype aLen) const {
  vAction.clear();
  if (!Compare(aBuffer, aLen)) return false;
  vAction = Action();
  return true;
}

// ---------------------------------------------------------------------------------------------

TqvkTCPCompareList::TqvkTCPCompareList(QObject *aParent) : TqvkCustomRegExpList(aParent) {
  SetNameValueSeparator(QLatin1Char('='));
  SetColumnSeparator(QLatin1Char('='));
  SetCellNameValueSeparator(QLatin1Char('='));
  // Since the list owns its items, Put has to detach an item before it removes the line.
  SetOwnsObjects(true);
  SetSorted(true);
}

std::unique_ptr<TqvkTCPCompareList> TqvkTCPCompareList::NewList() const {
  return std::make_unique<TqvkTCPCompareList>();
}

std::unique_ptr<QObject> TqvkTCPCompareList::ObjectCreator() const {
  return std::make_unique<TqvkTCPCompareItem>();
}

// A line already present is refused too, so a caller that may produce the same text again has to
// look for it first, as AddItem and SetRuleCell do.
bool TqvkTCPCompareList::IsValidLine(const QString &S) const {
  if (S.isEmpty() || IndexOf(S) >= 0) return false;
  const QChar sep = ColumnSeparator();
  if (S.at(0) == sep) return false;
  const QStringList cells = S.split(sep);
  if (cells.size() < 2) return false;
  bool ok = false;
  const qulonglong count = cells[0].toULongLong(&ok, 16);
  return ok && count > 0 && !cells[1].isEmpty();
}

QString TqvkTCPCompareList::MakeLine(quint32 aByteCount, const QString &aRegExp,
                                     const QByteArray &aAction, QChar aSeparator) {
  QString line = HexCount(aByteCount) + aSeparator + aRegExp;
  // Without an action the third cell is left out with its separator: 4 and "/abc" give
  // "00000004=/abc".
  if (!aAction.isEmpty()) line += aSeparator + QString::fromLatin1(aAction);
  return line;
}

TqvkTCPCompareItem *TqvkTCPCompareList::AddItem(quint32 aByteCount, const QString &aRegExp,
                                                const QByteArray &aAction) {
  if (aByteCount == 0 || aRegExp.isEmpty()) return nullptr;
  const QString line = MakeLine(aByteCount, aRegExp, aAction, ColumnSeparator());
  // Looked up first because Add answers -1 for a line that is already there.
  const int existing = IndexOf(line);
  if (existing >= 0) return GetItem(existing);
  const int i = Add(line);
  return i >= 0 ? GetItem(i) : nullptr;
}

// The count is the length of the expression's text: 4 for "/abc", but also 4 for "/a.*". An
// expression whose matches need a longer window takes the form with an explicit count.
TqvkTCPCompareItem *TqvkTCPCompareList::AddItem(const QString &aRegExp, const QByteArray &aReaction) {
  return AddItem(quint32(aRegExp.size()), aRegExp, aReaction);
}

TqvkTCPCompareItem *TqvkTCPCompareList::AddItem(const QString &aRegExp) {
  return AddItem(aRegExp, aRegExp.toLatin1());
}

TqvkTCPCompareItem *TqvkTCPCompareList::GetItem(int aIndex) const {
  return qobject_cast<TqvkTCPCompareItem *>(TqvkCustomRegExpList::GetItem(aIndex));
}

TqvkTCPCompareItem *TqvkTCPCompareList::GetItem(const QString &aRegExp) const {
  // Goes in list order, so of several rules with this expression the first line wins, whatever its
  // action.
  for (int i = 0; i < Count(); ++i)
    if (GetRegExp(i) == aRegExp) return GetItem(i);
  return nullptr;
}

QString TqvkTCPCompareList::GetRegExp(int Index) const {
  return (Index >= 0 && Index < Count()) ? GetCell(Index, 1) : QString();
}

QString TqvkTCPCompareList::GetRegExp(const TqvkCustomRegExpItem *aItem) const {
  return GetRegExp(IndexOfObject(aItem));
}

QByteArray TqvkTCPCompareList::GetAction(int aIndex) const {
  return (aIndex >= 0 && aIndex < Count()) ? GetCell(aIndex, 2).toLatin1() : QByteArray();
}

QByteArray TqvkTCPCompareList::GetAction(const TqvkTCPCompareItem *aItem) const {
  return GetAction(IndexOfObject(aItem));
}

quint32 TqvkTCPCompareList::GetByteCount(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return 0;
  bool ok = false;
  const quint32 v = GetCell(aIndex, 0).toUInt(&ok, 16);
  return ok ? v : 0;
}

quint32 TqvkTCPCompareList::GetByteCount(const TqvkTCPCompareItem *aItem) const {
  return GetByteCount(IndexOfObject(aItem));
}

// Takes the two other cells from the present line and builds the whole line anew. The index may
// change: raising the count of "00000004=/abc" to 16 gives "00000010=/abc", which sorts behind the
// rules for 8 bytes.
int TqvkTCPCompareList::SetRuleCell(int aIndex, int aCell, const QString &aValue) {
  if (aIndex < 0 || aIndex >= Count()) return -1;
  const quint32 count = aCell == 0 ? aValue.toUInt(nullptr, 16) : GetByteCount(aIndex);
  const QString regExp = aCell == 1 ? aValue : GetRegExp(aIndex);
  const QByteArray action = aCell == 2 ? aValue.toLatin1() : GetAction(aIndex);
  const QString line = MakeLine(count, regExp, action, ColumnSeparator());
  // An unchanged line is a success, and must be caught before IsValidLine, which would refuse it
  // as a duplicate.
  if (line == Get(aIndex)) return aIndex;
  if (!IsValidLine(line)) return -1;
  Put(aIndex, line);
  return IndexOf(line);
}

int TqvkTCPCompareList::SetRegExpByItem(const TqvkTCPCompareItem *aItem, const QString &Value) {
  return SetRuleCell(IndexOfObject(aItem), 1, Value);
}

int TqvkTCPCompareList::SetActionByItem(const TqvkTCPCompareItem *aItem, const QByteArray &Value) {
  return SetRuleCell(IndexOfObject(aItem), 2, QString::fromLatin1(Value));
}

int TqvkTCPCompareList::SetByteCountByItem(const TqvkTCPCompareItem *aItem, quint32 Value) {
  if (Value == 0) return -1;
  return SetRuleCell(IndexOfObject(aItem), 0, HexCount(Value));
}

void TqvkTCPCompareList::SetByteCount(int aIndex, quint32 Value) {
  if (Value != 0) SetRuleCell(aIndex, 0, HexCount(Value));
}

void TqvkTCPCompareList::SetAction(int aIndex, const QByteArray &Value) {
  SetRuleCell(aIndex, 2, QString::fromLatin1(Value));
}

std::unique_ptr<TqvkTCPCompareList> TqvkTCPCompareList::Clone() const {
  // NewList is virtual, so a derived list is cloned into its own class.
  std::unique_ptr<TqvkTCPCompareList> l = NewList();
  l->Assign(*this);
  return l;
}

void TqvkTCPCompareList::PrecompileAll() const {
  for (int i = 0; i < Count(); ++i)
    if (TqvkTCPCompareItem *item = GetItem(i)) {
      // Called for its side effect: it fills the item's cached rule, which FrozenRule later
      // returns as it is.
      item->Rule(Get(i));
      item->List()->PrecompileAll();
    }
}

// The order matters: the copy is compiled while it is still private to this call, then frozen. It
// is handed out as const, and later edits of the source do not reach it.
std::shared_ptr<const TqvkTCPCompareList> TqvkTCPCompareList::Snapshot() const {
  std::shared_ptr<TqvkTCPCompareList> l(Clone().release());
  l->PrecompileAll();
  l->Freeze();
  return l;
}

// Stores raw item pointers, so a list must not change after this: a removed or moved line would
// leave FFrozenItems out of step.
void TqvkTCPCompareList::Freeze() {
  FFrozen = true;
  FFrozenItems.clear();
  for (int i = 0; i < Count(); ++i) {
    TqvkTCPCompareItem *item = GetItem(i);
    // A null item is stored as well, to keep entry i beside line i.
    FFrozenItems.push_back(item);
    if (item) item->List()->Freeze();
  }
}

// Climbs by way of the owner items to the root. One edit may count more than once, so compare
// generations for a difference, not for a step of one.
void TqvkTCPCompareList::Changed() {
  ++FGeneration;
  if (FOwnerItem)
    if (TqvkTCPCompareList *p = FOwnerItem->ParentList()) p->Changed();
}

void TqvkTCPCompareList::InsertItem(int Index, const QString &S, TObject *AObject) {
  TqvkCustomRegExpList::InsertItem(Index, S, AObject);
  Changed();
}

// The new item is released to the list, which owns it from then on.
int TqvkTCPCompareList::Add(const QString &S) {
  if (!IsValidLine(S)) return -1;
  return AddObject(S, ObjectCreator().release());
}

void TqvkTCPCompareList::Put(int Index, const QString &S) {
  // The list is sorted, so a rewritten line takes its new place with its item.
  if (Index < 0 || Index >= Count() || !IsValidLine(S)) return;
  TObject *item = FList[Index].FObject;
  // Detached so that Delete does not destroy it: the same item, with its sub-list, goes back in
  // under the new text, and pointers to it stay good.
  FList[Index].FObject = nullptr;
  TqvkCustomRegExpList::Delete(Index);
  AddObject(S, item);
  Changed();
}

void TqvkTCPCompareList::PutObject(int Index, TObject *AObject) {
  TqvkCustomRegExpList::PutObject(Index, AObject);
  Changed();
}

void TqvkTCPCompareList::Delete(int Index) {
  TqvkCustomRegExpList::Delete(Index);
  Changed();
}

void TqvkTCPCompareList::Clear() {
  TqvkCustomRegExpList::Clear();
  Changed();
}

// ---------------------------------------------------------------------------------------------

bool TqvkTCPActionChecker::Check(TqvkTCPBlockSocket *aSocket, TqvkTCPData *aData, bool aBubble,
                                 bool aFirstCoincidence, const TqvkTCPCompareList *aParentList,
                                 const TqvkTCPCompareList *aCompareList, qint64 ReadCount,
                                 qint64 CheckPosition, const TqvkTCPOnAction &aAction, int aTimeout) {
  if (!aSocket || !aData || !aAction || !aCompareList || !aParentList) return false;
  FSocket = aSocket;
  FData = aData;
  FBubble = aBubble;
  FFirstCoincidence = aFirstCoincidence;
  FParentList = aParentList;
  // Only the address of the caller's callback is kept, so it is good for the length of this call.
  FAction = &aAction;
  FTimeout = aTimeout;
  FStop = false;
  TListState state{ReadCount, CheckPosition};
  return CheckList(aCompareList, state);
}

// True means a rule matched and the list is done. False means no match, or with FStop set that the
// input ran short. vState passes from rule to rule, so bytes received for one serve the next.
bool TqvkTCPActionChecker::CheckList(const TqvkTCPCompareList *aList, TListState &vState) {
  const bool frozen = aList->Frozen();
  for (int i = 0; i < aList->Count(); ++i) {
    const TqvkTCPCompareItem *item = frozen ? aList->FrozenItem(i) : aList->GetItem(i);
    if (!item) continue;
    // Keeps a rule of an unfrozen list alive through CheckItem, even if the item's cached one is
    // replaced meanwhile.
    std::shared_ptr<const TqvkTCPRule> held;
    const TqvkTCPRule *rule = frozen ? item->FrozenRule() : nullptr;
    if (!rule) {
      held = item->Rule(aList->Get(i));
      rule = held.get();
    }
    if (CheckItem(item, *rule, vState)) return true;
    if (FStop) return false;
  }
  return false;
}

// Receives only the difference: after a rule of 4 bytes, one of 10 asks for 6 more. They are
// appended at the end of the data, so the window stays in one piece.
bool TqvkTCPActionChecker::ReadBytes(quint32 aByteCount, TListState &vState) {
  const qint64 missing = qint64(aByteCount) - vState.ReadCount;
  if (missing <= 0) return true;
  const qint64 start = FData->Size();
  FData->SetPosition(start);
  qint64 got = 0;
  FData->WriteFromSocket(FSocket, quint32(missing), FTimeout, got);
  if (got < missing) return false;
  vState.ReadCount += missing;
  // Set by the first receive of a list only, so its rules share one window start.
  if (vState.Position < 0) vState.Position = start;
  return true;
}

bool TqvkTCPActionChecker::CheckItem(const TqvkTCPCompareItem *aItem, const TqvkTCPRule &aRule,
                                     TListState &vState) {
  if (!ReadBytes(aRule.ByteCount, vState)) {
    // Later rules of the sorted list need at least as many bytes, so trying them would be of no
    // use.
    FStop = true;
    return false;
  }
  const qint64 pos = vState.Position < 0 ? 0 : vState.Position;
  // The window is the rule's own count even when more bytes are there, and is cut to what the data
  // holds.
  const qint64 len = std::min<qint64>(aRule.ByteCount, FData->Size() - pos);
  if (len <= 0 || !aRule.Match(FData->Memory() + pos, len)) return false;
  if (DoAction(aRule.Action)) return true;
  // A fresh state makes the sub-list receive new bytes behind those already read: below a rule of
  // 4 bytes, a sub-rule of 6 sees bytes 4 to 9.
  CheckSubList(aItem, aRule.Action, TListState{0, -1});
  return true;
}

// When bubbling, the callback is left to CheckSubList, after the deeper rules. True ends the walk
// at this rule, without its sub-list.
bool TqvkTCPActionChecker::DoAction(const QByteArray &aAction) {
  if (FBubble || aAction.isEmpty()) return false;
  (*FAction)(FSocket, FData, aAction);
  return FFirstCoincidence;
}

bool TqvkTCPActionChecker::CheckSubList(const TqvkTCPCompareItem *aItem, const QByteArray &aAction,
                                        const TListState &aState) {
  bool result = false;
  const TqvkTCPCompareList *sub = aItem->List();
  if (sub && sub->Count() > 0) {
    TListState state = aState;
    result = CheckList(sub, state) && FFirstCoincidence;
  }
  // Say a rule A and its sub-rule B both match and have actions. Bubbling calls B alone with
  // FFirstCoincidence, else B and then A; without bubbling it is A alone, else A and then B.
  if (!result && FBubble && !aAction.isEmpty()) (*FAction)(FSocket, FData, aAction);
  return result;
}
