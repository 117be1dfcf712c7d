// TVazuDataManager: registry, life cycle, headers, flushing, create, delete,
// rename, save and conversion. Records are in data_manager_records.cpp and
// indexes in data_manager_indexes.cpp.
#include "engine/storage/data_manager.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <mutex>

#include "engine/storage/byte_io.h"
#include "engine/storage/crc32.h"
#include "engine/storage/database_files.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/storage_links.h"
#include "engine/storage/table_format.h"

namespace velmora {

namespace tf = table_format;
using byte_io::Get;
using byte_io::Put;

namespace {

std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

TVazuDataManager::ErrorHandler& Handler() {
  static TVazuDataManager::ErrorHandler handler;
  return handler;
}

void ReportError(const std::string& message) {
  TVazuDataManager::ErrorHandler handler;
  {
    std::lock_guard guard(HandlerLock());
    handler = Handler();
  }
  if (handler) {
    handler(message);
  } else {
    std::cerr << message << '\n';
  }
}

std::string FixedTwo(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

const char* Flag(bool on) {
  return on ? "1" : "0";
}

// ---- registry of managers
struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<TVazuDataManager>> managers;
};

Registry& Managers() {
  static Registry registry;
  return registry;
}

}  // namespace

TVazuDataManager* aaGetDataManager(const std::string& tableName, TDatabaseFiles* database) {
  if (database == nullptr) RaiseStorageError("aaGetDataManager - nil pointer to DatabaseManager.");
  Registry& registry = Managers();
  // Table names compare as the store compares file names: a directory on
  // this system is case-sensitive ("T" and "t" are two tables), the other
  // stores are not.
  const bool caseSensitive = database->Mode() == StoreMode::kDirectory;
  const auto sameTable = [&](const std::string& name) {
    return caseSensitive ? name == tableName : SameName(name, tableName);
  };
  std::lock_guard guard(registry.lock);
  for (auto it = registry.managers.rbegin(); it != registry.managers.rend(); ++it) {
    const TVazuDataManager& manager = **it;
    if (sameTable(manager.TableName()) && manager.Database() != nullptr &&
        manager.Database()->Name() == database->Name()) {
      return it->get();
    }
  }
  registry.managers.push_back(std::make_unique<TVazuDataManager>(tableName, database));
  return registry.managers.back().get();
}

namespace {
// Removes and destroys a registered manager; false when it is not registered.
bool DestroyRegistered(TVazuDataManager* manager) {
  std::unique_ptr<TVazuDataManager> doomed;
  {
    Registry& registry = Managers();
    std::lock_guard guard(registry.lock);
    auto it = std::find_if(registry.managers.begin(), registry.managers.end(),
                           [manager](const auto& owned) { return owned.get() == manager; });
    if (it == registry.managers.end()) return false;
    doomed = std::move(*it);
    registry.managers.erase(it);
  }
  return true;  // destroyed here, outside the registry lock
}
}  // namespace

void aaReleaseDataManager(TVazuDataManager* manager) {
  if (manager == nullptr || manager->DatasetCount() > 0) return;
  DestroyRegistered(manager);
}

std::size_t aaDataManagerCount() {
  Registry& registry = Managers();
  std::lock_guard guard(registry.lock);
  return registry.managers.size();
}

namespace {
TVazuDataManager::FlushStepHook& StepHook() {
  static TVazuDataManager::FlushStepHook hook;
  return hook;
}
void FlushStep(int step) {
  if (StepHook()) StepHook()(step);
}
}  // namespace

void TVazuDataManager::SetFlushStepHook(FlushStepHook hook) {
  StepHook() = std::move(hook);
}

void TVazuDataManager::SetErrorHandler(ErrorHandler handler) {
  std::lock_guard guard(HandlerLock());
  Handler() = std::move(handler);
}

TVazuDataManager::TVazuDataManager(std::string tableName, TDatabaseFiles* database)
    : tableName_(std::move(tableName)), database_(database) {
  InitHeaders();
}

TVazuDataManager::~TVazuDataManager() {
  try {
    std::lock_guard guard(lock_);
    if (open_ || dat_ != nullptr) CloseTable();
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

void TVazuDataManager::SetPassword(std::string password) {
  if (password.size() > static_cast<std::size_t>(tf::kMaxNameLength)) {
    password.resize(tf::kMaxNameLength);
  }
  if (password != password_) cipher_.reset();
  password_ = std::move(password);
}

std::int32_t TVazuDataManager::RecordBufferSize() const {
  return recordSize_ + tf::kDatasetBufferExtra;
}

void TVazuDataManager::InitHeaders() {
  lastId_ = 0;
  fields_.clear();
  fieldOffsets_.clear();
  recordCount_ = 0;
  version_ = tf::kCurrentVersion;
  idMarker_ = tf::kMarkerIdHidden;
  blobCompression_ = blobCompressionSetting_;
  encrypted_ = encryptedSetting_;
  changeCount_ = 0;
  ForgetRecordChanges();
  diskRecordCount_ = 0;
  hasBlobs_ = false;
  dataWidth_ = 0;
  ComputeLayout();
}

bool TVazuDataManager::ShortLayout() const {
  return version_ <= tf::kShortLayoutMaxVersion;
}

void TVazuDataManager::ComputeLayout() {
  fieldOffsets_.clear();
  std::int64_t offset = 0;
  hasBlobs_ = false;
  for (const auto& field : fields_) {
    fieldOffsets_.push_back(static_cast<std::int32_t>(offset));
    offset += field.Size;
    if (IsBlobType(field.Type)) hasBlobs_ = true;
  }
  dataWidth_ = static_cast<std::int32_t>(offset);
  const int fieldCount = static_cast<int>(fields_.size());
  nullFlagsSize_ =
      version_ < tf::kEightByteNullFlagsBelow ? tf::kOldNullFlagsSize : (fieldCount + 7) / 8;
  const int trailer =
      std::max(nullFlagsSize_ + tf::kRecordIdSize + tf::kCheckTextSize, tf::kMinRecordTrailer);
  recordSize_ = dataWidth_ + trailer;
}

std::int32_t TVazuDataManager::RecordIdOf(const std::uint8_t* record) const {
  return Get<std::int32_t>(record + dataWidth_);
}

void TVazuDataManager::SetRecordIdOf(std::uint8_t* record, std::int32_t id) const {
  Put<std::int32_t>(record + dataWidth_, id);
}

bool TVazuDataManager::IsFieldNull(const std::uint8_t* record, int fieldNo) const {
  const std::uint8_t* flags = record + dataWidth_ + tf::kRecordIdSize;
  return (flags[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

void TVazuDataManager::SetFieldNull(std::uint8_t* record, int fieldNo, bool isNull) const {
  std::uint8_t* flags = record + dataWidth_ + tf::kRecordIdSize;
  const auto bit = static_cast<std::uint8_t>(1u << (fieldNo % 8));
  flags[fieldNo / 8] =
      static_cast<std::uint8_t>(isNull ? (flags[fieldNo / 8] | bit) : (flags[fieldNo / 8] & ~bit));
}

// ---------------------------------------------------------------- schema

int TVazuDataManager::InternalGetFieldNo(std::string_view name, bool raiseIfMissing) const {
  if (SameName(name, idFieldName_)) return kRecordIdFieldNo;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (SameName(fields_[i].Name, name)) return static_cast<int>(i);
  }
  if (raiseIfMissing) {
    RaiseStorageError("Error in TVazuDataManager.InternalGetFieldNo - field \"" +
                      std::string(name) + "\" not found!");
  }
  return kFieldNotFound;
}

FieldType TVazuDataManager::GetFieldType(int fieldNo) const {
  if (fieldNo == kRecordIdFieldNo || fieldNo == FieldCount()) return FieldType::ftAutoInc;
  return fields_.at(static_cast<std::size_t>(fieldNo)).Type;
}

void TVazuDataManager::CheckTableDefinitions(const std::vector<FieldDef>& fieldDefs,
                                             const std::vector<IndexDef>& indexDefs,
                                             bool autoIndexes) const {
  (void)PlanTable(fieldDefs, indexDefs, autoIndexes);
}

// Every check of CreateTable, made before anything is touched: callers that
// replace a table check the new definitions before they delete the old one.
TVazuDataManager::TablePlan TVazuDataManager::PlanTable(const std::vector<FieldDef>& fieldDefs,
                                                        const std::vector<IndexDef>& indexDefs,
                                                        bool autoIndexes) const {
  const std::string limit = std::to_string(tf::kMaxDefinitionNameLength);
  for (const auto& field : fieldDefs) {
    if (field.Name.size() > static_cast<std::size_t>(tf::kMaxDefinitionNameLength)) {
      RaiseStorageError("Field name must have <= " + limit +
                        " chars. Please shorten field name \"" + field.Name + "\"");
    }
  }
  for (const auto& index : indexDefs) {
    if (index.Name.size() > static_cast<std::size_t>(tf::kMaxDefinitionNameLength)) {
      RaiseStorageError("Index name must have <= " + limit +
                        " chars. Please shorten index name \"" + index.Name + "\"");
    }
    if (index.Name.empty()) {
      RaiseStorageError("Index name cannot be not blank. Please set non-blank index name.");
    }
  }
  const std::string advice =
      "Make sure that the name doen't contain a period (.),"
      "bracket ([]) leading or trailing space, or non-printable "
      "character such as a carriage return";
  for (const auto& field : fieldDefs) {
    if (!IsValidName(field.Name)) {
      RaiseStorageError("Invalid field name \"" + field.Name + "\". " + advice);
    }
  }
  for (const auto& index : indexDefs) {
    if (!IsValidName(index.Name)) {
      RaiseStorageError("Invalid index name \"" + index.Name + "\". " + advice);
    }
  }

  TablePlan plan;
  auto autoInc = std::find_if(fieldDefs.begin(), fieldDefs.end(), [](const FieldDef& field) {
    return field.Type == FieldType::ftAutoInc;
  });
  plan.idShown = autoInc != fieldDefs.end();
  plan.idFieldName =
      plan.idShown ? autoInc->Name.substr(0, tf::kMaxNameLength) : MakeTempNameFor("id");

  std::vector<FieldHeaderType>& headers = plan.fields;
  for (auto it = fieldDefs.begin(); it != fieldDefs.end(); ++it) {
    if (it == autoInc) continue;
    if (it->Name.empty()) RaiseStorageError("TVazuDataManager.CreateTable - field name is empty.");
    FieldHeaderType header;
    header.Name = it->Name.substr(0, tf::kMaxNameLength);
    header.Type = it->Type == FieldType::ftAutoInc ? FieldType::ftInteger : it->Type;
    header.Required = it->Required;
    const std::int32_t width = IsSupportedFieldType(static_cast<int>(it->Type))
                                   ? StoredFieldWidth(it->Type, it->Size)
                                   : -2;
    if (width == -1) {
      if (it->Type == FieldType::ftString) {
        RaiseStorageError("Error in TVazuDataManager.CreateTable - illegal string size !");
      }
      if (it->Type == FieldType::ftWideString) {
        RaiseStorageError("Error in TVazuDataManager.CreateTable - illegal wide string size !");
      }
      RaiseStorageError("Error in TVazuDataManager.CreateTable - illegal ftBytes size !");
    }
    if (width < 0)
      RaiseStorageError("Error in TVazuDataManager.CreateTable - Unsupported DB type!");
    header.Size = width;
    headers.push_back(std::move(header));
  }

  // The record buffer is sized in 16 bits.
  std::int64_t dataWidth = 0;
  for (const auto& header : headers) dataWidth += header.Size;
  const std::int64_t nullFlags = (static_cast<std::int64_t>(headers.size()) + 7) / 8;
  const std::int64_t buffer = dataWidth +
                              std::max<std::int64_t>(nullFlags + 17, tf::kMinRecordTrailer) +
                              tf::kDatasetBufferExtra;
  if (buffer > tf::kMaxRecordBuffer) {
    RaiseStorageError("Error in TVazuDataManager.CreateTable - record size " +
                      std::to_string(buffer) + " exceeds the limit of " +
                      std::to_string(tf::kMaxRecordBuffer) + " bytes.");
  }
  if (encryptedSetting_ && password_.empty()) {
    // Such a table could never be opened: an empty password fails every check.
    RaiseStorageError("Error in TVazuDataManager.CreateTable - no password specified.");
  }

  // The default indexes and the given ones, as InternalAddIndex will check
  // them once the table exists (two fields whose names differ only in case
  // would give two automatic indexes of one name).
  std::vector<std::string> indexNames;
  const auto claim = [&](const std::string& name) {
    const bool taken = std::any_of(indexNames.begin(), indexNames.end(),
                                   [&](const std::string& other) { return SameName(other, name); });
    if (taken) {
      RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - index \"" + name +
                        "\" already exists!");
    }
    indexNames.push_back(name);
  };
  claim("@" + plan.idFieldName);
  if (autoIndexes) {
    for (const auto& header : headers) {
      if (header.Type == FieldType::ftBytes || IsBlobType(header.Type)) continue;
      if (IsStringType(header.Type)) claim("@@" + header.Name);
      claim("@" + header.Name);
    }
  }
  for (const auto& index : indexDefs) {
    if (index.Name.starts_with("@")) continue;
    const std::string name = index.Name.substr(0, tf::kMaxNameLength);
    claim(name);
    const std::vector<std::string> keys = SplitNameList(index.Fields);
    if (keys.empty()) {
      RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - empty field name list");
    }
    for (const auto& key : keys) {
      if (SameName(key, plan.idFieldName)) continue;
      const auto field = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
        return SameName(header.Name, key);
      });
      if (field == headers.end()) RaiseIndexFieldNotFound(key);
      if (!IsIndexableType(field->Type)) {
        RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - unsupported field type!");
      }
    }
  }
  return plan;
}

void TVazuDataManager::CreateTable(const std::vector<FieldDef>& fieldDefs,
                                   const std::vector<IndexDef>& indexDefs,
                                   std::int32_t expectedRecordCount, bool autoIndexes) {
  std::lock_guard guard(lock_);
  TablePlan plan = PlanTable(fieldDefs, indexDefs, autoIndexes);

  expectedRecordCount_ = expectedRecordCount;
  open_ = false;
  openComplete_ = false;
  InitHeaders();
  indexes_.clear();
  idMarker_ = plan.idShown ? tf::kMarkerIdShown : tf::kMarkerIdHidden;
  idFieldName_ = std::move(plan.idFieldName);
  std::vector<FieldHeaderType> headers = std::move(plan.fields);

  fields_ = std::move(headers);
  ComputeLayout();
  try {
    OpenFiles(true);
    dataStart_ = (ShortLayout() ? tf::kShortHeaderSize : tf::kHeaderSize) +
                 static_cast<std::int64_t>(fields_.size()) *
                     (ShortLayout() ? tf::kShortFieldHeaderSize : tf::kFieldHeaderSize);
    SaveTableHeaders();
    dat_->SetSize(dataStart_);
    if (!hasBlobs_) {
      database_->CloseTableFile(bif_);
      database_->CloseTableFile(bdf_);
      bif_ = bdf_ = nullptr;
      database_->DeleteFile(storeMode_, tableName_ + ".bif");
      database_->DeleteFile(storeMode_, tableName_ + ".bdf");
    } else {
      blobBlockSize_ = blobBlockSizeSetting_ > 0 ? blobBlockSizeSetting_ : kDefaultBlobBlockSize;
      blobFieldsPerRecord_ = static_cast<std::int32_t>(
          std::count_if(fields_.begin(), fields_.end(),
                        [](const auto& field) { return IsBlobType(field.Type); }));
      blobRecordCount_ = 0;
      blobVersion_ = version_;
      SaveBLOBHeaders(true);
    }
    CreateDefaultIndexes(autoIndexes);
    for (const auto& index : indexDefs) {
      if (index.Name.starts_with("@")) continue;
      AddIndex(index.Name, index.Fields, true, index.CaseInsFields, index.DescFields,
               index.Options);
    }
    SaveIndexesToDisk();
  } catch (...) {
    ReleaseTableStructures();
    throw;
  }
  ReleaseTableStructures();
}

// ---------------------------------------------------------------- life cycle

void TVazuDataManager::DetectFileStoreMode() {
  if (datasets_.empty()) {
    RaiseStorageError(
        "TVazuDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  }
  const bool inMemory = datasets_.front()->InMemory();
  for (const TDatasetLink* dataset : datasets_) {
    if (dataset->InMemory() != inMemory) {
      RaiseStorageError(
          "TVazuDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not "
          "InMemory modes.");
    }
  }
  storeMode_ = inMemory ? StoreMode::kMemory : StoreMode::kDatabase;
}

int TVazuDataManager::ConnectDataset(TDatasetLink* dataset) {
  std::lock_guard guard(lock_);
  if (datasets_.size() >= 2) {
    const bool tableInMemory = storeMode_ == StoreMode::kMemory;
    if (dataset->InMemory() != tableInMemory) {
      RaiseStorageError(
          "TVazuDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
          "modes.");
    }
  }
  datasets_.push_back(dataset);
  if (datasets_.size() > 1) {
    // Passwords count up to 255 characters, as the first dataset's was kept.
    if (encrypted_ &&
        dataset->Password().substr(0, static_cast<std::size_t>(tf::kMaxNameLength)) != password_) {
      datasets_.pop_back();
      RaiseStorageError("TVazuDataManager.ConnectDataset - Inavlid password for table \"" +
                        tableName_ + "\"");
    }
    if (filesReadOnly_) dataset->SetReadOnly(true);
    return static_cast<int>(OpenStatus::kOk);
  }
  expectedRecordCount_ = dataset->ExpectedRecordCount();
  SetPassword(dataset->Password());
  cacheDisabled_ = dataset->CacheDisabled();
  readOnly_ = dataset->ReadOnly();
  int status = static_cast<int>(OpenStatus::kCannotOpen);
  try {
    DetectFileStoreMode();
    status = InternalOpen();
  } catch (...) {
    datasets_.pop_back();
    throw;
  }
  if (status != 0) {
    datasets_.pop_back();
    return status;
  }
  if (filesReadOnly_) {
    dataset->SetReadOnly(true);
    readOnly_ = true;
  }
  return status;
}

void TVazuDataManager::DisconnectDataset(TDatasetLink* dataset) {
  bool last = false;
  {
    std::lock_guard guard(lock_);
    std::erase(datasets_, dataset);
    last = datasets_.empty();
    if (!last) {
      DetectFileStoreMode();
      return;
    }
  }
  if (!DestroyRegistered(this)) {
    std::lock_guard guard(lock_);
    if (open_) CloseTable();
  }
}

int TVazuDataManager::InternalOpen() {
  std::lock_guard guard(lock_);
  if (open_) return 0;
  InitHeaders();
  try {
    if (!OpenFiles(false)) {
      CloseFiles();
      return static_cast<int>(OpenStatus::kNoTable);
    }
  } catch (...) {
    CloseFiles();
    fields_.clear();
    return static_cast<int>(OpenStatus::kCannotOpen);
  }
  try {
    ReleaseRecordCache();
    records_ = std::make_unique<TaaRecordsArray>(static_cast<TRecordSource&>(*this), recordSize_,
                                                 expectedRecordCount_, cacheDisabled_);
    records_->SetTrailerOffset(dataWidth_ + tf::kRecordIdSize);
    if (hasBlobs_) LoadBLOBHeaders();
    if (encrypted_ && !CheckPassword()) {
      ReleaseTableStructures();
      return static_cast<int>(OpenStatus::kWrongPassword);
    }
    log_ =
        std::make_unique<TaaBufferLogArray>(dat_, bdf_, dataStart_, recordSize_, BlobBlockSize());
    for (const auto& [number, record] : pendingJournal_) log_->AddRecord(number, record.data());
    pendingJournal_.clear();
    open_ = true;
    LoadIndexesFromDisk();
    if (idMarker_ != tf::kMarkerIdShown && idMarker_ != tf::kMarkerIdHidden) {
      idMarker_ = tf::kMarkerIdShown;
    }
    if (version_ < tf::kConvertBelowVersion) ConvertToCurrentTable(blobCompression_ == 1);
    if (hasBlobs_) SyncBLOBRecordCount();
  } catch (...) {
    ReleaseTableStructures();
    throw;
  }
  openComplete_ = true;
  return 0;
}

bool TVazuDataManager::OpenFiles(bool create) {
  std::lock_guard guard(lock_);
  if (!create && storeMode_ != StoreMode::kMemory &&
      !database_->FileExists(storeMode_, DataFileName())) {
    return false;
  }
  if (!create && !readOnly_ && storeMode_ != StoreMode::kMemory) CompleteConversion();
  const auto openOne = [&](const std::string& suffix) -> TAbstractFile* {
    const std::string name = tableName_ + suffix;
    try {
      TAbstractFile* file = database_->OpenTableFile(storeMode_, name, create, readOnly_);
      if (file->ReadOnly() && !readOnly_) filesReadOnly_ = true;
      return file;
    } catch (const EStorageError&) {
      RaiseStorageError("TVazuDataManager.OpenFiles - can not open file \"" + name +
                        "\", bCreated = " + Flag(create) + ", ReadOnly = " + Flag(readOnly_));
    }
  };
  filesReadOnly_ = readOnly_;
  journalFound_ = false;
  dat_ = openOne(".dat");
  if (filesReadOnly_) readOnly_ = true;
  try {
    idx_ = database_->OpenTableFile(storeMode_, IndexFileName(), create, readOnly_);
  } catch (const EStorageError&) {
    if (readOnly_) {
      RaiseStorageError("TVazuDataManager.OpenFiles - can not open file \"" + IndexFileName() +
                        "\", bCreated = " + Flag(create) + ", ReadOnly = " + Flag(readOnly_));
    }
    idx_ = database_->OpenTableFile(storeMode_, IndexFileName(), true, false);
  }
  if (!create && fields_.empty()) OpenTable();
  if (create || hasBlobs_) {
    bif_ = openOne(create ? ".bif" : SettleBLOBHeaderFile());
    bdf_ = openOne(".bdf");
  }
  if (log_) log_->SetFiles(dat_, bdf_);
  return true;
}

void TVazuDataManager::CloseFiles() {
  std::lock_guard guard(lock_);
  for (TAbstractFile** file : {&bdf_, &bif_, &idx_, &dat_}) {
    if (*file == nullptr) continue;
    TAbstractFile* closing = *file;
    *file = nullptr;
    database_->CloseTableFile(closing);
  }
}

void TVazuDataManager::OpenTable() {
  std::lock_guard guard(lock_);
  const std::int64_t fileSize = dat_->Size();
  std::uint8_t probe[8];
  dat_->SeekTo(tf::kShortOffVersion);
  dat_->ReadBuffer(probe, sizeof probe);
  double version = Get<double>(probe);
  if (!(version > tf::kShortVersionLow && version < tf::kShortVersionHigh)) {
    version = tf::kDefaultOldVersion;
    if (fileSize > tf::kMinLengthForCurrentVersion) {
      dat_->SeekTo(tf::kOffVersion);
      dat_->ReadBuffer(probe, sizeof probe);
      const double current = Get<double>(probe);
      if (current > tf::kCurrentVersionLow && current < tf::kCurrentVersionHigh) version = current;
    }
  }
  version_ = version;
  const bool shortLayout = ShortLayout();
  std::uint8_t header[tf::kHeaderSize] = {};
  const int headerSize = shortLayout ? tf::kShortHeaderSize : tf::kHeaderSize;
  dat_->SeekTo(0);
  dat_->ReadBuffer(header, headerSize);
  std::int32_t fieldCount = 0;
  if (shortLayout) {
    lastId_ = Get<std::int32_t>(header + tf::kShortOffLastId);
    idFieldName_ = byte_io::GetName(header + tf::kShortOffIdFieldName, tf::kShortIdFieldNameBytes);
    fieldCount = Get<std::int32_t>(header + tf::kShortOffFieldCount);
    recordCount_ = Get<std::int32_t>(header + tf::kShortOffRecordCount);
    idMarker_ = header[tf::kShortOffIdMarker];
    blobCompression_ = header[tf::kShortOffCompression];
    encrypted_ = header[tf::kShortOffEncrypted] != 0;
    changeCount_ = Get<std::int32_t>(header + tf::kShortOffChangeCount);
  } else {
    lastId_ = Get<std::int32_t>(header + tf::kOffLastId);
    idFieldName_ = byte_io::GetName(header + tf::kOffIdFieldName, tf::kIdFieldNameBytes);
    fieldCount = Get<std::int32_t>(header + tf::kOffFieldCount);
    recordCount_ = Get<std::int32_t>(header + tf::kOffRecordCount);
    idMarker_ = header[tf::kOffIdMarker];
    blobCompression_ = header[tf::kOffCompression];
    encrypted_ = header[tf::kOffEncrypted] != 0;
    changeCount_ = Get<std::int32_t>(header + tf::kOffChangeCount);
  }
  ForgetRecordChanges();
  blobCompressionSetting_ = blobCompression_;
  encryptedSetting_ = encrypted_;
  if (version_ > tf::kCurrentVersion) {
    RaiseStorageError("Error in TVazuDataManager.OpenTable - Invalid db engine version in file " +
                      DataFileName() + " (version = " + FixedTwo(version_) +
                      ", internalCurrentVersion = " + FixedTwo(tf::kCurrentVersion) + ") !");
  }

  // Field headers: the count must fit in the file before anything is allocated.
  const int fieldHeaderSize = shortLayout ? tf::kShortFieldHeaderSize : tf::kFieldHeaderSize;
  if (fieldCount < 0 ||
      headerSize + static_cast<std::int64_t>(fieldCount) * fieldHeaderSize > fileSize) {
    RaiseStorageError("TAbstractFile.ReadBuffer - Stream read error");
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(fieldCount) *
                                static_cast<std::size_t>(fieldHeaderSize));
  dat_->ReadBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
  std::vector<FieldHeaderType> fields;
  fields.reserve(static_cast<std::size_t>(fieldCount));
  std::int64_t width = 0;
  for (std::int32_t i = 0; i < fieldCount; ++i) {
    const std::uint8_t* at = raw.data() + static_cast<std::size_t>(i) * fieldHeaderSize;
    FieldHeaderType field;
    field.Name = byte_io::GetName(at, shortLayout ? tf::kShortFieldNameBytes : tf::kFieldNameBytes);
    const std::uint8_t code = at[shortLayout ? tf::kShortFieldOffType : tf::kFieldOffType];
    field.Type = static_cast<FieldType>(code);
    field.Size = Get<std::int32_t>(at + (shortLayout ? tf::kShortFieldOffSize : tf::kFieldOffSize));
    field.Required = at[shortLayout ? tf::kShortFieldOffRequired : tf::kFieldOffRequired] != 0;
    if (field.Type == FieldType::ftAutoInc) field.Type = FieldType::ftInteger;
    // A width that cannot hold the type would let reads run past the record.
    const std::int32_t fixed = FixedFieldWidth(field.Type);
    const bool sizeOk = !IsSupportedFieldType(code) ? false
                        : IsBlobType(field.Type)    ? field.Size == 0
                        : fixed > 0                 ? field.Size == fixed
                                                    : field.Size >= 1;
    if (!sizeOk) {
      RaiseStorageError("Error in TVazuDataManager.OpenTable - field \"" + field.Name +
                        "\" has an invalid type or size.");
    }
    width += field.Size;
    if (width > tf::kMaxRecordBuffer) {
      RaiseStorageError("Error in TVazuDataManager.OpenTable - record too large.");
    }
    fields.push_back(std::move(field));
  }
  fields_ = std::move(fields);
  ComputeLayout();
  if (RecordBufferSize() > tf::kMaxRecordBuffer) {
    RaiseStorageError("Error in TVazuDataManager.OpenTable - record too large.");
  }
  dataStart_ = dat_->Position();
  if (ReplayJournal(fileSize)) {
    OpenTable();
    return;
  }
  diskRecordCount_ = recordCount_;
  const std::int64_t wanted = dataStart_ + static_cast<std::int64_t>(recordCount_) * recordSize_;
  if (recordCount_ < 0 || wanted > fileSize) {
    RaiseStorageError("Error in TVazuDataManager.OpenTable - record count " +
                      std::to_string(recordCount_) + " does not fit the file " + DataFileName() +
                      ".");
  }
  if (fileSize > wanted && !readOnly_) dat_->SetSize(wanted);
}

std::vector<std::uint8_t> TVazuDataManager::BuildTableHeaders() const {
  const bool shortLayout = ShortLayout();
  const int headerSize = shortLayout ? tf::kShortHeaderSize : tf::kHeaderSize;
  const int fieldHeaderSize = shortLayout ? tf::kShortFieldHeaderSize : tf::kFieldHeaderSize;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(headerSize) +
                                fields_.size() * static_cast<std::size_t>(fieldHeaderSize));
  std::uint8_t* h = out.data();
  const auto changeLow = static_cast<std::uint8_t>(changeCount_ & 0xFF);
  if (shortLayout) {
    Put<std::int32_t>(h + tf::kShortOffLastId, lastId_);
    byte_io::PutName(h + tf::kShortOffIdFieldName, tf::kShortIdFieldNameBytes, idFieldName_);
    Put<std::int32_t>(h + tf::kShortOffFieldCount, FieldCount());
    Put<std::int32_t>(h + tf::kShortOffRecordCount, recordCount_);
    Put<double>(h + tf::kShortOffVersion, version_);
    h[tf::kShortOffIdMarker] = idMarker_;
    h[tf::kShortOffCompression] = blobCompression_;
    h[tf::kShortOffEncrypted] = encrypted_ ? 1 : 0;
    h[tf::kShortOffChangeLow] = changeLow;
    Put<std::int32_t>(h + tf::kShortOffChangeCount, changeCount_);
  } else {
    Put<std::int32_t>(h + tf::kOffLastId, lastId_);
    byte_io::PutName(h + tf::kOffIdFieldName, tf::kIdFieldNameBytes, idFieldName_);
    Put<std::int32_t>(h + tf::kOffFieldCount, FieldCount());
    Put<std::int32_t>(h + tf::kOffRecordCount, recordCount_);
    Put<double>(h + tf::kOffVersion, version_);
    h[tf::kOffIdMarker] = idMarker_;
    h[tf::kOffCompression] = blobCompression_;
    h[tf::kOffEncrypted] = encrypted_ ? 1 : 0;
    h[tf::kOffChangeLow] = changeLow;
    Put<std::int32_t>(h + tf::kOffChangeCount, changeCount_);
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    std::uint8_t* at = h + headerSize + i * static_cast<std::size_t>(fieldHeaderSize);
    const FieldHeaderType& field = fields_[i];
    byte_io::PutName(at, shortLayout ? tf::kShortFieldNameBytes : tf::kFieldNameBytes, field.Name);
    at[shortLayout ? tf::kShortFieldOffType : tf::kFieldOffType] =
        static_cast<std::uint8_t>(field.Type);
    Put<std::int32_t>(at + (shortLayout ? tf::kShortFieldOffSize : tf::kFieldOffSize), field.Size);
    at[shortLayout ? tf::kShortFieldOffRequired : tf::kFieldOffRequired] = field.Required ? 1 : 0;
  }
  return out;
}

void TVazuDataManager::SaveTableHeaders() {
  std::lock_guard guard(lock_);
  const std::vector<std::uint8_t> out = BuildTableHeaders();
  dat_->SeekTo(0);
  dat_->WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
}

std::vector<std::uint8_t> TVazuDataManager::ReadTableHeader() {
  std::lock_guard guard(lock_);
  std::vector<std::uint8_t> header(
      static_cast<std::size_t>(ShortLayout() ? tf::kShortHeaderSize : tf::kHeaderSize));
  dat_->SeekTo(0);
  dat_->ReadBuffer(header.data(), static_cast<std::int64_t>(header.size()));
  return header;
}

std::int32_t TVazuDataManager::ReadFileChangeCount() {
  std::uint8_t bytes[4];
  dat_->SeekTo(ShortLayout() ? tf::kShortOffChangeCount : tf::kOffChangeCount);
  if (dat_->Read(bytes, 4) != 4) return changeCount_ ^ 1;  // no header yet: differs
  return Get<std::int32_t>(bytes);
}

// A flush is one step for a process killed at any moment. Appended records
// go beyond the record count of the header in the file and only count once
// the header is written, last. Records overwritten in place (updates, and the
// records that deletes move) are first written, with the new header, to a
// journal at the end of the file; an interrupted flush is completed from it
// at the next open, and cutting the file to its records removes it.
void TVazuDataManager::WriteHeadersAndCut(bool durable) {
  // Every flush in a single-file store commits the whole store. Another
  // table's flush must not commit between the steps below (the BLOB header
  // file is rewritten in place there), so the store stays held throughout.
  std::unique_lock<std::recursive_mutex> storeHeld;
  if (std::recursive_mutex* storeLock = dat_->StoreLock()) {
    storeHeld = std::unique_lock<std::recursive_mutex>(*storeLock);
  }
  const std::vector<std::int32_t> overwrites =
      log_->QueuedRecords(std::min(diskRecordCount_, recordCount_));
  // A changed BLOB header file is switched together with the journal, so
  // that the records and their BLOB slots change in one step.
  const bool blobs = hasBlobs_ && !readOnly_ && blobHeadersChanged_;
  if (overwrites.empty() && !blobs) {
    log_->Flush(recordCount_);
    FlushStep(1);
  } else {
    // Appended records and BLOB data first: they lie beyond what the files
    // count, and the journal's header and the new BLOB header file count them.
    log_->WriteOut(diskRecordCount_, recordCount_, true);
    FlushStep(1);
    if (blobs) {
      // The values' blocks reach the medium before any header points at them.
      if (durable) bdf_->Flush();
      PrepareBLOBHeaderFile();
      FlushStep(5);
    }
    WriteJournal(overwrites, durable);
    FlushStep(2);
    if (blobs) CommitBLOBHeaderFile();
    log_->WriteOut(0, std::min(diskRecordCount_, recordCount_), false);
    log_->Discard();
    FlushStep(3);
  }
  SaveTableHeaders();
  FlushStep(4);
  dat_->SetSize(dataStart_ + static_cast<std::int64_t>(recordCount_) * recordSize_);
  diskRecordCount_ = recordCount_;
}

void TVazuDataManager::WriteJournal(const std::vector<std::int32_t>& overwrites, bool durable) {
  const std::vector<std::uint8_t> headers = BuildTableHeaders();
  const std::size_t entrySize = 4 + static_cast<std::size_t>(recordSize_);
  const std::int64_t start =
      dataStart_ +
      static_cast<std::int64_t>(std::max(diskRecordCount_, recordCount_)) * recordSize_;
  dat_->SetSize(start);
  // The records are in the write log already: they go out in slices through
  // one small buffer, not through a copy of the whole journal in fresh memory.
  constexpr std::size_t kSliceBytes = 256 << 10;
  std::vector<std::uint8_t>& slice = journal_;
  slice.resize(std::max(kSliceBytes, entrySize));
  std::size_t used = 0;
  std::uint32_t crc = 0;
  std::int64_t length = 0;
  const auto writeSlice = [&] {
    if (used == 0) return;
    crc = Crc32({slice.data(), used}, crc);
    dat_->WriteBuffer(slice.data(), static_cast<std::int64_t>(used));
    length += static_cast<std::int64_t>(used);
    used = 0;
  };
  for (std::int32_t number : overwrites) {
    if (used + entrySize > slice.size()) writeSlice();
    Put<std::int32_t>(slice.data() + used, number);
    std::memcpy(slice.data() + used + 4, log_->FindRecord(number),
                static_cast<std::size_t>(recordSize_));
    used += entrySize;
  }
  writeSlice();
  std::vector<std::uint8_t> tail(headers.size() + tf::kJournalTrailerSize);
  std::memcpy(tail.data(), headers.data(), headers.size());
  crc = Crc32(headers, crc);
  std::uint8_t* at = tail.data() + headers.size();
  std::memcpy(at + tf::kJournalOffMagic, tf::kJournalMagic, sizeof tf::kJournalMagic);
  Put<std::uint32_t>(at + tf::kJournalOffEntries, static_cast<std::uint32_t>(overwrites.size()));
  Put<std::uint32_t>(at + tf::kJournalOffHeaderBytes, static_cast<std::uint32_t>(headers.size()));
  Put<std::int32_t>(at + tf::kJournalOffRecordSize, recordSize_);
  Put<std::uint32_t>(at + tf::kJournalOffCrc, crc);
  Put<std::int64_t>(at + tf::kJournalOffLength,
                    length + static_cast<std::int64_t>(tail.size()));
  dat_->WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
  if (durable) dat_->Flush();
  if (slice.capacity() > kSliceBytes) std::vector<std::uint8_t>().swap(slice);
}

// Completes a flush that was interrupted after its journal was written.
// Returns true when a journal was applied (the headers must be read again).
bool TVazuDataManager::ReplayJournal(std::int64_t fileSize) {
  const std::int64_t recordsEnd =
      dataStart_ + static_cast<std::int64_t>(recordCount_) * recordSize_;
  pendingJournal_.clear();
  if (fileSize - tf::kJournalTrailerSize < std::max<std::int64_t>(recordsEnd, dataStart_)) {
    return false;
  }
  std::uint8_t trailer[tf::kJournalTrailerSize];
  dat_->SeekTo(fileSize - tf::kJournalTrailerSize);
  dat_->ReadBuffer(trailer, sizeof trailer);
  if (std::memcmp(trailer + tf::kJournalOffMagic, tf::kJournalMagic, sizeof tf::kJournalMagic) !=
      0) {
    return false;
  }
  const auto entries = Get<std::uint32_t>(trailer + tf::kJournalOffEntries);
  const auto headerBytes = Get<std::uint32_t>(trailer + tf::kJournalOffHeaderBytes);
  const auto length = Get<std::int64_t>(trailer + tf::kJournalOffLength);
  const std::int64_t entrySize = 4 + static_cast<std::int64_t>(recordSize_);
  if (Get<std::int32_t>(trailer + tf::kJournalOffRecordSize) != recordSize_ ||
      headerBytes != static_cast<std::uint32_t>(dataStart_) ||
      length !=
          static_cast<std::int64_t>(entries) * entrySize + headerBytes + tf::kJournalTrailerSize ||
      length > fileSize - recordsEnd) {
    return false;
  }
  const std::int64_t start = fileSize - length;
  std::vector<std::uint8_t> journal(static_cast<std::size_t>(length - tf::kJournalTrailerSize));
  dat_->SeekTo(start);
  dat_->ReadBuffer(journal.data(), static_cast<std::int64_t>(journal.size()));
  if (Crc32(journal) != Get<std::uint32_t>(trailer + tf::kJournalOffCrc)) {
    return false;
  }
  const std::uint8_t* headers = journal.data() + static_cast<std::size_t>(entries) * entrySize;
  const std::int32_t newCount =
      Get<std::int32_t>(headers + (ShortLayout() ? tf::kShortOffRecordCount : tf::kOffRecordCount));
  if (newCount < 0 || dataStart_ + static_cast<std::int64_t>(newCount) * recordSize_ > start) {
    return false;
  }
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint8_t* entry = journal.data() + static_cast<std::size_t>(e) * entrySize;
    const auto number = Get<std::int32_t>(entry);
    if (number < 0 || number >= newCount) return false;
  }
  journalFound_ = true;
  if (readOnly_) {
    // The file cannot be repaired; the journal's records and counts are laid
    // over it in memory instead (the write log of a read-only table is never
    // written).
    const bool shortLayout = ShortLayout();
    lastId_ = Get<std::int32_t>(headers + (shortLayout ? tf::kShortOffLastId : tf::kOffLastId));
    recordCount_ = newCount;
    changeCount_ =
        Get<std::int32_t>(headers + (shortLayout ? tf::kShortOffChangeCount : tf::kOffChangeCount));
    ForgetRecordChanges();
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::uint8_t* entry = journal.data() + static_cast<std::size_t>(e) * entrySize;
      pendingJournal_.emplace_back(Get<std::int32_t>(entry),
                                   std::vector<std::uint8_t>(entry + 4, entry + entrySize));
    }
    return false;
  }
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint8_t* entry = journal.data() + static_cast<std::size_t>(e) * entrySize;
    dat_->SeekTo(dataStart_ + static_cast<std::int64_t>(Get<std::int32_t>(entry)) * recordSize_);
    dat_->WriteBuffer(entry + 4, recordSize_);
  }
  dat_->SeekTo(0);
  dat_->WriteBuffer(headers, headerBytes);
  dat_->SetSize(dataStart_ + static_cast<std::int64_t>(newCount) * recordSize_);
  dat_->Flush();
  return true;
}

