#pragma once
// Every modal window of the utility's own (the key editor, the time windows and their list, the QR
// windows, the settings and add-device windows) opens through here, as every box goes through the
// dialog seam. A test installs a handler that takes each window in place of a person: it is called
// once the window is up (shown modal, whatever it loads on showing loaded) and does what a user
// would (types, clicks, closes). Without a handler the window simply runs.
#include <functional>

class QDialog;

using TWindowHandler = std::function<void(QDialog &aWindow)>;

class TWindowSeam {
public:
  // None lets the windows run for a person again.
  static void SetHandler(TWindowHandler aHandler);
  static bool HasHandler();
  // The window's result, once its loop has returned.
  static int Exec(QDialog &aWindow);
};
