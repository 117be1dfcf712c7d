// MakeTempName: names for result fields and temporary tables that are unlikely
// to collide: the prefix followed by one to five decimal digits.
// Thread-safe (each thread keeps its own random generator). Does not throw
// except std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string MakeTempName(std::string_view prefix);

}  // namespace velmora
