#pragma once
// The type filter of the access tab's key list.
#include <functional>

// The filter's entries: 0 every key, 1..5 the keys of one identification type, 6 the combinations
// (none of those five types), 7 none. aGeneralIDOf gives a type code's general ID as the
// terminal's types tell it (0 for a code it does not know).
bool KeyTypeFilterPasses(int aFilter, int aCombination, const std::function<int(int aCode)> &aGeneralIDOf);
