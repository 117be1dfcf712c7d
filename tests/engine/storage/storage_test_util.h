// Shared pieces of the storage tests: a stand-in dataset, temporary
// directories, record building and a check that every index matches the
// records.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/pfs_manager.h"

namespace velmora::testing {

class FakeDataset : public TDatasetLink {
 public:
  bool inMemory = false;
  std::string password;
  std::int32_t expected = 1000;
  bool cacheDisabled = false;
  bool readOnly = false;
  std::vector<std::tuple<bool, bool, int>> progress;

  bool InMemory() const override { return inMemory; }
  std::string Password() const override { return password; }
  std::int32_t ExpectedRecordCount() const override { return expected; }
  bool CacheDisabled() const override { return cacheDisabled; }
  bool ReadOnly() const override { return readOnly; }
  void SetReadOnly(bool value) override { readOnly = value; }
  void ReportProgress(bool starting, bool finished, int percent) override {
    progress.emplace_back(starting, finished, percent);
  }
};

// A fresh directory under the system temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-st-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Builds record buffers for a manager's layout.
class RecordBuilder {
 public:
  explicit RecordBuilder(const TVazuDataManager& manager)
      : manager_(manager), buffer_(static_cast<std::size_t>(manager.RecordBufferSize()), 0) {}

  RecordBuilder& Id(std::int32_t id) {
    manager_.SetRecordIdOf(buffer_.data(), id);
    return *this;
  }
  RecordBuilder& Text(int field, const std::string& text) {
    const auto size = static_cast<std::size_t>(manager_.FieldHeader(field).Size);
    std::uint8_t* at = buffer_.data() + manager_.FieldOffset(field);
    std::memset(at, 0, size);
    std::memcpy(at, text.data(), std::min(text.size(), size - 1));
    manager_.SetFieldNull(buffer_.data(), field, false);
    return *this;
  }
  template <typename T>
  RecordBuilder& Value(int field, T value) {
    std::memcpy(buffer_.data() + manager_.FieldOffset(field), &value, sizeof value);
    manager_.SetFieldNull(buffer_.data(), field, false);
    return *this;
  }
  RecordBuilder& Null(int field) {
    manager_.SetFieldNull(buffer_.data(), field, true);
    return *this;
  }
  const std::uint8_t* Data() const { return buffer_.data(); }

 private:
  const TVazuDataManager& manager_;
  std::vector<std::uint8_t> buffer_;
};

inline std::string TextOf(const TVazuDataManager& manager, const std::uint8_t* record, int field) {
  const char* at = reinterpret_cast<const char*>(record + manager.FieldOffset(field));
  return std::string(at, strnlen(at, static_cast<std::size_t>(manager.FieldHeader(field).Size)));
}

template <typename T>
T ValueOf(const TVazuDataManager& manager, const std::uint8_t* record, int field) {
  T value;
  std::memcpy(&value, record + manager.FieldOffset(field), sizeof value);
  return value;
}

// Every index holds each record number once, in key order.
inline void ExpectIndexesMatchRecords(TVazuDataManager& manager) {
  for (int i = 0; i < manager.IndexCount(); ++i) {
    const TaaIndexArray& array = manager.IndexArray(i);
    ASSERT_EQ(array.Count(), manager.RecordCount()) << manager.IndexHeader(i).Name;
    std::vector<bool> seen(static_cast<std::size_t>(manager.RecordCount()));
    for (std::int32_t p = 0; p < array.Count(); ++p) {
      ASSERT_GE(array[p], 0);
      ASSERT_LT(array[p], manager.RecordCount());
      ASSERT_FALSE(seen[static_cast<std::size_t>(array[p])])
          << "duplicate in " << manager.IndexHeader(i).Name;
      seen[static_cast<std::size_t>(array[p])] = true;
      if (p == 0) continue;
      std::vector<std::uint8_t> previous(manager.GetRecord(array[p - 1]),
                                         manager.GetRecord(array[p - 1]) + manager.RecordSize());
      ASSERT_LE(manager.CompareRecords(manager.IndexHeader(i), previous.data(),
                                       manager.GetRecord(array[p])),
                0)
          << "order broken in " << manager.IndexHeader(i).Name << " at " << p;
    }
  }
}

}  // namespace velmora::testing

namespace velmora::testing {

// A table in a temporary directory, opened through the manager registry.
class TableFixture : public ::testing::Test {
 protected:
  TableFixture() : database_("db-" + dir_.Path(), dir_.Path(), StoreMode::kDirectory) {}
  ~TableFixture() override {
    if (manager_ != nullptr) Close();
  }

  void Create(const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes = {},
              bool autoIndexes = false, const std::string& name = "T") {
    TVazuDataManager creator(name, &database_);
    creator.CreateTable(fields, indexes, 1000, autoIndexes);
  }

  int Connect(FakeDataset& dataset, const std::string& name = "T") {
    manager_ = aaGetDataManager(name, &database_);
    const int status = manager_->ConnectDataset(&dataset);
    if (status != 0) {
      aaReleaseDataManager(manager_);
      manager_ = nullptr;
    }
    return status;
  }

  TVazuDataManager& Open(const std::string& name = "T") {
    const int status = Connect(dataset_, name);
    EXPECT_EQ(status, 0);
    if (manager_ == nullptr) throw std::runtime_error("open failed");
    return *manager_;
  }

  void Close() {
    manager_->DisconnectDataset(&dataset_);
    manager_ = nullptr;
  }

  std::string FilePath(const std::string& suffix, const std::string& name = "T") const {
    return dir_.File(name + suffix);
  }

  TempDir dir_;
  TDatabaseFiles database_;
  FakeDataset dataset_;
  TVazuDataManager* manager_ = nullptr;
};

}  // namespace velmora::testing
