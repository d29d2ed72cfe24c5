/*
 * Pins down how a user's key is held, compared and carried between its forms: the "@" line with a
 * list of property names, the terminal's text with fixed positions, and the packed binary record.
 * The setters clean what they are given and derive the hashes and the biometric flags, so the
 * readers of all these forms depend on them. Window slots are completed late, when a hash or a
 * line is asked for, which means that reading a key can change it. TBIOKey is tested for the
 * shared rules, TZKKey and TZKKey2 for their properties and formats.
 */
#include <QMetaProperty>

#include <cstring>

#include <gtest/gtest.h>

#include "BIOClassesUnt_Key.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "codepage.h"
#include "formatsettings.h"
#include "gxdevice_fixture.h"
#include "uChecksums.h"
#include "qvkClock.h"

namespace {
// The 26 property names of TZKKey2 in the order AsText writes their values. FromText pairs names
// and values by position, so the order is part of the format.
const QString Header2 = QStringLiteral(
    "ID@GType@Owner@Enabled@Level@Start@Finish@Finger@Face@Palm@Passw@Card@AC@Sh1@Sh2@Sh3@Hash@FingerHash@FaceHash@"
    "PalmHash@ShedulesCount@SpQRCode@ExpDateTimeSpQRCode@AlcoholCheck@WiegandCode@Fingers");
} // namespace

TEST(Key, NewKeyDefaults) {
  TBIOKey k;
  EXPECT_EQ(k.ID(), 0);
  EXPECT_EQ(k.IdGroup(), -1);
  EXPECT_EQ(k.ShedulesCount(), 3);
  EXPECT_EQ(k.Name(), QString());
  EXPECT_EQ(k.GetHash(), QString());
  // The base class has no properties for a key line, hence the refusal here and the empty name
  // line below.
  EXPECT_FALSE(k.FromText(QStringLiteral("1@2")));
  EXPECT_EQ(k.PropInfoAsText(), QString());

  // A new key is valid from today on the clock it is made by, for 730 days.
  TqvkManualClock clock(EncodeDateTime(2024, 3, 13, 15, 30, 0, 0));
  TZKKey2 z(clock);
  EXPECT_EQ(z.ShedulesCount(), 3);
  // The 15:30 of the clock is cut off: the start is the day, not the moment.
  EXPECT_EQ(z.Start(), EncodeDate(2024, 3, 13));
  EXPECT_EQ(z.Finish(), EncodeDate(2024, 3, 13) + 730);
}

// The text is trimmed, must consist of digits and must fit a signed 32-bit number, and is then cut
// to eight characters. The range is checked before the cut: 2147483647 passes and becomes
// 21474836, while 4294967295 is rejected outright. What is stored is text, so the zeros of 00012
// survive.
TEST(Key, PasswordRule) {
  struct TCase {
    const char *Given;
    const char *Stored;
  } cases[] = {{"1234", "1234"},          {" 1234\t", "1234"},        {"12a4", ""},  {"-5", ""},
               {"123456789", "12345678"}, {"4294967295", ""},         {"", ""},      {"00012", "00012"},
               {"2147483647", "21474836"}, {"$FF", ""}};
  for (const TCase &c : cases) {
    TBIOKey k;
    k.SetPassw(QString::fromLatin1(c.Given));
    EXPECT_EQ(k.CodePassw(), QString::fromLatin1(c.Stored)) << c.Given;
  }
}

TEST(Key, CardRules) {
  TBIOKey k;
  // Card number 0 means no card and is held as an empty text, whether it is set as a number or as
  // " 0 ".
  k.SetCard(0);
  EXPECT_EQ(k.CodeCard(), QString());
  EXPECT_EQ(k.Card(), 0);
  k.SetCodeCard(QStringLiteral(" 0 "));
  EXPECT_EQ(k.CodeCard(), QString());
  // Card numbers can be wider than 32 bits, so a plain int would lose digits here.
  k.SetCard(987654321012ll);
  EXPECT_EQ(k.CodeCard(), QStringLiteral("987654321012"));
  EXPECT_EQ(k.Card(), 987654321012ll);
  // A text that is not a number reads as card 0 and raises no error.
  k.SetCodeCard(QStringLiteral("12ab"));
  EXPECT_EQ(k.Card(), 0);
}

