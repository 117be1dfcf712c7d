#include "engine/dataset/table.h"

#include <algorithm>

#include "engine/dataset/database.h"
#include "engine/dataset/session.h"
#include "engine/storage/make_temp_name.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxImportNameLength = 253;
constexpr std::size_t kMaxPasswordLength = 255;
constexpr char kTempTablePrefix[] = "@TABLE";
constexpr int kRestructureCopyStage = 2;

std::string JoinFieldNames(const TVazuDataManager& dm, const IndexHeaderType& header,
                           bool (*pick)(const IndexHeaderType&, int)) {
  std::string joined;
  for (int k = 0; k < header.FieldCount; ++k) {
    if (!pick(header, k)) continue;
    const std::int32_t f = header.FieldNumbers[static_cast<std::size_t>(k)];
    const std::string name =
        f < 0 || f >= dm.FieldCount() ? dm.RecordIdFieldName() : dm.FieldHeader(f).Name;
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

}  // namespace

// Connects to the table's database for the duration of one operation, inside
// the session lock.
class TVazuTable::DatabaseScope {
 public:
  explicit DatabaseScope(TVazuTable& table)
      : session_(TVazuSessionList::Instance().GetSession(table.SessionName())), lock_(session_) {
    database_ =
        session_.OpenDatabase(table.DatabaseName(), table.DatabaseFileName(), table.Owner());
  }
  ~DatabaseScope() {
    try {
      session_.CloseDatabase(database_);
    } catch (...) {
      // Leaving the scope must not throw.
    }
  }
  DatabaseScope(const DatabaseScope&) = delete;
  DatabaseScope& operator=(const DatabaseScope&) = delete;

  TDatabaseFiles& Files() {
    if (database_->Manager() == nullptr) RaiseStorageError("TVazuDataset.OpenTable - error.");
    return database_->Manager()->Files();
  }

 private:
  TVazuSession& session_;
  TSessionLock lock_;
  TVazuDatabase* database_ = nullptr;
};

TVazuTable::~TVazuTable() {
  try {
    if (temporary_) DropTemporaryTable();
    Close();
  } catch (...) {
    // Destruction must not throw.
  }
}

void TVazuTable::SetTableName(const std::string& name) {
  CheckInactive("TableName");
  tableName_ = name;
}

void TVazuTable::SetInMemory(bool inMemory) {
  if (inMemory == InMemory()) return;
  if (!Active()) {
    TVazuDataset::SetInMemory(inMemory);
    return;
  }
  TSessionLock lock(Session());
  CheckBrowseMode();
  if (dm_->DatasetCount() > 1) {
    RaiseStorageError("TVazuDataSet.SetInMemory - Table is busy, table " + tableName_);
  }
  if (!inMemory && dbManager_->Files().Mode() == StoreMode::kMemory) {
    RaiseStorageError("TVazuDataSet.SetInMemory - table " + tableName_ +
                      " belongs to the memory database and cannot leave memory.");
  }
  const TBookmark current = GetBookmark();
  if (!inMemory) dm_->SaveTable();
  Close();
  if (!inMemory) {
    DatabaseScope scope(*this);
    for (const char* extension : {".dat", ".idx", ".bif", ".bdf"}) {
      scope.Files().DeleteFile(StoreMode::kMemory, tableName_ + extension);
    }
  }
  TVazuDataset::SetInMemory(inMemory);
  Open();
  if (current >= 0 && BookmarkValid(current)) GotoBookmark(current);
}

void TVazuTable::SetExclusive(bool exclusive) {
  CheckInactive("Exclusive");
  exclusive_ = exclusive;
}

void TVazuTable::SetBLOBCompression(TCompressionLevel level) {
  CheckInactive("BLOBCompression");
  compression_ = level;
}

void TVazuTable::SetBLOBBlockSize(std::int32_t size) {
  CheckInactive("BLOBBlockSize");
  blobBlockSize_ = size;
}

bool TVazuTable::Encrypted() const {
  return dm_ != nullptr ? dm_->Encrypted() : encrypted_;
}

TCompressionLevel TVazuTable::BLOBCompression() const {
  if (dm_ == nullptr) return compression_;
  const std::uint8_t level = dm_->BlobCompression();
  return level <= static_cast<std::uint8_t>(TCompressionLevel::clMax)
             ? static_cast<TCompressionLevel>(level)
             : TCompressionLevel::clMax;
}

std::int32_t TVazuTable::BLOBBlockSize() const {
  return dm_ != nullptr ? dm_->BlobBlockSize() : blobBlockSize_;
}

bool TVazuTable::AutoIndexes() const {
  if (dm_ == nullptr) return autoIndexes_;
  int automatic = 0;
  for (int i = 0; i < dm_->IndexCount(); ++i) {
    if (dm_->IndexHeader(i).Name.starts_with("@")) ++automatic;
  }
  return automatic > 1;
}

void TVazuTable::TableOpened() {
  fieldDefsForCreate_ = TableFieldDefs();
  indexDefs_ = CurrentIndexDefs();
}

void TVazuTable::CopyLocationTo(TVazuTable& other) const {
  other.SetSessionName(SessionName());
  if (DatabaseFileName().empty()) {
    other.SetDatabaseName(DatabaseName());
  } else {
    other.SetDatabaseFileName(DatabaseFileName());
  }
  other.SetInMemory(InMemory());
}

void TVazuTable::IndexBuildProgress(bool starting, bool finished, int percent) {
  if (OnBuildIndexesProgress) OnBuildIndexesProgress(*this, starting, finished, percent);
}

// Runs work on the table's storage manager while no dataset uses it; the
// manager is released afterwards unless someone opened it meanwhile.
template <typename Work>
void TVazuTable::WithIdleManager(const char* operation, Work work) {
  DatabaseScope scope(*this);
  TVazuDataManager* manager = aaGetDataManager(tableName_, &scope.Files());
  if (manager->DatasetCount() > 0) {
    RaiseStorageError(std::string("TVazuDataSet.") + operation + " - Table is busy, table " +
                      tableName_);
  }
  manager->SetStoreMode(InMemory() ? StoreMode::kMemory : StoreMode::kDatabase);
  try {
    work(*manager);
  } catch (...) {
    aaReleaseDataManager(manager);
    throw;
  }
  aaReleaseDataManager(manager);
}

bool TVazuTable::Exists() {
  if (Active()) return true;
  DatabaseScope scope(*this);
  const std::string file = tableName_ + ".dat";
  TDatabaseFiles& files = scope.Files();
  if (files.FileExists(StoreMode::kDatabase, file)) return true;
  return InMemory() && files.FileExists(StoreMode::kMemory, file);
}

void TVazuTable::CreateTable() {
  if (Active()) {
    RaiseStorageError(
        "TVazuDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  }
  if (InMemory() && databaseName_.empty() && databaseFileName_.empty()) databaseName_ = "MEMORY";
  WithIdleManager("InternalCreateTable", [&](TVazuDataManager& manager) {
    // Everything is checked before an existing table is deleted: a refused
    // definition must not leave the user without the old table.
    if (blobBlockSize_ < 1) {
      RaiseStorageError("TVazuDataSet.InternalCreateTable - BlobBlockSize must be > 0");
    }
    manager.SetBlobCompression(static_cast<std::uint8_t>(compression_));
    manager.SetBlobBlockSize(blobBlockSize_);
    manager.SetEncrypted(encrypted_);
    std::string password = Password();
    if (password.size() > kMaxPasswordLength) password.resize(kMaxPasswordLength);
    manager.SetPassword(password);
    manager.CheckTableDefinitions(fieldDefsForCreate_, indexDefs_, autoIndexes_);
    if (Exists()) manager.DeleteTable();
    manager.CreateTable(fieldDefsForCreate_, indexDefs_, expectedRecordCount_, autoIndexes_);
  });
}

void TVazuTable::DeleteTable() {
  if (Active()) RaiseStorageError("Error in TVazuDataset.InternalDeleteTable - table is opened.");
  WithIdleManager("InternalDeleteTable", [](TVazuDataManager& manager) { manager.DeleteTable(); });
}

void TVazuTable::RenameTable(const std::string& newName) {
  if (Active()) RaiseStorageError("Error in TVazuDataset.InternalRenameTable - table is opened.");
  WithIdleManager("InternalRenameTable",
                  [&](TVazuDataManager& manager) { manager.RenameTable(newName); });
  tableName_ = newName;
}

void TVazuTable::SaveTable() {
  if (!Active()) RaiseStorageError("TVazuDataset.InternalSaveTable - table is not opened.");
  if (!InMemory()) {
    RaiseStorageError("TVazuDataset.InternalSaveTable - table is not in in-memory mode.");
  }
  TSessionLock lock(Session());
  dm_->SaveTable();
}

std::vector<IndexDef> TVazuTable::CurrentIndexDefs() {
  std::vector<IndexDef> defs;
  if (dm_ == nullptr) return defs;
  for (int i = 0; i < dm_->IndexCount(); ++i) {
    const IndexHeaderType& header = dm_->IndexHeader(i);
    IndexDef def;
    def.Name = header.Name;
    def.Fields = JoinFieldNames(*dm_, header, [](const IndexHeaderType&, int) { return true; });
    def.DescFields = JoinFieldNames(
        *dm_, header, [](const IndexHeaderType& h, int k) { return !h.Ascending(k); });
    def.CaseInsFields = JoinFieldNames(
        *dm_, header, [](const IndexHeaderType& h, int k) { return h.CaseInsensitive(k); });
    IndexOptions options = 0;
    for (IndexOption option : {IndexOption::ixPrimary, IndexOption::ixUnique}) {
      if (HasOption(header.Options, option)) options |= static_cast<IndexOptions>(option);
    }
    if (header.AllDescending) options |= static_cast<IndexOptions>(IndexOption::ixDescending);
    if (header.AllCaseInsensitive) {
      options |= static_cast<IndexOptions>(IndexOption::ixCaseInsensitive);
    }
    def.Options = options;
    defs.push_back(std::move(def));
  }
  return defs;
}

void TVazuTable::AddIndex(const std::string& name, const std::string& fields,
                          const std::string& caseInsFields, const std::string& descFields,
                          IndexOptions options) {
  const bool wasActive = Active();
  if (!wasActive) {
    try {
      Open();
    } catch (...) {
      RaiseStorageError("Error in TVazuDataset.InternalAddIndex - table is not opened.");
    }
  }
  try {
    TSessionLock lock(Session());
    dm_->AddIndex(name, fields, false, caseInsFields, descFields, options);
    indexDefs_ = CurrentIndexDefs();
    snapshot_ = dm_->ChangeCount();
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

void TVazuTable::DeleteIndex(const std::string& name) {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    TSessionLock lock(Session());
    if (dm_->DatasetCount() > 1) {
      RaiseStorageError("TVazuDataSet.InternalDeleteTable - Table is busy, table " + tableName_);
    }
    CheckBrowseMode();
    const int deleted = dm_->DeleteIndex(name, false);
    if (deleted == currentIndex_) {
      currentIndex_ = 0;
    } else if (deleted < currentIndex_) {
      currentIndex_ = std::max(0, currentIndex_ - 1);
    }
    idIndex_ = 0;
    for (int i = 0; i < dm_->IndexCount(); ++i) {
      const IndexHeaderType& header = dm_->IndexHeader(i);
      if (header.FieldCount == 1 &&
          (header.FieldNumbers[0] < 0 || header.FieldNumbers[0] >= dm_->FieldCount())) {
        idIndex_ = i;
        break;
      }
    }
    indexDefs_ = CurrentIndexDefs();
    RebuildList();
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

std::int32_t TVazuTable::LastAutoIncValue() {
  const bool wasActive = Active();
  if (!wasActive) Open();
  std::int32_t last = 0;
  {
    TSessionLock lock(Session());
    last = dm_->LastId();
  }
  if (!wasActive) Close();
  return last;
}

bool TVazuTable::ImportTable(TVazuDataset* source, const std::vector<IndexDef>& indexes,
                             std::string& report) {
  if (source == nullptr)
    RaiseStorageError("Error in TVazuDataset.ImportTable - dataSet 0 pointer.");
  if (Active()) RaiseStorageError("Error in TVazuDataset.InternalImportTable - table is opened.");
  TSessionLock lock(Session());
  {
    DatabaseScope scope(*this);
    TVazuDataManager* manager = aaGetDataManager(tableName_, &scope.Files());
    const bool busy = manager->DatasetCount() > 0;
    aaReleaseDataManager(manager);
    if (busy) {
      RaiseStorageError("TVazuDataSet.InternalImportTable - Table is busy, table " + tableName_);
    }
  }
  if (!source->Active()) source->Open();
  std::vector<FieldDef> defs;
  std::vector<std::string> skipped;
  std::vector<std::pair<std::string, std::string>> copied;  // source name, target name
  std::string autoIncField;
  for (const FieldDef& sourceDef : source->FieldDefList()) {
    FieldDef def = sourceDef;
    if (def.Name.size() > kMaxImportNameLength) {
      def.Name.resize(kMaxImportNameLength);
      report += "Field name longer than 253 chars is not supported! FieldName = " + def.Name +
                " is truncated.\r\n";
    }
    bool keep = true;
    switch (sourceDef.Type) {
      case FieldType::ftString:
      case FieldType::ftWideString:
      case FieldType::ftBytes:
        break;
      case FieldType::ftBCD:
        def.Type = FieldType::ftFloat;
        def.Size = 0;
        break;
      case FieldType::ftAutoInc:
        autoIncField = sourceDef.Name;
        def.Size = 0;
        break;
      default:
        keep = IsSqlFieldType(sourceDef.Type);
        if (keep && sourceDef.Type != FieldType::ftBytes) def.Size = 0;
    }
    if (!keep) {
      report += "Field type not supported! FieldName = " + sourceDef.Name + ". Field skipped.\r\n";
      skipped.push_back(sourceDef.Name);
      continue;
    }
    defs.push_back(def);
    if (sourceDef.Type != FieldType::ftAutoInc) copied.emplace_back(sourceDef.Name, def.Name);
  }
  if (defs.empty()) {
    report += "All fields in table were skipped, so table is also skipped.\r\n";
    RaiseStorageError("Cannot create table without fields");
  }
  std::vector<IndexDef> keptIndexes;
  for (const IndexDef& index : indexes) {
    const std::vector<std::string> fields = SplitNameList(index.Fields);
    const bool usesSkipped = std::any_of(fields.begin(), fields.end(), [&](const auto& f) {
      return std::any_of(skipped.begin(), skipped.end(),
                         [&](const auto& s) { return SameName(s, f); });
    });
    if (usesSkipped) {
      report += "Index contains skipped field! IndexName = " + index.Name + ". Index skipped.\r\n";
      continue;
    }
    keptIndexes.push_back(index);
  }
  fieldDefsForCreate_ = defs;
  indexDefs_ = keptIndexes;
  try {
    CreateTable();
  } catch (...) {
    report += "\r\nTable cannot be created!";
    throw;
  }
  try {
    Open();
  } catch (...) {
    report += "\r\nTable cannot be opened!";
    throw;
  }
  bool result = true;
  const std::int32_t total = std::max<std::int32_t>(1, source->RecordCount());
  std::int32_t done = 0;
  source->First();
  while (!source->Eof()) {
    try {
      if (!autoIncField.empty()) {
        SetLastRecordID(static_cast<std::int32_t>(source->FieldByName(autoIncField).AsInteger()));
      }
      Insert();
      for (const auto& [from, to] : copied) {
        FieldByName(to).SetValue(source->FieldByName(from).Value());
      }
      Post();
    } catch (const std::exception&) {
      result = false;
      report +=
          "Insert records error, record number = !" + std::to_string(source->RecNo()) + "\r\n";
      try {
        Post();
      } catch (...) {
        Cancel();
      }
    }
    ++done;
    if (OnProgress) OnProgress(*this, 1, done * 100 / total);
    source->Next();
  }
  return result;
}

void TVazuTable::RestructureTable(bool encrypted, const std::string& password,
                                  TCompressionLevel compression, std::int32_t blockSize) {
  if (Active()) {
    RaiseStorageError("Error in TVazuDataset.InternalRestructureTable - table is opened.");
  }
  TSessionLock lock(Session());
  {
    DatabaseScope scope(*this);
    TVazuDataManager* manager = aaGetDataManager(tableName_, &scope.Files());
    const bool busy = manager->DatasetCount() > 0;
    aaReleaseDataManager(manager);
    if (busy) {
      RaiseStorageError("TVazuDataSet.InternalRestructureTable - Table is busy, table " +
                        tableName_);
    }
  }
  const std::string original = tableName_;
  const auto exists = [&](const std::string& name) {
    TVazuTable probe;
    CopyLocationTo(probe);
    probe.SetTableName(name);
    return probe.Exists();
  };
  std::string backupName = original + "_backup";
  for (int n = 0; exists(backupName); ++n) backupName = original + "_backup" + std::to_string(n);

  RenameTable(backupName);
  TVazuTable backup;
  CopyLocationTo(backup);
  backup.SetCacheEnabled(CacheEnabled());
  backup.SetPassword(Password());
  backup.SetTableName(backupName);
  try {
    backup.Open();
  } catch (...) {
    RenameTable(original);
    throw;
  }
  const auto undo = [&]() {
    try {
      Close();
      if (Exists()) DeleteTable();
    } catch (...) {
      // Keep undoing: the backup must get its name back.
    }
    backup.Close();
    tableName_ = backupName;
    RenameTable(original);
  };
  tableName_ = original;
  fieldDefsForCreate_ = restructureFields_;
  indexDefs_ = restructureIndexes_;
  blobBlockSize_ = blockSize;
  encrypted_ = encrypted;
  SetPassword(password);
  compression_ = compression;
  try {
    CreateTable();
    Open();
  } catch (const std::exception& e) {
    undo();
    RaiseStorageError(std::string("Error in TVazuDataset.RestructureTable - ") + e.what());
  }
  try {
    std::vector<std::pair<TField*, TField*>> pairs;
    for (int i = 0; i < FieldCount(); ++i) {
      TField& target = Fields(i);
      if (target.TableFieldNo() < 0) continue;
      if (TField* from = backup.FindField(target.FieldName())) pairs.emplace_back(from, &target);
    }
    const std::int32_t total = std::max<std::int32_t>(1, backup.RecordCount());
    std::int32_t done = 0;
    backup.First();
    while (!backup.Eof()) {
      Insert();
      dm_->SetRecordIdOf(active_.data(), backup.dm_->RecordIdOf(backup.active_.data()));
      for (const auto& [from, to] : pairs) to->SetValue(from->Value());
      modified_ = true;
      Post();
      ++done;
      if (OnProgress) OnProgress(*this, kRestructureCopyStage, done * 100 / total);
      backup.Next();
    }
    if (backup.dm_->LastId() > dm_->LastId()) dm_->SetLastId(backup.dm_->LastId());
  } catch (const std::exception& e) {
    undo();
    RaiseStorageError(
        std::string("Error in TVazuDataset.RestructureTable - error while saving data. "
                    "Restructure aborted. ") +
        e.what());
  }
  Close();
  backup.Close();
  backup.DeleteTable();
  if (OnProgress) OnProgress(*this, kRestructureCopyStage, 100);
}

void TVazuTable::CreateTemporaryTable(std::int32_t recordCapacity) {
  Close();
  SetInMemory(true);
  databaseName_.clear();
  databaseFileName_.clear();
  autoIndexes_ = false;
  tableName_ = MakeTempName(kTempTablePrefix);
  expectedRecordCount_ = recordCapacity;
  CreateTable();
  temporary_ = true;
}

void TVazuTable::DropTemporaryTable() {
  if (!temporary_) return;
  Close();
  DeleteTable();
  temporary_ = false;
}

}  // namespace velmora
