/*
 * Turns JSON text into a tree of typed nodes and such a tree back into text. The reader descends
 * recursively with one position in the text: a method that finds no value of its kind returns null
 * so that the next kind can be tried, while Fatal gives up the whole document. Arrays and objects
 * own their children; an object's children are name and value pairs, and it can keep a balanced
 * tree from names to positions that must follow each change of the child list. The writer goes
 * down the tree by SelfType and appends to one string.
 */
#include "qvklkjson.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <locale.h>

// ---------------------------------------------------------------------------------------------
// Nodes

QString TqvkLkJSONNode::SelfTypeName() const {
  // Indexed by the numeric value of SelfType(), so the order must follow the type constants; a
  // value past the end is reported as jtUnknown.
  static const char *const Names[] = {"jtUnknown", "jtNumber", "jtString", "jtBoolean",
                                      "jtNull",    "jtArray",  "jtObject"};
  const unsigned t = SelfType();
  return QString::fromLatin1(t < std::size(Names) ? Names[t] : Names[0]);
}

TqvkLkJSONNode *TqvkLkJSONNode::GetField(const QVariant &) const {
  return const_cast<TqvkLkJSONNode *>(this);
}

bool TqvkLkJSONNode::AsBoolean() const {
  // The typed accessors of a node answer a node of another type with a default such as false, 0 or
  // an empty text, where the NodeTo... helpers below throw.
  auto b = dynamic_cast<const TqvkLkJSONBoolean *>(this);
  return b && b->GetValue().toBool();
}

double TqvkLkJSONNode::AsFloat() const {
  auto n = dynamic_cast<const TqvkLkJSONNumber *>(this);
  return n ? double(n->Number()) : 0.0;
}

qint64 TqvkLkJSONNode::AsInt64() const {
  auto n = dynamic_cast<const TqvkLkJSONNumber *>(this);
  if (!n) return 0;
  // Rounds down, so -1.5 gives -2. NaN is sorted out first because it fails every comparison below
  // and its conversion to an integer is undefined.
  const long double v = std::floor(n->Number());
  if (std::isnan(v)) return 0;
  // The extended type holds every integer up to 2^64 exactly, so the whole unsigned range comes
  // through; the signed view of it is the same bits.
  constexpr long double Min = -9223372036854775808.0L;
  constexpr long double Two63 = 9223372036854775808.0L;
  constexpr long double Two64 = 18446744073709551616.0L;
  if (v <= Min) return std::numeric_limits<qint64>::min();
  // From 2^64 on the result is all bits set, which reads as -1; 2^63 itself takes the next branch
  // and reads as the smallest qint64.
  if (v >= Two64) return qint64(std::numeric_limits<quint64>::max());
  if (v >= Two63) return qint64(quint64(v));
  return qint64(v);
}

qint32 TqvkLkJSONNode::AsInteger() const {
  // Keeps the low 32 bits and does not clamp: 4294967297 gives 1 and 3000000000 gives -1294967296.
  return qint32(quint32(quint64(AsInt64())));
}

QString TqvkLkJSONNode::AsString() const {
  auto s = dynamic_cast<const TqvkLkJSONString *>(this);
  return s ? s->Text() : QString();
}

QString TqvkLkJSONNode::AsJSON() const { return TqvkLkJSON::GenerateText(this); }

std::unique_ptr<TqvkLkJSONNumber> TqvkLkJSONNumber::Generate(long double aValue) {
  return std::make_unique<TqvkLkJSONNumber>(aValue);
}

std::unique_ptr<TqvkLkJSONString> TqvkLkJSONString::Generate(const QString &aValue) {
  return std::make_unique<TqvkLkJSONString>(aValue);
}

std::unique_ptr<TqvkLkJSONBoolean> TqvkLkJSONBoolean::Generate(bool aValue) {
  return std::make_unique<TqvkLkJSONBoolean>(aValue);
}

std::unique_ptr<TqvkLkJSONNull> TqvkLkJSONNull::Generate() { return std::make_unique<TqvkLkJSONNull>(); }

std::unique_ptr<TqvkLkJSONObjectMethod>
TqvkLkJSONObjectMethod::Generate(const QString &aName, std::unique_ptr<TqvkLkJSONNode> aValue) {
  return std::make_unique<TqvkLkJSONObjectMethod>(aName, std::move(aValue));
}

// ---------------------------------------------------------------------------------------------
// Lists

