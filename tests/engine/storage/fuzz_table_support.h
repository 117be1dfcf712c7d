// What the table fuzz targets share: a dataset link for tables in the memory
// store, fuzzed bytes written as a table file, and letting go of a table
// whether or not it opened.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/storage/abstract_file.h"
#include "engine/storage/data_manager.h"

namespace velmora::fuzzing {

class FuzzDataset : public TDatasetLink {
 public:
  explicit FuzzDataset(std::string password = {}, std::int32_t expectedRecords = 1000)
      : password_(std::move(password)), expectedRecords_(expectedRecords) {}
  bool InMemory() const override { return true; }
  std::string Password() const override { return password_; }
  std::int32_t ExpectedRecordCount() const override { return expectedRecords_; }
  bool CacheDisabled() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}

 private:
  std::string password_;
  std::int32_t expectedRecords_;
};

inline void StoreFile(TAbstractPlainFileSystem& store, const std::string& name,
                      const std::uint8_t* data, std::size_t size) {
  TAbstractFile* file = store.OpenFile(name, true, false, false);
  file->SetSize(0);
  file->SeekTo(0);
  if (size > 0) file->WriteBuffer(data, static_cast<std::int64_t>(size));
}

// The dataset's connection ends, or the manager is released when it never got one.
inline void LetGo(TVazuDataManager* manager, FuzzDataset& dataset) {
  if (manager->DatasetCount() > 0) {
    manager->DisconnectDataset(&dataset);
  } else {
    aaReleaseDataManager(manager);
  }
}

}  // namespace velmora::fuzzing
