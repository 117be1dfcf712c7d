// The relational operators a SELECT runs as: a tree of TVazuAO with table
// scans at the leaves and joins, grouping and computed columns above them.
// Every operator presents ordered columns (TETblFieldLink) and a cursor
// (First, Next, Eof, RecordCount). An operator whose rows cannot be read
// straight from its inputs is materialised: its rows are copied into its
// in-memory `Table`, which is then ordered by `IndexFields`, made distinct
// over the output columns and cut to the TOP window.
//
// Expressions stay bound to the query's TSqlRowContext: each scan positions
// its slot of that context as its cursor moves, so conditions and computed
// columns read the current rows of all scans below them without copying.
//
// Ownership: an operator owns its inputs (`Left`, `Right`), its conditions
// and the expressions of its computed columns when `OwnsExpression`; it
// borrows the stored tables and the context, which must outlive it. Rows
// of stored tables stay valid for the statement (TSqlStoredTable). Not
// synchronised: the statement's session lock covers the whole run.
// Errors: ETblException with the operators' codes (11, 14-17, 24, 33, 36,
// 41, 42, 45, 48, 49); std::length_error past the row budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_row_context.h"

namespace velmora {

using TETblNodePtr = std::unique_ptr<TETblExprNode>;

namespace join_kind {
inline constexpr int kCross = 0;
inline constexpr int kInner = 1;
inline constexpr int kLeft = 3;
inline constexpr int kRight = 4;
inline constexpr int kFull = 5;
}  // namespace join_kind

// Orders whole rows; NULLs equal each other and sort first.
struct TSqlRowLess {
  std::size_t Width = 0;  // compare the first Width values (0: all)
  bool operator()(const TSqlRow& a, const TSqlRow& b) const;
};

// True only for a Boolean true; NULL and false reject the row.
bool SqlAccepts(TETblExprNode& node);

// Caps the rows the operators of this thread may visit (0: no cap); past it
// they throw std::length_error.
void SetSqlRowBudget(std::size_t rows) noexcept;
void CountSqlRowVisit();

// Finds stored keys that compare equal to a probe key. While every key has
// a byte form that decides equality by itself (printable ASCII text, whole
// numbers, the same kinds in every key), a hash table answers; otherwise an
// ordered map over all keys, built on first need, does.
class TSqlKeyTable {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  explicit TSqlKeyTable(std::size_t width) : width_(width) {}
  void Insert(std::span<const TETblValue> key, std::size_t id);
  // Ids stored under keys equal to `key`, in the order they were stored.
  void Find(std::span<const TETblValue> key, std::vector<std::size_t>& out);
  std::size_t FindFirst(std::span<const TETblValue> key);

 private:
  // A distinct plain key: the first and last of its stored keys.
  struct Slot {
    std::uint64_t Hash = 0;
    std::int32_t Head = -1;  // -1: empty
    std::int32_t Tail = -1;
  };
  // The hash of a plain key and the kinds of its values ('S' text, 'I'
  // whole number); false when the key is not plain.
  static bool PlainHash(std::span<const TETblValue> key, std::uint64_t& hash,
                        std::string& signature);
  std::span<const TETblValue> Key(std::size_t pos) const;
  bool SameKey(std::size_t pos, std::span<const TETblValue> key) const;
  // The slot of the plain key, or the empty slot where it would go.
  Slot& SlotOf(std::uint64_t hash, std::span<const TETblValue> key);
  void Grow();
  void EnsureOrdered();

