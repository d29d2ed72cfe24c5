#pragma once
// TZKKeyWriter: writing keys to one ZKTeco-based terminal, one at a time (WriteKey) or many at once
// (WriteKeysInBulk), with the parts both are made of: the user record with its card, the finger,
// face and palm templates, the validity dates and the time windows a key needs with their slot
// bookkeeping.
//
// A writer is made for one call on what the device it writes to hands it (TZKKeyWriterHost) and
// lives no longer than that call: it keeps no state of its own. What a write leaves behind for the
// caller (what was left out of which key, which keys of a bulk write failed and why, the windows a
// bulk write made, the changed flags of the last key) goes to the host's record, where the import
// and the windows read it. The transport is taken from the host at every exchange, never kept: a
// bulk write reconnects on the standalone route, and that replaces the transport. The key cache
// and the model's traits are the host's for the writer's whole life.
//
// Order of a single key's writes, kept as the terminals need it: the user record with the card the
// key keeps (one write, so a cut-off save never leaves a user without its card), then what the
// key's new identification type no longer uses, the validity, the new windows (each into the
// window table only once the terminal took it), the window assignment, the templates, the model's
// extras, and last the wait for the terminal to confirm. Until that wait is answered the key is in
// doubt in the cache.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "uKeyProgressCodes.h"
#include "uZKKeyWriterHost.h"

class TZKKeyWriter {
public:
  using TBulkKey = TZKBulkKey;

  explicit TZKKeyWriter(TZKKeyWriterHost &aHost);
  TZKKeyWriter(const TZKKeyWriter &) = delete;
  TZKKeyWriter &operator=(const TZKKeyWriter &) = delete;

  // One key, compared with the terminal's copy in the cache: only what changed goes out. Every
  // stage is reported (25 steps). True when the terminal confirmed the key, or nothing had to go.
  bool WriteKey(TBIOKey *K);
  // Many keys by the model's way (the terminal disabled meanwhile); false when not all went.
  bool WriteKeysInBulk(std::vector<TBulkKey> &aKeys);
  // The keys a bulk write of the cache sends: those marked for writing (status 1), read once.
  static std::vector<TBulkKey> MarkedKeys(TBIOKeyList &aCache);

  // --- templates
  // Every finger of the user.
  bool DeleteFingerTemplate(int KeyID);
  // The one finger a write replaces (index aFinger): the user's other fingers stay. True when the
  // user has no such finger any more (or had none).
  bool DeleteOneFingerTemplate(int KeyID, int aFinger);
  // aFinger: the finger's number, a duress finger's + 16 (those not on the oldest firmware).
  bool WriteFingerTemplate(int KeyID, const QString &Template, int aFinger = 0);
  bool DeleteFaceTemplate(int KeyID);
  bool WriteFaceTemplate(int KeyID, const QString &Template);
  // The binary form: Base64, then one zlib stream of at most 31000 bytes.
  bool WriteFaceTemplateBinary(int KeyID, const QString &Template);
  bool DeletePalmTemplate(int KeyID);
  bool WritePalmTemplate(int KeyID, const QString &Template);
  // A user that held templates (aWas) and is now written as aNow loses those aNow lacks.
  void DropTemplatesNotHeld(int KeyID, const TBIOKey &aNow, const TBIOKey &aWas);

  // --- validity
  bool WriteUserValidDate(int KeyID, TDateTime Start, TDateTime Finish);
  // Expires 0..3 and ValidCount 0..1000, else false.
  bool WriteUserValidDateNew(const QString &UserID, int Expires, int ValidCount, TDateTime Start, TDateTime Finish);

private:
  // What one WriteKey call decided about a window slot.
  struct TSlot {
    int Number = 0;   // the window in the table; 0 none
    bool New = false; // the window is made by this call
    QString OldMask;  // the terminal copy's mask before the call
    QString Mask;     // the key's mask
  };
  // One WriteKey call: the key, the terminal's copy becoming the key as written, the step reached
  // and what the call decided before its first write.
  struct TKeyWrite {
    TBIOKey *K = nullptr;
    std::unique_ptr<TBIOKey> W;
    int Id = 0;
    QString Sid, Dev;
    bool Cached = false;
    int Step = 1;
    bool CardClear = false, FingerDelete = false, FaceDelete = false, PalmDelete = false;
    bool DatesLeftOut = false;
    QString Deny, Group;
    TSlot Slots[3];
    bool AnyNew = false;
    bool CardGoes = false;
    // The main fields went with the key's identification type.
    bool TypeWritten = false;
  };
  // The stages of WriteKey in their order. A stage that returns a value ends the write with it.
  std::optional<bool> TakeHeldCopy(TKeyWrite &w);
  bool HasWhatTypeNeeds(const TBIOKey *K) const;
  void DecideRemovals(TKeyWrite &w);
  void DecideChanges(TKeyWrite &w);
  std::optional<bool> DecideSlots(TKeyWrite &w);
  std::optional<bool> SkipUnchanged(TKeyWrite &w);
  bool WriteRecord(TKeyWrite &w);
  bool RemoveUnused(TKeyWrite &w);
  bool WriteValidity(TKeyWrite &w);
  bool MakeWindows(TKeyWrite &w);
  bool MakeWindow(const TKeyWrite &w, const TSlot &s);
  bool AssignWindows(TKeyWrite &w);
  bool WriteTemplates(TKeyWrite &w);
  // One template the key holds, its old copy replaced; nothing when the model takes no such template.
  std::optional<bool> WriteTemplate(TKeyWrite &w, quint8 aGroup, const QString &aTemplate);
  bool Confirm(TKeyWrite &w);
  bool Refuse(const TKeyWrite &w);
  // A single key's progress (of the 25 steps).
  void Progress(int aStep, TKeyWriteAction aActionID, bool aSuccess, const QStringList &aParams);
  // Whether the named compared property changed in the current write.
  bool Changed(const char *aName) const;

  // The bulk writers and their phases.
  struct TRowBatch;
  bool WriteAllKeysTFT(std::vector<TBulkKey> &aKeys);
  bool CollectRows(std::vector<TBulkKey> &aKeys, TRowBatch &vBatch);
  QString UserRow(TBIOKey *k, const int aWindows[3], bool aDates);
  bool SendRows(std::vector<TBulkKey> &aKeys, const TRowBatch &aBatch);
  // aRows (aIDs: the key of each) into table aTable under the status line aStatus; the keys whose
  // rows went out go to vSent, those the terminal confirmed to vConfirmed (when given).
  bool WriteRows(const QString &aTable, const QStringList &aRows, const std::vector<int> &aIDs, const QString &aStatus,
                 std::set<int> *vSent, std::set<int> *vConfirmed);
  void WriteOneByOne(const std::vector<std::pair<int, QString>> &aList, const QString &aTitle, const QString &aWhat,
                     bool aFaces, bool &vOk);
  bool WriteAllKeysBW(std::vector<TBulkKey> &aKeys);
  bool WriteBatchOfMainFields(std::vector<TBulkKey> &aKeys, bool &vOk);
  bool WriteExtrasOneByOne(std::vector<TBulkKey> &aKeys, bool &vOk);
  bool SkippedByBW(const TBulkKey &p) const;
  // The window phase of both bulk writers: the windows the keys need that the table lacks.
  void WriteWindowsOfKeys(std::vector<TBulkKey> &aKeys, bool aStopOnCancel);

  // The host's transport now, or nullptr; every exchange checks it.
  TZKTransport *T() const { return FHost.Transport(); }

  TZKKeyWriterHost &FHost;
  TBIOKeyList &FCache;
  const TZKModelTraits &FTraits;
};
