#include "uKeyFilter.h"

namespace {

// The type codes of entries 1..5: finger, card, password, face, palm.
constexpr int cFilterCodes[] = {0, 129, 132, 131, 143, 153};

} // namespace

bool KeyTypeFilterPasses(int aFilter, int aCombination, const std::function<int(int aCode)> &aGeneralIDOf) {
  if (aFilter <= 0) return true;
  if (aFilter >= 7) return false;
  if (aFilter == 6) {
    for (int i = 1; i <= 5; ++i)
      if (aCombination == cFilterCodes[i]) return false;
    return true;
  }
  return aCombination == aGeneralIDOf(cFilterCodes[aFilter]);
}
