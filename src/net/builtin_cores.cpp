#include "net/core_factory.h"

namespace velmora::net {

// The program's own core registers itself here once it is built into this
// library.
void registerBuiltInCores(CoreRegistry&) {}

}  // namespace velmora::net
