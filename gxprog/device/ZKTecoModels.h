#pragma once
// What the driver does differently per terminal model, in one table: every check of a model code
// asks its row. A code the table does not know gets a row with every trait off and no name.
#include <QtGlobal>

// Model codes.
enum : quint8 {
  zkmF8 = 0,
  zkmF18 = 1,
  zkmMA300 = 2,
  zkmSB101TC = 3,
  zkmPA10 = 9,
  zkmF22 = 10,
  zkmSF10 = 11,
  zkmSF10T = 12,
  zkmSF6P = 14,
  zkmSF50 = 15,
};

// The real-time events a model raises once its events are registered.
enum class TZKEventForm : quint8 {
  None,     // not known
  Verify,   // F8: attendance and verification
  Extended, // F18, MA300: the extended attendance event and alarms, no verification
  Full,     // the table models: attendance in both forms and verification
};

// How a finger enrolment starts.
enum class TZKFingerEnroll : quint8 {
  Standard, // the terminal's enrolment data deleted (standalone), StartEnrollEx
  F18,      // the extended template call, StartEnrollEx; the read ends with an identify step
  MA300,    // the vendor's template call on the temporary user, StartEnroll
};

struct TZKModelTraits {
  quint8 Code;
  const char *Name;  // "F22"; null for an unknown code
  bool Push;         // the route a found terminal is offered: "PUSH", else "Standalone"
  // F18 and every later model: user tables and SSR calls, the general log in the SSR form, their
  // access-event codes, the lock period in seconds.
  bool TFT;
  // F8, F18, MA300: keys and windows item by item through the vendor's calls.
  bool OldModel;
  // SB101TC, PA10, F22 and the face models: keys through the terminal's tables.
  bool TableModel;
  // SF10, SF10T, SF6P, SF50: faces as text, photos; the face function switched on.
  bool FaceModel;
  // F8, MA300: templates and enrolment data through the vendor's classic calls, door delays in
  // milliseconds.
  bool Classic;
  // F8: the network library does not serve it; a connection is refused.
  bool Unsupported;
  TZKEventForm Events;
  TZKFingerEnroll FingerEnroll;
  // F18: its own attendance-state codes, and in-out mode 255 kept as an event.
  bool F18Codes;
  // F18, F22: a finger template read through SSR_GetUserTmpStr.
  bool SSRFingerText;
  // SB101TC, F22: a finger delete is answered before it is done; the terminal is asked again.
  bool LateFingerDelete;
  // MA300: keys of identification group 1 are not written.
  bool NoGroup1Keys;
  // F22, PA10: validity written with SetUserValidDateNew.
  bool ValidDateNew;
  // SB101TC: faces written as binary templates; with the face models the only ones that take faces.
  bool BinaryFaces;
  // SB101TC: the face-break option switched off; a standalone terminal's fire alarm closed by an
  // unlock.
  bool SB101TCOptions;
  // SB101TC, F22, SF10T, SF6P, SF50: the finger function switched on.
  bool FingerOption;
  // SB101TC, PA10: the options "ODD" and "~MIFAREID" switched on.
  bool CardOptions;
  // F22: the push-or-standalone option set on connect; the access menu among an administrator's.
  bool F22Options;
  // PA10, SF6P: palms enrolled.
  bool PalmEnroll;
  // SF6P: palm templates as text, the palm function switched on, failed-log mask 63, the door
  // state read as it is (no relay mode).
  bool SF6POptions;
  // SF10, SF10T, SF50: a face read as template text; the temporary user's templates deleted with
  // the face flag only.
  bool FaceText;
  // PA10 (as a TFT terminal): a data clear followed by a full reset.
  bool ResetAfterClear;
};

// The row of a model code.
const TZKModelTraits &ZKModelTraits(quint8 aCode);
