#pragma once
// What the parts of the key editor share: the key and terminal being edited, the editor's mode and
// the fixed waits. The editor (TfmUser) holds it; each part knows only this.
#include <functional>

class TBIODevice;
class TBIOKey;

enum TFormMode { fmAdd, fmEdit, fmAdmin };

class TKeyEditorContext {
public:
  virtual ~TKeyEditorContext() = default;

  TBIODevice *CurrentDevice = nullptr; // not owned
  TBIOKey *Key = nullptr;              // not owned
  // The fixed waits (500 ms before an overlay goes); tests make them immediate.
  std::function<void(int aMs)> Pause;

  TFormMode FormMode() const { return FFormMode; }

protected:
  TFormMode FFormMode = fmAdd;
};
