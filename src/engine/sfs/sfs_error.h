// The single-file store's exception: a fixed English message starting with
// the class and operation that failed. Page-level failures do not throw; they
// answer false and leave a last-error code (sfs_format.h).
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::sfs {

class ESfsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void RaiseSfsError(const std::string& message) { throw ESfsError(message); }

}  // namespace velmora::sfs
