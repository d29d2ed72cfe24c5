/*
 * Holds one person's access key: name, password, card, templates and schedules, cleaned up as they
 * are set. Copying, comparing, clearing and converting to an '@'-separated line or a TBIOKeyRec
 * run over the object's published Qt properties by name, so properties added by a subclass take
 * part in the copy and text forms without code here. The finger data lives in two fields, a main
 * template and an optional list, which FingerTemplates merges and SetFingerTemplates splits again.
 * Template setters refresh the matching hash. AsText first fills empty schedule slots, so writing
 * a key can change it.
 */
#include "BIOClassesUnt_Key.h"

#include <QMetaProperty>

#include "formatsettings.h"
#include "uChecksums.h"
#include "uPropertyAccess.h"
#include "uTextUtil.h"
#include "uDriverText.h"

using drivertext::PascalTrim;

namespace {

// An empty template gets hash 0 without a checksum being taken.
qint64 TemplateHash(const QString &aTemplate) { return aTemplate.isEmpty() ? 0 : qint64(CRC32(aTemplate)); }

// The text form knows integers, floating point and texts; a Boolean or any other kind writes nothing.
TTypeKind KindOf(const QMetaProperty &p) {
  // Types reported as tkString that are not QString are turned into tkOther, so they are not
  // written as text.
  const TTypeKind k = TypeKindOf(p.metaType());
  return k == TTypeKind::tkBool || (k == TTypeKind::tkString && p.metaType().id() != QMetaType::QString) ? TTypeKind::tkOther
                                                                                                         : k;
}

// Unlike KindOf, this counts a Boolean as a number, so true compares equal to 1.
bool IsNumeric(const QVariant &v) {
  const TTypeKind k = TypeKindOf(v.metaType());
  return k == TTypeKind::tkInteger || k == TTypeKind::tkInt64 || k == TTypeKind::tkFloat || k == TTypeKind::tkBool;
}

bool IsFloating(const QVariant &v) { return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float; }

bool VariantsEqual(const QVariant &a, const QVariant &b) {
  if (IsNumeric(a) && IsNumeric(b)) {
    // Floating point is used just when one side has it. Two integers are compared as 64-bit
    // values, since a double cannot tell apart neighbouring integers above 2^53.
    if (IsFloating(a) || IsFloating(b)) return a.toDouble() == b.toDouble();
    return a.toLongLong() == b.toLongLong();
  }
  return a.toString() == b.toString();
}

// A name that either object lacks is skipped, not counted as a difference, so keys of different
// classes can be compared; a list of unknown names gives true.
bool CompareProps(const TBIOKey *aThis, const TBIOKey *aSource, const QStringList &aProps) {
  for (const QString &name : aProps) {
    const QMetaProperty mine = FindPublishedProperty(aThis, name);
    const QMetaProperty theirs = FindPublishedProperty(aSource, name);
    if (!mine.isValid() || !theirs.isValid()) continue;
    if (!VariantsEqual(mine.read(aThis), theirs.read(aSource))) return false;
  }
  return true;
}

} // namespace

bool PropertyValueToText(const QObject *aObject, const QMetaProperty &aProperty, QString &vText) {
  const QVariant v = aProperty.read(aObject);
  switch (KindOf(aProperty)) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    // The unsigned 64-bit type needs its own conversion, as values above 9223372036854775807 would
    // otherwise not print correctly.
    vText = aProperty.metaType().id() == QMetaType::ULongLong ? QString::number(v.toULongLong())
                                                              : QString::number(v.toLongLong());
    return true;
  case TTypeKind::tkFloat:
    vText = SysUtils::FloatToStr(v.toDouble());
    return true;
  case TTypeKind::tkString:
    vText = v.toString();
    return true;
  default:
    return false;
  }
}

