// TVazuDataset: opening and closing, the visible list, navigation, bookmarks
// and field access. Editing and matching are in dataset_editing.cpp.
#include "engine/dataset/dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/dataset/database.h"
#include "engine/dataset/owner.h"
#include "engine/dataset/session.h"
#include "engine/storage/byte_io.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/table_format.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {

namespace {

constexpr std::size_t kVisibleInitialCapacity = 10'000;
constexpr int kCodeNoCursor = 7;
constexpr int kCodeNoBuffer = 8;
constexpr int kCodeBadFieldNumber = 9;
constexpr int kCodeSetNoBuffer = 18;
constexpr int kCodeSetNoData = 19;
constexpr int kCodeNotBoolean = 54;
constexpr int kCodeDistinctIndexMissing = 32;
constexpr int kCodeNotEditing = 1085;
// Below this share of the table a sparse filter result is ordered by index
// lookups instead of a walk over the whole index.
constexpr std::int32_t kSparseRatio = 16;

// Storage managers opened by an exclusive dataset: no other dataset of this
// process may join them (other processes are kept out by the file locks).
struct ExclusiveTables {
  std::mutex lock;
  std::vector<const TVazuDataManager*> managers;
};

ExclusiveTables& Exclusives() {
  static ExclusiveTables tables;
  return tables;
}

bool HeldExclusively(const TVazuDataManager* manager) {
  ExclusiveTables& tables = Exclusives();
  std::lock_guard guard(tables.lock);
  return std::find(tables.managers.begin(), tables.managers.end(), manager) !=
         tables.managers.end();
}

constexpr const char* kTableFileExtensions[] = {".dat", ".idx", ".bif", ".bdf"};

bool IsBlankText(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

TVazuDataset::TVazuDataset() {
  visible_.reserve(kVisibleInitialCapacity);
}

TVazuDataset::~TVazuDataset() {
  try {
    Close();
  } catch (...) {
    // Destruction must not throw; the cursor is released as far as possible.
  }
  if (master_ != nullptr) std::erase(master_->details_, this);
  for (TVazuDataset* detail : details_) detail->master_ = nullptr;
  for (TCalcFieldDef& def : calcDefs_) {
    if (def.LookupDataSet != nullptr) std::erase(def.LookupDataSet->lookupUsers_, this);
  }
  for (TVazuDataset* user : lookupUsers_) {
    for (TCalcFieldDef& def : user->calcDefs_) {
      if (def.LookupDataSet == this) def.LookupDataSet = nullptr;
    }
  }
  if (owner_ != nullptr) owner_->Remove(this);
}

void TVazuDataset::SetOwner(TVazuOwner* owner) {
  ChangeOwner(this, owner_, owner);
}

// ---------------------------------------------------------------- master link

void TVazuDataset::SetMasterSource(TVazuDataset* master) {
  if (master == master_) return;
  for (TVazuDataset* link = master; link != nullptr; link = link->master_) {
    if (link == this) RaiseStorageError("TVazuDataSet.SetDataSource - Invalid DataSource");
  }
  if (master_ != nullptr) std::erase(master_->details_, this);
  master_ = master;
  if (master_ != nullptr) master_->details_.push_back(this);
  MasterChanged();
}

void TVazuDataset::SetMasterFields(const std::string& fields) {
  if (fields == masterFields_) return;
  masterFields_ = fields;
  MasterChanged();
}

bool TVazuDataset::MasterActive() const {
  return master_ != nullptr && !masterFields_.empty() && master_->Active() && cursorOpen_;
}

std::string TVazuDataset::MasterConditionText() {
  if (!MasterActive()) return std::string();
  const std::vector<std::string> names = SplitNameList(masterFields_);
  const IndexHeaderType& index = dm_->IndexHeader(currentIndex_);
  std::string text;
  for (std::size_t i = 0; i < names.size() && static_cast<int>(i) < index.FieldCount; ++i) {
    const std::int32_t f = index.FieldNumbers[i];
    const std::string detailName =
        f < 0 || f >= dm_->FieldCount() ? dm_->RecordIdFieldName() : dm_->FieldHeader(f).Name;
    TField& source = master_->FieldByName(names[i]);
    std::string value;
    const bool isNull = source.IsNull();
    if (!isNull) {
      value = source.AsString();
      if (IsStringType(source.DataType())) {
        std::string quoted = "'";
        for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        value = quoted + "'";
      }
    }
    const std::string join = i == 0 ? "" : " and ";
    if (isNull || value.empty() || value == "''") {
      text += join + "([" + detailName + "] IS NULL" + (i == 0 ? " )" : ")");
    } else {
      text += join + "([" + detailName + "] = " + value + ")";
    }
  }
  return text;
}

void TVazuDataset::MasterChanged() {
  if (!Active()) return;
  TSessionLock lock(Session());
  CheckBrowseMode();
  listBuilt_ = false;
  First();
}

void TVazuDataset::NotifyDetails() {
  for (TVazuDataset* detail : std::vector<TVazuDataset*>(details_)) detail->MasterChanged();
  NotifyFollowers();
}

void TVazuDataset::NotifyFollowers() {
  if (followers_.empty()) return;
  const auto followers = followers_;  // a follower may remove itself
  for (const auto& [id, follower] : followers) follower(*this);
}

int TVazuDataset::AddFollower(std::function<void(TVazuDataset&)> follower) {
  followers_.emplace_back(++nextFollower_, std::move(follower));
  return nextFollower_;
}

void TVazuDataset::RemoveFollower(int id) {
  std::erase_if(followers_, [id](const auto& entry) { return entry.first == id; });
}

void TVazuDataset::CopyMasterValues() {
  if (!MasterActive()) return;
  const std::vector<std::string> names = SplitNameList(masterFields_);
  const IndexHeaderType& index = dm_->IndexHeader(currentIndex_);
  for (std::size_t i = 0; i < names.size() && static_cast<int>(i) < index.FieldCount; ++i) {
    const std::int32_t f = index.FieldNumbers[i];
    if (f < 0 || f >= dm_->FieldCount()) continue;
    const TETblValue value = master_->FieldByName(names[i]).Value();
    SetFieldBytes(active_.data(), f, value);
  }
}

TVazuSession& TVazuDataset::Session() {
  if (database_ != nullptr && database_->Session() != nullptr) return *database_->Session();
  return TVazuSessionList::Instance().GetSession(sessionName_);
}

TVazuDataManager& TVazuDataset::DataManagerForParser() {
  if (dm_ == nullptr) RaiseStorageError("Error in TVazuDataSet.GetRecord - no table was opened.");
  return *dm_;
}

void TVazuDataset::CheckInactive(const char* operation) {
  (void)operation;
  if (Active()) RaiseStorageError("Cannot perform this operation on an open dataset");
}

void TVazuDataset::CheckActive() const {
  if (!Active()) RaiseStorageError("Cannot perform this operation on a closed dataset");
}

// ---------------------------------------------------------------- properties

void TVazuDataset::SetSessionName(const std::string& name) {
  CheckInactive("SessionName");
  sessionName_ = name;
}

void TVazuDataset::SetDatabaseName(const std::string& name) {
  if (name == databaseName_) return;
  Close();
  databaseName_ = name;
  if (!name.empty()) databaseFileName_.clear();
}

void TVazuDataset::SetDatabaseFileName(const std::string& name) {
  if (name == databaseFileName_) return;
  Close();
  databaseFileName_ = name;
  if (!name.empty()) databaseName_.clear();
}

void TVazuDataset::SetInMemory(bool inMemory) {
  if (inMemory == inMemory_) return;
  Close();
  inMemory_ = inMemory;
}

void TVazuDataset::SetReadOnly(bool readOnly) {
  // The storage and database managers call this while opening (inactive).
  if (Active() && readOnly != readOnly_) Close();
  readOnly_ = readOnly;
}

void TVazuDataset::SetFilter(const std::string& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  filterParsed_ = false;
  if (!Active() || !filtered_) return;
  TSessionLock lock(Session());
  CheckBrowseMode();
  listBuilt_ = false;
  First();
}

void TVazuDataset::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  if (!Active()) return;
  TSessionLock lock(Session());
  CheckBrowseMode();
  listBuilt_ = false;
  First();
}

void TVazuDataset::SetFilterOptions(int options) {
  if (options == filterOptions_) return;
  filterOptions_ = options;
  filterParsed_ = false;
  if (!Active() || !filtered_) return;
  TSessionLock lock(Session());
  CheckBrowseMode();
  listBuilt_ = false;
  First();
}

void TVazuDataset::ReportProgress(bool starting, bool finished, int percent) {
  IndexBuildProgress(starting, finished, percent);
}

void TVazuDataset::IndexBuildProgress(bool, bool, int) {}

// ---------------------------------------------------------------- index

int TVazuDataset::FindIndexForFields(const std::string& names) {
  const std::vector<std::string> list = SplitNameList(names);
  if (list.empty() || dm_ == nullptr) return -1;
  std::vector<int> numbers;
  bool allText = true;
  for (const auto& name : list) {
    const int f = dm_->InternalGetFieldNo(name, false);
    if (f == kFieldNotFound) return -1;
    numbers.push_back(f);
    if (f < 0 || !IsStringType(dm_->FieldHeader(f).Type)) allText = false;
  }
  for (int i = 0; i < dm_->IndexCount(); ++i) {
    const IndexHeaderType& header = dm_->IndexHeader(i);
    if (header.FieldCount < static_cast<int>(numbers.size())) continue;
    bool same = true;
    bool caseless = false;
    for (std::size_t k = 0; k < numbers.size() && same; ++k) {
      std::int32_t f = header.FieldNumbers[k];
      if (f >= dm_->FieldCount()) f = kRecordIdFieldNo;
      same = f == numbers[k];
      if (header.CaseInsensitive(static_cast<int>(k)) || header.AllCaseInsensitive) caseless = true;
    }
    if (same && !(allText && caseless)) return i;
  }
  return -1;
}

void TVazuDataset::SelectIndexByName(const std::string& name) {
  if (!Active()) {
    indexName_ = name;
    indexFieldNames_.clear();
    return;
  }
  TSessionLock lock(Session());
  if (SameName(name, dm_->IndexHeader(currentIndex_).Name)) {
    indexName_ = name;
    indexFieldNames_.clear();
    return;
  }
  CheckBrowseMode();
  int index = 0;
  if (!name.empty()) {
    index = dm_->FindIndex(name);
    if (index < 0) {
      RaiseStorageError("Error in TVazuDataSet.OpenIndex - index \"" + name + "\" not found!");
    }
  }
  currentIndex_ = index;
  indexName_ = name;
  indexFieldNames_.clear();
  RebuildList();
  if (pos_ >= 0) {
    LoadRecord(pos_);
  } else if (!Seek(0, 1)) {
    active_.assign(active_.size(), 0);
  }
}

void TVazuDataset::SelectIndexByFields(const std::string& names) {
  if (!Active()) {
    indexFieldNames_ = names;
    indexName_.clear();
    return;
  }
  TSessionLock lock(Session());
  CheckBrowseMode();
  int index = 0;
  if (!names.empty()) {
    index = FindIndexForFields(names);
    if (index < 0) RaiseStorageError("Index for fields \"" + names + "\" does not exist.");
  }
  currentIndex_ = index;
  indexFieldNames_ = names;
  indexName_.clear();
  RebuildList();
  if (pos_ >= 0) {
    LoadRecord(pos_);
  } else {
    Seek(0, 1);
  }
}

void TVazuDataset::SetIndexName(const std::string& name) {
  SelectIndexByName(name);
}

void TVazuDataset::SetIndexFieldNames(const std::string& names) {
  SelectIndexByFields(names);
}

// ---------------------------------------------------------------- open, close

void TVazuDataset::ConnectDatabase() {
  TVazuSession& session = TVazuSessionList::Instance().GetSession(sessionName_);
  TVazuDatabase* database = session.OpenDatabase(databaseName_, databaseFileName_, owner_);
  database_ = database;
  database->AttachDataset(this);
  dbManager_ = database->Manager();
  if (dbManager_ == nullptr) {
    DisconnectDatabase();
    RaiseStorageError("TVazuDataset.OpenTable - error.");
  }
  dbManager_->RegisterDataset(*this);
}

void TVazuDataset::DisconnectDatabase() {
  if (dbManager_ != nullptr) {
    TVazuDatabaseManager* manager = dbManager_;
    dbManager_ = nullptr;
    std::lock_guard guard(TVazuDatabaseManager::RegistryLock());
    manager->UnregisterDataset(*this);
  }
  if (database_ != nullptr) {
    TVazuDatabase* database = database_;
    database_ = nullptr;
    database->DetachDataset(this);
    if (database->Session() != nullptr) database->Session()->CloseDatabase(database);
  }
}

void TVazuDataset::OpenCursor() {
  ConnectDatabase();
  const std::string table = TableNameToOpen();
  int status = 0;
  try {
    dm_ = aaGetDataManager(table, &dbManager_->Files());
    if (HeldExclusively(dm_) || (OpenExclusive() && dm_->DatasetCount() > 0)) {
      status = static_cast<int>(OpenStatus::kCannotOpen);
    } else {
      try {
        status = dm_->ConnectDataset(this);
      } catch (...) {
        aaReleaseDataManager(dm_);
        dm_ = nullptr;
        throw;
      }
    }
    if (status != 0) {
      aaReleaseDataManager(dm_);
      dm_ = nullptr;
    } else if (OpenExclusive() && !LockTableExclusively(table)) {
      TVazuDataManager* manager = dm_;
      dm_ = nullptr;
      manager->DisconnectDataset(this);
      status = static_cast<int>(OpenStatus::kCannotOpen);
    }
  } catch (...) {
    DisconnectDatabase();
    throw;
  }
  if (status != 0) {
    DisconnectDatabase();
    switch (status) {
      case static_cast<int>(OpenStatus::kNoTable):
        RaiseStorageError("TVazuDataset.OpenTable - table \"" + table + "\" does not exist.");
      case static_cast<int>(OpenStatus::kWrongPassword):
        RaiseStorageError("TVazuDataset.OpenTable - invalid password.");
      case static_cast<int>(OpenStatus::kCannotOpen):
        RaiseStorageError("TVazuDataset.OpenTable - table \"" + table +
                          "\" does not exist or some files of table are missed or locked.");
      default:
        RaiseStorageError("TVazuDataset.OpenTable - error.");
    }
  }
  cursorOpen_ = true;
  visible_.clear();
  listBuilt_ = false;
  pos_ = -1;
  try {
    BuildFields();
    idIndex_ = 0;
    for (int i = 0; i < dm_->IndexCount(); ++i) {
      const IndexHeaderType& header = dm_->IndexHeader(i);
      if (header.FieldCount == 1 &&
          (header.FieldNumbers[0] < 0 || header.FieldNumbers[0] >= dm_->FieldCount())) {
        idIndex_ = i;
        break;
      }
    }
    currentIndex_ = 0;
    if (!indexName_.empty()) {
      currentIndex_ = dm_->FindIndex(indexName_);
      if (currentIndex_ < 0) {
        RaiseStorageError("TVazuDataSet.InternalOpen - Invalid index name '" + indexName_ + "'");
      }
    } else if (!indexFieldNames_.empty()) {
      currentIndex_ = FindIndexForFields(indexFieldNames_);
      if (currentIndex_ < 0) {
        RaiseStorageError("TVazuDataSet.InternalOpen - Invalid index field names '" +
                          indexFieldNames_ + "'");
      }
    }
    TableOpened();
  } catch (...) {
    CloseCursor();
    throw;
  }
  active_.assign(BufferSize(), 0);
}

std::vector<FieldDef> TVazuDataset::TableFieldDefs() const {
  std::vector<FieldDef> defs;
  for (int i = 0; i < dm_->FieldCount(); ++i) {
    const FieldHeaderType& header = dm_->FieldHeader(i);
    FieldDef def;
    def.Name = header.Name;
    def.Type = header.Type;
    def.Required = header.Required;
    switch (header.Type) {
      case FieldType::ftString:
        def.Size = header.Size - 1;
        break;
      case FieldType::ftWideString:
        def.Size = header.Size - 2;
        break;
      case FieldType::ftBytes:
        def.Size = header.Size;
        break;
      default:
        def.Size = 0;
    }
    defs.push_back(def);
  }
  if (dm_->RecordIdShown()) {
    FieldDef def;
    def.Name = dm_->RecordIdFieldName();
    def.Type = FieldType::ftAutoInc;
    defs.push_back(def);
  }
  return defs;
}

void TVazuDataset::BuildFields() {
  fieldDefs_ = TableFieldDefs();
  fieldMap_.clear();
  fields_.clear();
  for (int i = 0; i < dm_->FieldCount(); ++i) fieldMap_.push_back(i);
  if (dm_->RecordIdShown()) fieldMap_.push_back(kRecordIdFieldNo);
  for (std::size_t i = 0; i < fieldDefs_.size(); ++i) {
    const FieldDef& def = fieldDefs_[i];
    fields_.push_back(std::make_unique<TField>(*this, static_cast<int>(i) + 1, fieldMap_[i],
                                               def.Name, def.Type, def.Size, def.Required));
  }
  if (projected_) {
    ApplyFieldList();
  } else {
    AddCalcFieldObjects();
  }
}

void TVazuDataset::SetFieldList(const std::vector<std::string>& names,
                                const std::vector<std::string>& aliases, bool keepDefinitions) {
  std::vector<std::string> oldNames = std::move(projectionNames_);
  std::vector<std::string> oldAliases = std::move(projectionAliases_);
  const bool wasProjected = projected_;
  projectionNames_ = names;
  projectionAliases_ = aliases;
  projected_ = true;
  if (keepDefinitions || !cursorOpen_) return;
  try {
    ApplyFieldList();
  } catch (...) {
    // A bad list leaves the fields as they were.
    projectionNames_ = std::move(oldNames);
    projectionAliases_ = std::move(oldAliases);
    projected_ = wasProjected;
    throw;
  }
}

void TVazuDataset::ClearFieldList() {
  projectionNames_.clear();
  projectionAliases_.clear();
  if (!projected_) return;
  projected_ = false;
  if (cursorOpen_) BuildFields();
}

void TVazuDataset::ApplyFieldList() {
  constexpr int kCodeFieldNotFound = 13;
  std::vector<FieldDef> defs;
  std::vector<int> map;
  for (std::size_t i = 0; i < projectionNames_.size(); ++i) {
    const std::string& name = projectionNames_[i];
    const int f = dm_->InternalGetFieldNo(name, false);
    if (f == kFieldNotFound) throw ETblException(kCodeFieldNotFound, {}, {dm_->TableName(), name});
    FieldDef def;
    if (f < 0) {
      def.Type = FieldType::ftAutoInc;
    } else {
      const FieldHeaderType& header = dm_->FieldHeader(f);
      def.Type = header.Type;
      def.Required = header.Required;
      def.Size = header.Type == FieldType::ftString       ? header.Size - 1
                 : header.Type == FieldType::ftWideString ? header.Size - 2
                 : header.Type == FieldType::ftBytes      ? header.Size
                                                          : 0;
    }
    const std::string base = i < projectionAliases_.size() && !projectionAliases_[i].empty()
                                 ? projectionAliases_[i]
                                 : name;
    const auto taken = [&](const std::string& candidate) {
      return std::any_of(defs.begin(), defs.end(),
                         [&](const FieldDef& d) { return SameName(d.Name, candidate); });
    };
    def.Name = base;
    for (int n = 1; taken(def.Name); ++n) def.Name = base + "_" + std::to_string(n);
    defs.push_back(def);
    map.push_back(f);
  }
  fieldDefs_ = std::move(defs);
  fieldMap_ = std::move(map);
  fields_.clear();
  for (std::size_t i = 0; i < fieldDefs_.size(); ++i) {
    const FieldDef& def = fieldDefs_[i];
    fields_.push_back(std::make_unique<TField>(*this, static_cast<int>(i) + 1, fieldMap_[i],
                                               def.Name, def.Type, def.Size, def.Required));
  }
  AddCalcFieldObjects();
  if (!active_.empty()) active_.resize(BufferSize());
}

// Takes the exclusive file locks of the open table's files; false (with the
// files shared again) when another opener holds one of them.
bool TVazuDataset::LockTableExclusively(const std::string& table) {
  TAbstractPlainFileSystem* files = dbManager_->Files().Resolve(dm_->GetStoreMode());
  if (files == nullptr) return false;
  std::lock_guard guard(dm_->Lock());
  std::vector<TAbstractFile*> locked;
  for (const char* extension : kTableFileExtensions) {
    TAbstractFile* file = files->FindFile(table + extension);
    if (file == nullptr) continue;
    try {
      file->SetExclusive(true);
      locked.push_back(file);
    } catch (...) {
      // The relock closed the file: open it shared again before giving up.
      try {
        file->SetExclusive(false);
        file->Open(false);
        for (TAbstractFile* done : locked) done->SetExclusive(false);
      } catch (...) {
        // Closing the table copes with a file that could not be reopened.
      }
      return false;
    }
  }
  ExclusiveTables& tables = Exclusives();
  std::lock_guard registry(tables.lock);
  tables.managers.push_back(dm_);
  exclusiveHeld_ = true;
  return true;
}

void TVazuDataset::ReleaseExclusiveLock() {
  if (!exclusiveHeld_) return;
  exclusiveHeld_ = false;
  ExclusiveTables& tables = Exclusives();
  std::lock_guard guard(tables.lock);
  std::erase(tables.managers, dm_);
}

void TVazuDataset::CloseCursor() {
  if (!cursorOpen_ && dm_ == nullptr && dbManager_ == nullptr && database_ == nullptr) return;
  cursorOpen_ = false;
  FreeBlobStreams();
  ReleaseExclusiveLock();
  if (dm_ != nullptr) {
    TVazuDataManager* manager = dm_;
    dm_ = nullptr;
    manager->DisconnectDataset(this);
  }
  DisconnectDatabase();
  visible_.clear();
  listBuilt_ = false;
}

void TVazuDataset::Open() {
  if (Active()) return;
  TSessionLock lock(Session());
  if (BeforeOpen) BeforeOpen(*this);
  ++suspend_;
  try {
    OpenCursor();
  } catch (...) {
    --suspend_;
    throw;
  }
  --suspend_;
  state_ = TDataSetState::dsBrowse;
  try {
    MakeConsistent();
    bof_ = true;
    eof_ = !Seek(0, 1);
  } catch (...) {
    Close();
    throw;
  }
  if (AfterOpen) AfterOpen(*this);
  NotifyDetails();
}

void TVazuDataset::Close() {
  if (!Active() && !cursorOpen_ && dm_ == nullptr && database_ == nullptr) return;
  TSessionLock lock(Session());
  if (Active() && BeforeClose) BeforeClose(*this);
  fields_.clear();
  fieldDefs_.clear();
  fieldMap_.clear();
  calcSize_ = 0;
  CloseCursor();
  const bool wasActive = Active();
  state_ = TDataSetState::dsInactive;
  bof_ = eof_ = true;
  pos_ = -1;
  pendingId_.reset();
  goneAt_.reset();
  active_.clear();
  backup_.clear();
  fast_.clear();
  fastAppend_ = newRecord_ = modified_ = false;
  filterParsed_ = false;
  filterParser_.reset();
  masterParser_.reset();
  for (TIndexKeyCache& cache : keyCaches_) cache.Clear();
  if (wasActive && AfterClose) AfterClose(*this);
  if (wasActive) {
    try {
      NotifyDetails();
    } catch (...) {
      // Details of a closed master show all their records; a failure there
      // must not keep the master open.
    }
  }
}

void TVazuDataset::Refresh() {
  CheckActive();
  TSessionLock lock(Session());
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  RebuildList();
  if (pos_ >= 0) {
    LoadRecord(pos_);
  } else {
    bof_ = true;
    eof_ = !Seek(0, 1);
  }
  if (AfterRefresh) AfterRefresh(*this);
  NotifyDetails();
}

// ---------------------------------------------------------------- visible list

void TVazuDataset::MakeConsistent() {
  if (!cursorOpen_ || suspend_ > 0) return;
  if (!listBuilt_ || dm_->ChangeCount() != snapshot_) RebuildList();
}

void TVazuDataset::EndUpdate(bool forceZero) {
  suspend_ = forceZero ? 0 : std::max(0, suspend_ - 1);
  if (suspend_ == 0 && cursorOpen_) {
    TSessionLock lock(Session());
    RebuildList();
  }
}

void TVazuDataset::RebuildList() {
  // The current record is remembered by its ID, not by its slot: a delete
  // through another dataset moves the table's last record into the freed one.
  // A pending bookmark takes precedence.
  const std::int32_t count = static_cast<std::int32_t>(visible_.size());
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  const std::vector<std::uint8_t>& currentRecord = editing ? backup_ : active_;
  const bool hadCurrent =
      !pendingId_ && (goneAt_ || (pos_ >= 0 && pos_ < count)) &&
      currentRecord.size() >= static_cast<std::size_t>(dm_->RecordBufferSize());
  std::optional<std::int32_t> rememberedId = pendingId_;
  if (hadCurrent) rememberedId = dm_->RecordIdOf(currentRecord.data());
  visible_.clear();
  const std::int32_t records = dm_->RecordCount();
  TRecordSet set;
  bool haveSet = false;
  if (MasterActive()) {
    if (!masterParser_) masterParser_ = std::make_unique<TSearchParser>(*this);
    masterParser_->SetOptions((filterOptions_ & kFilterCaseInsensitive) | kFilterNoPartialCompare);
    masterParser_->ParseFilter(MasterConditionText());
    if (masterParser_->OperationCount() > 0) {
      masterParser_->EvaluateAll();
      std::swap(set, masterParser_->Result());
      haveSet = true;
    }
  }
  const std::optional<std::int32_t> idFilter =
      filtered_ && idIndex_ >= 0 ? RecordIdFilter() : std::nullopt;
  if (idFilter) {
    TRecordSet one;
    one.Reset(records);
    if (const std::int32_t record = RecordNumberOfId(*idFilter); record >= 0) one.SetList({record});
    if (haveSet) {
      set.Intersect(one);
    } else {
      std::swap(set, one);
    }
    haveSet = true;
  } else if (filtered_ && !IsBlankText(filter_)) {
    if (!filterParser_) filterParser_ = std::make_unique<TSearchParser>(*this);
    if (!filterParsed_ || parsedFilter_ != filter_ || parsedOptions_ != filterOptions_) {
      filterParsed_ = false;
      filterParser_->SetOptions(filterOptions_);
      filterParser_->ParseFilter(filter_);
      parsedFilter_ = filter_;
      parsedOptions_ = filterOptions_;
      filterParsed_ = true;
    }
    filterParser_->EvaluateAll();
    if (haveSet) {
      set.Intersect(filterParser_->Result());
    } else {
      std::swap(set, filterParser_->Result());
    }
    haveSet = true;
  }
  const TaaIndexArray& order = dm_->IndexArray(currentIndex_);
  const bool sparse = haveSet && !set.Dense() && extra_ == nullptr && distinct_.empty() &&
                      static_cast<std::int64_t>(set.Size()) * kSparseRatio < records;
  std::int32_t matched = 0;
  const auto take = [&](std::int32_t record) {
    ++matched;
    if (offset_ >= 0 && matched <= offset_) return true;
    if (limit_ >= 0 && static_cast<std::int32_t>(visible_.size()) >= limit_) return false;
    visible_.push_back(record);
    return true;
  };
  if (sparse) {
    // Few matches: order them by their place in the current index.
    std::vector<std::pair<std::uint32_t, std::int32_t>> placed;
    placed.reserve(set.List().size());
    const IndexHeaderType& current = dm_->IndexHeader(currentIndex_);
    const bool byId = currentIndex_ == idIndex_ && current.Ascending(0) && !current.AllDescending;
    for (std::int32_t record : set.List()) {
      // The record-ID index is in ID order: no search needed for it.
      std::int64_t position =
          byId ? static_cast<std::uint32_t>(dm_->RecordIdOf(dm_->GetRecord(record)))
               : dm_->FindRecordPosition(currentIndex_, record);
      if (position < 0) position = records;
      placed.emplace_back(static_cast<std::uint32_t>(position), record);
    }
    std::sort(placed.begin(), placed.end());
    for (const auto& [position, record] : placed) {
      if (!take(record)) break;
    }
  } else {
    if (haveSet) {
      set.MakeDense();
    } else {
      set.Fill(records);
    }
    std::vector<std::uint8_t>& bits = set.Bytes();
    if (extra_ != nullptr) {
      scratch_.assign(static_cast<std::size_t>(dm_->RecordBufferSize()), 0);
      for (std::int32_t r = 0; r < records; ++r) {
        if (bits[static_cast<std::size_t>(r)] == 0) continue;
        std::memcpy(scratch_.data(), dm_->GetRecord(r),
                    static_cast<std::size_t>(dm_->RecordSize()));
        examined_ = scratch_.data();
        TETblValue result;
        try {
          result = extra_->Evaluate(*this);
        } catch (...) {
          examined_ = nullptr;
          throw;
        }
        examined_ = nullptr;
        if (!result.IsNull() && result.DataType() != FieldType::ftBoolean) {
          throw ETblException(kCodeNotBoolean, {}, {static_cast<int>(result.DataType())});
        }
        if (result.IsNull() || !result.BooleanValue()) bits[static_cast<std::size_t>(r)] = 0;
      }
    }
    if (!distinct_.empty()) ApplyDistinct(bits);
    for (const std::int32_t record : order.ToVector()) {
      if (record < 0 || record >= records || bits[static_cast<std::size_t>(record)] == 0) continue;
      if (!take(record)) break;
    }
  }
  pos_ = -1;
  goneAt_.reset();
  snapshot_ = dm_->ChangeCount();
  listBuilt_ = true;
  if (!rememberedId) return;
  const std::int32_t record = RecordNumberOfId(*rememberedId);
  const auto it = record < 0 ? visible_.end() : std::find(visible_.begin(), visible_.end(), record);
  if (it != visible_.end()) {
    pos_ = static_cast<std::int32_t>(it - visible_.begin());
    if (pendingId_) {
      pendingId_.reset();
      if (!editing) FillBuffer(active_, record);
      bof_ = eof_ = false;
    }
  } else if (hadCurrent) {
    goneAt_ = VisibleInsertPosition(currentRecord.data());
  }
}

void TVazuDataset::ApplyDistinct(std::vector<std::uint8_t>& bits) {
  const std::vector<std::string> names = SplitNameList(distinct_);
  const auto matchesList = [&](const IndexHeaderType& header) {
    if (header.FieldCount != static_cast<int>(names.size())) return false;
    if (header.AllCaseInsensitive || header.AllDescending) return false;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const int f = dm_->InternalGetFieldNo(names[k], false);
      std::int32_t own = header.FieldNumbers[k];
      if (own >= dm_->FieldCount()) own = kRecordIdFieldNo;
      if (f != own || header.CaseInsensitive(static_cast<int>(k)) ||
          !header.Ascending(static_cast<int>(k))) {
        return false;
      }
    }
    return true;
  };
  int index = -1;
  for (int i = 0; i < dm_->IndexCount() && index < 0; ++i) {
    if (matchesList(dm_->IndexHeader(i))) index = i;
  }
  if (index < 0) {
    const std::string name = dm_->AddTemporaryIndex(distinct_, std::string(), std::string());
    index = dm_->FindIndex(name);
    if (index < 0) {
      throw ETblException(kCodeDistinctIndexMissing, {}, {dm_->TableName(), distinct_});
    }
  }
  const std::vector<std::int32_t> order = dm_->IndexArray(index).ToVector();
  const IndexHeaderType& header = dm_->IndexHeader(index);
  std::vector<std::uint8_t> previous(static_cast<std::size_t>(dm_->RecordSize()));
  for (std::size_t p = 1; p < order.size(); ++p) {
    std::memcpy(previous.data(), dm_->GetRecord(order[p - 1]), previous.size());
    if (dm_->CompareRecords(header, previous.data(), dm_->GetRecord(order[p])) == 0) {
      bits[static_cast<std::size_t>(order[p])] = 0;
    }
  }
}

