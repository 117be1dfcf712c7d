// TFlagScope: sets a flag for the life of a walk and clears it on every way out,
// so a walk left by an error never stays marked as running. Nothing throws.
#pragma once

namespace velmora {

class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace velmora
