// Fuzzes the JSON reader as settings files reach it: bytes decoded like a text file (byte-order
// marks honoured, else Windows-1251), parsed, written back and read into an object with every
// kind of published property. Checks that whatever the reader accepts, the writer gives back a
// text that reads to the same tree.
#include <QObject>

#include <cstdint>
#include <cstdlib>

#include "codepage.h"
#include "qvklkjson.h"
#include "qvkobject.h"

namespace {

class TFuzzInner : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(int Port MEMBER FPort)
  Q_PROPERTY(QString Host MEMBER FHost)
public:
  int FPort = 0;
  QString FHost;
};

class TFuzzTarget : public TqvkObject {
  Q_OBJECT
public:
  enum TMode { mdOff, mdAuto, mdManual };
  Q_ENUM(TMode)
  enum TOption { opRead = 1, opWrite = 2, opExec = 4 };
  Q_DECLARE_FLAGS(TOptions, TOption)
  Q_FLAG(TOptions)

private:
  Q_PROPERTY(int Id MEMBER FId)
  Q_PROPERTY(QString Name MEMBER FName)
  Q_PROPERTY(bool UseSSL MEMBER FUseSSL)
  Q_PROPERTY(TMode Mode MEMBER FMode)
  Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
  Q_PROPERTY(qint64 Big MEMBER FBig)
  Q_PROPERTY(quint64 Huge MEMBER FHuge)
  Q_PROPERTY(double Ratio MEMBER FRatio)
  Q_PROPERTY(QChar Letter MEMBER FLetter)
  Q_PROPERTY(TFuzzInner *Inner READ Inner)

public:
  TOptions Options() const { return FOptions; }
  void SetOptions(TOptions aValue) { FOptions = aValue; }
  TFuzzInner *Inner() { return &FInner; }

  int FId = 0;
  QString FName;
  bool FUseSSL = false;
  TMode FMode = mdOff;
  TOptions FOptions;
  qint64 FBig = 0;
  quint64 FHuge = 0;
  double FRatio = 0;
  QChar FLetter;
  TFuzzInner FInner;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const QByteArray bytes(reinterpret_cast<const char *>(Data), qsizetype(Size));
  const QString text = CodePage::DecodeText(bytes);

  std::unique_ptr<TqvkLkJSONNode> node = ParseJSON(text);
  if (node) {
    const QString once = node->AsJSON();
    std::unique_ptr<TqvkLkJSONNode> again = ParseJSON(once);
    if (!again || again->AsJSON() != once) std::abort();
    (void)node->FindPath(QStringLiteral("Name"));
    (void)node->AsInt64();
    (void)node->AsInteger();
  }

  TFuzzTarget target;
  TqvkObject::ObjectFromJSON(node.get(), &target);
  const QString written = target.AsJSON();
  // What the object writes, it reads back unchanged.
  TFuzzTarget copy;
  copy.FromJSON(written);
  if (copy.AsJSON() != written) std::abort();
  return 0;
}

#include "jsonreader_fuzz.moc"