void TVazuDataset::SetOffsetLimit(std::int32_t offset, std::int32_t limit) {
  offset_ = offset;
  limit_ = limit;
  listBuilt_ = false;
}

void TVazuDataset::SetExtraCondition(TExtraCondition* condition) {
  extra_ = condition;
  listBuilt_ = false;
}

void TVazuDataset::SetDistinctFields(const std::string& fields) {
  distinct_ = fields;
  listBuilt_ = false;
  if (cursorOpen_) Refresh();
}

std::string TVazuDataset::CurrentVersion() const {
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, table_format::kCurrentVersion,
                                 std::chars_format::fixed, 2);
  return std::string(text, end.ptr);
}

void TVazuDataset::SetLastRecordID(std::int32_t value) {
  CheckActive();
  TSessionLock lock(Session());
  dm_->SetLastId(value - 1);
}

// ---------------------------------------------------------------- navigation

bool TVazuDataset::Accepts(const std::uint8_t* record) {
  if (!filtered_ || !OnFilterRecord) return true;
  const TDataSetState saved = state_;
  state_ = TDataSetState::dsFilter;
  filterRecord_ = record;
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    state_ = saved;
    filterRecord_ = nullptr;
    throw;
  }
  state_ = saved;
  filterRecord_ = nullptr;
  return accept;
}

