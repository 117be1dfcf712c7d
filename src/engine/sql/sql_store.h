// TSqlStoredTable and TSqlDatabase: how the SQL commands reach the table
// engine. A TSqlDatabase names a database of a session (a directory of table
// files, "MEMORY", or a database object's name) and keeps one open table
// component (TVazuTable) per table the commands have used, so that a script
// of many statements opens each table once. A TSqlStoredTable wraps one open
// component: it reads records as rows of TETblValue (cached per statement,
// keyed by record number), appends, edits and deletes through the dataset's
// editing and posting, answers "field = constant" through an index of the
// table, and runs the table-level operations (indexes, last AutoInc value).
//
// Ownership: the database owns its stored tables, each owns its component.
// Rows handed out stay valid until the next BeginStatement, Delete or
// Update of that row. Locking: the script processor holds the database's
// session lock (and so the engine-wide lock) while a statement runs, since
// records are read straight from the table's storage manager; the objects
// themselves are used by one thread at a time.
// Errors: ETblException (code 4 for a table that cannot be opened, the
// AutoInc codes given by the callers) and EStorageError from the engine
// (key violations, required fields, busy tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/record_set.h"
#include "engine/dataset/search_parser.h"
#include "engine/sql/expr_nodes.h"
#include "engine/sql/sql_value_column.h"
#include "engine/dataset/table.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/schema.h"
#include "engine/storage/tbl_value.h"

namespace velmora {

class TVazuSession;
class TVazuTable;

using TSqlRow = std::vector<TETblValue>;

struct TSqlFieldDef {
  std::string Name;
  FieldType DataType = FieldType::ftString;
  int Size = 0;
  bool Required = false;
  int TableField = 0;  // field number in the table file; -1 the record ID
};

struct TSqlIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  std::vector<bool> Descending;
  std::vector<bool> CaseInsensitive;
  bool Unique = false;
  bool Primary = false;
};

// The text a value shows in results: NULL as empty text, wide text as
// UTF-8, other types through conversion to String.
std::string ValueDisplayText(const TETblValue& value);

// -1, 0 or 1 for two values, NULL before any value and equal to NULL.
int CompareForOrder(const TETblValue& a, const TETblValue& b, bool no_case = false);

// The name of the database that holds the SQL engine's temporary tables.
inline constexpr const char* kMemoryDatabaseName = "MEMORY";

// The rows a statement has read from one table, by record number. The row
// objects stay for the next statement, which reuses their memory.
class TSqlRowCache {
 public:
  TSqlRow* Find(std::size_t record);
  // A row of `width` unread values (type ftUnknown) for the record.
  TSqlRow& Add(std::size_t record, std::size_t width);
  void Forget(std::size_t record);
  void Clear();

 private:
  std::vector<std::int32_t> slot_of_;  // record number -> pool slot, -1 none
  std::vector<std::size_t> touched_;
  std::deque<TSqlRow> pool_;
  std::size_t used_ = 0;
};

// One field of every record, by record number, as of one state of the
// table (its change count and record count).
struct TSqlFieldCopy {
  bool Ready = false;
  TSqlValueColumn Values;
};

// The records of each text of a copied text field, for equality lookups:
// an open-addressed table of the distinct texts (their hash and the first
// record holding each, in record-ID order), Next the following record (-1
// ends). Only made when every text is printable ASCII without blanks at
// either end, where equal under the collation means equal bytes.
struct TSqlTextLookup {
  struct Slot {
    std::uint32_t Hash = 0;
    std::int32_t Head = -1;  // -1: empty
  };
  bool Ready = false;
  bool Usable = false;
  std::vector<Slot> Slots;  // a power of two, at most half full
  std::vector<std::int32_t> Next;
};