TEST(Key, TemplateHashes) {
  TBIOKey k;
  k.SetFinger(QStringLiteral("abc"));
  EXPECT_EQ(k.FingerHash(), 891568578);
  // Blanks alone count as no template, and its hash is then 0.
  k.SetFinger(QStringLiteral("  "));
  EXPECT_EQ(k.Finger(), QString());
  EXPECT_EQ(k.FingerHash(), 0);
  // The template is trimmed, line end included, before it is hashed, so the number is the same as
  // for plain "abc".
  k.SetFace(QStringLiteral(" abc\r\n"));
  EXPECT_EQ(k.Face(), QStringLiteral("abc"));
  EXPECT_EQ(k.FaceHash(), 891568578);
  k.SetPalm(QStringLiteral("abc"));
  EXPECT_EQ(k.PalmHash(), 891568578);
}

TEST(Key, AccessCombinationFlags) {
  // Turns the flags into five letters in a fixed order, with "-" for a flag that is off: 140 gives
  // FCP--, finger, card and password.
  auto flags = [](int code) {
    TBIOKey k;
    k.SetAC(quint8(code));
    const TAccessCombination b = k.Biometric();
    return QString::fromLatin1("%1%2%3%4%5")
        .arg(b.acFinger ? 'F' : '-')
        .arg(b.acCard ? 'C' : '-')
        .arg(b.acPassw ? 'P' : '-')
        .arg(b.acFace ? 'A' : '-')
        .arg(b.acPalm ? 'L' : '-');
  };
  EXPECT_EQ(flags(140), QStringLiteral("FCP--"));
  EXPECT_EQ(flags(165), QStringLiteral("--P-L"));
  // 150 lies among codes that set flags but sets none itself, so a range check alone cannot
  // replace the table of codes.
  EXPECT_EQ(flags(150), QStringLiteral("-----"));
  EXPECT_EQ(flags(128), QStringLiteral("-----"));
  EXPECT_EQ(flags(129), QStringLiteral("F----"));
  EXPECT_EQ(flags(143), QStringLiteral("---A-"));
  EXPECT_EQ(flags(148), QStringLiteral("F-PA-"));
  EXPECT_EQ(flags(153), QStringLiteral("----L"));
  EXPECT_EQ(flags(156), QStringLiteral("F---L"));
  // 166 and 127 lie just outside the codes 128 to 165 tested above, and leave all flags off.
  EXPECT_EQ(flags(166), QStringLiteral("-----"));
  EXPECT_EQ(flags(127), QStringLiteral("-----"));
  // A new code clears the flags of the previous one.
  TBIOKey k;
  k.SetAC(140);
  k.SetAC(131);
  EXPECT_FALSE(k.Biometric().acFinger);
  EXPECT_TRUE(k.Biometric().acPassw);
}

TEST(Key, WindowSlots) {
  TBIOKey k;
  // A new key has slots 0 to 2. Reading beyond them gives the deny mask, while writing there is
  // refused.
  EXPECT_EQ(k.GetShedule(3), Deny);
  EXPECT_FALSE(k.SetShedule(3, Always));
  // An empty text is accepted but stored as the deny mask, so a cleared slot never opens the door.
  EXPECT_TRUE(k.SetShedule(2, QString()));
  EXPECT_EQ(k.GetShedule(2), Deny);
  k.SetShedule(0, Always);
  // A count of 0 is ignored, and the three slots stay.
  k.SetShedulesCount(0);
  EXPECT_EQ(k.ShedulesCount(), 3);
  k.SetShedulesCount(5);
  EXPECT_EQ(k.ShedulesCount(), 5);
  EXPECT_EQ(k.GetShedule(0), Always);
  // A slot added by a larger count is empty until it is written or completed; the deny mask comes
  // from SetShedule, not from the resize.
  EXPECT_EQ(k.GetShedule(4), QString());
  // Shrinking cuts from the end, so slot 0 keeps its mask.
  k.SetShedulesCount(1);
  EXPECT_EQ(k.ShedulesCount(), 1);
  EXPECT_EQ(k.GetShedule(0), Always);
}