void TVazuDataManager::AutoFlush() {
  std::lock_guard guard(lock_);
  if (!autoFlush_ || readOnly_ || !log_ || !log_->Due()) return;
  WriteHeadersAndCut(false);
}

void TVazuDataManager::FlushBuffers() {
  std::lock_guard guard(lock_);
  if (readOnly_ || !log_ || dat_ == nullptr) return;
  if (log_->Empty() && !blobHeadersChanged_ && ReadFileChangeCount() == changeCount_) return;
  WriteHeadersAndCut(true);
  dat_->Flush();
}

void TVazuDataManager::EnableAutoFlush(bool flushNow) {
  std::lock_guard guard(lock_);
  autoFlush_ = true;
  if (flushNow) AutoFlush();
}

void TVazuDataManager::ReleaseTableStructures() {
  log_.reset();
  ReleaseRecordCache();
  indexes_.clear();
  fields_.clear();
  fieldOffsets_.clear();
  CloseFiles();
  open_ = false;
  openComplete_ = false;
}

void TVazuDataManager::CloseTable() {
  std::lock_guard guard(lock_);
  if (!readOnly_ && openComplete_ && dat_ != nullptr) {
    try {
      // Counts that differ are reported and then aligned, so that the
      // table's changes are still saved.
      if (hasBlobs_ && blobRecordCount_ != recordCount_) {
        ReportError(
            "TVazuDataManager.CloseTable - tableHeader.RecordCount <> "
            "blobFileHeader.RecordCount");
        SyncBLOBRecordCount();
      }
      FlushBuffers();
      SyncIndexFile();
      const std::int64_t end = dataStart_ + static_cast<std::int64_t>(recordCount_) * recordSize_;
      if (dat_->Size() != end) dat_->SetSize(end);
    } catch (const std::exception&) {
      ReportError(
          "TVazuDataManager.CloseTable - Cannot flush changes. Probably the table is opened by "
          "other application.");
    }
  }
  ReleaseTableStructures();
}