void PropertyValueFromText(QObject *aObject, const QMetaProperty &aProperty, const QString &aText) {
  QVariant v;
  switch (KindOf(aProperty)) {
  case TTypeKind::tkInteger: {
    const int id = aProperty.metaType().id();
    // Integer properties read a 32-bit number; narrower ones keep its low bits.
    v = id == QMetaType::Int || id == QMetaType::Long ? QVariant(SysUtils::StrToInt(aText))
                                                      : OrdinalVariant(id, SysUtils::StrToInt64(aText));
    break;
  }
  case TTypeKind::tkInt64:
    v = SysUtils::StrToInt64(aText);
    break;
  case TTypeKind::tkFloat:
    v = SysUtils::StrToFloat(aText);
    break;
  case TTypeKind::tkString:
    v = aText;
    break;
  default:
    // Kinds without a text form are handed over as text, and it is left to QMetaProperty::write
    // whether they can be converted.
    v = aText;
    break;
  }
  aProperty.write(aObject, v);
}

// ------------------------------------------------------------------------------------------------

TBIOKey::TBIOKey() { FShedules = QStringList{QString(), QString(), QString()}; }

TBIOKey::~TBIOKey() = default;

// metaObject() is virtual, so a subclass instance yields its own class. newInstance needs a
// constructor marked Q_INVOKABLE; without one it returns null, and so does this method. The new
// key is not a copy: its values have to be filled in, for example by CopyValue.
std::unique_ptr<TBIOKey> TBIOKey::NewOfSameClass() const {
  QObject *o = metaObject()->newInstance();
  auto *k = qobject_cast<TBIOKey *>(o);
  if (!k) {
    delete o;
    return nullptr;
  }
  return std::unique_ptr<TBIOKey>(k);
}

void TBIOKey::SetName(const QString &Value) { FName = AnsiText(Value); }

// Keeps digits only: "12a4" clears the password, and so does a number above 2147483647. The limit
// applies to the whole number before the cut to 8 characters, so "1234567890" is stored as
// "12345678" while "2147483648" gives an empty password. Leading zeros survive because the text is
// kept, not the number.
void TBIOKey::SetCodePassw(const QString &Value) {
  QString v = PascalTrim(Value);
  bool digitsOnly = !v.isEmpty();
  for (const QChar c : v)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) digitsOnly = false;
  bool ok = false;
  const qint64 n = digitsOnly ? v.toLongLong(&ok) : -1;
  if (!ok || n < 0 || n > 2147483647) v.clear();
  if (v.size() > 8) v.truncate(8);
  FCodePassw = v;
}

void TBIOKey::SetCodeCard(const QString &Value) {
  const QString v = PascalTrim(AnsiText(Value));
  // "0" means no card, as in SetCard, so both setters leave an empty text for it.
  FCodeCard = v == QLatin1String("0") ? QString() : v;
}

// A card code that is not a number reads as 0 here, although its text stays in FCodeCard.
qint64 TBIOKey::Card() const { return SysUtils::StrToInt64Def(FCodeCard, 0); }

void TBIOKey::SetCard(qint64 Value) { FCodeCard = Value == 0 ? QString() : QString::number(Value); }

void TBIOKey::SetAccessCombination(quint8 Value) {
  FAccessCombination = Value;
  // The flags are rebuilt from nothing, since the code below only turns them on. A code may occur
  // in several tables: 140 sets finger, card and password, 147 sets finger, card and face, and 165
  // sets password and palm. A code in none of them, such as 128, leaves these flags off.
  FBiometric = TAccessCombination();
  switch (Value) {
  case 129: case 133: case 134: case 137: case 138: case 140: case 144: case 147: case 148: case 156: case 161:
    FBiometric.acFinger = true;
    break;
  default:
    break;
  }
  switch (Value) {
  case 132: case 134: case 138: case 139: case 140: case 146: case 147: case 154:
    FBiometric.acCard = true;
    break;
  default:
    break;
  }
  switch (Value) {
  case 131: case 133: case 137: case 139: case 140: case 145: case 148: case 160: case 165:
    FBiometric.acPassw = true;
    break;
  default:
    break;
  }
  if ((Value >= 143 && Value <= 148) || Value == 155 || Value == 159) FBiometric.acFace = true;
  if ((Value >= 153 && Value <= 156) || Value == 162 || Value == 165) FBiometric.acPalm = true;
}

