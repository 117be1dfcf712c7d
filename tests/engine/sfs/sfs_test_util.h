// Shared pieces of the store tests: a store in a temporary folder and raw
// access to its host file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/sfs/single_file_system.h"
#include "engine/storage/storage_test_util.h"

namespace velmora::testing {

inline std::unique_ptr<sfs::TESingleFileSystem> MakeStore(const std::string& path,
                                                          std::int32_t pageSize = 4096,
                                                          std::int32_t extentSize = 8,
                                                          const std::string& password = {},
                                                          std::int64_t partSize = -1) {
  sfs::TESingleFileSystem::Options options;
  options.pageSize = pageSize;
  options.extentSize = extentSize;
  options.password = password;
  options.partSize = partSize;
  return std::make_unique<sfs::TESingleFileSystem>(path, options);
}

inline std::unique_ptr<sfs::TESingleFileSystem> OpenStore(const std::string& path, int mode = 2,
                                                          const std::string& password = {}) {
  sfs::TESingleFileSystem::Options options;
  options.mode = mode;
  options.password = password;
  return std::make_unique<sfs::TESingleFileSystem>(path, options);
}

// Patches bytes of a host file in place.
inline void Patch(const std::string& path, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes text as a whole file of the store.
inline void PutFile(sfs::TESingleFileSystem& store, const std::string& path, const std::string& text) {
  const int handle = store.FileOpen(path, sfs::kModeCreate);
  ASSERT_GT(handle, 0) << path;
  ASSERT_EQ(store.FileWrite(handle, text.data(), static_cast<std::int64_t>(text.size())),
            static_cast<std::int64_t>(text.size()));
  store.FileClose(handle);
}

inline std::string GetFile(sfs::TESingleFileSystem& store, const std::string& path) {
  const int handle = store.FileOpen(path, 0);
  if (handle < 0) return "<missing>";
  std::string text(static_cast<std::size_t>(store.FileSize(handle)), '\0');
  const auto got = store.FileRead(handle, text.data(), static_cast<std::int64_t>(text.size()));
  store.FileClose(handle);
  text.resize(static_cast<std::size_t>(got));
  return text;
}

}  // namespace velmora::testing