namespace {

// A numeric key of GetField; false for every other kind of key.
bool NumericKey(const QVariant &aKey, int &vIndex) {
  // The stored type decides, not whether it could be converted: a string "3" or a bool is no
  // position.
  switch (aKey.metaType().id()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Long:
  case QMetaType::ULong:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Double:
  case QMetaType::Float:
    vIndex = aKey.toInt();
    return true;
  default:
    return false;
  }
}

[[noreturn]] void InvalidCast() { throw EJSONInvalidCast("Invalid class typecast"); }

// A missing node counts as 0, a node of another type throws. The fraction is cut off and the range
// clamped, so -1.5 gives -1 and 3000000000 gives 2147483647, where AsInteger rounds down and
// wraps.
int NodeToInt(const TqvkLkJSONNode *aNode) {
  if (!aNode) return 0;
  auto n = dynamic_cast<const TqvkLkJSONNumber *>(aNode);
  if (!n) InvalidCast();
  const long double v = std::trunc(n->Number());
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0L) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0L) return std::numeric_limits<int>::min();
  return int(v);
}

double NodeToDouble(const TqvkLkJSONNode *aNode) {
  if (!aNode) return 0;
  auto n = dynamic_cast<const TqvkLkJSONNumber *>(aNode);
  if (!n) InvalidCast();
  return double(n->Number());
}

QString NodeToString(const TqvkLkJSONNode *aNode) {
  if (!aNode) return {};
  auto s = dynamic_cast<const TqvkLkJSONString *>(aNode);
  if (!s) InvalidCast();
  return s->Text();
}

bool NodeToBoolean(const TqvkLkJSONNode *aNode) {
  if (!aNode) return false;
  auto b = dynamic_cast<const TqvkLkJSONBoolean *>(aNode);
  if (!b) InvalidCast();
  return b->GetValue().toBool();
}

} // namespace

// Releases the children one by one from the last to the first, an order the container's own
// destructor does not promise.
TqvkLkJSONCustomList::~TqvkLkJSONCustomList() {
  while (!FList.empty()) FList.pop_back();
}

TqvkLkJSONNode *TqvkLkJSONCustomList::GetChild(int idx) const {
  // An index out of range gives null, so the -1 of a failed search can be passed straight in, as
  // OldGetField does through Method.
  return idx >= 0 && idx < int(FList.size()) ? FList[size_t(idx)].get() : nullptr;
}

void TqvkLkJSONCustomList::SetChild(int idx, std::unique_ptr<TqvkLkJSONNode> aNode) {
  if (idx >= 0 && idx < int(FList.size())) FList[size_t(idx)] = std::move(aNode);
}

TqvkLkJSONNode *TqvkLkJSONCustomList::GetField(const QVariant &AName) const {
  int idx;
  if (NumericKey(AName, idx)) return GetChild(idx);
  return const_cast<TqvkLkJSONCustomList *>(this);
}

TqvkLkJSONNode *TqvkLkJSONCustomList::GetElement(int idx, QString &vName) const {
  vName = QString::number(idx);
  return GetChild(idx);
}

int TqvkLkJSONCustomList::AddChild(std::unique_ptr<TqvkLkJSONNode> aNode) {
  if (!aNode) return -1;
  FList.push_back(std::move(aNode));
  return int(FList.size()) - 1;
}

void TqvkLkJSONCustomList::DeleteChild(int idx) {
  if (idx >= 0 && idx < int(FList.size())) FList.erase(FList.begin() + idx);
}

int TqvkLkJSONCustomList::IndexOfChild(const TqvkLkJSONNode *aNode) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == aNode) return int(i);
  return -1;
}

int TqvkLkJSONCustomList::getInt(int idx) const { return NodeToInt(GetChild(idx)); }
QString TqvkLkJSONCustomList::getString(int idx) const { return NodeToString(GetChild(idx)); }
QString TqvkLkJSONCustomList::getWideString(int idx) const { return NodeToString(GetChild(idx)); }
double TqvkLkJSONCustomList::getDouble(int idx) const { return NodeToDouble(GetChild(idx)); }
bool TqvkLkJSONCustomList::getBoolean(int idx) const { return NodeToBoolean(GetChild(idx)); }