// Changes the main template and its hash but not the finger list; FingerTemplates reconciles the
// two when they are read.
void TBIOKey::SetFinger(const QString &Value) {
  FFingerTemplate = PascalTrim(Value);
  FFingerHash = TemplateHash(FFingerTemplate);
}

namespace {

// A template that can stand in the finger list, a table row and a key line.
bool IsListableTemplate(const QString &aTemplate) {
  // ';' and ':' delimit the finger list and '@' the key line, so a template containing one of them
  // would come apart when read back.
  if (aTemplate.isEmpty()) return false;
  for (const QChar c : aTemplate)
    if (c.unicode() <= 32 || c == QLatin1Char(';') || c == QLatin1Char(':') || c == QLatin1Char('@') ||
        c == QLatin1Char(',') || c == QChar(1))
      return false;
  return true;
}

} // namespace

QString TBIOKey::FingersText(const TFingerTemplates &aFingers) {
  QStringList r;
  for (const auto &f : aFingers)
    if (IsFingerNumber(f.first) && IsListableTemplate(f.second)) r << QString::number(f.first) + QLatin1Char(':') + f.second;
  return r.join(QLatin1Char(';'));
}

TFingerTemplates TBIOKey::FingersOfText(const QString &aText) {
  TFingerTemplates r;
  for (const QString &entry : aText.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    // Skips an entry with no colon or with nothing before it.
    if (colon <= 0) continue;
    bool ok = false;
    const int number = entry.left(colon).trimmed().toInt(&ok);
    const QString tpl = PascalTrim(entry.mid(colon + 1));
    // The first entry for a finger wins: "0:AA;0:BB" gives AA. Entries with a bad number or
    // template are dropped without failing the rest.
    if (ok && IsFingerNumber(number) && IsListableTemplate(tpl) && !r.count(number)) r[number] = tpl;
  }
  return r;
}

void TBIOKey::SetFingers(const QString &Value) {
  // Parsing and writing the list again removes bad entries. The main template is not changed, and
  // the comparison below uses its current value.
  const TFingerTemplates f = FingersOfText(Value);
  // Finger 0 alone, as Finger has it, needs no list.
  FFingers = f.empty() || (f.size() == 1 && f.count(0) && f.at(0) == FFingerTemplate) ? QString() : FingersText(f);
}

// Example: with the list "0:AA;3:BB" and the main template CC the result is 0:CC and 3:BB. With
// the main template BB the list is returned as it is, because BB is already in it.
TFingerTemplates TBIOKey::FingerTemplates() const {
  TFingerTemplates r = FingersOfText(FFingers);
  if (FFingerTemplate.isEmpty()) return r;
  for (const auto &f : r)
    if (f.second == FFingerTemplate) return r;
  // A finger put in its place (an enrolment) is finger 0.
  r[0] = FFingerTemplate;
  return r;
}

void TBIOKey::SetFingerTemplates(const TFingerTemplates &aFingers) {
  TFingerTemplates f;
  for (const auto &e : aFingers)
    if (IsFingerNumber(e.first) && IsListableTemplate(PascalTrim(e.second))) f[e.first] = PascalTrim(e.second);
  // Finger 0 becomes the main template if present, otherwise the first finger of the map. Going
  // through SetFinger keeps the hash current.
  SetFinger(f.empty() ? QString() : (f.count(0) ? f[0] : f.begin()->second));
  // Finger 0 alone is fully described by the main template. A lone finger 3 still needs the list
  // "3:BB", or its number would be lost and it would read back as finger 0.
  FFingers = f.empty() || (f.size() == 1 && f.count(0)) ? QString() : FingersText(f);
}