TEST(Key, InvalidateShedulesRemovesRepeatsAndGaps) {
  TBIOKey k;
  k.SetShedulesCount(4);
  k.SetShedule(0, Always);
  k.SetShedule(1, Always);
  // Seven days of eight digits each, the opening and closing time, make the 56 characters of a
  // mask: 08:00 to 17:00 here.
  const QString other = QStringLiteral("08001700").repeated(7);
  k.SetShedule(2, other);
  // slot 3 left empty
  k.InvalidateShedules(Deny);
  EXPECT_EQ(k.GetShedule(0), Always);
  EXPECT_EQ(k.GetShedule(1), Deny);
  EXPECT_EQ(k.GetShedule(2), other);
  EXPECT_EQ(k.GetShedule(3), Deny);
  TBIOKey one;
  one.SetShedulesCount(1);
  // The filler is the caller's and is stored as given, with no check that it is a real mask.
  one.InvalidateShedules(QStringLiteral("X"));
  EXPECT_EQ(one.GetShedule(0), QStringLiteral("X"));
}

TEST(Key, FieldNameLines) {
  TZKKey k;
  // The 21 names of the older class come first, and TZKKey2 adds its five at the end. That is why
  // the start of both lines is the same.
  EXPECT_EQ(k.PropInfoAsText(), QStringLiteral("ID@GType@Owner@Enabled@Level@Start@Finish@Finger@Face@Palm@Passw@Card@AC@"
                                               "Sh1@Sh2@Sh3@Hash@FingerHash@FaceHash@PalmHash@ShedulesCount"));
  TZKKey2 k2;
  EXPECT_EQ(k2.PropInfoAsText(), Header2);
}

TEST(Key, AsTextCompletesSlotsAndWritesEveryProperty) {
  TZKKey2 k;
  k.SetID(5);
  k.SetGType(1);
  k.SetOwner(QStringLiteral("Иванов"));
  k.SetEnabled(1);
  k.SetLevel(0);
  k.SetStart(45321.5);
  k.SetFinish(45322);
  k.SetPassw(QStringLiteral("1234"));
  k.SetCard(777);
  k.SetAC(139);
  k.SetSpQRCode(QStringLiteral("QR"));
  k.SetExpDateTimeSpQRCode(45400.25);
  k.SetAlcoholCheck(1);
  k.SetWiegandCode(99);
  // The constructor's slots are empty; AsText fills them on the key itself.
  const QString line = k.AsText();
  EXPECT_EQ(k.GetShedule(0), Always);
  EXPECT_EQ(k.GetShedule(1), Deny);
  const QStringList v = line.split(QLatin1Char('@'));
  // 26 values, and one empty part after the closing "@".
  ASSERT_EQ(v.size(), 27) << line.toStdString();
  EXPECT_EQ(v.last(), QString()); // the line ends with "@"
  EXPECT_EQ(v[0], QStringLiteral("5"));
  EXPECT_EQ(v[2], QStringLiteral("Иванов"));
  // Fractions are written with the decimal comma of the regional settings, and whole days without
  // a fraction.
  EXPECT_EQ(v[5], QStringLiteral("45321,5"));
  EXPECT_EQ(v[6], QStringLiteral("45322"));
  EXPECT_EQ(v[10], QStringLiteral("1234"));
  EXPECT_EQ(v[11], QStringLiteral("777"));
  EXPECT_EQ(v[12], QStringLiteral("139"));
  // With all slots empty the first becomes open all day and the others closed.
  EXPECT_EQ(v[13], Always);
  EXPECT_EQ(v[14], Deny);
  EXPECT_EQ(v[16], k.GetHash());
  EXPECT_EQ(v[20], QStringLiteral("3"));
  EXPECT_EQ(v[22], QStringLiteral("45400,25"));
  EXPECT_EQ(v[24], QStringLiteral("99"));
  EXPECT_EQ(v[25], QString()); // no finger beside finger 0

  // Names are matched without regard to case and unknown ones are skipped. A line with chosen
  // names has no closing "@", unlike the full line.
  EXPECT_EQ(k.AsText({QStringLiteral("owner"), QStringLiteral("NoSuch"), QStringLiteral("Card")}),
            QStringLiteral("Иванов@777"));
  // An empty list of names means all properties. The line equals the first one, so completing the
  // slots a second time changes nothing.
  EXPECT_EQ(k.AsText(QStringList()), line);
}