void TVazuDataset::LoadRecord(std::int32_t position) {
  FillBuffer(active_, visible_[static_cast<std::size_t>(position)]);
  // Another record is current: the copies of the old one's large values go.
  if (!blobStreams_.empty() && dm_->RecordIdOf(active_.data()) != blobOwner_) FreeBlobStreams();
  pos_ = position;
  pendingId_.reset();
  goneAt_.reset();
}

// Finds the first record from `from` in direction `step` that OnFilterRecord
// accepts and makes it current; the active buffer is untouched when none is.
bool TVazuDataset::Seek(std::int32_t from, int step) {
  if (!cursorOpen_) RaiseStorageError("Error in TVazuDataSet.GetRecord - no table was opened.");
  MakeConsistent();
  const std::int32_t count = static_cast<std::int32_t>(visible_.size());
  if (!filtered_ || !OnFilterRecord) {
    if (from < 0 || from >= count) return false;
    LoadRecord(from);
    return true;
  }
  for (std::int32_t p = from; p >= 0 && p < count; p += step) {
    FillBuffer(scratch_, visible_[static_cast<std::size_t>(p)]);
    if (!Accepts(scratch_.data())) continue;
    std::swap(active_, scratch_);
    pos_ = p;
    pendingId_.reset();
    goneAt_.reset();
    return true;
  }
  return false;
}