void TqvkLkJSONCustomList::ForEach(const TqvkLkJSONFuncEnum &fnCallBack, void *pUserData) const {
  if (!fnCallBack) return;
  // GetElement is virtual: an array gives the position as the name, an object the member's name
  // and value. GetCount is read in each round, so a callback may shorten the list, but removing
  // the current element makes the walk pass over the one that follows.
  for (int i = 0; i < GetCount(); ++i) {
    QString name;
    TqvkLkJSONNode *node = GetElement(i, name);
    if (!node) continue;
    bool goOn = true;
    fnCallBack(name, node, pUserData, goOn);
    if (!goOn) break;
  }
}

std::unique_ptr<TqvkLkJSONArray> TqvkLkJSONArray::Generate() { return std::make_unique<TqvkLkJSONArray>(); }

int TqvkLkJSONArray::Add(std::unique_ptr<TqvkLkJSONNode> aNode) { return AddChild(std::move(aNode)); }
int TqvkLkJSONArray::Add(bool aBoolean) { return Add(TqvkLkJSONBoolean::Generate(aBoolean)); }
int TqvkLkJSONArray::Add(double aNumber) { return Add(TqvkLkJSONNumber::Generate(aNumber)); }
int TqvkLkJSONArray::Add(int aNumber) { return Add(TqvkLkJSONNumber::Generate(aNumber)); }
int TqvkLkJSONArray::Add(const QString &aString) { return Add(TqvkLkJSONString::Generate(aString)); }

// ---------------------------------------------------------------------------------------------
// Name index

TqvkBalTree::TqvkBalTree() {
  // The sentinel stands in for every missing child. Its links to itself and its level 0 let skew
  // and split read t->left->level or t->right->right->level without testing for null.
  FSentinel.left = FSentinel.right = &FSentinel;
  FSentinel.level = 0;
  FSentinel.key = -1;
  fbottom = &FSentinel;
  fdeleted = flast = froot = fbottom;
}

TqvkBalTree::~TqvkBalTree() { Clear(); }

void TqvkBalTree::FreeTree(TqvkBalNode *t) {
  if (t == fbottom) return;
  FreeTree(t->left);
  FreeTree(t->right);
  delete t;
}

void TqvkBalTree::Clear() {
  FreeTree(froot);
  froot = fdeleted = flast = fbottom;
}

// The rotations never touch the shared sentinel: its links point to itself and its level must
// stay 0.
void TqvkBalTree::skew(TqvkBalNode *&t) {
  // A left child on the same level is turned into a right one by a rotation to the right. t is a
  // reference to the parent's link, so assigning it rehangs the subtree.
  if (t == fbottom || t->left->level != t->level) return;
  TqvkBalNode *temp = t;
  t = t->left;
  temp->left = t->right;
  t->right = temp;
}

void TqvkBalTree::split(TqvkBalNode *&t) {
  // Two right links in a row on one level are too many, and the middle node moves up. Inserting a,
  // b, c gives a chain on level 1; b then becomes the root on level 2 with a and c below it.
  if (t == fbottom || t->right->right->level != t->level) return;
  TqvkBalNode *temp = t;
  t = t->right;
  temp->right = t->left;
  t->left = temp;
  ++t->level;
}

bool TqvkBalTree::InsertAt(TqvkBalNode *&t, const QString &ws, int x) {
  if (t == fbottom) {
    t = new TqvkBalNode{fbottom, fbottom, 1, x, ws};
    return true;
  }
  const int c = QString::compare(ws, t->nm, Qt::CaseSensitive);
  // A name already present keeps its first position, and the false result skips the rebalancing on
  // the way back since nothing changed.
  if (c == 0) return false;
  if (!InsertAt(c < 0 ? t->left : t->right, ws, x)) return false;
  skew(t);
  split(t);
  return true;
}

bool TqvkBalTree::Insert(const QString &ws, int x) { return InsertAt(froot, ws, x); }