TEST(Key, KeyLineRoundTrip) {
  TZKKey2 a;
  a.SetID(12);
  a.SetOwner(QStringLiteral("Name with blanks"));
  // Three quarters of a day is exact in binary, so the text form loses nothing and the comparisons
  // below can be exact.
  a.SetStart(45000.75);
  a.SetFinger(QStringLiteral("FINGERDATA"));
  a.SetAC(138);
  a.SetCard(42);
  a.SetSh2(QStringLiteral("08001700").repeated(7));
  const QString line = a.AsText();
  TZKKey2 b;
  // Clears the constructor's dates, so that what agrees afterwards must have come from the line.
  b.Empty();
  ASSERT_TRUE(b.FromText(line, Header2.split(QLatin1Char('@'))));
  EXPECT_EQ(b.AsText(), line);
  EXPECT_EQ(b.ToKeyRec(), a.ToKeyRec());
  // Comparing records leaves the name out, so the owner needs a check of its own.
  EXPECT_EQ(b.Owner(), a.Owner());
}

// Every finger of a user: finger 0 is the key's Finger (alone it needs no list), the others and a
// duress finger (its number + 16) go into Fingers; what is no finger there is dropped.
TEST(Key, EveryFingerOfAUser) {
  TZKKey2 k;
  k.SetFingerTemplates({{0, QStringLiteral("A0")}});
  EXPECT_EQ(k.Finger(), QStringLiteral("A0"));
  EXPECT_EQ(k.Fingers(), QString());
  // Once there is a second finger, the list repeats finger 0 as well. 17 is the duress form of
  // finger 1, since 1 + 16 = 17.
  k.SetFingerTemplates({{0, QStringLiteral("A0")}, {1, QStringLiteral("A1")}, {17, QStringLiteral("D1")}});
  EXPECT_EQ(k.Finger(), QStringLiteral("A0"));
  EXPECT_EQ(k.Fingers(), QStringLiteral("0:A0;1:A1;17:D1"));
  // No finger 0: the lowest is the key's finger.
  k.SetFingerTemplates({{6, QStringLiteral("A6")}, {9, QStringLiteral("A9")}});
  EXPECT_EQ(k.Finger(), QStringLiteral("A6"));
  EXPECT_EQ(k.FingerTemplates(), (TFingerTemplates{{6, QStringLiteral("A6")}, {9, QStringLiteral("A9")}}));
  // A finger put in the key's place (an enrolment writes finger 0) joins the others.
  k.SetFinger(QStringLiteral("N0"));
  // Finger 6 held the key's place until now. It survives because the list still has it under its
  // own number.
  EXPECT_EQ(k.FingerTemplates(), (TFingerTemplates{{0, QStringLiteral("N0")}, {6, QStringLiteral("A6")}, {9, QStringLiteral("A9")}}));
  // Only a key's Finger, as every older file has it: finger 0.
  TZKKey2 old;
  old.SetFinger(QStringLiteral("B0"));
  EXPECT_EQ(old.FingerTemplates(), (TFingerTemplates{{0, QStringLiteral("B0")}}));
  old.SetFinger(QString());
  EXPECT_TRUE(old.FingerTemplates().empty());
  // The limits of the numbers, and entries that are no finger.
  const struct {
    // The first case shows the numbers kept: 0 to 9 and 16 to 25. In the second the templates are
    // empty or contain a blank, a comma or "@", which would split a key line, or the number or
    // colon is missing. Of a repeated number the first entry counts, and blanks around an entry's
    // parts are trimmed.
    const char *Text;
    const char *Kept;
  } cases[] = {
      {"9:X9;10:X10;15:X15;16:X16;25:X25;26:X26;-1:XM", "9:X9;16:X16;25:X25"},
      {"1:;2: ;3:a b;4:a,b;5:a@b;x:X;:Y;7", ""},
      {"3:T3;3:other", "3:T3"},
      {" 4 : T4 ;;", "4:T4"},
      {"0:Z0", "0:Z0"},
  };
  for (const auto &c : cases) {
    TZKKey2 t;
    t.SetFingers(QString::fromLatin1(c.Text));
    EXPECT_EQ(t.Fingers(), QString::fromLatin1(c.Kept)) << c.Text;
  }
  // Finger 0 alone as the key's Finger has it (a line of a file read in order: Finger first).
  TZKKey2 same;
  same.SetFinger(QStringLiteral("Z0"));
  // The list says no more than Finger already does, so it is dropped; in the case "0:Z0" above
  // Finger was empty and the list stayed.
  same.SetFingers(QStringLiteral("0:Z0"));
  EXPECT_EQ(same.Fingers(), QString());
  EXPECT_EQ(same.FingerTemplates(), (TFingerTemplates{{0, QStringLiteral("Z0")}}));
}

