#pragma once
// The core's templates on their way to the terminals. The core's key table names each key's
// finger, face and palm template only by a hash; the templates themselves come in packages
// (4093 palm, 4094 face, 4095 finger) into the template cache "PolvarCore.db" (TGatrixSQL), asked
// for by the synchronisation with an event of the same number for the keys whose template is
// missing or changed (the "Need" tables remember what was asked). The writers of this unit take
// them from the cache and write them onto a terminal in packages, and a terminal that derives face
// templates from written photos is asked for them.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "datetime.h"
#include "uGatrixKeyConvert.h"

class TGatrixClient;
class TGXKeyList;
class TGXSyncStop;
class TZKTecoPushDevice;
struct TGatrixCommand;

enum class TGXTemplateKind { tkFinger, tkFace, tkPalm };

struct TGXTemplateKindInfo {
  TGXTemplateKind Kind;
  const char *Table;     // the cache table: "Finger", "Face", "Palm"
  const char *NeedTable; // "NeedFinger", ...
  int Number;            // the request event and the package command: 4095, 4094, 4093
};

namespace GXTemplates {

// Package sizes: template lines, palm parts (twelve palms), photos one by one.
constexpr int cTemplatePackage = 64;
constexpr int cPalmPackage = 60;
constexpr int cPhotoPackage = 1;
// Keys per pass of a writer and its limit.
constexpr int cKeysPerPass = 64;
constexpr qint64 cWriterTimeLimit = 3600000;
// A pass that finds no template waits this long before it looks again.
constexpr int cRetryMs = 2000;
// Face templates derived from photos: keys asked one by one up to this many, else all at once.
constexpr int cFaceQueryLimit = 128;
constexpr int cFaceQueryTimeout = 3600010;

const TGXTemplateKindInfo &KindInfo(TGXTemplateKind aKind);
// The kind of a package or request number; none for any other number.
const TGXTemplateKindInfo *KindOfNumber(int aNumber);

// Records the keys in the kind's Need table and asks the core (event of the kind's number for
// aToken, Data the list of keys) for those not asked before.
void RequestTemplatePackages(TGatrixClient &s, TGXTemplateKind aKind, qint64 aToken, const QList<qint64> &aKeys);

// The handler of 4093 to 4095 (the dispatcher has answered "[]" already): a complete package
// (body size equal to its Content-Length) is stored and struck from the Need table, an incomplete
// one is asked for again; then the core is asked for whatever of the kind is still needed. Lines
// whose key number is not a whole number, or whose template would split a terminal line, are
// left out.
void StoreTemplatePackage(TGatrixClient &s, TGatrixCommand &c);

// What a writer works on: the kind's pending keys of the synchronisation ("<key> <hash>" lines;
// a writer takes out what it sent or gave up), the keys found in the cache (in cache order; taken
// out the same way), the failure list, and for faces the keys whose photo the terminal accepted.
struct TGXTemplateWrite {
  TGatrixClient *Client = nullptr;
  TZKTecoPushDevice *Device = nullptr;
  TGXTemplateKind Kind = TGXTemplateKind::tkFinger;
  TGXKeyLines *HashList = nullptr;
  QList<qint64> *TempList = nullptr;
  TGXKeyList *Failures = nullptr;
  TGXKeyList *PhotosWritten = nullptr;
  int KeysPerPass = cKeysPerPass;
  qint64 TimeLimit = cWriterTimeLimit;
  std::shared_ptr<TGXSyncStop> Stop;
  // Set when a package went unanswered (the terminal did not confirm what it stored).
  bool *Unconfirmed = nullptr;
};
using TGXTemplateWriter = void (*)(const TGXTemplateWrite &);

// The three writers.
void SendFingersToDevice(const TGXTemplateWrite &w);
void CovertFaceAndSendToDevice(const TGXTemplateWrite &w);
void SendPalmsToDevice(const TGXTemplateWrite &w);
TGXTemplateWriter WriterOf(TGXTemplateKind aKind);

// The terminal lines of one template ("FINGERTMP PIN=...", "BIODATA Pin=... Type=9", the five
// palm parts, or "BIOPHOTO PIN=..." for a face that is a JPEG photo), without "DATA UPDATE ".
QString FingerLine(const QString &aPin, const QString &aTemplate);
QString FaceLine(const QString &aPin, const QString &aTemplate, const QString &aMajor, const QString &aMinor);
QString PhotoLine(const QString &aPin, const QString &aContent);
QStringList PalmLines(const QString &aPin, const QString &aTemplate, const QString &aMajor, const QString &aMinor);

// Asks the terminal for the face templates it derived from the photos of aKeys (one query per key
// up to aLimit keys, else one for all) and waits for the last answer; true when it did not come in
// time (or the run was stopped). aKeys is emptied.
bool QueryFacesFromPhotos(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, TGXKeyList &aKeys, int aLimit,
                          const std::shared_ptr<TGXSyncStop> &aStop);

// The debug file a face pass's templates are saved to: configuration folder, "Log/", program
// name, "_", the serial number, "_aBfrList_log ", the time (aNow) and ".log"; empty when the serial
// number is not a valid file name part.
QString BfrListFileName(const QString &aSerialNumber, TDateTime aNow);

} // namespace GXTemplates
