// TVazuTable: the dataset over one named table, with the table-level
// operations: create, delete, rename, save (in-memory tables), import from
// another dataset, restructure keeping the records, add and delete indexes,
// existence test, the last AutoInc value and the temporary result tables of
// the SQL engine. Index building progress reaches OnBuildIndexesProgress.
//
// Ownership: as TVazuDataset; definitions are plain values held here.
// Locking: every operation runs inside the session lock; table-level
// operations connect to the database for their own duration.
// Errors: EStorageError with the fixed "TVazuDataSet..." / "Error in
// TVazuDataset..." texts, plus whatever the storage manager raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/dataset.h"

namespace velmora {

enum class TCompressionLevel : std::uint8_t { clNone, clFastest, clDefault, clMax };

class TVazuTable : public TVazuDataset {
 public:
  using TProgressEvent = std::function<void(TVazuTable&, int stage, int percent)>;
  using TIndexProgressEvent =
      std::function<void(TVazuTable&, bool started, bool finished, int percent)>;

  TVazuTable() = default;
  ~TVazuTable() override;

  // While open: switching off saves the in-memory table to its database,
  // closes it, drops the in-memory copy and reopens it from there; switching
  // on reopens it in memory. The current record stays current when it can.
  // Refused while another dataset has the table open.
  void SetInMemory(bool inMemory) override;

  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  bool Exists();

  std::vector<FieldDef>& FieldDefs() { return fieldDefsForCreate_; }
  std::vector<IndexDef>& IndexDefs() { return indexDefs_; }
  // The structure RestructureTable gives the table.
  std::vector<FieldDef>& RestructureFieldDefs() { return restructureFields_; }
  std::vector<IndexDef>& RestructureIndexDefs() { return restructureIndexes_; }

  // Open the table for this component alone: a second open of the table, in
  // this process or another, fails while it is open (file locks).
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);
  // While open these four show the open table's values, else the values
  // given for creation.
  bool Encrypted() const;
  void SetEncrypted(bool encrypted) { encrypted_ = encrypted; }
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel level);
  std::int32_t BLOBBlockSize() const;
  void SetBLOBBlockSize(std::int32_t size);
  // While open: the table has more than one index named "@...".
  bool AutoIndexes() const;
  void SetAutoIndexes(bool on) { autoIndexes_ = on; }
  bool Temporary() const { return temporary_; }

  void CreateTable();
  void DeleteTable();
  void RenameTable(const std::string& newName);
  void SaveTable();
  // Creates this table from the source's structure and copies its records;
  // false when some records could not be copied (see the report).
  bool ImportTable(TVazuDataset* source, const std::vector<IndexDef>& indexes, std::string& report);
  void RestructureTable(bool encrypted, const std::string& password, TCompressionLevel compression,
                        std::int32_t blockSize);
  void AddIndex(const std::string& name, const std::string& fields,
                const std::string& caseInsFields = std::string(),
                const std::string& descFields = std::string(), IndexOptions options = 0);
  void DeleteIndex(const std::string& name);
  void CreateTemporaryTable(std::int32_t recordCapacity);
  void DropTemporaryTable();
  // The largest record ID the table has handed out.
  std::int32_t LastAutoIncValue();
  // Index definitions of the open table, in index order.
  std::vector<IndexDef> CurrentIndexDefs();

  TProgressEvent OnProgress;
  TIndexProgressEvent OnBuildIndexesProgress;

 protected:
  std::string TableNameToOpen() const override { return tableName_; }
  bool OpenExclusive() const override { return exclusive_; }
  // FieldDefs and IndexDefs describe the table once it is open.
  void TableOpened() override;
  void IndexBuildProgress(bool starting, bool finished, int percent) override;

 private:
  class DatabaseScope;
  template <typename Work>
  void WithIdleManager(const char* operation, Work work);
  // Points `other` at this table's database (directory, name or file).
  void CopyLocationTo(TVazuTable& other) const;

  std::string tableName_;
  std::vector<FieldDef> fieldDefsForCreate_;
  std::vector<IndexDef> indexDefs_;
  std::vector<FieldDef> restructureFields_;
  std::vector<IndexDef> restructureIndexes_;
  bool exclusive_ = false;
  bool encrypted_ = false;
  TCompressionLevel compression_ = TCompressionLevel::clNone;
  std::int32_t blobBlockSize_ = 512;
  bool autoIndexes_ = true;
  bool temporary_ = false;
};

}  // namespace velmora
