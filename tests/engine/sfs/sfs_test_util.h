// Shared pieces of the store tests: a store in a temporary folder and raw
// access to its host file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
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

// Every page a file's map names is in use and belongs to that file alone,
// and every page in use belongs to some file, the directory or the maps.
inline void ExpectMapsAgree(sfs::TESingleFileSystem& store) {
  std::map<std::int32_t, std::string> owner;
  auto claim = [&](std::int32_t page, const std::string& who) {
    EXPECT_FALSE(store.Space().IsFree(page)) << who << " uses free page " << page;
    const auto [at, fresh] = owner.emplace(page, who);
    EXPECT_TRUE(fresh) << "page " << page << " used by " << who << " and " << at->second;
  };
  for (std::int32_t i = 0; i < store.Directory().Count(); ++i) {
    const sfs::TDirEntry& entry = store.Directory().ReadItem(i);
    if (entry.deleted || entry.firstMapPage == sfs::kNoPage) continue;
    const auto& maps = store.PageMaps().GetMaps(entry);
    for (std::int32_t page : maps.mapPages) claim(page, entry.name);
    for (std::int32_t page : maps.dataPages) claim(page, entry.name);
  }
  std::int32_t page = store.Pages().HeaderInt(sfs::kHdrFirstDirPage);
  for (std::int32_t i = 0; i < store.Pages().HeaderInt(sfs::kHdrDirPages); ++i) {
    claim(page, "directory");
    sfs::PageHeader header;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(store.Pages().UsableSize()));
    ASSERT_TRUE(store.Pages().ReadPage(page, header, data.data(), -1, true));
    page = header.link;
  }
  for (std::int32_t p = 1; p < store.Pages().PageCount(); ++p) {
    if (!store.Space().IsFree(p) && !store.Space().IsMapPage(p)) {
      EXPECT_TRUE(owner.count(p)) << "page " << p << " in use by nothing";
    }
  }
}

}  // namespace velmora::testing
