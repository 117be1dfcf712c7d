#include "net/core_factory.h"

namespace velmora::net {

// Built without the servent: no core of our own is registered.
void registerBuiltInCores(CoreRegistry&) {}

}  // namespace velmora::net