bool TqvkBalTree::DeleteAt(TqvkBalNode *&t, const QString &ws) {
  if (t == fbottom) return false;
  bool r;
  flast = t;
  if (QString::compare(ws, t->nm, Qt::CaseSensitive) < 0) {
    r = DeleteAt(t->left, ws);
  } else {
    // Equal names also turn right, so at the bottom fdeleted is the last node whose name is not
    // above ws, the only candidate for removal, and flast is the lowest node visited.
    fdeleted = t;
    r = DeleteAt(t->right, ws);
  }
  if (t == flast && fdeleted != fbottom && QString::compare(ws, fdeleted->nm, Qt::CaseSensitive) == 0) {
    // t is the in-order neighbour of the node to remove: it takes that node's place.
    fdeleted->key = t->key;
    fdeleted->nm = t->nm;
    fdeleted = fbottom;
    TqvkBalNode *old = t;
    // The lowest node has no left child, so its right child, or the sentinel, can take its place.
    t = t->right;
    delete old;
    r = true;
  } else if (int(t->left->level) < int(t->level) - 1 || int(t->right->level) < int(t->level) - 1) {
    // A child two levels below its parent breaks the balance. The node comes down a level, taking
    // along a right child that would now stand higher, and up to three skews and two splits
    // restore the shape.
    --t->level;
    if (t->right->level > t->level) t->right->level = t->level;
    skew(t);
    skew(t->right);
    skew(t->right->right);
    split(t);
    split(t->right);
  }
  return r;
}

bool TqvkBalTree::Delete(const QString &ws) {
  // These two are scratch values of one deletion. They start at the sentinel because DeleteAt
  // tests for it, and are cleared afterwards so that no pointer to the freed node remains.
  fdeleted = flast = fbottom;
  const bool r = DeleteAt(froot, ws);
  fdeleted = flast = fbottom;
  return r;
}

int TqvkBalTree::IndexOf(const QString &ws) const {
  const TqvkBalNode *t = froot;
  while (t != fbottom) {
    const int c = QString::compare(ws, t->nm, Qt::CaseSensitive);
    if (c == 0) return t->key;
    t = c < 0 ? t->left : t->right;
  }
  return -1;
}

QString TqvkBalTree::counters() const {
  return QStringLiteral("Balanced tree root node level is %1").arg(froot->level);
}

void TqvkBalTree::ShiftDownAt(TqvkBalNode *t, int aPos) {
  if (t == fbottom) return;
  // The tree is ordered by name, not by position, so every node has to be visited. A key equal to
  // aPos stays as it is; DeleteChild makes sure beforehand that no such entry is left.
  if (t->key > aPos) --t->key;
  ShiftDownAt(t->left, aPos);
  ShiftDownAt(t->right, aPos);
}

void TqvkBalTree::ShiftDown(int aPos) { ShiftDownAt(froot, aPos); }

// ---------------------------------------------------------------------------------------------
// Objects

TqvkLkJSONObject::TqvkLkJSONObject(bool bUseHash) : FUseHash(bUseHash) {}

std::unique_ptr<TqvkLkJSONObject> TqvkLkJSONObject::Generate(bool AUseHash) {
  return std::make_unique<TqvkLkJSONObject>(AUseHash);
}

TqvkLkJSONObjectMethod *TqvkLkJSONObject::Method(int idx) const {
  // The cast relies on every child of an object being a name and value pair, which Add and
  // SetChild see to.
  return static_cast<TqvkLkJSONObjectMethod *>(GetChild(idx));
}

int TqvkLkJSONObject::Add(const QString &aName, std::unique_ptr<TqvkLkJSONNode> aNode) {
  if (!aNode) return -1;
  const int idx = AddChild(TqvkLkJSONObjectMethod::Generate(aName, std::move(aNode)));
  // The index refuses a name it already has. After adding "a" twice both members are children, but
  // IndexOfName gives the first, as the linear search without an index would.
  if (FUseHash) ht.Insert(aName, idx);
  return idx;
}

int TqvkLkJSONObject::Add(const QString &aName, bool aBoolean) {
  return Add(aName, TqvkLkJSONBoolean::Generate(aBoolean));
}
int TqvkLkJSONObject::Add(const QString &aName, double aNumber) {
  return Add(aName, TqvkLkJSONNumber::Generate(aNumber));
}
int TqvkLkJSONObject::Add(const QString &aName, int aNumber) {
  return Add(aName, TqvkLkJSONNumber::Generate(aNumber));
}
int TqvkLkJSONObject::Add(const QString &aName, const QString &aString) {
  return Add(aName, TqvkLkJSONString::Generate(aString));
}

int TqvkLkJSONObject::IndexOfName(const QString &aName) const {
  if (FUseHash) return ht.IndexOf(aName);
  for (int i = 0; i < GetCount(); ++i)
    if (Method(i)->Name() == aName) return i;
  return -1;
}

int TqvkLkJSONObject::IndexOfObject(const TqvkLkJSONNode *aobj) const {
  for (int i = 0; i < GetCount(); ++i)
    if (Method(i)->ObjValue() == aobj) return i;
  return -1;
}