void TVazuDataset::First() {
  CheckActive();
  TSessionLock lock(Session());
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  MakeConsistent();
  pendingId_.reset();
  goneAt_.reset();
  bof_ = true;
  eof_ = !Seek(0, 1);
  if (eof_) {
    pos_ = -1;
    std::fill(active_.begin(), active_.end(), 0);
  }
  if (AfterScroll) AfterScroll(*this);
  NotifyDetails();
}

void TVazuDataset::Last() {
  CheckActive();
  TSessionLock lock(Session());
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  MakeConsistent();
  pendingId_.reset();
  goneAt_.reset();
  eof_ = true;
  bof_ = !Seek(static_cast<std::int32_t>(visible_.size()) - 1, -1);
  if (bof_) {
    pos_ = -1;
    std::fill(active_.begin(), active_.end(), 0);
  }
  if (AfterScroll) AfterScroll(*this);
  NotifyDetails();
}

void TVazuDataset::Next() {
  CheckActive();
  TSessionLock lock(Session());
  CheckBrowseMode();
  if (eof_) return;
  if (BeforeScroll) BeforeScroll(*this);
  MakeConsistent();
  if (Seek(goneAt_ ? *goneAt_ : pos_ + 1, 1)) {
    bof_ = false;
  } else {
    eof_ = true;
  }
  if (AfterScroll) AfterScroll(*this);
  NotifyDetails();
}