TEST(Key, KeyLineValueCountMustMatch) {
  TZKKey2 src;
  src.SetID(3);
  const QString line = src.AsText();
  const QStringList names = Header2.split(QLatin1Char('@'));

  // 26 values with the 26-name header into the older key class: the 21 known properties are set,
  // the five unknown ones skipped.
  TZKKey older;
  older.Empty();
  EXPECT_TRUE(older.FromText(line, names));
  EXPECT_EQ(older.ID(), 3);

  // 25 values against 26 names: nothing is set.
  QStringList parts = TBIOKey::SplitKeyLine(line);
  // Leaves 25 values. The closing "@" put back below adds none, so the count is one short of the
  // names.
  parts.removeLast();
  TZKKey2 k;
  k.SetID(77);
  EXPECT_FALSE(k.FromText(parts.join(QLatin1Char('@')) + QLatin1Char('@'), names));
  // The counts are compared before the first value is set, so a refused line leaves the key as it
  // was.
  EXPECT_EQ(k.ID(), 77);
  EXPECT_FALSE(k.FromText(QString(), names));
  EXPECT_FALSE(k.FromText(line, QStringList()));
  // "@@" is an empty value between two others; a final "@" adds none.
  EXPECT_EQ(TBIOKey::SplitKeyLine(QStringLiteral("a@@b@")), (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
  // A lone "@" is one empty value, not zero values.
  EXPECT_EQ(TBIOKey::SplitKeyLine(QStringLiteral("@")), QStringList{QString()});
}

TEST(Key, KeyLineConversionErrorReachesTheCaller) {
  TZKKey2 k;
  // A number that cannot be read throws instead of becoming 0, so callers of this form need a
  // handler; the form with fixed positions, tested further down, does not throw for a bad date.
  EXPECT_THROW(k.FromText(QStringLiteral("x1@0"), {QStringLiteral("ID"), QStringLiteral("GType")}), EConvertError);
  // The decimal separator of the regional settings: a text written under another one does not read.
  EXPECT_THROW(k.FromText(QStringLiteral("45000.5"), {QStringLiteral("Start")}), EConvertError);
  EXPECT_TRUE(k.FromText(QStringLiteral("45000,5"), {QStringLiteral("Start")}));
  EXPECT_EQ(k.Start(), 45000.5);
  // Read-only and unknown names are skipped.
  EXPECT_TRUE(k.FromText(QStringLiteral("zzz@1"), {QStringLiteral("Hash"), QStringLiteral("Nope")}));
  // A byte property keeps the low byte.
  EXPECT_TRUE(k.FromText(QStringLiteral("396"), {QStringLiteral("AC")}));
  // 396 = 256 + 140, so 140 is left in the byte.
  EXPECT_EQ(k.AC(), 140);
}

// The offsets are those of a packed record, little-endian, in which a text has its length in the
// byte before its characters. A field added, removed or padded by the compiler shifts what follows
// it and fails here.
TEST(Key, RecordLayoutIsByteExact) {
  TZKKey2 k;
  k.SetID(0x01020304);
  k.SetOwner(QStringLiteral("Ab"));
  k.SetEnabled(1);
  k.SetLevel(3);
  k.SetStart(1.5);
  k.SetSh1(Always);
  k.SetAC(140);
  k.SetPassw(QStringLiteral("1234"));
  k.SetCard(0x0A0B);
  k.SetSpQRCode(QStringLiteral("Q"));
  k.SetAlcoholCheck(1);
  k.SetWiegandCode(0x100000005ll);
  k.SetDeleted(true);
  const TBIOKeyRec r = k.ToKeyRec();
  const auto *b = reinterpret_cast<const unsigned char *>(&r);
  // The lowest byte of 0x01020304 comes first, the highest at offset 3.
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 1); // Deleted
  EXPECT_EQ(b[9], 16); // the name is always 16 characters, blank-padded
  EXPECT_EQ(b[10], 'A');
  EXPECT_EQ(b[12], ' ');
  EXPECT_EQ(b[26], 1);
  EXPECT_EQ(b[27], 3);
  double start;
  // Offset 28 is not a multiple of eight, so the bytes are copied into a double instead of being
  // read through a cast pointer.
  std::memcpy(&start, b + 28, 8);
  EXPECT_EQ(start, 1.5);
  // The first of three masks, each a length byte and 56 characters: 44 + 3 * 57 = 215, where the
  // access code stands.
  EXPECT_EQ(b[44], 56);
  EXPECT_EQ(b[45], '0');
  EXPECT_EQ(b[215], 140);
  EXPECT_EQ(b[216], 4);
  EXPECT_EQ(b[217], '1');
  EXPECT_EQ(b[235], 0x0B);
  EXPECT_EQ(b[267], 1);
  EXPECT_EQ(b[268], 'Q');
  EXPECT_EQ(b[401], 1);
  EXPECT_EQ(b[402], 5); // low 32 bits of the Wiegand code
  // The last of the four Wiegand bytes, 402 to 405; the bit above 32 in 0x100000005 has been cut
  // off.
  EXPECT_EQ(b[406 - 1], 0);
}

TEST(Key, RecordsCompareWithoutTheName) {
  TZKKey2 a, b;
  a.SetID(1);
  b.SetID(1);
  // The constructor dates a key by its clock, so two keys made on either side of midnight would
  // differ. Copying both dates rules that out.
  a.SetStart(b.Start());
  a.SetFinish(b.Finish());
  a.SetOwner(QStringLiteral("Петров"));
  b.SetOwner(QStringLiteral("Сидоров"));
  EXPECT_EQ(a.ToKeyRec(), b.ToKeyRec());
  b.SetPassw(QStringLiteral("1"));
  EXPECT_NE(a.ToKeyRec(), b.ToKeyRec());

  // In the short record the slot number sh1 and the name do not count, but shHash does: 1 against
  // 7 in sh1 is still equal.
  TBIOKeyRecPac p = TBIOKeyRecPac::Empty(), q = TBIOKeyRecPac::Empty();
  p.sh1 = 1;
  q.sh1 = 7;
  p.Name.Assign(QStringLiteral("x"));
  EXPECT_EQ(p, q);
  q.shHash = 1;
  EXPECT_NE(p, q);
  EXPECT_EQ(TBIOKeyRec::Empty(), TBIOKeyRec::Empty());
}

TEST(Key, FromKeyRecUsesTheSetters) {
  TZKKey2 a;
  a.SetID(9);
  a.SetOwner(QStringLiteral("Name"));
  a.SetAC(165);
  a.SetPassw(QStringLiteral("4321"));
  a.SetCard(55);
  a.SetSh3(QStringLiteral("09001800").repeated(7));
  // ToKeyRec writes this code into the record, but FromKeyRec leaves it out, so the new key has
  // none.
  a.SetSpQRCode(QStringLiteral("not read back"));
  TBIOKeyRec r = a.ToKeyRec();
  r.Deleted = 1;
  TZKKey2 b;
  b.FromKeyRec(r);
  EXPECT_EQ(b.ID(), 9);
  EXPECT_EQ(b.Owner(), QStringLiteral("Name")); // trimmed from the padded 16 characters
  // The flag is derived when SetAC receives 165, so a plain copy of the code into the field would
  // leave it off.
  EXPECT_TRUE(b.Biometric().acPalm);
  EXPECT_EQ(b.Passw(), QStringLiteral("4321"));
  EXPECT_EQ(b.Card(), 55);
  EXPECT_EQ(b.Sh3(), a.Sh3());
  EXPECT_EQ(b.SpQRCode(), QString());
  EXPECT_TRUE(b.Deleted());
}

TEST(Key, CopyCompareEmpty) {
  TZKKey2 a;
  a.SetID(4);
  a.SetOwner(QStringLiteral("A"));
  a.SetAC(140);
  a.SetWiegandCode(12);
  TZKKey older;
  // Copies the properties both classes have; the Wiegand code has no place in the older class and
  // is passed over.
  older.CopyValue(&a);
  EXPECT_EQ(older.ID(), 4);
  EXPECT_EQ(older.AC(), 140);
  EXPECT_TRUE(older.Biometric().acCard);

  TZKKey2 c;
  // With names given only those are copied, in any letter case. The read-only hash and the unknown
  // name are skipped without an error, and the ID stays 0.
  c.CopyValue(&a, {QStringLiteral("owner"), QStringLiteral("hash"), QStringLiteral("missing")});
  EXPECT_EQ(c.Owner(), QStringLiteral("A"));
  EXPECT_EQ(c.ID(), 0);

  // EqualValue needs all compared properties to agree, EqualValueOr just one. The IDs 4 and 0 fail
  // the first, while the equal owners are enough for the second.
  EXPECT_FALSE(c.EqualValue(&a, {}));
  EXPECT_TRUE(c.EqualValueOr(&a, {}));
  // An unknown name is left out of the comparison and does not count as a difference.
  EXPECT_TRUE(c.EqualValue(&a, {QStringLiteral("Owner"), QStringLiteral("missing")}));
  EXPECT_FALSE(c.EqualValue(&a, {QStringLiteral("Owner"), QStringLiteral("ID")}));
  EXPECT_FALSE(c.EqualValueOr(&a, {QStringLiteral("ID")}));

  a.SetFinger(QStringLiteral("F"));
  // Goes further than a new key: the dates become 0 instead of today and 730 days on, and the
  // derived flags and hashes are cleared with their sources.
  a.Empty();
  EXPECT_EQ(a.ID(), 0);
  EXPECT_EQ(a.Owner(), QString());
  EXPECT_EQ(a.AC(), 0);
  EXPECT_FALSE(a.Biometric().acFinger);
  EXPECT_EQ(a.Finger(), QString());
  EXPECT_EQ(a.FingerHash(), 0);
  EXPECT_EQ(a.Start(), 0.0);
  EXPECT_EQ(a.ShedulesCount(), 3); // a count of 0 changes nothing
  EXPECT_EQ(a.Sh1(), Deny);         // an emptied slot reads as the deny mask
}

TEST(TerminalKeys, HashRepairsSlotsAndIgnoresTheName) {
  TZKKey2 a;
  EXPECT_EQ(a.Sh1(), QString());
  // Asking for the hash completes the empty slots on the key itself, as the three checks below
  // show.
  const QString h = a.Hash();
  EXPECT_EQ(a.Sh1(), Always);
  EXPECT_EQ(a.Sh2(), Deny);
  EXPECT_EQ(a.Sh3(), Deny);
  TZKKey2 b;
  // The dates are part of the hash, so they are made equal and the name is left as the difference.
  b.SetStart(a.Start());
  b.SetFinish(a.Finish());
  b.SetOwner(QStringLiteral("other name"));
  EXPECT_EQ(b.Hash(), h);

  // The parts as the rule gives them.
  TZKKey2 c;
  c.SetEnabled(1);
  c.SetAC(138); // finger + card
  c.SetFinger(QStringLiteral("FP"));
  c.SetCard(12);
  c.SetStart(EncodeDate(2024, 3, 13));
  // 14 March 2024 is day 45365: its noon rounds to the even day 45366, 15 March.
  c.SetFinish(EncodeDate(2024, 3, 14) + 0.5);
  // Four checksums joined as text: enabled and access code ("1" + "138"), the three masks, the two
  // dates, and the credentials. Finger and card are required together by 138, so they share one
  // checksum over "FP12".
  const QString expected = CRC32Text(QStringLiteral("1138")) + CRC32Text(Always + Deny + Deny) +
                           CRC32Text(QStringLiteral("13.03.202415.03.2024")) + CRC32Text(QStringLiteral("FP12"));
  EXPECT_EQ(c.Hash(), expected);
  c.SetAC(133); // finger or password: h5 over the (empty) password
  // Finger and password are alternatives under 133, so each gets its own checksum, and the hash
  // has five parts instead of four. The card is still set but no longer counts, and an empty
  // password still adds its part.
  EXPECT_EQ(c.Hash(), CRC32Text(QStringLiteral("1133")) + CRC32Text(Always + Deny + Deny) +
                          CRC32Text(QStringLiteral("13.03.202415.03.2024")) + CRC32Text(QStringLiteral("FP")) +
                          QStringLiteral("4294967295"));
}

TEST(TerminalKeys, FixedPositionText) {
  TZKKey2 k;
  k.SetID(99);
  // 15 parts are too few, and the key is left untouched.
  EXPECT_FALSE(k.FromText(QStringLiteral("1@2@3@4@5@6@7@8@9@10@11@12@13@14@15")));
  EXPECT_EQ(k.ID(), 99);
  // "Иван" in UTF-8, its bytes read through the ANSI code page as a terminal's text arrives.
  const QString utf8Name = CodePage::AnsiToString(QByteArray("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"));
  // 17 parts, in another order than the key line: the masks stand at 7 to 9, ahead of the
  // password, and the finger at 13.
  const QString text = QStringLiteral("7@2@%1@1@0@45000,5@bad@%2@@@1234@555@139@F@@@1").arg(utf8Name, Always);
  EXPECT_TRUE(k.FromText(text));
  EXPECT_EQ(k.ID(), 7);
  // The name is turned back into its bytes and read as UTF-8.
  EXPECT_EQ(k.Owner(), QStringLiteral("Иван"));
  EXPECT_EQ(k.Start(), 45000.5);
  // An unreadable date becomes 0 here and the rest of the text is still taken.
  EXPECT_EQ(k.Finish(), 0.0);
  EXPECT_EQ(k.Sh2(), Deny);
  EXPECT_EQ(k.Passw(), QStringLiteral("1234"));
  EXPECT_EQ(k.Card(), 555);
  EXPECT_EQ(k.AC(), 139);
  EXPECT_EQ(k.Finger(), QStringLiteral("F"));
  EXPECT_EQ(k.AlcoholCheck(), 1);
  EXPECT_EQ(k.SpQRCode(), QString()); // 17 parts: the special QR code stays
  EXPECT_TRUE(k.FromText(QStringLiteral("7@2@Петров@1@0@0@0@@@@@@0@@@@0@QR@45001")));
  // A name that did not arrive as UTF-8 bytes is kept as it is. This text has 19 parts, and the
  // last two are the special QR code and its expiry.
  EXPECT_EQ(k.Owner(), QStringLiteral("Петров"));
  EXPECT_EQ(k.SpQRCode(), QStringLiteral("QR"));
  EXPECT_EQ(k.ExpDateTimeSpQRCode(), 45001.0);
}

TEST(TerminalKeys, ArrayOperations) {
  // Slice returns what is left from the given index on. It throws if nothing would be left, and
  // also for index 0, so callers must check the length first.
  EXPECT_EQ(TArrayExt::Slice({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 1),
            (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_THROW(TArrayExt::Slice({QStringLiteral("a")}, 1), std::out_of_range);
  EXPECT_THROW(TArrayExt::Slice({}, 1), std::out_of_range);
  EXPECT_THROW(TArrayExt::Slice({QStringLiteral("a"), QStringLiteral("b")}, 0), std::out_of_range);
  // A right row gives up its first column and the rest is appended to the left row. "2" has no
  // rest and adds just the comma, and the third row, with no partner, becomes an empty text, so
  // the result still has three rows.
  EXPECT_EQ(TArrayExt::ColumnMerge({QStringLiteral("1,x"), QStringLiteral("2,y"), QStringLiteral("3,z")},
                                   {QStringLiteral("1,A,B"), QStringLiteral("2")}),
            (QStringList{QStringLiteral("1,x,A,B"), QStringLiteral("2,y,"), QString()}));
}
