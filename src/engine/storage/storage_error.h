// The storage engine's general exception: a fixed English message that starts
// with the class and operation that failed ("TVazuDataManager.OpenTable - ...").
// Engine errors with numeric codes use ETblException instead.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

class EStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void RaiseStorageError(const std::string& message) {
  throw EStorageError(message);
}

}  // namespace velmora
