// One directory entry of the store, decoded from its 512 bytes
// (layout in sfs_format.h), and the case folding names are compared with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sfs/esfs_password.h"

namespace velmora::sfs {

struct TDirEntry {
  std::int32_t firstMapPage = kNoPage;
  std::int64_t size = 0;
  std::uint64_t created = 0;   // file times: 100 ns units since 1601, UTC
  std::uint64_t written = 0;
  std::uint64_t accessed = 0;
  std::int32_t attributes = 0;
  std::int32_t parent = kRootIndex;
  PasswordBlock password{};
  bool isFolder = false;
  bool deleted = false;
  bool hasPassword = false;
  std::string name;

  void Decode(const std::uint8_t* at);
  void Encode(std::uint8_t* at) const;
};

// The file time of now.
std::uint64_t FileTimeNow();
// Names compare after Unicode case folding.
std::string FoldName(std::string_view name);

}  // namespace velmora::sfs