QString TqvkLkJSONObject::GetNameOf(int idx) const {
  TqvkLkJSONObjectMethod *m = Method(idx);
  return m ? m->Name() : QString();
}

TqvkLkJSONNode *TqvkLkJSONObject::OldGetField(const QString &nm) const {
  TqvkLkJSONObjectMethod *m = Method(IndexOfName(nm));
  return m ? m->ObjValue() : nullptr;
}

void TqvkLkJSONObject::OldSetField(const QString &nm, std::unique_ptr<TqvkLkJSONNode> aValue) {
  // Replaces an existing value only: with an unknown name nothing is added and aValue is
  // destroyed.
  if (TqvkLkJSONObjectMethod *m = Method(IndexOfName(nm))) m->SetObjValue(std::move(aValue));
}

TqvkLkJSONNode *TqvkLkJSONObject::GetField(const QVariant &AName) const {
  // A text key gives the member's value, a numeric key the whole pair at that position, because
  // the base class looks in the child list.
  if (AName.metaType().id() == QMetaType::QString) return OldGetField(AName.toString());
  return TqvkLkJSONCustomList::GetField(AName);
}

TqvkLkJSONNode *TqvkLkJSONObject::GetFieldByIndex(int idx) const {
  const QString nm = GetNameOf(idx);
  return nm.isEmpty() ? nullptr : OldGetField(nm);
}

void TqvkLkJSONObject::SetFieldByIndex(int idx, std::unique_ptr<TqvkLkJSONNode> aValue) {
  const QString nm = GetNameOf(idx);
  if (!nm.isEmpty()) OldSetField(nm, std::move(aValue));
}

TqvkLkJSONNode *TqvkLkJSONObject::GetElement(int idx, QString &vName) const {
  vName = GetNameOf(idx);
  return GetFieldByIndex(idx);
}

void TqvkLkJSONObject::SetChild(int idx, std::unique_ptr<TqvkLkJSONNode> aNode) {
  // An object holds member pairs only; anything else would break the name index.
  if (idx < 0 || idx >= GetCount() || !dynamic_cast<TqvkLkJSONObjectMethod *>(aNode.get())) return;
  FList[size_t(idx)] = std::move(aNode);
  // The new pair may carry another name, and the old name may have a later namesake, so the whole
  // index is built anew.
  if (FUseHash) RebuildIndex();
}

void TqvkLkJSONObject::RebuildIndex() {
  ht.Clear();
  // Ascending order matters: Insert keeps the first position given for a name.
  for (int i = 0; i < GetCount(); ++i) ht.Insert(Method(i)->Name(), i);
}

void TqvkLkJSONObject::DeleteChild(int idx) {
  if (idx < 0 || idx >= GetCount()) return;
  if (!FUseHash) {
    TqvkLkJSONCustomList::DeleteChild(idx);
    return;
  }
  const QString nm = Method(idx)->Name();
  // Only the first member of a name is in the index; when it goes, a later member of the same
  // name becomes the first.
  const bool indexed = ht.IndexOf(nm) == idx;
  // With members a, b, a, c the index holds a:0, b:1, c:3. Deleting position 0 takes a out, the
  // shift leaves b:0 and c:2, and the loop then finds the second a at position 1 and enters it.
  if (indexed) ht.Delete(nm);
  TqvkLkJSONCustomList::DeleteChild(idx);
  ht.ShiftDown(idx);
  if (indexed)
    for (int i = idx; i < GetCount(); ++i)
      if (Method(i)->Name() == nm) {
        ht.Insert(nm, i);
        break;
      }
}

// Unlike the list versions, these read the value of the member, not the pair, which would fail the
// type check.
int TqvkLkJSONObject::getInt(int idx) const { return NodeToInt(GetFieldByIndex(idx)); }
QString TqvkLkJSONObject::getString(int idx) const { return NodeToString(GetFieldByIndex(idx)); }
QString TqvkLkJSONObject::getWideString(int idx) const { return NodeToString(GetFieldByIndex(idx)); }
double TqvkLkJSONObject::getDouble(int idx) const { return NodeToDouble(GetFieldByIndex(idx)); }
bool TqvkLkJSONObject::getBoolean(int idx) const { return NodeToBoolean(GetFieldByIndex(idx)); }

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

