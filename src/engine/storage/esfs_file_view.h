// TESFSFileView: a file inside a single-file store read in place through a
// read-only mapping of the store file. Each page's data (page size - 32
// bytes) is one run; a page is served once the store agrees that its bytes
// in the store file are current, plain and checksummed (each page is asked
// once per view, under the store's lock). Only stores that are one part on
// disk are mapped. Made by TESFSFile and valid until the file changes
// (file_view.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/sfs/single_file_system.h"
#include "engine/storage/file_mapping.h"
#include "engine/storage/file_view.h"

namespace velmora {

class TESFSFileView : public TFileView {
 public:
  // nullptr where the store cannot be mapped. Call under the store's lock;
  // throws sfs::ESfsError for a damaged map chain.
  static std::unique_ptr<TESFSFileView> Make(sfs::TESingleFileSystem& store, int handle,
                                             std::recursive_mutex& lock);

  const std::uint8_t* At(std::int64_t offset, std::int64_t& run) override;
  bool Damaged() const override { return mapping_->Damaged(); }

 private:
  enum class PageState : std::uint8_t { kUnknown, kInPlace, kRead };

  TESFSFileView(sfs::TPageFileManager& pages, std::recursive_mutex& lock,
                std::unique_ptr<TFileMapping> mapping, std::vector<std::int32_t> filePages,
                std::int64_t size, std::int64_t start);
  bool Usable(std::size_t index);

  sfs::TPageFileManager& pages_;
  std::recursive_mutex& lock_;
  std::unique_ptr<TFileMapping> mapping_;
  std::vector<std::int32_t> filePages_;  // store page of each file page
  std::vector<PageState> states_;        // by file page
  std::int64_t size_;
  std::int64_t start_;  // mapping byte of the store's page 0
  std::int64_t pageSize_;
  std::int64_t usable_;
};

}  // namespace velmora
