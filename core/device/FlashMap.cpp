#include "device/FlashMap.h"

#include <algorithm>

bool IsAcceptedModel(std::uint8_t nModel) {
  return std::find(g_AcceptedModels.begin(), g_AcceptedModels.end(), nModel) != g_AcceptedModels.end();
}
