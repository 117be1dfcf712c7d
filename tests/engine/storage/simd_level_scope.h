// Runs storage code at each kernel level this machine has: the levels to
// loop over, and a scope that caps the level and lifts the cap on leaving.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/simd_level.h"

namespace velmora::testing {

// kPortable up to what the processor supports.
inline std::vector<SimdLevel> LevelsHere() {
  std::vector<SimdLevel> levels;
  for (int level = 0; level <= static_cast<int>(DetectedSimdLevel()); ++level) {
    levels.push_back(static_cast<SimdLevel>(level));
  }
  return levels;
}

inline std::string NameOf(SimdLevel level) {
  switch (level) {
    case SimdLevel::kPortable:
      return "portable";
    case SimdLevel::kAesNi:
      return "AES-NI/PCLMULQDQ";
    case SimdLevel::kVaes256:
      return "VAES/VPCLMULQDQ-256";
    case SimdLevel::kAvx512:
      return "VAES/VPCLMULQDQ-512";
  }
  return "?";
}

class SimdLevelScope {
 public:
  explicit SimdLevelScope(SimdLevel limit) { LimitSimdLevel(limit); }
  ~SimdLevelScope() { LimitSimdLevel(SimdLevel::kAvx512); }
  SimdLevelScope(const SimdLevelScope&) = delete;
  SimdLevelScope& operator=(const SimdLevelScope&) = delete;
};

}  // namespace velmora::testing
