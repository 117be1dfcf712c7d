#include "net/core/transfer/transfer_types.h"

namespace velmora::netcore {

QString HostPort::toString() const {
  return address.toString() + QLatin1Char(':') + QString::number(port);
}

}  // namespace velmora::netcore