void TVazuDataset::Prior() {
  CheckActive();
  TSessionLock lock(Session());
  CheckBrowseMode();
  if (bof_) return;
  if (BeforeScroll) BeforeScroll(*this);
  MakeConsistent();
  if ((goneAt_ || pos_ >= 0) && Seek((goneAt_ ? *goneAt_ : pos_) - 1, -1)) {
    eof_ = false;
  } else {
    bof_ = true;
  }
  if (AfterScroll) AfterScroll(*this);
  NotifyDetails();
}

int TVazuDataset::MoveBy(int distance) {
  int moved = 0;
  while (distance > 0 && !Eof()) {
    Next();
    if (Eof()) break;
    --distance;
    ++moved;
  }
  while (distance < 0 && !Bof()) {
    Prior();
    if (Bof()) break;
    ++distance;
    --moved;
  }
  return moved;
}

bool TVazuDataset::IsEmpty() {
  return RecordCount() == 0;
}

std::int32_t TVazuDataset::RecordCount() {
  if (!Active()) return 0;
  TSessionLock lock(Session());
  MakeConsistent();
  return static_cast<std::int32_t>(visible_.size());
}

std::int32_t TVazuDataset::RecNo() {
  if (!Active()) return 0;
  TSessionLock lock(Session());
  if (state_ == TDataSetState::dsInsert && newRecord_) return dm_->RecordCount() + 1;
  MakeConsistent();
  if (visible_.empty() || pos_ < 0) return 0;
  return std::min(pos_, static_cast<std::int32_t>(visible_.size()) - 1) + 1;
}

