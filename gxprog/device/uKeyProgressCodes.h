#pragma once
// The codes the terminal driver reports its key work with (ActionID of TBIODevice::OnProgress),
// one enum per table. The tables share numbers and a number means something else in each: 17, 18
// and 19 are stages of a single key's write and also the failures of a key read; 21 and 22 are a
// key's validity and card and also a bulk write's finger of the wrong algorithm and its missing
// window. Whoever turns a code into words knows which table it listens to. The numbers are what
// the receivers have always been given: none of them changes.
// Header only and without includes: the texts that read the codes use it without the driver.

// A single key's write: Step of StepCount 25, a failed stage and the end at Step 25. The
// parameters are in brackets.
enum TKeyWriteAction : int {
  kwDeleted = 13,          // the key is marked deleted, nothing is written (ID)
  kwMainFields = 16,       // the user record (ID)
  kwUnchanged = 17,        // the terminal's copy is the key (ID; or ID, device number)
  kwStart = 18,            // the write begins (ID, device number)
  kwRefused = 19,          // the key's configuration is refused (ID)
  kwWindows = 20,          // the window assignment (ID, the three window numbers joined by ":")
  kwValidity = 21,         // the validity dates (ID, device number, start, end)
  kwCard = 22,             // the card set, or its clearing failed (card number)
  kwCardCleared = 23,      // the card cleared
  kwFinger = 24,           // a finger template: its deletion begins (the template) or it is written (ID)
  kwFingerNotDeleted = 25, // (the template)
  kwResult = 26,           // the end (ID, device number; ID when it failed)
  kwNewWindow = 32,        // a new time window (56-digit mask, window number)
  kwFace = 36,             // a face template: as kwFinger
  kwFaceNotDeleted = 37,   // (the template)
  kwPalm = 38,             // a palm template: as kwFinger
  kwPalmNotDeleted = 39,   // (the template)
  kwLeftOut = 40,          // a value the route has no place for was left out (ID, the text)
};

// A write of many keys, an import and a synchronisation with a table of keys.
enum TKeyBulkAction : int {
  kbKeyFailed = 12,       // 0, 0, failed: a key was not written (key number)
  kbNoAdminKey = 15,      // 5, 100: a TFT terminal has no administrator key
  kbWrongAlgorithm = 21,  // 1, 1: a finger template of the wrong algorithm (key number, name, the
                          // device's algorithm, the template's: "9" or "10")
  kbNoFreeWindow = 22,    // 0, 0, failed: no window left for a key, which leaves the cache (key
                          // number, name)
  kbSyncDone = 128,       // 1, 1: the end of a synchronisation (added, count before, updated,
                          // skipped, device number)
  kbSyncFinished = 129,   // the synchronisation finished (or was stopped: failed)
  kbStatus = 314,         // 1, 1: a status line (the text)
};

// Reading keys and enrolling a finger. The three failures of a read come at Step 0, StepCount 0,
// without parameters.
enum TKeyReadAction : int {
  krFingersNotRead = 17, // "Ошибка чтения отпечатков из прибора"
  krKeysNotRead = 18,    // "Ошибка чтения ключей из прибора"
  krNoKeys = 19,         // "В приборе нет ключей"
  krKeyRead = 27,        // key number Step read (ID)
  krReadingKey = 28,     // reading key number Step + 1
  krFingerTouch = 33,    // a touch of a finger enrolment (Step: touches so far, StepCount: needed;
                         // the key's ID when it is read)
};