class TSqlStoredTable {
 public:
  // `component` is open.
  explicit TSqlStoredTable(std::unique_ptr<TVazuTable> component);
  ~TSqlStoredTable();
  TSqlStoredTable(const TSqlStoredTable&) = delete;
  TSqlStoredTable& operator=(const TSqlStoredTable&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const std::vector<TSqlFieldDef>& Fields() const noexcept { return fields_; }
  // Field number (in Fields()) by name ignoring case; -1 when absent.
  int FieldIndex(std::string_view name) const;
  TVazuTable& Component() noexcept { return *component_; }

  // Forgets the rows read so far: other datasets may have changed the table.
  void BeginStatement();

  // Record numbers in record-ID order (the order rows were added).
  std::size_t ScanCount();
  std::size_t ScanAt(std::size_t position);
  std::size_t RowCount();
  // The row of record number `record`.
  const TSqlRow& Row(std::size_t record);
  // The row of record number `record` with its fields read when first asked
  // for through LoadField (an unread field has type ftUnknown). The row
  // carries its record number after the fields.
  const TSqlRow& LazyRow(std::size_t record);
  // As LazyRow, but in `scratch` (unless the record's row is already kept),
  // for a reader that lets the row go when it moves on.
  const TSqlRow& TransientRow(std::size_t record, TSqlRow& scratch);
  // Field `field` of a row from LazyRow, read now when it was not yet. A
  // field with a copy is answered from the copy (the row's value stays
  // unread); that answer lasts while the table is unchanged.
  const TETblValue& LoadField(const TSqlRow& row, int field);
  // Only the given fields of the record, for a quick test before Row; the
  // values may point into the page cache and last until the next Probe.
  const TSqlRow& Probe(std::size_t record, const std::vector<int>& fields);

  // Appends a record with the values; `given` marks the fields the caller
  // set. A given AutoInc value already in the table fails with
  // `autoinc_code`.
  void Insert(TSqlRow row, const std::vector<bool>& given, int autoinc_code);
  // Writes the row into record number `record`: all its fields, or those
  // `assigned` marks.
  void Update(std::size_t record, TSqlRow row, int autoinc_code,
              const std::vector<bool>* assigned = nullptr);
  // Deletes the records (numbers as read since BeginStatement); returns how
  // many went.
  std::int32_t Delete(const std::vector<std::size_t>& records);

  std::int32_t LastAutoInc();
  void SetLastAutoInc(std::int32_t value);
  std::vector<TSqlIndexDef> Indexes();

  // An index of the table whose leading fields are `fields` (numbers in
  // Fields()) in the given directions, comparing texts with letter case;
  // -1 when there is none. ScanIndexAt walks it: the record at a position.
  int OrderIndex(const std::vector<int>& fields, const std::vector<bool>& descending);
  std::size_t ScanIndexAt(int index, std::size_t position);
  // Announces about `count` equality lookups on the field in a row, so
  // that a faster lookup is made at once when they are worth it.
  void ExpectLookups(int field, std::size_t count);
  // Announces about `count` reads of each of the fields, so that their
  // copies are made at once, in the same pass over the records as any
  // other copy made next.
  void ExpectReads(const std::vector<int>& fields, std::size_t count);
  // Whether an index lets LookupEqual answer for field `field`.
  bool HasEqualityIndex(int field);
  // The place of every record (by record number) in the index that
  // LookupEqual searches for the field, that is in the order of the field's
  // values; false when there is none.
  bool EqualityIndexPlaces(int field, std::vector<std::int32_t>& place_of_record);
  // Record numbers (in record-ID order) of the rows whose field `field`
  // equals `value`, through an ascending index led by that field that
  // compares with letter case; false when no such index exists.
  bool LookupEqual(int field, const TETblValue& value, std::vector<std::size_t>& records);

 private:
  int IdIndex();
  std::int32_t RecordOfId(std::int32_t id);
  void CheckAutoInc(const TSqlRow& row, std::int32_t own_id, int code);
  // The field's value from a copy of that field of every record, made once
  // the field has been read often enough since the table last changed;
  // nullptr while there is none.
  const TETblValue* CopiedValue(int field, std::size_t record);
  // Brings the copies up to the table's state when it has changed since
  // they were made, or drops them with the lookups when the changes are not
  // known record by record. Asked on every copied value read: kept inline.
  void ForgetIfChanged() {
    const TVazuDataManager& dm = *component_->DataManager();
    if (copies_.size() != fields_.size() || demand_change_ != dm.ChangeCount() ||
        demand_count_ != dm.RecordCount()) {
      if (!FollowChanges()) Forget();
    }
  }
  // Applies the record changes since the copies' state to them; false when
  // they cannot be known (the copies may then be left half changed).
  bool FollowChanges();
  // FollowChanges' work, which may throw on a record it cannot read.
  bool ApplyChanges();
  void Forget();
  // Starts copies of every field but large values of an empty table, to
  // be followed as rows are added.
  void CopyFieldsFromTheFirstRow();
  void MakeCopies(const std::vector<int>& fields);
  // Copies `field` and, in the same pass, the fields read about as often.
  void MakeCopiesWith(int field, std::size_t wanted);
  // Records whose text field equals `text`, through a lookup made from the
  // field's copy once equality lookups on it have been frequent since the
  // table last changed; false when there is none.
  bool LookupText(int field, std::string_view text, std::vector<std::size_t>& records);
  // Fills the lookup from a field's copy; not Usable when some text is not
  // plain.
  void BuildTextLookup(const TSqlValueColumn& values, TSqlTextLookup& lookup);
  // The first index that answers equality on the field (see
  // HasEqualityIndex); -1 when there is none.
  int EqualityIndex(int field);
  // Appends the record numbers whose field equals the prepared record
  // `value`, found by a binary search of `index` that compares records
  // exactly as the index orders them.
  void SearchIndex(int index, int table_field, const std::vector<std::uint8_t>& value,
                   std::vector<std::size_t>& records);
  bool FocusRecord(std::int32_t id);
  void WriteFields(TSqlRow& row, const std::vector<bool>* given);

  std::unique_ptr<TVazuTable> component_;
  std::string name_;
  std::vector<TSqlFieldDef> fields_;
  int autoinc_field_ = -1;
  int id_index_ = -1;  // position of the record-ID index, found once a statement
  TSqlRowCache rows_;
  std::vector<TSqlFieldCopy> copies_;  // by field
  std::vector<TSqlTextLookup> lookups_;
  std::vector<std::size_t> demand_;  // reads by field since the state below
  std::vector<std::size_t> lookup_demand_;
  std::vector<std::size_t> search_demand_;  // index searches by field
  std::vector<std::int32_t> scan_order_;  // record numbers in record-ID order
  bool scan_order_ready_ = false;
  // Scratch of FollowChanges.
  std::vector<TVazuDataManager::TRecordChange> changes_;
  std::vector<std::int32_t> stale_;
  std::vector<std::uint8_t> record_copy_;
  std::int32_t demand_change_ = -1;
  std::int32_t demand_count_ = -1;
  TSearchOperation lookup_;
  TRecordSet lookup_set_;
  IndexHeaderType search_key_;
  TSqlRow scratch_;
  // The scratch row TransientRow last cleared, while LoadField has written
  // none of its fields; only compared, never read through.
  const TSqlRow* clean_scratch_ = nullptr;
};

class TSqlDatabase : public TETblAutoIncLookup {
 public:
  // `database_name`: a directory (any name holding "/"), "MEMORY" or the
  // name of a database object of the session.
  explicit TSqlDatabase(std::string database_name = kMemoryDatabaseName,
                        std::string session_name = std::string());
  ~TSqlDatabase() override;
  TSqlDatabase(const TSqlDatabase&) = delete;
  TSqlDatabase& operator=(const TSqlDatabase&) = delete;