void TVazuDataset::SetRecNo(std::int32_t value) {
  if (!cursorOpen_) RaiseStorageError("Error in TVazuDataSet.SetRecNo - no table was opened.");
  TSessionLock lock(Session());
  CheckBrowseMode();
  MakeConsistent();
  const std::int32_t records = dm_->RecordCount();
  if (records == 0 || value < 1 || value > records || value == RecNo()) return;
  if (value > static_cast<std::int32_t>(visible_.size())) return;
  if (BeforeScroll) BeforeScroll(*this);
  FillBuffer(scratch_, visible_[static_cast<std::size_t>(value - 1)]);
  if (Accepts(scratch_.data())) {
    LoadRecord(value - 1);
  } else {
    Seek(0, 1);
    for (std::int32_t step = 1; step < value; ++step) {
      if (!Seek(pos_ + 1, 1)) break;
    }
  }
  bof_ = eof_ = false;
  if (AfterScroll) AfterScroll(*this);
  NotifyDetails();
}

// ---------------------------------------------------------------- bookmarks

std::optional<std::int32_t> TVazuDataset::RecordIdFilter() const {
  const std::string& name = dm_->RecordIdFieldName();
  std::string_view text = filter_;
  constexpr std::string_view kEquals = "] = ";
  if (name.empty() || text.size() <= name.size() + 1 + kEquals.size() || text.front() != '[' ||
      text.substr(1, name.size()) != name) {
    return std::nullopt;
  }
  text.remove_prefix(name.size() + 1);
  if (!text.starts_with(kEquals)) return std::nullopt;
  text.remove_prefix(kEquals.size());
  std::int32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::int32_t TVazuDataset::RecordNumberOfId(std::int32_t id) {
  // A move, an edit and its post look the same record up in turn; IDs are
  // unique, so the record that still carries the ID is the answer.
  if (lastIdRecord_ >= 0 && lastIdRecord_ < dm_->RecordCount() &&
      dm_->RecordIdOf(dm_->GetRecord(lastIdRecord_)) == id) {
    return lastIdRecord_;
  }
  if (const std::int32_t placed = RecordAtItsId(id); placed >= 0) {
    lastIdRecord_ = placed;
    return placed;
  }
  const TaaIndexArray& order = dm_->IndexArray(idIndex_);
  std::int32_t low = 0;
  std::int32_t high = order.Count();
  const auto wanted = static_cast<std::uint32_t>(id);
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    const auto here = static_cast<std::uint32_t>(dm_->RecordIdOf(dm_->GetRecord(order[middle])));
    if (here < wanted) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < order.Count() &&
      static_cast<std::uint32_t>(dm_->RecordIdOf(dm_->GetRecord(order[low]))) == wanted) {
    lastIdRecord_ = order[low];
    return order[low];
  }
  return -1;
}

std::int32_t TVazuDataset::VisiblePositionOfId(std::int32_t id) {
  const std::int32_t record = RecordNumberOfId(id);
  if (record < 0) return -1;
  auto it = std::find(visible_.begin(), visible_.end(), record);
  return it == visible_.end() ? -1 : static_cast<std::int32_t>(it - visible_.begin());
}