void TVazuDataManager::DeleteTable() {
  std::lock_guard guard(lock_);
  // A new BLOB header file an interrupted flush left goes too: a later table
  // of the same name must not take it for its own.
  for (const char* suffix : {".bif.new", ".bdf", ".bif", ".idx", ".dat"}) {
    const std::string name = tableName_ + suffix;
    if (!database_->FileExists(storeMode_, name)) continue;
    if (!database_->DeleteFile(storeMode_, name)) {
      RaiseStorageError("Error in TVazuDataManager.DeleteTable - " + name +
                        " file cannot be deleted.");
    }
  }
}

void TVazuDataManager::RenameTable(const std::string& newName) {
  std::lock_guard guard(lock_);
  for (const char* suffix : {".bdf", ".bif", ".idx", ".dat"}) {
    const std::string oldFile = tableName_ + suffix;
    const std::string newFile = newName + suffix;
    if (!database_->FileExists(storeMode_, oldFile)) continue;
    if (!SameName(oldFile, newFile) && database_->FileExists(storeMode_, newFile) &&
        !database_->DeleteFile(storeMode_, newFile)) {
      RaiseStorageError("Error in TVazuDataManager.RenameTable - " + oldFile +
                        " file cannot be overwritten");
    }
    if (!database_->RenameFile(storeMode_, oldFile, newFile)) {
      RaiseStorageError("Error in TVazuDataManager.RenameTable - " + oldFile +
                        " file cannot be renamed.");
    }
  }
  tableName_ = newName;
}