void TBIOKey::SetFace(const QString &Value) {
  FFaceTemplate = PascalTrim(Value);
  FFaceHash = TemplateHash(FFaceTemplate);
}

void TBIOKey::SetPalm(const QString &Value) {
  FPalmTemplate = PascalTrim(Value);
  FPalmHash = TemplateHash(FPalmTemplate);
}

void TBIOKey::SetShedulesCount(quint8 Value) {
  // Zero is ignored, so the slots are not all removed. Shrinking drops slots from the end, and new
  // slots start empty.
  if (Value == 0) return;
  while (FShedules.size() > Value) FShedules.removeLast();
  while (FShedules.size() < Value) FShedules.append(QString());
}

QString TBIOKey::GetHash() { return QString(); }

// An empty value is stored as the deny mask. This differs from a slot that was left empty, which
// CompleteSlots may later fill with the always mask.
bool TBIOKey::SetShedule(quint8 idx, const QString &Value) {
  if (idx >= FShedules.size()) return false;
  FShedules[idx] = Value.isEmpty() ? DenyWeekMask() : Value.left(255);
  return true;
}

QString TBIOKey::GetShedule(quint8 idx) const { return idx < FShedules.size() ? FShedules[idx] : DenyWeekMask(); }

// Source may be of another class: properties are matched by name, and those this key lacks or
// cannot write are skipped.
void TBIOKey::CopyValue(const TBIOKey *Source) {
  if (!Source) return;
  try {
    for (const QMetaProperty &src : PublishedProperties(Source)) {
      const QMetaProperty dst = FindPublishedProperty(this, QLatin1String(src.name()));
      if (dst.isValid() && dst.isWritable()) dst.write(this, src.read(Source));
    }
  } catch (...) {
    // A failed copy keeps what was copied so far.
  }
}

void TBIOKey::CopyValue(const TBIOKey *Source, const QStringList &props) {
  // An empty list means the whole key here, whereas EqualValue answers false to an empty list.
  if (props.isEmpty()) {
    CopyValue(Source);
    return;
  }
  if (!Source) return;
  try {
    for (const QString &name : props) {
      const QMetaProperty src = FindPublishedProperty(Source, name);
      const QMetaProperty dst = FindPublishedProperty(this, name);
      if (src.isValid() && dst.isValid() && dst.isWritable()) dst.write(this, src.read(Source));
    }
  } catch (...) {
  }
}

bool TBIOKey::EqualValue(const TBIOKey *Source, const QStringList &props) const {
  if (props.isEmpty() || !Source) return false;
  return CompareProps(this, Source, props);
}

bool TBIOKey::EqualValueOr(const TBIOKey *Source, const QStringList &props) const {
  // This test comes before the null check, so an empty list gives true even without a Source. That
  // is the difference from EqualValue.
  if (props.isEmpty()) return true;
  if (!Source) return false;
  return CompareProps(this, Source, props);
}

bool TBIOKey::FromText(const QString &sKey) {
  Q_UNUSED(sKey);
  return false;
}

// Keeps the first of equal schedules and replaces its repeats, then the empty slots: "A", "A", ""
// with the invalidator X becomes "A", X, X.
void TBIOKey::InvalidateShedules(const QString &Invalidator) {
  const int n = int(FShedules.size());
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (FShedules[i] == FShedules[j]) FShedules[j] = Invalidator;
  for (QString &s : FShedules)
    if (s.isEmpty()) s = Invalidator;
}

// Lists names in the order AsText visits them, but includes properties that have no text form and
// for which AsText writes no piece.
QString TBIOKey::PropInfoAsText() const {
  QStringList names;
  for (const QMetaProperty &p : PublishedProperties(this)) names << QLatin1String(p.name());
  return names.join(QLatin1Char('@'));
}

namespace {
void CompleteSlots(QStringList &aSlots) {
  // Just the first slot defaults to the always mask: "", "M", "" becomes always, "M", deny.
  for (int i = 0; i < aSlots.size(); ++i)
    if (aSlots[i].isEmpty()) aSlots[i] = i == 0 ? AlwaysWeekMask() : DenyWeekMask();
}
} // namespace