  std::size_t width_;
  std::size_t count_ = 0;
  std::vector<TETblValue> keys_;  // width_ values a key
  std::vector<std::size_t> ids_;
  bool plain_ = true;
  std::string signature_;
  std::string probe_signature_;
  std::vector<std::size_t> found_;
  std::vector<Slot> slots_;         // a power of two, at most half full
  std::size_t used_ = 0;
  std::vector<std::int32_t> next_;  // by position: the next equal key, -1 none
  std::unique_ptr<std::multimap<TSqlRow, std::size_t, TSqlRowLess>> ordered_;
};

class TVazuAO;

// One column of an operator.
struct TETblFieldLink {
  std::string Name;
  FieldType DataType = FieldType::ftUnknown;
  int Size = 0;
  std::string DisplayName;
  TVazuAO* SourceOperator = nullptr;
  TSqlStoredTable* SourceTable = nullptr;
  std::int32_t SourceIndex = -1;
  int ContextColumn = -1;  // the column of the row context a scan column reads
  bool InTable = false;    // materialised: SourceIndex is the field of `Table`
  bool Hidden = true;
  bool OwnsExpression = false;
  bool IsAggregate = false;
  TETblExprNode* Expression = nullptr;
  std::shared_ptr<TETblExpression> OwnedExpression;  // keeps Expression alive
};

// The rows of a materialised operator.
struct TVazuAOTableRows {
  std::vector<TSqlRow> Rows;
};

class TVazuAO {
 public:
  explicit TVazuAO(TSqlRowContext& context) : context_(context) {}
  virtual ~TVazuAO() = default;
  TVazuAO(const TVazuAO&) = delete;
  TVazuAO& operator=(const TVazuAO&) = delete;

  bool IsTableScan = false;
  bool Materialized = false;
  bool MustMaterialize = false;
  std::int32_t RowLimit = -1;
  std::int32_t FirstRow = -1;
  std::string Alias;
  std::string TableName;
  std::vector<int> OutputColumns;
  std::vector<TETblFieldLink> Columns;
  std::vector<int> IndexFields;  // columns that order `Table`
  std::vector<bool> DescFields;
  bool Distinct = false;
  bool HasExpressions = false;
  std::vector<int> Slots;  // context slots of the scans below
  bool Nullable = false;   // the missing side of an outer join above
  std::unique_ptr<TVazuAO> Left;
  std::unique_ptr<TVazuAO> Right;
  // Conjuncts every row must satisfy.
  std::vector<TETblNodePtr> Conditions;
  // The materialised rows; present once MustMaterialize was set.
  std::unique_ptr<TVazuAOTableRows> Table;

  void First();
  void Next();
  bool Eof();
  std::int64_t RecordCount();

  int ColumnCount() const noexcept { return static_cast<int>(Columns.size()); }
  // Number of columns matching; their indexes are appended to `list`.
  virtual int FindColumns(std::string_view field_name, std::string_view table_name,
                          bool keep_hidden, std::vector<int>* list, bool mark_visible);
  std::string GetColumnName(int index, bool resolve) const;
  virtual const TETblValue& ReadValue(int index, bool allow_hidden);
  FieldType ColumnType(int index) const;
  int ColumnSize(int index) const;
  void MakeColumnNamesUnique();
  void SetFilter(TETblNodePtr condition) { Conditions.push_back(std::move(condition)); }
  void SetLimit(std::int32_t first_row, std::int32_t row_limit) {
    FirstRow = first_row;
    RowLimit = row_limit;
  }
  // Builds the visible output from the select list (none: every column).
  virtual void SetSelectList(std::vector<TETblSelectListItem>& items, bool distinct);
  void SetIndexFields(std::vector<int> fields, std::vector<bool> descending);
  // Opens the inputs, then materialises when asked to and orders the rows.
  void Open();
  void Materialize();
  void ApplyIndex();
  // Appends a column computed by `expression` (bound to the context).
  int AddComputedColumn(const std::string& name, std::shared_ptr<TETblExpression> expression);
  // Appends a column that reads column `index` of `source`.
  int AddMappedColumn(TVazuAO& source, int index);
  // The materialised rows as a result (visible columns under their names).
  TSqlResult TakeResult();
  // Whether the rows come out in the order of IndexFields without sorting.
  virtual bool DeliversIndexOrder() const { return false; }

 protected:
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return true; }
  virtual std::int64_t InternalRecordCount();
  virtual void OpenInputs();
  const TETblValue& ReadSource(const TETblFieldLink& link, int index);
  bool PassesConditions();

