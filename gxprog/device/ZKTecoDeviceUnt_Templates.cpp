// Terminal driver: reading one user's finger, face or palm template or photo, as an enrolment
// delivers its result. Binary templates travel as text: one zlib stream, then Base64.
#include <zlib.h>

#include "ZKTecoDeviceUnt.h"

namespace {

// A KeyID of -1 selects the temporary user: with aTempUser 9000, -1 gives "9000" while 42 gives
// "42".
QString UserText(int KeyID, int aTempUser) { return QString::number(KeyID == -1 ? aTempUser : KeyID); }

// Returns an empty array only on failure, since even empty input compresses to a few bytes of
// header and checksum. Callers can therefore test isEmpty().
QByteArray ZlibStream(const QByteArray &aBytes) {
  // compressBound gives the worst-case size, so the output has room even for data that does not
  // shrink.
  uLongf size = compressBound(uLong(aBytes.size()));
  QByteArray out(qsizetype(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(aBytes.constData()),
                uLong(aBytes.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};
  // compress2 has set size to the bytes really written; without the cut the uninitialized rest
  // would be sent along.
  out.truncate(qsizetype(size));
  return out;
}

} // namespace

// Reads finger 0 through whichever call the model's traits select. sFinger is assigned only on
// success, so a failed read leaves the caller's text alone.
int TZKDevice::GetUserFinger(int KeyID, QString &sFinger) {
  if (!T()) return 0;
  QString tpl;
  int length = 0;
  int flag = 0;
  const bool ok = Traits().SSRFingerText
                      ? T()->SSR_GetUserTmpStr(FID, QString::number(KeyID), 0, tpl, length)
                      : T()->GetUserTmpExStr(FID, QString::number(KeyID), 0, flag, tpl, length);
  if (!ok) return 0;
  sFinger = tpl;
  return length;
}

int TZKDevice::ReadFaceTemplateText(int KeyID, QString &Template, int &Length) {
  Length = 0;
  if (!T() || !T()->GetUserFaceStr(FID, UserText(KeyID, TempUserID()), 50, Template, Length)) return 0;
  // A successful call with no text still counts as nothing read, whatever Length says.
  return Template.isEmpty() ? 0 : Length;
}

int TZKDevice::ReadPalmTemplateText(int KeyID, QString &Template, int &Length) {
  Length = 0;
  if (!T() || !T()->GetUserPalmStr(FID, UserText(KeyID, TempUserID()), Template, Length)) return 0;
  return Template.isEmpty() ? 0 : Length;
}

int TZKDevice::ReadFotoText(int KeyID, QString &Template, int &Length) {
  Length = 0;
  if (!T() || !T()->GetUserFotoStr(FID, UserText(KeyID, TempUserID()), Template, Length)) return 0;
  return Template.isEmpty() ? 0 : Length;
}

// Shared by face and palm. Returns the length of the Base64 text, not of the raw template: 1000
// compressed bytes would give 1336.
int TZKDevice::ReadTemplateBinary(int KeyID, bool aPalm, QString &Template) {
  Template.clear();
  if (!T()) return 0;
  QByteArray buffer(aPalm ? 66000 : 31000, '\0');
  int length = aPalm ? 65536 : int(buffer.size());
  const bool ok = aPalm ? T()->GetUserPalm(FID, UserText(KeyID, TempUserID()), buffer, length)
                        : T()->GetUserFace(FID, UserText(KeyID, TempUserID()), 50, buffer, length);
  // The reported length is checked against the buffer before it is used to cut it, so only a
  // plausible byte count reaches the compression.
  if (!ok || length <= 0 || length > buffer.size()) {
    int error = 0;
    T()->GetLastError(error);
    return 0;
  }
  buffer.truncate(length);
  const QByteArray packed = ZlibStream(buffer);
  if (packed.isEmpty()) return 0;
  Template = QString::fromLatin1(packed.toBase64());
  return int(Template.size());
}

int TZKDevice::ReadFaceTemplateBinary(int KeyID, QString &Template) { return ReadTemplateBinary(KeyID, false, Template); }
int TZKDevice::ReadPalmTemplateBinary(int KeyID, QString &Template) { return ReadTemplateBinary(KeyID, true, Template); }

// Face models deliver the template as text already; others go through the binary read and its
// packing. The caller gets text either way, and 0 means none.
int TZKDevice::GetUserFace(int KeyID, QString &sFace) {
  if (IsFaceModel()) {
    int length = 0;
    return ReadFaceTemplateText(KeyID, sFace, length);
  }
  return ReadFaceTemplateBinary(KeyID, sFace);
}

int TZKDevice::GetUserPalm(int KeyID, QString &sPalm) {
  if (Traits().SF6POptions) {
    int length = 0;
    return ReadPalmTemplateText(KeyID, sPalm, length);
  }
  return ReadPalmTemplateBinary(KeyID, sPalm);
}

// Clears sFoto before the model check, so a model without photos leaves no earlier picture behind.
// Unlike ReadFotoText, it returns the size of the text itself rather than the length the control
// reports.
int TZKDevice::GetUserFoto(int KeyID, QString &sFoto) {
  sFoto.clear();
  if (!IsFaceModel() || !T()) return 0;
  int length = 0;
  if (!T()->GetUserFotoStr(FID, UserText(KeyID, TempUserID()), sFoto, length)) return 0;
  return int(sFoto.size());
}