  const std::string& DatabaseName() const noexcept { return database_name_; }
  const std::string& SessionName() const noexcept { return session_name_; }
  // The session whose lock a statement holds while it runs.
  TVazuSession& Session() const;
  bool IsMemory() const;

  // A closed table component for `name` on this database (on "MEMORY" when
  // `in_memory`).
  std::unique_ptr<TVazuTable> NewComponent(std::string_view name, bool in_memory = false,
                                           const std::string& password = std::string()) const;
  bool Exists(std::string_view name, bool in_memory = false);
  // The open table; opened on first use and kept open. Find gives nullptr
  // for a table that does not exist; Open fails with code 4, also when an
  // encrypted table kept open is asked for with another password.
  TSqlStoredTable* Find(std::string_view name, bool in_memory = false,
                        const std::string& password = std::string());
  TSqlStoredTable& Open(std::string_view name, bool in_memory = false,
                        const std::string& password = std::string());
  // Creates a table; fails with code 2117 when the name is taken.
  void Create(std::string_view name, bool in_memory, const std::vector<FieldDef>& fields,
              const std::vector<IndexDef>& indexes, bool auto_indexes,
              const std::string& password = std::string());
  // Deletes the table; the engine's failure passes on.
  void Drop(std::string_view name, bool in_memory = false,
            const std::string& password = std::string());
  // Deletes every table of the database (a scratch database's reset).
  void DropAll();
  // Starts a statement on every open table (see TSqlStoredTable).
  void BeginStatement();
  // Closes the kept component of the table, so that table-level operations
  // find it idle.
  void Release(std::string_view name, bool in_memory = false);
  void ReleaseAll();
  std::vector<std::string> TableNames();
  // The database of that name in the same session (itself when the name is
  // its own), for table names qualified by a database.
  TSqlDatabase& Other(std::string_view database_name);

  std::int32_t LastAutoInc(std::string_view table_name, bool in_memory) const override;

 private:
  std::string Key(std::string_view name, bool in_memory) const;

  std::string database_name_;
  std::string session_name_;
  std::map<std::string, std::unique_ptr<TSqlStoredTable>> open_;
  std::map<std::string, std::unique_ptr<TSqlDatabase>> others_;
};

}  // namespace velmora