  TSqlRowContext& context_;
  TETblValue null_;
  std::size_t table_pos_ = 0;
  bool sorted_ = false;  // Table still needs sorting by IndexFields
  std::optional<std::pair<std::size_t, std::size_t>> window_;  // TOP rows still to cut
};

// Scan of a stored table; positions the table's slot of the context.
class TVazuAOTable : public TVazuAO {
 public:
  TVazuAOTable(TSqlRowContext& context, TSqlStoredTable& table, std::string table_name,
               std::string alias);
  TSqlStoredTable& Stored() noexcept { return table_; }
  int Slot() const noexcept { return slot_; }
  void SetSelectList(std::vector<TETblSelectListItem>& items, bool distinct) override;
  int FindColumns(std::string_view field_name, std::string_view table_name, bool keep_hidden,
                  std::vector<int>* list, bool mark_visible) override;
  const TETblValue& ReadValue(int index, bool allow_hidden) override;
  // Reads the rows in the order of one of the table's indexes over these
  // columns; false when the table has none.
  bool UseOrderIndex(const std::vector<int>& columns, const std::vector<bool>& descending);
  bool DeliversIndexOrder() const override { return scan_index_ >= 0 && !order_lost_; }
  // Whether the current row of the slot passes this scan's conditions.
  bool AcceptsCurrent();
  std::size_t CurrentRecord() const noexcept { return current_; }
  std::vector<TETblNodePtr> Filters;  // conjuncts tested while scanning
  // The current row is valid only until the scan moves: for a reader that
  // keeps no row (it may keep record numbers).
  bool TransientRows = false;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return pos_ >= count_; }

 private:
  void Advance();

  TSqlStoredTable& table_;
  int slot_;
  int first_column_;
  int scan_index_ = -1;
  bool order_lost_ = false;
  bool indexed_ = false;
  std::vector<std::size_t> ids_;
  std::vector<int> probe_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  std::size_t current_ = 0;
  TSqlRow transient_;
};

// Join of two inputs: cross, inner, left, right or full outer. The left
// rows come in the order of the key when there is one (NULL keys first).
class TVazuAOJoin : public TVazuAO {
 public:
  TVazuAOJoin(TSqlRowContext& context, std::unique_ptr<TVazuAO> left,
              std::unique_ptr<TVazuAO> right, int kind);
  int JoinKind;
  // Key pairs: a left and a right expression that must be equal.
  std::vector<std::pair<TETblExprNode*, TETblExprNode*>> Keys;
  std::vector<TETblNodePtr> On;  // conjuncts a pair of rows must satisfy

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return phase_ == Phase::kDone; }

 private:
  enum class Phase { kLeft, kUnmatchedRight, kDone };
  // Reads the left rows; ordered by their keys when `sort`.
  void CollectLeft(bool sort);
  // For an inner join answered through the right table's index: looks every
  // left key up at once and orders the left rows by where their partners
  // stand in that index, which is the order of the keys without collating
  // them; rows without partners go. False (and nothing changed) when some
  // lookup does not decide the key's equality by itself.
  bool MatchLeftThroughIndex();
  void SetLeft(std::size_t row);
  void SetRight(std::size_t row);
  void StartLeftRow();
  void Advance();
  // Tells the stored table answering lookups which of its fields each
  // matched row will read.
  void AnnounceRightReads(std::size_t lookups);
  std::span<const TETblValue> LeftKey(std::size_t row) const;
  std::span<const TETblValue> RightKey(std::size_t row) const;

  // A side that is a table scan, when this join's rows are copied as they
  // come: its rows are then record numbers, shown in a scratch row.
  struct TransientSide {
    TVazuAOTable* Scan = nullptr;
    std::vector<std::size_t> Records;
    TSqlRow Scratch;
  };
  void Show(TransientSide& side, std::size_t row);
  std::vector<int> left_slots_;
  std::vector<int> right_slots_;
  TransientSide left_side_;
  TransientSide right_side_;
  std::vector<const TSqlRow*> left_flat_;
  std::vector<std::size_t> left_order_;
  // The keys of the left rows, when keyed, then of the right rows kept for
  // RIGHT and FULL joins: Keys.size() values a row, one after another.
  std::vector<TETblValue> left_keys_;
  std::vector<const TSqlRow*> right_flat_;
  std::size_t right_count_ = 0;
  // Right rows in key order, with their keys, when unmatched ones are kept:
  // each comes out before the first left row with a greater key.
  std::vector<TETblValue> right_keys_;
  std::vector<std::size_t> right_order_;
  std::unique_ptr<TSqlKeyTable> probe_;
  TVazuAOTable* index_side_ = nullptr;  // right scan answered through its index
  int index_field_ = -1;
  TETblExprNode* key_condition_ = nullptr;  // the ON conjunct the index lookup answers
  bool key_checked_ = false;                // this left row's lookup already decided key_condition_
  std::vector<std::size_t> candidates_;
  // Made by MatchLeftThroughIndex: the partners of left row i are
  // matches_[match_begin_[i] .. match_begin_[i + 1]).
  bool matched_ahead_ = false;
  std::vector<std::size_t> match_begin_;
  std::vector<std::size_t> matches_;
  std::vector<bool> matched_;
  Phase phase_ = Phase::kDone;
  std::size_t left_pos_ = 0;
  std::size_t cand_pos_ = 0;
  bool row_started_ = false;
  bool any_ = false;
  bool null_emitted_ = false;
  std::size_t right_pos_ = 0;
};