TBookmark TVazuDataset::GetBookmark() {
  CheckActive();
  TSessionLock lock(Session());
  if (active_.empty() || pos_ < 0) return -1;
  return dm_->RecordIdOf(active_.data());
}

void TVazuDataset::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  TSessionLock lock(Session());
  CheckBrowseMode();
  MakeConsistent();
  const std::int32_t position = VisiblePositionOfId(bookmark);
  if (position < 0) {
    // A record that is in the table but not shown (the filter, a master link
    // or a limit hides it) stays pending: no current record until a rebuild
    // shows it. A record that is gone is an error.
    if (RecordNumberOfId(bookmark) < 0) RaiseStorageError("TVazuDataSet.GetRecord - No records");
    if (BeforeScroll) BeforeScroll(*this);
    pos_ = -1;
    goneAt_.reset();
    pendingId_ = bookmark;
    std::fill(active_.begin(), active_.end(), 0);
    bof_ = true;
    eof_ = visible_.empty();
    if (AfterScroll) AfterScroll(*this);
    NotifyDetails();
    return;
  }
  FillBuffer(scratch_, visible_[static_cast<std::size_t>(position)]);
  if (!Accepts(scratch_.data())) RaiseStorageError("TVazuDataSet.GetRecord - No records");
  if (BeforeScroll) BeforeScroll(*this);
  LoadRecord(position);
  bof_ = eof_ = false;
  if (AfterScroll) AfterScroll(*this);
  NotifyDetails();
}

bool TVazuDataset::BookmarkValid(TBookmark bookmark) {
  if (!Active()) return false;
  TSessionLock lock(Session());
  MakeConsistent();
  return VisiblePositionOfId(bookmark) >= 0;
}

int TVazuDataset::CompareBookmarks(TBookmark a, TBookmark b) {
  CheckActive();
  TSessionLock lock(Session());
  MakeConsistent();
  const std::int32_t pa = VisiblePositionOfId(a);
  const std::int32_t pb = VisiblePositionOfId(b);
  if (pa < 0 || pb < 0 || pa == pb) return 0;
  return pa > pb ? 1 : -1;
}

// ---------------------------------------------------------------- fields

