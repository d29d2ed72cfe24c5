#pragma once
// The hourglass cursor for one blocking call on the window's thread: set while the object lives,
// the cursor before it back when it goes (also when the call throws). Nests.
class TWaitCursor {
public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor &) = delete;
  TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// Every cursor set over the application's goes: the plain arrow again, however many were nested.
void RestoreAllCursors();