// General format with 15 significant digits: fixed up to 15 integer digits and down to 1E-5,
// scientific beyond ("1E20", "1.5E-7").
void WriteNumber(QString &vOut, long double v) {
  if (!std::isfinite(v)) {
    // No JSON number can say this; null at least reads back.
    vOut += QLatin1String("null");
    return;
  }
  // Also true for negative zero, whose sign is thereby dropped.
  if (v == 0) {
    vOut += QLatin1Char('0');
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", v);
  const char *p = buf;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  QByteArray digits;
  while (*p && *p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  const int exp = *p == 'e' ? std::atoi(p + 1) : 0;
  while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);

  QByteArray r;
  if (neg) r += '-';
  // exp is the power of ten of the first digit, so 15 digits before the point still fit at exp 14:
  // 1E14 is written as 100000000000000, 1E15 as 1E15. At the other end 0.00001 stays fixed and
  // 0.000001 becomes 1E-6.
  if (exp >= 15 || exp < -5) {
    r += digits[0];
    if (digits.size() > 1) r += '.' + digits.mid(1);
    r += 'E';
    if (exp < 0) r += '-';
    r += QByteArray::number(std::abs(exp));
  } else if (exp >= 0) {
    // 1200 arrives as digits 12 and exp 3, so 3 + 1 - 2 = 2 zeros are appended; 12.5 arrives as
    // 125 and exp 1 and gets its point after two digits.
    if (digits.size() <= exp + 1) {
      r += digits + QByteArray(exp + 1 - digits.size(), '0');
    } else {
      r += digits.left(exp + 1) + '.' + digits.mid(exp + 1);
    }
  } else {
    r += "0." + QByteArray(-exp - 1, '0') + digits;
  }
  vOut += QLatin1String(r);
}

void WriteString(QString &vOut, const QString &s) {
  static const char Hex[] = "0123456789ABCDEF";
  vOut += QLatin1Char('"');
  for (QChar ch : s) {
    const char16_t c = ch.unicode();
    switch (c) {
    case 0x08: vOut += QLatin1String("\\b"); break;
    case 0x09: vOut += QLatin1String("\\t"); break;
    case 0x0A: vOut += QLatin1String("\\n"); break;
    case 0x0C: vOut += QLatin1String("\\f"); break;
    case 0x0D: vOut += QLatin1String("\\r"); break;
    case '"':
    case '/':
    case '\\':
      vOut += QLatin1Char('\\');
      vOut += ch;
      break;
    default:
      if (c < 32) {
        vOut += QLatin1String("\\u00");
        vOut += QLatin1Char(Hex[c >> 4]);
        vOut += QLatin1Char(Hex[c & 15]);
      } else {
        vOut += ch;
      }
    }
  }
  vOut += QLatin1Char('"');
}

void Generate(QString &vOut, const TqvkLkJSONNode *aNode) {
  if (!aNode) return;
  // The buffer grows in large steps: settings and list contents are written in one go.
  constexpr qsizetype Step = 25000;
  if (vOut.capacity() - vOut.size() < 64) vOut.reserve(vOut.size() + Step);
  switch (aNode->SelfType()) {
  case jtNumber: WriteNumber(vOut, static_cast<const TqvkLkJSONNumber *>(aNode)->Number()); break;
  case jtString: WriteString(vOut, aNode->AsString()); break;
  case jtBoolean: vOut += aNode->AsBoolean() ? QLatin1String("true") : QLatin1String("false"); break;
  case jtNull: vOut += QLatin1String("null"); break;
  case jtArray:
    vOut += QLatin1Char('[');
    for (int i = 0; i < aNode->Count(); ++i) {
      if (i) vOut += QLatin1Char(',');
      Generate(vOut, aNode->Child(i));
    }
    vOut += QLatin1Char(']');
    break;
  case jtObject:
    vOut += QLatin1Char('{');
    for (int i = 0; i < aNode->Count(); ++i) {
      if (i) vOut += QLatin1Char(',');
      Generate(vOut, aNode->Child(i));
    }
    vOut += QLatin1Char('}');
    break;
  default:
    // The members of an object arrive here through the recursion above, since their type is none
    // of the listed cases.
    if (auto m = dynamic_cast<const TqvkLkJSONObjectMethod *>(aNode)) {
      WriteString(vOut, m->Name());
      vOut += QLatin1Char(':');
      Generate(vOut, m->ObjValue());
    }
    break;
  }
}

// ---------------------------------------------------------------------------------------------
// Reader

// Numbers are read in the C locale whatever the program's locale is.
locale_t CLocale() {
  static const locale_t l = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return l;
}

// The parser keeps a view of the text, not a copy, so the text must outlive it. Position, depth
// and Fatal are not reset, so one instance reads one document.
class TParser {
public:
  explicit TParser(QStringView aText) : s(aText.data()), n(aText.size()) {}

  std::unique_ptr<TqvkLkJSONNode> Document() {
    // The UTF-8 byte-order mark of a file read as code page 1251.
    if (n >= 3 && s[0] == QChar(0x043F) && s[1] == QChar(0x00BB) && s[2] == QChar(0x0457)) p = 3;
    if (p >= n) return nullptr;
    auto v = Value();
    if (Fatal) return nullptr;
    return v;
  }

private:
  bool IsDigit(qsizetype i) const { return i < n && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); }
  bool At(qsizetype i, char c) const { return i < n && s[i] == QLatin1Char(c); }
  void SkipWhite() {
    while (p < n && s[p].unicode() <= 32) ++p;
  }
  bool Word(const char *w) const {
    qsizetype i = 0;
    for (; w[i]; ++i)
      if (!At(p + i, w[i])) return false;
    return true;
  }

  std::unique_ptr<TqvkLkJSONNode> Value() {
    SkipWhite();
    if (p >= n) return nullptr;
    if (Word("true")) {
      p += 4;
      return TqvkLkJSONBoolean::Generate(true);
    }
    if (Word("false")) {
      p += 5;
      return TqvkLkJSONBoolean::Generate(false);
    }
    if (Word("null")) {
      p += 4;
      return TqvkLkJSONNull::Generate();
    }
    if (auto v = Number(); v || Fatal) return v;
    if (auto v = String(); v || Fatal) return v;
    if (auto v = Array(); v || Fatal) return v;
    return Object();
  }

  std::unique_ptr<TqvkLkJSONNode> Number() {
    qsizetype q = p;
    if (At(q, '+') || At(q, '-')) ++q;
    // The scan runs on q, and p moves only after success. At least one digit is needed before the
    // point, after it and in the exponent: -0.5e3 is read, while .5, 1. and 1e are not.
    if (!IsDigit(q)) return nullptr;
    while (IsDigit(q)) ++q;
    if (At(q, '.')) {
      ++q;
      if (!IsDigit(q)) return nullptr;
      while (IsDigit(q)) ++q;
    }
    if (At(q, 'e') || At(q, 'E')) {
      ++q;
      if (At(q, '+') || At(q, '-')) ++q;
      if (!IsDigit(q)) return nullptr;
      while (IsDigit(q)) ++q;
    }
    QByteArray text;
    text.reserve(q - p);
    // A leading plus is read but not passed on. The narrowing to char loses nothing, because the
    // scan let only ASCII characters through.
    for (qsizetype i = At(p, '+') ? p + 1 : p; i < q; ++i) text += char(s[i].unicode());
    const long double v = strtold_l(text.constData(), nullptr, CLocale());
    if (std::isinf(v)) {
      // Beyond the range of the number type: the document cannot be read.
      Fatal = true;
      return nullptr;
    }
    p = q;
    return TqvkLkJSONNumber::Generate(v);
  }

  // The raw text between the quotes; a backslash always takes the next character with it.
  bool RawString(qsizetype &vStart, qsizetype &vEnd) {
    if (!At(p, '"')) return false;
    qsizetype q = p + 1;
    while (q < n && s[q] != QLatin1Char('"')) q += s[q] == QLatin1Char('\\') ? 2 : 1;
    // A backslash as the last character carries q to n + 1, hence the comparison with >=. Without
    // a closing quote p has not moved.
    if (q >= n) return false;
    vStart = p + 1;
    vEnd = q;
    p = q + 1;
    return true;
  }

  static int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
  }

  bool Unescape(qsizetype aStart, qsizetype aEnd, QString &vText) {
    const QStringView raw(s + aStart, aEnd - aStart);
    if (!raw.contains(QLatin1Char('\\'))) {
      vText = raw.toString();
      return true;
    }
    vText.clear();
    vText.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size();) {
      const QChar c = raw[i];
      if (c != QLatin1Char('\\')) {
        vText += c;
        ++i;
        continue;
      }
      if (i + 1 >= raw.size()) break;
      const char16_t e = raw[i + 1].unicode();
      i += 2;
      switch (e) {
      case '"': vText += QChar(0x22); break;
      case '\'': vText += QChar(0x27); break;
      case '/': vText += QLatin1Char('/'); break;
      case '\\': vText += QLatin1Char('\\'); break;
      case 'b': vText += QChar(0x08); break;
      case 'f': vText += QChar(0x0C); break;
      case 'n': vText += QChar(0x0A); break;
      case 'r': vText += QChar(0x0D); break;
      case 't': vText += QChar(0x09); break;
      case 'u': {
        if (i + 4 > raw.size()) return false;
        int code = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = HexValue(raw[i + k]);
          if (h < 0) return false;
          code = code * 16 + h;
        }
        i += 4;
        // Each escape is one UTF-16 code unit, so an escaped surrogate pair forms its character.
        vText += QChar(char16_t(code));
        break;
      }
      default: break; // an unknown escape drops both characters
      }
    }
    return true;
  }

  std::unique_ptr<TqvkLkJSONNode> String() {
    const qsizetype start = p;
    qsizetype a, b;
    if (!RawString(a, b)) return nullptr;
    QString text;
    if (!Unescape(a, b, text)) {
      p = start;
      Fatal = true;
      return nullptr;
    }
    return TqvkLkJSONString::Generate(text);
  }

  bool Enter() {
    // Depth counts the open arrays and objects. The limit bounds the recursion, since a stack
    // overflow is not an exception that the catch in ParseText could intercept.
    if (++Depth > JSONMaxDepth) Fatal = true;
    return !Fatal;
  }

  std::unique_ptr<TqvkLkJSONNode> Array() {
    if (!At(p, '[')) return nullptr;
    const qsizetype start = p;
    if (!Enter()) return nullptr;
    ++p;
    auto arr = TqvkLkJSONArray::Generate();
    for (;;) {
      auto v = Value();
      if (Fatal) return nullptr;
      SkipWhite();
      if (!v) break;
      arr->Add(std::move(v));
      // The comma is skipped when present but not demanded, so [1 2] and [1,2,] both give two
      // elements.
      if (At(p, ',')) ++p;
    }
    SkipWhite();
    --Depth;
    if (!At(p, ']')) {
      p = start;
      return nullptr;
    }
    ++p;
    return arr;
  }

  std::unique_ptr<TqvkLkJSONNode> Object() {
    if (!At(p, '{')) return nullptr;
    const qsizetype start = p;
    if (!Enter()) return nullptr;
    ++p;
    auto obj = TqvkLkJSONObject::Generate(true);
    for (;;) {
      const qsizetype memberStart = p;
      SkipWhite();
      auto name = String();
      if (Fatal) return nullptr;
      std::unique_ptr<TqvkLkJSONNode> v;
      if (name) {
        SkipWhite();
        if (At(p, ':')) {
          ++p;
          v = Value();
          if (Fatal) return nullptr;
        }
      }
      if (!v) {
        // An incomplete member is given back as a whole: in {"a":1,"b"} the position returns to
        // the quote before b, which is no closing brace, so the object is refused. An empty object
        // leaves the loop here as well.
        p = memberStart;
        SkipWhite();
        break;
      }
      obj->Add(name->AsString(), std::move(v));
      SkipWhite();
      if (At(p, ',')) ++p;
    }
    --Depth;
    if (!At(p, '}')) {
      p = start;
      return nullptr;
    }
    ++p;
    return obj;
  }

  const QChar *s;
  qsizetype n;
  qsizetype p = 0;
  int Depth = 0;
  bool Fatal = false;
};

} // namespace

std::unique_ptr<TqvkLkJSONNode> TqvkLkJSON::ParseText(const QString &aText) {
  // Null means that no document could be read; the JSON word null gives a node of its own, so the
  // two can be told apart.
  if (aText.isEmpty()) return nullptr;
  try {
    return TParser(aText).Document();
  } catch (...) {
    // Whatever goes wrong inside (memory included), the document is simply not accepted.
    return nullptr;
  }
}

QString TqvkLkJSON::GenerateText(const TqvkLkJSONNode *aNode) {
  QString r;
  Generate(r, aNode);
  // Gives back the unused part of the large steps the buffer grew in.
  r.squeeze();
  return r;
}

std::unique_ptr<TqvkLkJSONNode> ParseJSON(const QString &aText) { return TqvkLkJSON::ParseText(aText); }