// Computed columns over a single scan: rows pass through unchanged.
class TVazuAOTableExpr : public TVazuAO {
 public:
  TVazuAOTableExpr(TSqlRowContext& context, std::unique_ptr<TVazuAO> input);
  bool DeliversIndexOrder() const override { return Left->DeliversIndexOrder(); }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return Left->Eof(); }
};

// Grouping: one row per group of equal GroupKeys (in key order), with the
// aggregates of the select list computed over the group's rows; the
// conditions (HAVING) are tested on the grouped row.
class TVazuAOGroupBy : public TVazuAO {
 public:
  TVazuAOGroupBy(TSqlRowContext& context, std::unique_ptr<TVazuAO> input,
                 std::vector<int> group_keys);
  ~TVazuAOGroupBy() override;
  TVazuAOGroupBy(const TVazuAOGroupBy&) = delete;
  TVazuAOGroupBy& operator=(const TVazuAOGroupBy&) = delete;
  std::vector<int> GroupKeys;  // context columns
  bool SingleGroup = false;
  void SetSelectList(std::vector<TETblSelectListItem>& items, bool distinct) override;
  // Expressions accumulated per group besides the computed columns (HAVING).
  std::vector<TETblExprNode*> Aggregated;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return pos_ >= order_.size(); }

 private:
  void Position();
  std::vector<TSqlRow> group_keys_;
  // Each group's last row (one pointer per context slot, all null for a
  // group without rows) and the state of every aggregate for it.
  std::vector<const TSqlRow*> group_rows_;
  std::vector<std::size_t> group_records_;  // instead, over a scan of transient rows
  std::vector<TETblExprNodeAggregated*> aggregates_;
  std::vector<TETblAggregateState> states_;
  std::vector<std::size_t> order_;
  std::size_t pos_ = 0;
};

// Union, intersect or except of two inputs, pairing their output columns
// by position or, with CORRESPONDING, by name; distinct unless ALL. The
// constructor opens both inputs, materialises the result and frees them.
class TVazuAOUnion : public TVazuAO {
 public:
  static constexpr int kUnion = 0;
  static constexpr int kIntersect = 1;
  static constexpr int kExcept = 2;
  // `corresponding` names the paired columns (empty with `by_name`: all of
  // the left's).
  TVazuAOUnion(TSqlRowContext& context, std::unique_ptr<TVazuAO> left_input,
               std::unique_ptr<TVazuAO> right_input, int union_kind, bool all, bool by_name,
               const std::vector<std::string>& corresponding);
  int UnionKind;
};

}  // namespace velmora