void TVazuDataManager::SaveTable() {
  std::lock_guard guard(lock_);
  FlushBuffers();
  SyncIndexFile();
  std::vector<std::string> names;
  if (hasBlobs_) names = {tableName_ + ".bdf", tableName_ + ".bif"};
  names.push_back(IndexFileName());
  names.push_back(DataFileName());
  for (const auto& name : names) database_->CopyToDatabaseStore(name);
}

void TVazuDataManager::ConvertToCurrentTable(bool rewriteBlobs) {
  std::lock_guard guard(lock_);
  if (readOnly_) {
    RaiseStorageError(
        "Error in TVazuDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  }
  if (version_ < 1.249 && hasBlobs_) {
    RaiseStorageError(
        "Error in TVazuDataManager.ConvertToCurrentTable - this table format is not supported, "
        "version = " +
        FixedTwo(version_) +
        "\r\nPlease contact the Velmora developers to have the table converted.");
  }
  if (rewriteBlobs && hasBlobs_) {
    TMemoryStream value;
    for (std::int32_t r = 0; r < std::min(recordCount_, blobRecordCount_); ++r) {
      for (int f = 0; f < FieldCount(); ++f) {
        if (!IsBlobType(fields_[static_cast<std::size_t>(f)].Type)) continue;
        aaReadBLOBValue(&value, f, r);
        aaWriteBLOBValue(&value, f, r);
      }
    }
  }
  blobHeadersChanged_ = hasBlobs_;
  if (version_ < tf::kAutoCaseIndexBelowVersion) {
    for (int i = 0; i < FieldCount(); ++i) {
      const FieldHeaderType& field = fields_[static_cast<std::size_t>(i)];
      if (!IsStringType(field.Type)) continue;
      if (FindIndex("@@" + field.Name) >= 0) continue;
      AddIndex("@@" + field.Name, field.Name, true, std::string(), std::string(),
               ToOptions(IndexOption::ixCaseInsensitive));
    }
    for (int i = 0; i < IndexCount(); ++i) {
      const IndexHeaderType& header = indexes_[static_cast<std::size_t>(i)].header;
      const bool hasDate = std::any_of(
          header.FieldNumbers.begin(), header.FieldNumbers.end(), [this](std::int32_t f) {
            if (f < 0 || f >= FieldCount()) return false;
            const FieldType t = fields_[static_cast<std::size_t>(f)].Type;
            return t == FieldType::ftDate || t == FieldType::ftTime || t == FieldType::ftDateTime;
          });
      if (hasDate) {
        indexes_[static_cast<std::size_t>(i)].built = false;
        BuildIndex(i, false);
      }
    }
  }
  ConvertRecordsToCurrentLayout();
  FlushBuffers();
  SaveIndexesToDisk();
}

namespace {
// A converted file is written under the first name, renamed to the second
// once complete, and renamed over the table's own file last.
constexpr const char* kConvertingSuffix = ".tmp";
constexpr const char* kConvertedSuffix = ".cnv";
}  // namespace

// Old tables have a shorter header (and, below 1.24, 8 bytes of null flags):
// every record is read in the old layout and the table written anew in the
// current one. The new data and index files are written beside the old ones
// and replace them only when both are complete, the data file last: a crash
// at any point leaves the old table (converted again at the next open) or a
// finished conversion that the next open puts in place.
void TVazuDataManager::ConvertRecordsToCurrentLayout() {
  log_->Flush();
  // Index arrays hold record numbers, which the conversion keeps.
  for (int i = 0; i < IndexCount(); ++i) BuildIndex(i, false);
  const std::int32_t oldSize = recordSize_;
  const std::int32_t oldNullFlags = nullFlagsSize_;
  const std::int64_t oldStart = dataStart_;
  std::vector<std::uint8_t> old(static_cast<std::size_t>(oldSize) *
                                static_cast<std::size_t>(recordCount_));
  dat_->SeekTo(oldStart);
  dat_->ReadBuffer(old.data(), static_cast<std::int64_t>(old.size()));

  version_ = tf::kCurrentVersion;
  ComputeLayout();
  dataStart_ = tf::kHeaderSize + static_cast<std::int64_t>(FieldCount()) * tf::kFieldHeaderSize;
  ++changeCount_;
  std::vector<std::uint8_t> converted = BuildTableHeaders();
  const std::size_t headerBytes = converted.size();
  converted.resize(headerBytes + static_cast<std::size_t>(recordSize_) *
                                     static_cast<std::size_t>(recordCount_),
                   0);
  const std::size_t keep = static_cast<std::size_t>(dataWidth_ + tf::kRecordIdSize);
  const std::size_t flags = static_cast<std::size_t>(std::min(oldNullFlags, nullFlagsSize_));
  for (std::int32_t r = 0; r < recordCount_; ++r) {
    const std::uint8_t* from = old.data() + static_cast<std::size_t>(r) * oldSize;
    std::uint8_t* to = converted.data() + headerBytes + static_cast<std::size_t>(r) * recordSize_;
    std::memcpy(to, from, keep + flags);
    std::memcpy(to + keep + nullFlagsSize_, from + keep + oldNullFlags, tf::kCheckTextSize);
  }
  const std::vector<std::uint8_t> index = IndexFileImage(changeCount_);
  old.clear();

  WriteWholeFile(IndexFileName() + kConvertingSuffix, index);
  WriteWholeFile(DataFileName() + kConvertingSuffix, converted);
  FlushStep(11);
  if (!ReplaceTableFile(IndexFileName() + kConvertingSuffix, IndexFileName() + kConvertedSuffix) ||
      !ReplaceTableFile(DataFileName() + kConvertingSuffix, DataFileName() + kConvertedSuffix)) {
    RaiseStorageError("Error in TVazuDataManager.ConvertToCurrentTable - the converted files of " +
                      tableName_ + " cannot be renamed.");
  }
  FlushStep(12);
  TAbstractFile* closing = dat_;
  dat_ = nullptr;
  database_->CloseTableFile(closing);
  closing = idx_;
  idx_ = nullptr;
  database_->CloseTableFile(closing);
  CompleteConversion();
  dat_ = database_->OpenTableFile(storeMode_, DataFileName(), false, readOnly_);
  idx_ = database_->OpenTableFile(storeMode_, IndexFileName(), false, readOnly_);

  diskRecordCount_ = recordCount_;
  log_->SetFiles(dat_, bdf_);
  log_->SetLayout(dataStart_, recordSize_);
  ReleaseRecordCache();
  records_ = std::make_unique<TaaRecordsArray>(static_cast<TRecordSource&>(*this), recordSize_,
                                               expectedRecordCount_, cacheDisabled_);
  records_->SetTrailerOffset(dataWidth_ + tf::kRecordIdSize);
}

void TVazuDataManager::WriteWholeFile(const std::string& name,
                                      const std::vector<std::uint8_t>& content) {
  TAbstractFile* file = database_->OpenTableFile(storeMode_, name, true, false);
  try {
    file->SetSize(0);
    file->SeekTo(0);
    file->WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    file->Flush();
  } catch (...) {
    database_->CloseTableFile(file);
    throw;
  }
  database_->CloseTableFile(file);
}

bool TVazuDataManager::ReplaceTableFile(const std::string& from, const std::string& to) {
  // A directory store replaces the target in one step; the memory store
  // needs it gone first.
  if (storeMode_ == StoreMode::kMemory) database_->DeleteFile(storeMode_, to);
  return database_->RenameFile(storeMode_, from, to);
}

void TVazuDataManager::CompleteConversion() {
  const auto exists = [&](const std::string& name) {
    return database_->FileExists(storeMode_, name);
  };
  const std::string dataDone = DataFileName() + kConvertedSuffix;
  const std::string indexDone = IndexFileName() + kConvertedSuffix;
  if (exists(dataDone)) {
    if (exists(indexDone) && !ReplaceTableFile(indexDone, IndexFileName())) {
      RaiseStorageError("Error in TVazuDataManager.ConvertToCurrentTable - " + indexDone +
                        " cannot be renamed.");
    }
    FlushStep(13);
    if (!ReplaceTableFile(dataDone, DataFileName())) {
      RaiseStorageError("Error in TVazuDataManager.ConvertToCurrentTable - " + dataDone +
                        " cannot be renamed.");
    }
    FlushStep(14);
  }
  // What an interrupted conversion left: the old table is still whole.
  for (const std::string& left : {indexDone, DataFileName() + kConvertingSuffix,
                                  IndexFileName() + kConvertingSuffix}) {
    if (exists(left)) database_->DeleteFile(storeMode_, left);
  }
}

}  // namespace velmora