QString TBIOKey::AsText() {
  CompleteSlots(FShedules);
  QString r;
  for (const QMetaProperty &p : PublishedProperties(this)) {
    QString v;
    if (!PropertyValueToText(this, p, v)) continue;
    r += v;
    // The mark follows each value, the last one included; SplitKeyLine removes the extra piece
    // this causes.
    r += QLatin1Char('@');
  }
  return r;
}

QString TBIOKey::AsText(const QStringList &Order) {
  if (Order.isEmpty()) return AsText();
  CompleteSlots(FShedules);
  QStringList values;
  for (const QString &name : Order) {
    const QMetaProperty p = FindPublishedProperty(this, name);
    QString v;
    // A name that is unknown or has no text form adds no piece, so later values move up. FromText
    // counts pieces against names, so a list meant for both directions should name properties with
    // a text form.
    if (p.isValid() && PropertyValueToText(this, p, v)) values << v;
  }
  return values.join(QLatin1Char('@'));
}

QStringList TBIOKey::SplitKeyLine(const QString &aLine) {
  if (aLine.isEmpty()) return {};
  QStringList parts = aLine.split(QLatin1Char('@'));
  // One piece is removed for the closing mark: "5@Ann@" gives 5 and Ann. In "5@@" the empty second
  // value is kept.
  if (aLine.endsWith(QLatin1Char('@'))) parts.removeLast();
  return parts;
}

bool TBIOKey::FromText(const QString &sKey, const QStringList &props) {
  if (props.isEmpty()) return false;
  const QStringList values = SplitKeyLine(sKey);
  // The counts are compared before anything is written, so a line of the wrong length leaves the
  // key unchanged.
  if (values.isEmpty() || values.size() != props.size()) return false;
  for (int i = 0; i < values.size(); ++i) {
    const QMetaProperty p = FindPublishedProperty(this, props[i]);
    // A name that is unknown or read-only still uses up its value, which keeps the following ones
    // aligned, and does not make the result false.
    if (p.isValid() && p.isWritable()) PropertyValueFromText(this, p, values[i]);
  }
  return true;
}

// Fields without a matching property keep their TBIOKeyRec::Empty() value. The owner name is
// padded or cut to exactly 16 characters, so "Ann" gets 13 spaces, which FromKeyRec trims off
// again.
TBIOKeyRec TBIOKey::ToKeyRec() const {
  TBIOKeyRec r = TBIOKeyRec::Empty();
  for (const QMetaProperty &p : PublishedProperties(this)) {
    // The comparisons below use lower-case names, so the spelling of a property's capitals does
    // not matter.
    const QString name = QString::fromLatin1(p.name()).toLower();
    const QVariant v = p.read(this);
    if (name == QLatin1String("id"))
      r.ID = v.toInt();
    else if (name == QLatin1String("gtype"))
      r.GType = v.toInt();
    else if (name == QLatin1String("owner"))
      r.Name.Assign(v.toString().leftJustified(16, QLatin1Char(' '), true));
    else if (name == QLatin1String("enabled"))
      r.Enabled = std::uint8_t(v.toLongLong());
    else if (name == QLatin1String("level"))
      r.KeyLevel = std::uint8_t(v.toLongLong());
    else if (name == QLatin1String("start"))
      r.StartTime = v.toDouble();
    else if (name == QLatin1String("finish"))
      r.EndTime = v.toDouble();
    else if (name == QLatin1String("sh1"))
      r.sh1.Assign(v.toString());
    else if (name == QLatin1String("sh2"))
      r.sh2.Assign(v.toString());
    else if (name == QLatin1String("sh3"))
      r.sh3.Assign(v.toString());
    else if (name == QLatin1String("ac"))
      r.AccessCombination = std::uint8_t(v.toLongLong());
    else if (name == QLatin1String("passw"))
      r.CodePassw.Assign(v.toString());
    else if (name == QLatin1String("card"))
      r.CodeCard = v.toLongLong();
    else if (name == QLatin1String("fingerhash"))
      r.FingerHash = v.toLongLong();
    else if (name == QLatin1String("facehash"))
      r.FaceHash = v.toLongLong();
    else if (name == QLatin1String("palmhash"))
      r.PalmHash = v.toLongLong();
    else if (name == QLatin1String("spqrcode"))
      r.SpQRCode.Assign(v.toString());
    else if (name == QLatin1String("expdatetimespqrcode"))
      r.ExpDateTimeSpQRCode = v.toDouble();
    else if (name == QLatin1String("alcoholcheck"))
      r.AlcoholCheck = std::uint8_t(v.toLongLong());
    else if (name == QLatin1String("wiegandcode"))
      r.WiegandCode = std::uint32_t(v.toLongLong());
  }
  // Taken from the field, so the mark is carried over even if the class publishes no such
  // property.
  r.Deleted = FDeleted ? 1 : 0;
  return r;
}