TField* TVazuDataset::FindField(std::string_view name) {
  for (auto& field : fields_) {
    if (SameName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TVazuDataset::FieldByName(std::string_view name) {
  TField* field = FindField(name);
  if (field == nullptr) RaiseStorageError("Field '" + std::string(name) + "' not found");
  return *field;
}

std::uint8_t* TVazuDataset::CurrentBuffer() {
  if (examined_ != nullptr) return const_cast<std::uint8_t*>(examined_);
  if (state_ == TDataSetState::dsCalcFields && calcBuffer_ != nullptr) return calcBuffer_;
  if (state_ == TDataSetState::dsFilter && filterRecord_ != nullptr) {
    return const_cast<std::uint8_t*>(filterRecord_);
  }
  if (fastAppend_) return fast_.data();
  if (active_.empty()) return nullptr;
  return active_.data();
}

void TVazuDataset::ReadField(const std::uint8_t* buffer, int fieldNo, TETblValue& value,
                             bool copy) {
  if (fieldNo < 0 || fieldNo >= dm_->FieldCount()) {
    value.SetAutoInc(dm_->RecordIdOf(buffer));
    return;
  }
  const FieldHeaderType& header = dm_->FieldHeader(fieldNo);
  if (dm_->IsFieldNull(buffer, fieldNo)) {
    value.SetNull(header.Type);
    return;
  }
  const std::uint8_t* at = buffer + dm_->FieldOffset(fieldNo);
  const auto width = static_cast<std::size_t>(header.Size);
  switch (header.Type) {
    case FieldType::ftString: {
      const std::size_t length = strnlen(reinterpret_cast<const char*>(at), width);
      if (copy || length == width) {
        value.SetString(std::string_view(reinterpret_cast<const char*>(at), length));
      } else {
        value.SetBorrowed(FieldType::ftString, at, static_cast<std::int32_t>(length + 1));
      }
      return;
    }
    case FieldType::ftWideString: {
      std::u16string text(width / 2, u'\0');
      std::memcpy(text.data(), at, (width / 2) * 2);
      const std::size_t end = text.find(u'\0');
      if (end != std::u16string::npos) text.resize(end);
      value.SetWideString(text);
      return;
    }
    case FieldType::ftSmallint:
      value.SetSmallInt(byte_io::Get<std::int16_t>(at));
      return;
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      value.SetInteger(byte_io::Get<std::int32_t>(at));
      return;
    case FieldType::ftWord:
      value.SetWord(byte_io::Get<std::uint16_t>(at));
      return;
    case FieldType::ftBoolean:
      value.SetBoolean(at[0] != 0);
      return;
    case FieldType::ftFloat:
      value.SetFloat(byte_io::Get<double>(at));
      return;
    case FieldType::ftCurrency:
      value.SetCurrency(byte_io::Get<double>(at));
      return;
    case FieldType::ftLargeint:
      value.SetLargeInt(byte_io::Get<std::int64_t>(at));
      return;
    case FieldType::ftDate: {
      const std::int32_t day = byte_io::Get<std::int32_t>(at);
      if (day == 0) {
        value.SetNull(header.Type);
      } else {
        value.SetDateDay(day);
      }
      return;
    }
    case FieldType::ftTime:
      value.SetTimeMs(byte_io::Get<std::int32_t>(at));
      return;
    case FieldType::ftDateTime: {
      const double ms = byte_io::Get<double>(at);
      if (!std::isfinite(ms) || std::floor(ms / kMillisecondsPerDay) == 0) {
        value.SetNull(header.Type);
      } else {
        value.SetDateTimeMs(ms);
      }
      return;
    }
    case FieldType::ftBytes: {
      TETblValue borrowed;
      borrowed.SetBorrowed(FieldType::ftBytes, at, header.Size);
      value = borrowed;  // copies own their data
      return;
    }
    default:
      ReadBlobField(buffer, fieldNo, value);
      return;
  }
}

bool TVazuDataset::GetFieldData(const TField& field, TETblValue& value) {
  CheckActive();
  TSessionLock lock(Session());
  const std::uint8_t* buffer = CurrentBuffer();
  if (buffer == nullptr || (pos_ < 0 && state_ == TDataSetState::dsBrowse)) {
    value.SetNull(field.DataType());
    return false;
  }
  if (field.Calculated()) return ReadCalcField(field, buffer, value);
  ReadField(buffer, field.TableFieldNo(), value, true);
  return !value.IsNull();
}

void TVazuDataset::GetFieldValue(TETblValue& value, int fieldNo, bool copy) {
  if (!cursorOpen_) throw ETblException(kCodeNoCursor, {}, {TableNameToOpen()});
  TSessionLock lock(Session());
  const std::uint8_t* buffer = CurrentBuffer();
  if (buffer == nullptr) throw ETblException(kCodeNoBuffer, {}, {dm_->TableName()});
  if (fieldNo < 0 || fieldNo > dm_->FieldCount()) {
    throw ETblException(kCodeBadFieldNumber, {}, {dm_->TableName(), fieldNo});
  }
  ReadField(buffer, fieldNo, value, copy);
}

void TVazuDataset::GetRecordFieldValue(const std::uint8_t* record, int fieldNo, TETblValue& value,
                                       bool copy) {
  if (!cursorOpen_) throw ETblException(kCodeNoCursor, {}, {TableNameToOpen()});
  if (fieldNo >= dm_->FieldCount()) {
    throw ETblException(kCodeBadFieldNumber, {}, {dm_->TableName(), fieldNo});
  }
  ReadField(record, fieldNo, value, copy);
}

void TVazuDataset::SetFieldData(TField& field, const TETblValue* value) {
  CheckActive();
  TSessionLock lock(Session());
  if (field.Calculated()) {
    WriteCalcField(field, value);
    return;
  }
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      throw ETblException(kCodeNotEditing);
  }
  // Only calculated and lookup fields take values while they are computed.
  if (state_ == TDataSetState::dsCalcFields) throw ETblException(kCodeNotEditing);
  if (field.OnValidate) field.OnValidate(field);
  std::uint8_t* buffer = fastAppend_ ? fast_.data() : active_.data();
  if (field.TableFieldNo() < 0) {
    if (!keepRecordIds_) RaiseStorageError("Field '" + field.FieldName() + "' cannot be modified");
    if (value != nullptr && !value->IsNull()) {
      TETblValue id = *value;
      ConvertValue(id, FieldType::ftInteger);
      dm_->SetRecordIdOf(buffer, id.IntegerValue());
    }
    modified_ = true;
    return;
  }
  TETblValue null;
  SetFieldBytes(buffer, field.TableFieldNo(), value != nullptr ? *value : null);
  modified_ = true;
  if (autoCalcFields_ && calcSize_ > 0 && !fastAppend_ &&
      (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)) {
    CalculateFields(active_.data());
  }
}

void TVazuDataset::SetFieldBytes(std::uint8_t* buffer, int fieldNo, const TETblValue& value) {
  const FieldHeaderType& header = dm_->FieldHeader(fieldNo);
  std::uint8_t* at = buffer + dm_->FieldOffset(fieldNo);
  const auto width = static_cast<std::size_t>(header.Size);
  if (IsBlobType(header.Type)) {
    SetBlobField(buffer, fieldNo, value);
    return;
  }
  if (value.IsNull()) {
    dm_->SetFieldNull(buffer, fieldNo, true);
    return;
  }
  TETblValue converted = value;
  if (header.Type == FieldType::ftString) {
    if (converted.DataType() == FieldType::ftWideString) {
      converted.SetString(Utf16ToUtf8(converted.WideStringValue()));
    } else if (converted.DataType() != FieldType::ftString) {
      ConvertValue(converted, FieldType::ftString);
    }
    const std::string_view text = converted.StringValue();
    if (text.empty()) {
      dm_->SetFieldNull(buffer, fieldNo, true);
      return;
    }
    std::memset(at, 0, width);
    std::memcpy(at, text.data(), std::min(text.size(), TextCapacity(header.Type, header.Size)));
    dm_->SetFieldNull(buffer, fieldNo, false);
    return;
  }
  if (header.Type == FieldType::ftWideString) {
    std::u16string text;
    if (converted.DataType() == FieldType::ftWideString) {
      text = std::u16string(converted.WideStringValue());
    } else {
      if (converted.DataType() != FieldType::ftString) ConvertValue(converted, FieldType::ftString);
      text = Utf8ToUtf16(converted.StringValue());
    }
    if (text.empty()) {
      dm_->SetFieldNull(buffer, fieldNo, true);
      return;
    }
    std::memset(at, 0, width);
    const std::size_t units = std::min(text.size(), TextCapacity(header.Type, header.Size));
    std::memcpy(at, text.data(), units * 2);
    dm_->SetFieldNull(buffer, fieldNo, false);
    return;
  }
  if (header.Type == FieldType::ftBytes) {
    std::memset(at, 0, width);
    if (converted.Data() != nullptr) {
      std::memcpy(at, converted.Data(),
                  std::min(width, static_cast<std::size_t>(converted.DataSize())));
    }
    dm_->SetFieldNull(buffer, fieldNo, false);
    return;
  }
  ConvertValue(converted, header.Type);
  if (converted.IsNull() || converted.Data() == nullptr) {
    dm_->SetFieldNull(buffer, fieldNo, true);
    return;
  }
  if (header.Type == FieldType::ftDate && converted.DateDay() == 0) {
    dm_->SetFieldNull(buffer, fieldNo, true);
    return;
  }
  if (header.Type == FieldType::ftDateTime &&
      std::floor(converted.DateTimeMs() / kMillisecondsPerDay) == 0) {
    dm_->SetFieldNull(buffer, fieldNo, true);
    return;
  }
  std::memset(at, 0, width);
  std::memcpy(at, converted.Data(),
              std::min(width, static_cast<std::size_t>(converted.DataSize())));
  dm_->SetFieldNull(buffer, fieldNo, false);
}

void TVazuDataset::SetFieldValue(const TETblValue& value, int fieldNo) {
  if (!cursorOpen_) throw ETblException(kCodeNoCursor, {}, {TableNameToOpen()});
  TSessionLock lock(Session());
  if (projected_) {
    if (fieldNo < 0 || fieldNo >= static_cast<int>(fieldMap_.size())) {
      throw ETblException(kCodeBadFieldNumber, {}, {dm_->TableName(), fieldNo});
    }
    fieldNo = fieldMap_[static_cast<std::size_t>(fieldNo)];
  }
  std::uint8_t* buffer = fastAppend_ ? fast_.data() : (active_.empty() ? nullptr : active_.data());
  if (buffer == nullptr) throw ETblException(kCodeSetNoBuffer, {}, {dm_->TableName()});
  if (!value.IsNull() && value.Data() == nullptr) {
    throw ETblException(kCodeSetNoData, {}, {dm_->TableName()});
  }
  if (fieldNo < 0 || fieldNo == dm_->FieldCount()) {
    if (value.IsNull()) return;
    TETblValue id = value;
    ConvertValue(id, FieldType::ftInteger);
    dm_->SetRecordIdOf(buffer, id.IntegerValue());
    if (id.IntegerValue() > dm_->LastId()) dm_->SetLastId(id.IntegerValue());
    return;
  }
  if (fieldNo > dm_->FieldCount()) {
    throw ETblException(kCodeBadFieldNumber, {}, {dm_->TableName(), fieldNo});
  }
  for (const auto& field : fields_) {
    if (!field->Calculated() && field->TableFieldNo() == fieldNo && field->OnValidate) {
      field->OnValidate(*field);
    }
  }
  SetFieldBytes(buffer, fieldNo, value);
  modified_ = true;
}

}  // namespace velmora