// Schedules go through SetShedule, so an empty one in the record becomes the deny mask and one
// beyond the slot count is dropped. Hashes come from the record as they are; no template is there
// to compute them from.
void TBIOKey::FromKeyRec(const TBIOKeyRec &KR) {
  for (const QMetaProperty &p : PublishedProperties(this)) {
    if (!p.isWritable()) continue;
    const QString name = QString::fromLatin1(p.name()).toLower();
    if (name == QLatin1String("id"))
      p.write(this, int(KR.ID));
    else if (name == QLatin1String("deleted"))
      p.write(this, KR.Deleted != 0);
    else if (name == QLatin1String("gtype"))
      p.write(this, int(KR.GType));
    else if (name == QLatin1String("owner"))
      p.write(this, PascalTrim(KR.Name.Text()));
    else if (name == QLatin1String("enabled"))
      p.write(this, int(KR.Enabled));
    else if (name == QLatin1String("level"))
      p.write(this, int(KR.KeyLevel));
    else if (name == QLatin1String("start"))
      p.write(this, KR.StartTime);
    else if (name == QLatin1String("finish"))
      p.write(this, KR.EndTime);
    else if (name == QLatin1String("sh1"))
      SetShedule(0, KR.sh1.Text());
    else if (name == QLatin1String("sh2"))
      SetShedule(1, KR.sh2.Text());
    else if (name == QLatin1String("sh3"))
      SetShedule(2, KR.sh3.Text());
    else if (name == QLatin1String("ac"))
      p.write(this, QVariant::fromValue(quint8(KR.AccessCombination)));
    else if (name == QLatin1String("passw"))
      p.write(this, KR.CodePassw.Text());
    else if (name == QLatin1String("card"))
      p.write(this, qint64(KR.CodeCard));
    else if (name == QLatin1String("fingerhash"))
      p.write(this, qint64(KR.FingerHash));
    else if (name == QLatin1String("facehash"))
      p.write(this, qint64(KR.FaceHash));
    else if (name == QLatin1String("palmhash"))
      p.write(this, qint64(KR.PalmHash));
  }
  // Set after the loop so that it holds whether or not a "deleted" property is published.
  FDeleted = KR.Deleted != 0;
}

// Clears writable numbers and texts. Booleans and other kinds, for which KindOf gives tkOther,
// keep their values.
void TBIOKey::Empty() {
  for (const QMetaProperty &p : PublishedProperties(this)) {
    if (!p.isWritable()) continue;
    switch (KindOf(p)) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkFloat: {
      // A QVariant built from the property's own type holds that type's zero, so write needs no
      // conversion.
      QVariant zero(p.metaType());
      p.write(this, zero);
      break;
    }
    case TTypeKind::tkString:
      p.write(this, QString());
      break;
    default:
      break;
    }
  }
}
