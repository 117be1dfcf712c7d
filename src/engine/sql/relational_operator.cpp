/*
 * Runs a query as a tree of pull operators (table scans, joins, computed columns, grouping and set
 * operations) that share one row context, in which every stored table has a slot holding the row
 * currently shown. Each operator reaches its inputs through Left and Right and is driven by First,
 * Next and Eof; Open must run first, because an operator with MustMaterialize drains its input
 * there into Table->Rows, re-points its columns at those rows, and ApplyIndex then sorts them and
 * cuts the TOP window. TSqlKeyTable is the multi-value key lookup behind DISTINCT, hash joins and
 * grouping: a hash table while every key is printable text or whole numbers, an ordered multimap
 * otherwise. Every record a scan or join visits is counted against a per-thread row budget.
 */
#include "engine/sql/relational_operator.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "engine/sql/text_hash.h"
#include "engine/storage/collation.h"
#include "engine/storage/make_temp_name.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

// Rows a statement may visit before it is stopped (0: no limit).
thread_local std::size_t g_row_budget = 0;
// Reset by SetSqlRowBudget and incremented only while a budget is set; being thread_local, each
// thread counts its own statement.
thread_local std::size_t g_rows_visited = 0;

// The fields of slot `slot` that an expression reads.
void CollectFields(const TETblExprNode& node, const TSqlRowContext& ctx, int slot,
                   std::set<int>& fields) {
  // Only field nodes add anything; every other node is searched through its children. A field with
  // a negative index maps to no context column and adds nothing.
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    if (f->FieldIndex < 0) return;
    const auto& column = ctx.Columns()[static_cast<std::size_t>(f->FieldIndex)];
    // column.Field is the field number inside the slot's stored table, so the set holds table
    // field numbers, not context column numbers.
    if (column.Slot == slot) fields.insert(column.Field);
    return;
  }
  for (const auto& c : node.Children) CollectFields(*c, ctx, slot, fields);
}

// Stops at the first condition that rejects the current row; an empty list accepts every row.
bool AllAccept(std::vector<TETblNodePtr>& conditions) {
  for (auto& c : conditions) {
    if (!SqlAccepts(*c)) return false;
  }
  return true;
}

// Whether an index lookup of `key` in string field `def` finds exactly the
// records `=` accepts: the lookup neither cuts nor converts the key, and
// printable ASCII texts are equal under the collation only when their bytes
// are (blanks at either end are left to the comparison).
bool LookupDecidesEquality(const TETblValue& key, const TSqlFieldDef& def) {
  // NULL and non-text keys, and keys against non-text fields, are left to the general comparison.
  if (key.IsNull() || key.DataType() != FieldType::ftString) return false;
  if (def.DataType != FieldType::ftString) return false;
  const std::string_view text = key.StringValue();
  // An empty text, or one longer than the field's declared size, is refused, so a lookup never has
  // to cut the key.
  if (text.empty() || text.size() > static_cast<std::size_t>(def.Size)) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  // Each byte must lie in 0x20..0x7E: "abc" passes, while a tab or any byte above 0x7E refuses the
  // key.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Compares the first Width values (both rows' shorter length when Width is 0) with
// CompareForOrder; rows equal on those values are equivalent, which is how the multimap and sets
// built on it group equal keys.
bool TSqlRowLess::operator()(const TSqlRow& a, const TSqlRow& b) const {
  const std::size_t n = Width != 0 ? Width : std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int c = CompareForOrder(a[i], b[i]);
    if (c != 0) return c < 0;
  }
  return false;
}

// NULL rejects and a boolean is taken as it is; any other type is converted on a copy, so the
// node's own value is left untouched, and a conversion that gives NULL also rejects.
bool SqlAccepts(TETblExprNode& node) {
  const TETblValue& v = node.Evaluate();
  if (v.IsNull()) return false;
  if (v.DataType() == FieldType::ftBoolean) return v.BooleanValue();
  TETblValue copy = v;
  ConvertValue(copy, FieldType::ftBoolean);
  return !copy.IsNull() && copy.BooleanValue();
}

// A budget of 0 turns counting off; the visit count restarts with every new budget.
void SetSqlRowBudget(std::size_t rows) noexcept {
  g_row_budget = rows;
  g_rows_visited = 0;
}

void CountSqlRowVisit() {
  // With a budget of 3 the fourth visit throws; while the budget is 0 the short-circuit leaves the
  // counter untouched.
  if (g_row_budget != 0 && ++g_rows_visited > g_row_budget) {
    throw std::length_error("The statement visits more rows than allowed");
  }
}

// ---- TSqlKeyTable ----

std::span<const TETblValue> TSqlKeyTable::Key(std::size_t pos) const {
  // Keys are stored flat, width_ values each, so key pos starts at value pos * width_.
  return {keys_.data() + pos * width_, width_};
}

// Every key is appended to keys_, ids_ and next_ (its chain link, -1 for none); pos is its storing
// position. While the table is plain, the key also goes into the open-addressing hash, whose slots
// chain equal keys; the first key that is not plain, or whose value kinds differ from the first
// key's, switches the table to the ordered multimap for good.
void TSqlKeyTable::Insert(std::span<const TETblValue> key, std::size_t id) {
  const std::size_t pos = count_++;
  keys_.insert(keys_.end(), key.begin(), key.end());
  ids_.push_back(id);
  next_.push_back(-1);
  if (plain_) {
    std::uint64_t hash = 0;
    // probe_signature_ gets one letter per value, such as "SI" for a text followed by an integer;
    // the first key fixes signature_ and every later key must match it to stay in the hash.
    if (PlainHash(Key(pos), hash, probe_signature_) &&
        (pos == 0 || probe_signature_ == signature_)) {
      if (pos == 0) signature_ = probe_signature_;
      // Keeps at most half the slots in use; an empty slot array always grows here, to 16 slots.
      if (2 * (used_ + 1) > slots_.size()) Grow();
      Slot& slot = SlotOf(hash, Key(pos));
      const auto at = static_cast<std::int32_t>(pos);
      // A new distinct key takes the empty slot with head and tail at pos; used_ counts distinct
      // keys, not stored ones.
      if (slot.Head < 0) {
        slot = {hash, at, at};
        ++used_;
      } else {
        // An equal key is linked after the chain's tail, keeping each chain in storing order.
        next_[static_cast<std::size_t>(slot.Tail)] = at;
        slot.Tail = at;
      }
    } else {
      // The hash is dropped; the ordered multimap is built from every stored key when a lookup
      // next needs it.
      plain_ = false;
      slots_.clear();
      used_ = 0;
    }
  }
  // Once the multimap exists it is kept current here; until then EnsureOrdered builds it from
  // keys_ on demand.
  if (ordered_) ordered_->emplace(TSqlRow(Key(pos).begin(), Key(pos).end()), pos);
}

// Fills `out` with the ids of every stored key equal to `key`, in storing order. The hash is used
// only while the table is plain and the probe has the same value kinds; otherwise the multimap,
// which holds every stored key, decides equality by CompareForOrder.
void TSqlKeyTable::Find(std::span<const TETblValue> key, std::vector<std::size_t>& out) {
  out.clear();
  std::uint64_t hash = 0;
  if (plain_ && PlainHash(key, hash, probe_signature_) &&
      (count_ == 0 || probe_signature_ == signature_)) {
    // No key has been hashed yet, so nothing can match.
    if (slots_.empty()) return;
    const Slot& slot = SlotOf(hash, key);
    // Each chain is in storing order.
    for (std::int32_t pos = slot.Head; pos >= 0; pos = next_[static_cast<std::size_t>(pos)]) {
      out.push_back(ids_[static_cast<std::size_t>(pos)]);
    }
    return;
  }
  // The equal range holds storing positions in map order; sorting them restores storing order
  // before they are turned into ids.
  EnsureOrdered();
  auto range = ordered_->equal_range(TSqlRow(key.begin(), key.end()));
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  std::sort(out.begin(), out.end());
  for (auto& pos : out) pos = ids_[pos];
}

// Returns the id of the first stored key equal to `key`, or kNone.
std::size_t TSqlKeyTable::FindFirst(std::span<const TETblValue> key) {
  // A plain key needs only its chain's head (grouping asks once a row).
  std::uint64_t hash = 0;
  if (plain_ && PlainHash(key, hash, probe_signature_) &&
      (count_ == 0 || probe_signature_ == signature_)) {
    if (slots_.empty()) return kNone;
    const Slot& slot = SlotOf(hash, key);
    return slot.Head < 0 ? kNone : ids_[static_cast<std::size_t>(slot.Head)];
  }
  // found_ is a member scratch vector reused across calls.
  Find(key, found_);
  return found_.empty() ? kNone : found_.front();
}

namespace {

// A whole number of any integer type, widened.
std::int64_t WholeNumber(const TETblValue& v) {
  // Any other type, among them ftInteger and ftAutoInc from PlainHash, is read as IntegerValue.
  switch (v.DataType()) {
    case FieldType::ftSmallint:
      return v.SmallIntValue();
    case FieldType::ftWord:
      return v.WordValue();
    case FieldType::ftLargeint:
      return v.LargeIntValue();
    default:
      return v.IntegerValue();
  }
}

}  // namespace

// Fails on a NULL, on a text holding any byte outside 0x20..0x7E, or on any type other than text
// and the listed integers; such keys fall back to the multimap. Integers of every listed width
// share the letter 'I' and hash their widened value, so a smallint 5 and a largeint 5 land on the
// same slot.
bool TSqlKeyTable::PlainHash(std::span<const TETblValue> key, std::uint64_t& hash,
                             std::string& signature) {
  signature.clear();
  // Fixed starting value; each key value is folded into the running hash in key order.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (const auto& v : key) {
    if (v.IsNull()) return false;
    switch (v.DataType()) {
      case FieldType::ftString: {
        const std::string_view text = v.StringValue();
        unsigned bad = 0;
        // The unsigned subtraction wraps bytes below 0x20 to huge numbers, so one comparison tests
        // the whole range: 0x1F - 0x20 wraps and fails, 0x7F - 0x20 = 0x5F > 0x5E fails, 0x7E -
        // 0x20 = 0x5E passes.
        for (char c : text) bad |= static_cast<unsigned char>(c) - 0x20u > 0x5Eu;
        if (bad != 0) return false;
        h = TextHash(text, h);
        signature += 'S';
        break;
      }
      case FieldType::ftSmallint:
      case FieldType::ftInteger:
      case FieldType::ftAutoInc:
      case FieldType::ftWord:
      case FieldType::ftLargeint:
        h = MixHash(h ^ static_cast<std::uint64_t>(WholeNumber(v)));
        signature += 'I';
        break;
      default:
        return false;
    }
  }
  hash = h;
  return true;
}

// Both keys are plain, with the same kinds of values.
bool TSqlKeyTable::SameKey(std::size_t pos, std::span<const TETblValue> key) const {
  const std::span<const TETblValue> stored = Key(pos);
  for (std::size_t i = 0; i < width_; ++i) {
    if (stored[i].DataType() == FieldType::ftString) {
      if (stored[i].StringValue() != key[i].StringValue()) return false;
    } else if (WholeNumber(stored[i]) != WholeNumber(key[i])) {
      return false;
    }
  }
  return true;
}

// Linear probing from hash & mask returns the slot holding an equal key, or the first empty slot
// on the way. It needs a power-of-two slot count and at least one empty slot, which the half-load
// rule in Insert keeps.
TSqlKeyTable::Slot& TSqlKeyTable::SlotOf(std::uint64_t hash, std::span<const TETblValue> key) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.Head < 0 || (slot.Hash == hash && SameKey(static_cast<std::size_t>(slot.Head), key))) {
      return slot;
    }
  }
}

void TSqlKeyTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  // Doubling from a minimum of 16 keeps the size a power of two for the mask. Chains live in next_
  // by storing position, so moving a slot moves its whole chain.
  slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.Head < 0) continue;
    std::size_t i = slot.Hash & mask;
    while (slots_[i].Head >= 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// Built once over every stored key; from then on Insert adds each new key to it as well.
void TSqlKeyTable::EnsureOrdered() {
  if (ordered_) return;
  ordered_ =
      std::make_unique<std::multimap<TSqlRow, std::size_t, TSqlRowLess>>(TSqlRowLess{width_});
  for (std::size_t pos = 0; pos < count_; ++pos) {
    ordered_->emplace(TSqlRow(Key(pos).begin(), Key(pos).end()), pos);
  }
}

// ---- TVazuAO ----

void TVazuAO::First() {
  // A materialized result is walked by table_pos_ alone; its rows already passed the conditions
  // while they were stored.
  if (MustMaterialize && Materialized) {
    table_pos_ = 0;
    return;
  }
  // The loop skips rows that fail the operator's own Conditions.
  InternalFirst();
  while (!InternalEof() && !PassesConditions()) InternalNext();
}

void TVazuAO::Next() {
  if (MustMaterialize && Materialized) {
    ++table_pos_;
    return;
  }
  InternalNext();
  while (!InternalEof() && !PassesConditions()) InternalNext();
}

bool TVazuAO::Eof() {
  // True once table_pos_ passes the last stored row.
  if (MustMaterialize && Materialized) return table_pos_ >= Table->Rows.size();
  return InternalEof();
}

std::int64_t TVazuAO::RecordCount() {
  if (MustMaterialize && Materialized) return static_cast<std::int64_t>(Table->Rows.size());
  return InternalRecordCount();
}

// Every row is read and filtered to be counted, so the cost is a full pass over the input.
std::int64_t TVazuAO::InternalRecordCount() {
  // Counting walks the rows; the cursor is left at the first row.
  std::int64_t count = 0;
  for (First(); !Eof(); Next()) ++count;
  First();
  return count;
}

bool TVazuAO::PassesConditions() {
  return AllAccept(Conditions);
}

// Counts the columns whose Name or DisplayName equals field_name without regard to case, with "*"
// matching every column. A qualified search keeps only columns tied to a context column whose slot
// answers to table_name. Matching column numbers go to `list` when given; mark_visible unhides
// them unless keep_hidden is set.
int TVazuAO::FindColumns(std::string_view field_name, std::string_view table_name, bool keep_hidden,
                         std::vector<int>* list, bool mark_visible) {
  int found = 0;
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    TETblFieldLink& c = Columns[i];
    if (!table_name.empty() &&
        (c.ContextColumn < 0 ||
         !context_.SlotMatches(context_.Columns()[static_cast<std::size_t>(c.ContextColumn)].Slot,
                               table_name))) {
      continue;
    }
    if (field_name != "*" && !EqualsNoCase(c.Name, field_name) &&
        !EqualsNoCase(c.DisplayName, field_name)) {
      continue;
    }
    ++found;
    if (list != nullptr) list->push_back(static_cast<int>(i));
    if (mark_visible && !keep_hidden) c.Hidden = false;
  }
  return found;
}

// Throws 11 for an index out of range. A stored-table field reports its table's field name; with
// resolve, a mapped column asks its source operator in turn; else the column's own Name is used.
std::string TVazuAO::GetColumnName(int index, bool resolve) const {
  if (index < 0 || index >= ColumnCount()) throw ETblException(11, "", {Alias, index});
  const TETblFieldLink& c = Columns[static_cast<std::size_t>(index)];
  if (c.SourceTable != nullptr && c.SourceIndex >= 0) {
    return c.SourceTable->Fields()[static_cast<std::size_t>(c.SourceIndex)].Name;
  }
  if (resolve && c.SourceOperator != nullptr) {
    return c.SourceOperator->GetColumnName(c.SourceIndex, true);
  }
  return c.Name;
}

FieldType TVazuAO::ColumnType(int index) const {
  if (index < 0 || index >= ColumnCount()) throw ETblException(45, "", {Alias, index});
  return Columns[static_cast<std::size_t>(index)].DataType;
}

int TVazuAO::ColumnSize(int index) const {
  if (index < 0 || index >= ColumnCount()) throw ETblException(42, "", {Alias, index});
  return Columns[static_cast<std::size_t>(index)].Size;
}

// Sources are tried in a fixed order: the materialized table, an expression, a context column,
// then a source operator; a link with none of them throws 15. Past the last stored row a table
// column reads null_.
const TETblValue& TVazuAO::ReadSource(const TETblFieldLink& link, int index) {
  if (link.InTable) {
    if (table_pos_ >= Table->Rows.size()) return null_;
    return Table->Rows[table_pos_][static_cast<std::size_t>(link.SourceIndex)];
  }
  if (link.Expression != nullptr) return link.Expression->Evaluate();
  // A mapped column that carries a context column reads the context directly; its source operator
  // is asked only when it has none.
  if (link.ContextColumn >= 0) return context_.ColumnValue(link.ContextColumn);
  if (link.SourceOperator != nullptr) return link.SourceOperator->ReadValue(link.SourceIndex, true);
  throw ETblException(15, "", {Alias, index});
}

// Throws 41 for an index out of range and 16 for a hidden column unless allow_hidden is set.
const TETblValue& TVazuAO::ReadValue(int index, bool allow_hidden) {
  if (index < 0 || index >= ColumnCount()) throw ETblException(41, "", {Alias, index});
  const TETblFieldLink& link = Columns[static_cast<std::size_t>(index)];
  if (link.Hidden && !allow_hidden) throw ETblException(16, "", {Alias, index});
  return ReadSource(link, index);
}

// Each column is checked against the names already given to earlier columns, ignoring case; an
// empty name gets a temporary "EXPR" name. A repeated "A" becomes "A_1", then "A_12" and so on
// while the longer name is still taken.
void TVazuAO::MakeColumnNamesUnique() {
  auto taken = [&](std::size_t upto, const std::string& n) {
    for (std::size_t j = 0; j < upto; ++j) {
      if (EqualsNoCase(Columns[j].Name, n)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    std::string name = GetColumnName(static_cast<int>(i), true);
    if (name.empty()) name = MakeTempName("EXPR");
    if (taken(i, name)) {
      name += "_1";
      for (int digit = 2; taken(i, name); ++digit) name += std::to_string(digit);
    }
    Columns[i].Name = std::move(name);
  }
}

// The link keeps a raw pointer to the expression's root while OwnedExpression keeps the expression
// alive; type, size, root and aggregate flag are read before `expression` is moved from, since it
// is null afterwards.
int TVazuAO::AddComputedColumn(const std::string& name,
                               std::shared_ptr<TETblExpression> expression) {
  TETblFieldLink link;
  link.Name = name;
  link.DisplayName = name;
  link.DataType = expression->ResultType();
  link.Size = expression->ResultSize();
  link.Expression = expression->Root.get();
  link.IsAggregate = expression->HasAggregate();
  link.OwnsExpression = true;
  link.OwnedExpression = std::move(expression);
  link.Hidden = false;
  HasExpressions = true;
  Columns.push_back(std::move(link));
  return ColumnCount() - 1;
}

// Copies the source column's metadata and reads through `source`; `index` is used as given.
int TVazuAO::AddMappedColumn(TVazuAO& source, int index) {
  const TETblFieldLink& from = source.Columns[static_cast<std::size_t>(index)];
  TETblFieldLink link;
  link.Name = from.Name;
  link.DisplayName = from.DisplayName;
  link.DataType = from.DataType;
  link.Size = from.Size;
  link.SourceOperator = &source;
  link.SourceIndex = index;
  link.ContextColumn = from.ContextColumn;
  link.Hidden = from.Hidden;
  Columns.push_back(std::move(link));
  return ColumnCount() - 1;
}

// Always makes this operator materialize. No items selects every context column; "t.*" selects a
// table's columns; a plain field is found in the context; an expression is bound to the context
// and added as a computed column. Each chosen column's number goes to OutputColumns in select
// order.
void TVazuAO::SetSelectList(std::vector<TETblSelectListItem>& items, bool distinct) {
  MustMaterialize = true;
  Distinct = distinct;
  if (!Table) Table = std::make_unique<TVazuAOTableRows>();
  // Output columns read the context directly, so that one column may be
  // selected twice under two names.
  auto select_context_column = [&](int column, const std::string& name) {
    TETblFieldLink link;
    const auto& c = context_.Columns()[static_cast<std::size_t>(column)];
    // Name stays the context column's name, so sources and sort lookups still find it; the alias
    // goes only to DisplayName.
    link.Name = context_.ColumnNameRef(column);
    link.DisplayName = name;
    link.DataType = c.Type;
    link.Size = c.Size;
    link.ContextColumn = column;
    link.Hidden = false;
    Columns.push_back(std::move(link));
    OutputColumns.push_back(ColumnCount() - 1);
  };
  auto select_all_of = [&](const std::string& table_name) {
    bool any = false;
    const int count = static_cast<int>(context_.Columns().size());
    for (int i = 0; i < count; ++i) {
      const int slot = context_.Columns()[static_cast<std::size_t>(i)].Slot;
      if (!table_name.empty() && !context_.SlotMatches(slot, table_name)) continue;
      select_context_column(i, context_.ColumnNameRef(i));
      any = true;
    }
    // A qualifier that matches no slot throws 33 naming "t.*".
    if (!any) throw ETblException(33, "", {table_name + ".*"});
  };
  if (items.empty()) {
    select_all_of("");
  } else {
    for (auto& item : items) {
      if (item.AllFields) {
        select_all_of(item.TableName);
        continue;
      }
      if (!item.IsExpression) {
        int index = -1;
        // No matching context column throws 33 with the field's name, qualified when it had a
        // table.
        if (context_.FindColumns(item.FieldName, item.TableName, index) == 0) {
          throw ETblException(
              33, "",
              {item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName});
        }
        select_context_column(index, item.Alias.empty() ? item.FieldName : item.Alias);
        continue;
      }
      // Bound to the context before AddComputedColumn reads its result type and size.
      item.Expression->Bind(&context_);
      // The shared pointer is copied, so the select item keeps the expression as well.
      const int at = AddComputedColumn(item.Alias.empty() ? MakeTempName("Expr") : item.Alias,
                                       item.Expression);
      OutputColumns.push_back(at);
    }
  }
  // Output names are unique: a repeated one gets "_1", "_12" ... appended.
  std::vector<std::string> taken;
  for (int at : OutputColumns) {
    std::string& name = Columns[static_cast<std::size_t>(at)].DisplayName;
    auto exists = [&](const std::string& n) {
      return std::any_of(taken.begin(), taken.end(),
                         [&](const std::string& t) { return EqualsNoCase(t, n); });
    };
    if (exists(name)) {
      name += "_1";
      for (int digit = 2; exists(name); ++digit) name += std::to_string(digit);
    }
    taken.push_back(name);
  }
}

// Sort columns are column numbers of this operator; a missing descending flag leaves that column
// ascending.
void TVazuAO::SetIndexFields(std::vector<int> fields, std::vector<bool> descending) {
  IndexFields = std::move(fields);
  DescFields = std::move(descending);
  MustMaterialize = true;
  if (!Table) Table = std::make_unique<TVazuAOTableRows>();
}

void TVazuAO::OpenInputs() {
  if (Left) Left->Open();
  if (Right) Right->Open();
}

// Inputs open first so that materializing can pull rows from them; the sort and TOP window apply
// to what was stored.
void TVazuAO::Open() {
  OpenInputs();
  if (MustMaterialize) Materialize();
  ApplyIndex();
}

// Drains the input once through First and Next. Each stored row holds the output columns, then the
// sort-only columns; DISTINCT drops a row whose output values repeat an earlier row's; the TOP
// window is worked out here and cut either here, when rows arrive in their final order, or by
// ApplyIndex. An output column still hidden throws 24.
void TVazuAO::Materialize() {
  if (!MustMaterialize || Materialized) return;
  if (!Table) Table = std::make_unique<TVazuAOTableRows>();
  // Stored: the output columns, then the sort columns not among them.
  std::vector<int> stored = OutputColumns;
  for (int f : IndexFields) {
    if (std::find(stored.begin(), stored.end(), f) == stored.end()) stored.push_back(f);
  }
  for (int at : OutputColumns) {
    const auto& c = Columns[static_cast<std::size_t>(at)];
    if (c.Hidden) throw ETblException(24, "", {c.Name, c.DisplayName, at});
  }
  const std::size_t width = OutputColumns.size();
  const bool sorted = !IndexFields.empty();
  // FirstRow counts from 1: FirstRow 3 skips two rows; 0 or 1 skips none.
  const std::size_t skip = FirstRow > 0 ? static_cast<std::size_t>(FirstRow - 1) : 0;
  const bool limited = RowLimit >= 0;
  // With FirstRow 3 and RowLimit 5, skip is 2 and wanted is 7: the rows before the cut are the
  // skipped ones plus the kept ones.
  const std::size_t wanted = limited ? skip + static_cast<std::size_t>(RowLimit) : 0;
  TSqlKeyTable seen(width);
  auto& rows = Table->Rows;
  TSqlRow row;
  for (First(); !Eof(); Next()) {
    // Cleared at each pass, including after the previous row was moved into rows.
    row.clear();
    row.reserve(stored.size());
    // allow_hidden is set because sort-only columns may be hidden; each value is copied into the
    // row.
    for (int at : stored) row.push_back(ReadValue(at, true));
    if (Distinct) {
      // Only the first `width` values, the output columns, decide duplicates; sort-only values do
      // not.
      const std::span<const TETblValue> visible(row.data(), width);
      if (seen.FindFirst(visible) != TSqlKeyTable::kNone) continue;
      // The id is never read back; only whether the key was stored matters.
      seen.Insert(visible, 0);
    }
    rows.push_back(std::move(row));
    // Rows that come in their final order stop at the TOP window; a scan
    // whose index order was lost to a lookup is sorted afterwards instead.
    if ((!sorted || DeliversIndexOrder()) && limited && rows.size() >= wanted) break;
  }
  // Re-point the stored columns to the table.
  for (std::size_t field = 0; field < stored.size(); ++field) {
    // From here every stored column reads its position in Table->Rows, and its links to operators,
    // tables, expressions and context are cut.
    auto& c = Columns[static_cast<std::size_t>(stored[field])];
    c.InTable = true;
    c.SourceIndex = static_cast<std::int32_t>(field);
    c.SourceOperator = nullptr;
    c.SourceTable = nullptr;
    c.Expression = nullptr;
    c.ContextColumn = -1;
    c.OwnsExpression = false;
  }
  // Sort columns become positions inside the stored rows, which ApplyIndex indexes by; each one is
  // in `stored` by construction, so the search always finds it.
  for (std::size_t i = 0; i < IndexFields.size(); ++i) {
    const auto at = std::find(stored.begin(), stored.end(), IndexFields[i]);
    IndexFields[i] = static_cast<int>(at - stored.begin());
  }
  // sorted_ tells ApplyIndex a sort is still due; a scan that keeps its index order is already in
  // order.
  sorted_ = sorted && !DeliversIndexOrder();
  Materialized = true;
  // Without a limit the end lies past the last row: with 10 rows and skip 2 the window is {2, 13},
  // and ApplyIndex's clamp keeps rows 2 to 9.
  if (skip > 0 || limited) window_ = {skip, limited ? wanted : rows.size() + skip + 1};
}

// Throws 17 when there is a sort or window but no table. The stable sort keeps rows with equal
// sort values in their stored order, and a descending flag reverses that column's comparison; the
// window then keeps only rows [first, second), clamped to the row count.
void TVazuAO::ApplyIndex() {
  if (IndexFields.empty() && !window_) return;
  if (!Table) throw ETblException(17);
  auto& rows = Table->Rows;
  if (sorted_) {
    std::stable_sort(rows.begin(), rows.end(), [&](const TSqlRow& a, const TSqlRow& b) {
      for (std::size_t i = 0; i < IndexFields.size(); ++i) {
        const auto at = static_cast<std::size_t>(IndexFields[i]);
        int c = CompareForOrder(a[at], b[at]);
        if (i < DescFields.size() && DescFields[i]) c = -c;
        if (c != 0) return c < 0;
      }
      return false;
    });
    sorted_ = false;
  }
  if (window_) {
    const std::size_t begin = std::min(window_->first, rows.size());
    const std::size_t end = std::min(window_->second, rows.size());
    std::vector<TSqlRow> kept;
    kept.reserve(end > begin ? end - begin : 0);
    for (std::size_t i = begin; i < end; ++i) kept.push_back(std::move(rows[i]));
    rows = std::move(kept);
    window_.reset();
  }
  table_pos_ = 0;
}

// Rows are moved out of Table and cut back to the output columns, which come first in each stored
// row; a column without a display name is reported under its Name.
TSqlResult TVazuAO::TakeResult() {
  TSqlResult result;
  for (int at : OutputColumns) {
    const auto& c = Columns[static_cast<std::size_t>(at)];
    result.ColumnNames.push_back(c.DisplayName.empty() ? c.Name : c.DisplayName);
    result.ColumnTypes.push_back(c.DataType);
    result.ColumnSizes.push_back(c.Size);
  }
  if (Table) {
    result.Rows = std::move(Table->Rows);
    for (auto& r : result.Rows) r.resize(OutputColumns.size());
  }
  return result;
}

// ---- TVazuAOTable ----

TVazuAOTable::TVazuAOTable(TSqlRowContext& context, TSqlStoredTable& table, std::string table_name,
                           std::string alias)
    : TVazuAO(context), table_(table) {
  // first_column_ is read before AddTable registers this table, so it is the context column of
  // field 0 and field i maps to context column first_column_ + i; the slot answers to the alias,
  // or to the table name without one.
  IsTableScan = true;
  TableName = std::move(table_name);
  Alias = std::move(alias);
  first_column_ = static_cast<int>(context.Columns().size());
  slot_ = context.AddTable(table, Alias.empty() ? TableName : Alias);
  Slots = {slot_};
  const auto& fields = table.Fields();
  Columns.reserve(Columns.size() + fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TETblFieldLink link;
    link.Name = fields[i].Name;
    link.DataType = fields[i].DataType;
    link.Size = fields[i].Size;
    link.SourceTable = &table;
    link.SourceIndex = static_cast<std::int32_t>(i);
    link.ContextColumn = first_column_ + static_cast<int>(i);
    Columns.push_back(std::move(link));
  }
}

// A qualifier must be this table's alias or name, compared without case; once it matches, every
// column is searched with no qualifier.
int TVazuAOTable::FindColumns(std::string_view field_name, std::string_view table_name,
                              bool keep_hidden, std::vector<int>* list, bool mark_visible) {
  if (!table_name.empty() && !EqualsNoCase(table_name, Alias) &&
      !EqualsNoCase(table_name, TableName)) {
    return 0;
  }
  return TVazuAO::FindColumns(field_name, {}, keep_hidden, list, mark_visible);
}

// A qualified plain field naming another table throws 14; "t.*" for another table is passed on so
// that the shared select list reports it.
void TVazuAOTable::SetSelectList(std::vector<TETblSelectListItem>& items, bool distinct) {
  for (const auto& item : items) {
    if (item.IsExpression || item.TableName.empty()) continue;
    if (!EqualsNoCase(item.TableName, Alias) && !EqualsNoCase(item.TableName, TableName)) {
      if (item.AllFields) continue;  // reported as a missing "t.*"
      throw ETblException(14, "", {TableName, Alias, item.TableName});
    }
  }
  TVazuAO::SetSelectList(items, distinct);
}

const TETblValue& TVazuAOTable::ReadValue(int index, bool allow_hidden) {
  if (index < 0 || index >= ColumnCount()) throw ETblException(41, "", {Alias, index});
  const TETblFieldLink& link = Columns[static_cast<std::size_t>(index)];
  // Unlike the shared version, a hidden column already copied into the stored rows may be read.
  if (link.Hidden && !allow_hidden && !link.InTable) throw ETblException(16, "", {Alias, index});
  return ReadSource(link, index);
}

// Context columns are turned into this table's field numbers; any column outside the table
// refuses. The stored table chooses an order index, and a negative answer means none fits.
bool TVazuAOTable::UseOrderIndex(const std::vector<int>& columns,
                                 const std::vector<bool>& descending) {
  std::vector<int> fields;
  for (int column : columns) {
    const int field = column - first_column_;
    if (field < 0 || field >= static_cast<int>(table_.Fields().size())) return false;
    fields.push_back(field);
  }
  scan_index_ = table_.OrderIndex(fields, descending);
  return scan_index_ >= 0;
}

bool TVazuAOTable::AcceptsCurrent() {
  return AllAccept(Filters);
}

// Picks how records are reached: an equality lookup for the first filter an index can answer,
// otherwise the chosen order index, otherwise a plain scan. A lookup replacing an order-index scan
// sets order_lost_.
void TVazuAOTable::InternalFirst() {
  // A scan that is the result itself copies each row as it comes.
  if (MustMaterialize) TransientRows = true;
  ids_.clear();
  indexed_ = false;
  // An equality with a constant on an indexed field is answered by the index.
  for (auto& f : Filters) {
    // Only an equality comparison with a field on one side and a constant on the other qualifies,
    // and the constant is evaluated once here.
    if (f->Operator != op::kEqual || !dynamic_cast<TETblExprNodeComparison*>(f.get())) continue;
    for (int side = 0; side < 2 && !indexed_; ++side) {
      auto* field =
          dynamic_cast<TETblExprNodeField*>(f->Children[static_cast<std::size_t>(side)].get());
      TETblExprNode& other = *f->Children[static_cast<std::size_t>(1 - side)];
      if (field == nullptr || !other.IsConstant()) continue;
      const auto& col = context_.Columns()[static_cast<std::size_t>(field->FieldIndex)];
      if (col.Slot != slot_) continue;
      const TETblValue value = other.Evaluate();
      // A false answer means the index cannot serve this value, so the next side or filter is
      // tried. The filter stays in Filters and runs on every looked-up record in Advance as well.
      indexed_ = table_.LookupEqual(col.Field, value, ids_);
    }
    if (indexed_) break;
  }
  if (indexed_ && scan_index_ >= 0) order_lost_ = true;
  // The filters read few fields: those are read first, the whole row only
  // for records that pass.
  std::set<int> filter_fields;
  // Field numbers of this table that the filters read, in ascending order; none means the filters
  // are checked on the full row.
  for (auto& f : Filters) CollectFields(*f, context_, slot_, filter_fields);
  probe_.assign(filter_fields.begin(), filter_fields.end());
  pos_ = 0;
  // Positions run over the looked-up ids or over the table's scan order.
  count_ = indexed_ ? ids_.size() : table_.ScanCount();
  Advance();
}

void TVazuAOTable::InternalNext() {
  // At the end the position stays where it is.
  if (pos_ >= count_) return;
  ++pos_;
  Advance();
}

// Moves from pos_ to the next record that passes every filter, counting each record tried against
// the row budget; at the end pos_ equals count_. With probe fields the filters first run on a row
// holding only those fields, and the whole row is shown only for records that pass.
void TVazuAOTable::Advance() {
  for (; pos_ < count_; ++pos_) {
    std::size_t record = 0;
    if (indexed_) {
      record = ids_[pos_];
    } else if (scan_index_ >= 0) {
      record = table_.ScanIndexAt(scan_index_, pos_);
    } else {
      record = table_.ScanAt(pos_);
    }
    CountSqlRowVisit();
    if (!probe_.empty()) {
      context_.SetRow(slot_, &table_.Probe(record, probe_));
      if (!AllAccept(Filters)) continue;
    }
    // With TransientRows the record is read into the scratch transient_; otherwise the table's
    // LazyRow is shown.
    context_.SetRow(
        slot_, TransientRows ? &table_.TransientRow(record, transient_) : &table_.LazyRow(record));
    if (probe_.empty() && !AllAccept(Filters)) continue;
    current_ = record;
    return;
  }
}

// ---- TVazuAOJoin ----

TVazuAOJoin::TVazuAOJoin(TSqlRowContext& context, std::unique_ptr<TVazuAO> left,
                         std::unique_ptr<TVazuAO> right, int kind)
    : TVazuAO(context), JoinKind(kind) {
  // Slots list the left slots, then the right ones; left columns are mapped first, so output
  // columns below Left->ColumnCount() are the left input's.
  Left = std::move(left);
  Right = std::move(right);
  left_slots_ = Left->Slots;
  right_slots_ = Right->Slots;
  Slots = left_slots_;
  Slots.insert(Slots.end(), right_slots_.begin(), right_slots_.end());
  for (int i = 0; i < Left->ColumnCount(); ++i) AddMappedColumn(*Left, i);
  for (int i = 0; i < Right->ColumnCount(); ++i) AddMappedColumn(*Right, i);
}

// kNone shows no row in the scan's slot, which is the NULL side of an outer join.
void TVazuAOJoin::Show(TransientSide& side, std::size_t row) {
  context_.SetRow(side.Scan->Slot(),
                  row == TSqlKeyTable::kNone
                      ? nullptr
                      : &side.Scan->Stored().TransientRow(side.Records[row], side.Scratch));
}

// A scan side keeps one record number per row; any other side keeps `stride` row pointers per row,
// row r at [r * stride, (r + 1) * stride). kNone clears every left slot.
void TVazuAOJoin::SetLeft(std::size_t row) {
  if (left_side_.Scan != nullptr) {
    Show(left_side_, row);
    return;
  }
  const std::size_t stride = left_slots_.size();
  for (std::size_t i = 0; i < stride; ++i) {
    context_.SetRow(left_slots_[i],
                    row == TSqlKeyTable::kNone ? nullptr : left_flat_[row * stride + i]);
  }
}

void TVazuAOJoin::SetRight(std::size_t row) {
  if (right_side_.Scan != nullptr) {
    Show(right_side_, row);
    return;
  }
  const std::size_t stride = right_slots_.size();
  for (std::size_t i = 0; i < stride; ++i) {
    context_.SetRow(right_slots_[i],
                    row == TSqlKeyTable::kNone ? nullptr : right_flat_[row * stride + i]);
  }
}

namespace {

// Sort keys whose byte order is TSqlRowLess's order of the keys (`width`
// values each in `keys`), one after another in `bytes`, key i ending at
// ends[i]: each value is a mark (NULL first) and, for text, its collation
// key. False when some value is neither NULL nor text the collation keys.
bool ByteSortKeys(const std::vector<TETblValue>& keys, std::size_t width,
                  std::vector<std::uint8_t>& bytes, std::vector<std::size_t>& ends) {
  const TCollation& collation = TCollation::Default();
  bytes.clear();
  ends.clear();
  ends.reserve(keys.size() / width);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const TETblValue& v = keys[i];
    if (v.IsNull()) {
      bytes.push_back(0);
    } else {
      if (v.DataType() != FieldType::ftString) return false;
      bytes.push_back(1);
      if (!collation.AppendFastKey(v.StringValue(), false, bytes)) return false;
    }
    // A key ends after every `width`-th value.
    if ((i + 1) % width == 0) ends.push_back(bytes.size());
  }
  return true;
}

// Orders `order` (row numbers of `keys`, `width` values a row) by the keys,
// stably.
void SortByKeys(const std::vector<TETblValue>& keys, std::size_t width,
                std::vector<std::size_t>& order) {
  // Text keys sort by their collation keys, far cheaper than collating
  // each pair again.
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;
  // Non-text keys fall through to comparing each value with CompareForOrder.
  if (ByteSortKeys(keys, width, bytes, ends)) {
    const auto key = [&](std::size_t row) {
      const std::size_t begin = row == 0 ? 0 : ends[row - 1];
      return std::string_view(reinterpret_cast<const char*>(bytes.data()) + begin,
                              ends[row] - begin);
    };
    // Most comparisons are settled by the eight bytes after the prefix all
    // keys share, held beside the row number.
    std::size_t common = ends.empty() ? 0 : key(0).size();
    for (std::size_t row = 1; row < ends.size() && common > 0; ++row) {
      const std::string_view k = key(row);
      common = std::min(common, k.size());
      // common never exceeds either key's length, so mismatch reads within both keys.
      common = static_cast<std::size_t>(
          std::mismatch(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(common),
                        key(0).begin())
              .first -
          k.begin());
    }
    struct Item {
      std::uint64_t Head;
      std::size_t Row;
    };
    std::vector<Item> items;
    items.reserve(order.size());
    for (std::size_t row : order) {
      const std::string_view k = key(row);
      std::uint64_t head = 0;
      // Bytes common to common + 7 are packed high byte first, with 0 past the key's end, so
      // comparing heads as numbers orders those bytes; equal heads fall back to the whole keys.
      for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = common + i;
        head = (head << 8) | (at < k.size() ? static_cast<std::uint8_t>(k[at]) : 0U);
      }
      items.push_back({head, row});
    }
    // Stable, so rows with equal keys keep the order `order` had.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      if (a.Head != b.Head) return a.Head < b.Head;
      return key(a.Row) < key(b.Row);
    });
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].Row;
    return;
  }
  const auto less = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = 0; i < width; ++i) {
      const int c = CompareForOrder(keys[a * width + i], keys[b * width + i]);
      if (c != 0) return c < 0;
    }
    return false;
  };
  std::stable_sort(order.begin(), order.end(), less);
}

// Whether an unmatched right row comes out before a left row: its key is
// smaller, NULL first, and a right NULL meets a left NULL as the smaller.
bool RightComesFirst(std::span<const TETblValue> right, std::span<const TETblValue> left) {
  for (std::size_t i = 0; i < right.size() && i < left.size(); ++i) {
    if (right[i].IsNull() && left[i].IsNull()) return true;
    const int c = CompareForOrder(right[i], left[i]);
    if (c != 0) return c < 0;
  }
  return false;
}

}  // namespace

// The left rows; with a key, in the order of their keys (equal keys in the
// left input's order, NULL keys first), so that the join gives its rows
// ordered by the key.
void TVazuAOJoin::CollectLeft(bool sort) {
  left_flat_.clear();
  left_side_.Records.clear();
  left_keys_.clear();
  const bool keyed = !Keys.empty() && JoinKind != join_kind::kCross;
  for (Left->First(); !Left->Eof(); Left->Next()) {
    if (left_side_.Scan != nullptr) {
      left_side_.Records.push_back(left_side_.Scan->CurrentRecord());
    } else {
      for (int s : left_slots_) left_flat_.push_back(context_.GetRow(s));
    }
    if (!keyed) continue;
    for (auto& k : Keys) left_keys_.push_back(k.first->Evaluate());
  }
  // A left side with no slots yields no rows here.
  const std::size_t count = left_side_.Scan != nullptr ? left_side_.Records.size()
                            : left_slots_.empty()      ? 0
                                                       : left_flat_.size() / left_slots_.size();
  left_order_.resize(count);
  for (std::size_t i = 0; i < count; ++i) left_order_[i] = i;
  if (keyed && sort) SortByKeys(left_keys_, Keys.size(), left_order_);
}

// For an inner join through an index: lists every left row's partners in advance and orders the
// left rows by the index place of their first partner, so output follows the index. Returns false,
// before left_order_ is rewritten, when some non-NULL key is not one the lookup decides alone, the
// table gives no places, a lookup cannot be answered, or a partner has no place.
bool TVazuAOJoin::MatchLeftThroughIndex() {
  TSqlStoredTable& table = index_side_->Stored();
  const TSqlFieldDef& def = table.Fields()[static_cast<std::size_t>(index_field_)];
  const std::size_t count = left_order_.size();
  for (std::size_t row = 0; row < count; ++row) {
    const TETblValue& key = LeftKey(row).front();
    // Every key is checked before anything is built, so giving up here leaves the state untouched.
    if (!key.IsNull() && !LookupDecidesEquality(key, def)) return false;
  }
  std::vector<std::int32_t> place;
  if (!table.EqualityIndexPlaces(index_field_, place)) return false;
  // Row r's partners are matches_[match_begin_[r], match_begin_[r + 1]); NULL keys and keys
  // without partners get an empty range.
  match_begin_.assign(count + 1, 0);
  matches_.clear();
  // Each row's first partner's place; equal keys have the same partners,
  // and different keys' partners stand apart in the index.
  std::vector<std::int32_t> row_place(count, -1);
  for (std::size_t row = 0; row < count; ++row) {
    match_begin_[row] = matches_.size();
    const TETblValue& key = LeftKey(row).front();
    if (key.IsNull()) continue;
    if (!table.LookupEqual(index_field_, key, candidates_)) return false;
    if (candidates_.empty()) continue;
    matches_.insert(matches_.end(), candidates_.begin(), candidates_.end());
    const std::size_t first = candidates_.front();
    if (first >= place.size() || place[first] < 0) return false;
    row_place[row] = place[first];
  }
  match_begin_[count] = matches_.size();
  // A counting sort by place keeps rows of equal keys in the left order.
  std::vector<std::size_t> starts(place.size() + 1, 0);
  for (std::int32_t at : row_place) {
    if (at >= 0) ++starts[static_cast<std::size_t>(at) + 1];
  }
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  left_order_.assign(starts.back(), 0);
  for (std::size_t row = 0; row < count; ++row) {
    if (row_place[row] >= 0) left_order_[starts[static_cast<std::size_t>(row_place[row])]++] = row;
  }
  // StartLeftRow refills candidates_ from matches_.
  candidates_.clear();
  return true;
}

// Keys.size() values per left row, indexed by row number rather than by order position.
std::span<const TETblValue> TVazuAOJoin::LeftKey(std::size_t row) const {
  return {left_keys_.data() + row * Keys.size(), Keys.size()};
}

// Filled only for right and full joins on the hash path.
std::span<const TETblValue> TVazuAOJoin::RightKey(std::size_t row) const {
  return {right_keys_.data() + row * Keys.size(), Keys.size()};
}

// Gathers the fields of the index table that the ON conditions, that table's own filters and, when
// materializing, this join's output and sort columns read, and tells the stored table to expect
// those reads over `lookups` lookups. The key field is left out.
void TVazuAOJoin::AnnounceRightReads(std::size_t lookups) {
  std::set<int> fields;
  const int slot = index_side_->Slot();
  for (const auto& c : On) CollectFields(*c, context_, slot, fields);
  for (const auto& f : index_side_->Filters) CollectFields(*f, context_, slot, fields);
  // This join's own copied rows read its output and sort columns.
  if (MustMaterialize) {
    std::vector<int> read = OutputColumns;
    read.insert(read.end(), IndexFields.begin(), IndexFields.end());
    for (int at : read) {
      if (at < 0 || at >= ColumnCount()) continue;
      const TETblFieldLink& link = Columns[static_cast<std::size_t>(at)];
      if (link.Expression != nullptr) {
        CollectFields(*link.Expression, context_, slot, fields);
      } else if (link.ContextColumn >= 0) {
        const auto& column = context_.Columns()[static_cast<std::size_t>(link.ContextColumn)];
        if (column.Slot == slot) fields.insert(column.Field);
      }
    }
  }
  fields.erase(index_field_);
  index_side_->Stored().ExpectReads(std::vector<int>(fields.begin(), fields.end()), lookups);
}

// Resets the join, chooses between looking left keys up in a right table's index and reading the
// right side once into a hash probe, collects and orders the left rows, and positions on the first
// output row.
void TVazuAOJoin::InternalFirst() {
  index_side_ = nullptr;
  index_field_ = -1;
  probe_.reset();
  right_flat_.clear();
  right_side_.Records.clear();
  right_side_.Scan = nullptr;
  right_count_ = 0;
  // Rows copied as they come need not stay: scans then give record numbers.
  auto transient_scan = [&](TVazuAO& side) -> TVazuAOTable* {
    auto* scan = MustMaterialize ? dynamic_cast<TVazuAOTable*>(&side) : nullptr;
    if (scan != nullptr) scan->TransientRows = true;
    return scan;
  };
  left_side_.Scan = transient_scan(*Left);
  right_keys_.clear();
  right_order_.clear();
  // An inner or left join whose right side is one stored table with an
  // index on its key field looks each left row's key up in that index
  // instead of reading the whole right table. The key comparison stays
  // among the ON conditions, so a lookup that cannot use the index may
  // offer every record.
  if ((JoinKind == join_kind::kInner || JoinKind == join_kind::kLeft) && Keys.size() == 1) {
    auto* scan = dynamic_cast<TVazuAOTable*>(Right.get());
    auto* key = dynamic_cast<TETblExprNodeField*>(Keys.front().second);
    if (scan != nullptr && key != nullptr && key->FieldIndex >= 0) {
      const auto& column = context_.Columns()[static_cast<std::size_t>(key->FieldIndex)];
      if (column.Slot == scan->Slot() && scan->Stored().HasEqualityIndex(column.Field)) {
        index_side_ = scan;
        index_field_ = column.Field;
      }
    }
  }
  key_condition_ = nullptr;
  if (index_side_ != nullptr) {
    // The ON equality joining exactly the two key nodes, found by pointer in either order; it may
    // be skipped for rows the lookup already decided.
    for (auto& c : On) {
      if (c->Operator != op::kEqual || c->Children.size() != 2 ||
          dynamic_cast<TETblExprNodeComparison*>(c.get()) == nullptr) {
        continue;
      }
      const auto* a = c->Children[0].get();
      const auto* b = c->Children[1].get();
      const auto& key = Keys.front();
      if ((a == key.first && b == key.second) || (a == key.second && b == key.first)) {
        key_condition_ = c.get();
        break;
      }
    }
  }
  const bool keyed = !Keys.empty() && JoinKind != join_kind::kCross;
  if (index_side_ == nullptr) {
    // The right side is read once; its rows are probed per left row.
    right_side_.Scan = transient_scan(*Right);
    for (Right->First(); !Right->Eof(); Right->Next()) {
      if (right_side_.Scan != nullptr) {
        right_side_.Records.push_back(right_side_.Scan->CurrentRecord());
      } else {
        for (int s : right_slots_) right_flat_.push_back(context_.GetRow(s));
      }
    }
    right_count_ = right_side_.Scan != nullptr ? right_side_.Records.size()
                   : right_slots_.empty()      ? 0
                                               : right_flat_.size() / right_slots_.size();
    const bool keep_right = JoinKind == join_kind::kRight || JoinKind == join_kind::kFull;
    if (keyed) {
      probe_ = std::make_unique<TSqlKeyTable>(Keys.size());
      TSqlRow key;
      for (std::size_t i = 0; i < right_count_; ++i) {
        SetRight(i);
        key.clear();
        bool has_null = false;
        for (auto& k : Keys) {
          key.push_back(k.second->Evaluate());
          has_null = has_null || key.back().IsNull();
        }
        // The id stored is the right row number.
        if (!has_null) probe_->Insert(key, i);
        // Right and full joins keep every right row's key, NULL ones too, to place unmatched right
        // rows in key order.
        if (keep_right) right_keys_.insert(right_keys_.end(), key.begin(), key.end());
      }
    }
    right_order_.resize(right_count_);
    for (std::size_t i = 0; i < right_count_; ++i) right_order_[i] = i;
    if (!right_keys_.empty()) SortByKeys(right_keys_, Keys.size(), right_order_);
  }
  // An inner join through an index orders its left rows by their partners.
  const bool match_ahead = index_side_ != nullptr && JoinKind == join_kind::kInner;
  CollectLeft(!match_ahead);
  matched_ahead_ = false;
  if (index_side_ != nullptr) {
    // Here left_order_ still holds every left row, so the expected count is the left row count.
    index_side_->Stored().ExpectLookups(index_field_, left_order_.size());
    AnnounceRightReads(left_order_.size());
  }
  if (match_ahead) {
    matched_ahead_ = MatchLeftThroughIndex();
    // left_order_ still lists every left row unsorted, so the fallback sorts it by key as the hash
    // path does.
    if (!matched_ahead_) SortByKeys(left_keys_, Keys.size(), left_order_);
  }
  // One flag per right row for right and full joins; the index path reads no right rows ahead, so
  // it has none.
  matched_.assign(right_count_, false);
  phase_ = Phase::kLeft;
  left_pos_ = 0;
  right_pos_ = 0;
  row_started_ = false;
  Advance();
}

void TVazuAOJoin::InternalNext() {
  if (phase_ != Phase::kDone) Advance();
}

// Shows the left row and fills candidates_: advance matches, an index lookup, every record when
// the lookup cannot answer, the hash probe's rows for the key, or every right row for a join
// without keys. A NULL left key leaves no candidates; key_checked_ says whether the key equality
// may be skipped.
void TVazuAOJoin::StartLeftRow() {
  SetLeft(left_order_[left_pos_]);
  candidates_.clear();
  cand_pos_ = 0;
  any_ = false;
  null_emitted_ = false;
  row_started_ = true;
  const bool keyed = !Keys.empty() && JoinKind != join_kind::kCross;
  if (matched_ahead_) {
    const std::size_t row = left_order_[left_pos_];
    candidates_.assign(matches_.begin() + static_cast<std::ptrdiff_t>(match_begin_[row]),
                       matches_.begin() + static_cast<std::ptrdiff_t>(match_begin_[row + 1]));
    key_checked_ = key_condition_ != nullptr;
    return;
  }
  if (index_side_ != nullptr) {
    const TETblValue& key = LeftKey(left_order_[left_pos_]).front();
    TSqlStoredTable& table = index_side_->Stored();
    key_checked_ = false;
    if (key.IsNull()) return;
    // key_checked_ stays false here, so the ON equality sifts every record.
    if (!table.LookupEqual(index_field_, key, candidates_)) {
      candidates_.clear();
      const std::size_t count = table.ScanCount();
      for (std::size_t p = 0; p < count; ++p) candidates_.push_back(table.ScanAt(p));
      return;
    }
    // The equality is skipped only when the lookup finds exactly the records `=` accepts.
    key_checked_ =
        key_condition_ != nullptr &&
        LookupDecidesEquality(key, table.Fields()[static_cast<std::size_t>(index_field_)]);
    return;
  }
  if (keyed) {
    const std::span<const TETblValue> key = LeftKey(left_order_[left_pos_]);
    for (const TETblValue& v : key) {
      if (v.IsNull()) return;
    }
    probe_->Find(key, candidates_);
    return;
  }
  candidates_.resize(right_count_);
  for (std::size_t i = 0; i < right_count_; ++i) candidates_[i] = i;
}

// Sets the context to the next output row and returns, or reaches kDone. For each left row in
// order it first gives unmatched right rows whose keys sort before it, then each candidate passing
// the filters and ON conditions, then for left and full joins a row with the right side NULL when
// nothing matched; a last phase gives the remaining unmatched right rows.
void TVazuAOJoin::Advance() {
  const bool keep_left = JoinKind == join_kind::kLeft || JoinKind == join_kind::kFull;
  const bool keep_right = JoinKind == join_kind::kRight || JoinKind == join_kind::kFull;
  while (phase_ == Phase::kLeft) {
    if (left_pos_ >= left_order_.size()) {
      phase_ = keep_right ? Phase::kUnmatchedRight : Phase::kDone;
      break;
    }
    // Only before a left row starts; right_keys_ holds keys only for right and full joins.
    if (!row_started_ && !right_keys_.empty()) {
      // Right rows whose keys no later left row can have are settled.
      const std::span<const TETblValue> key = LeftKey(left_order_[left_pos_]);
      while (right_pos_ < right_order_.size() &&
             RightComesFirst(RightKey(right_order_[right_pos_]), key)) {
        const std::size_t r = right_order_[right_pos_++];
        // A right row matched by an earlier left row is passed over.
        if (matched_[r]) continue;
        SetLeft(TSqlKeyTable::kNone);
        SetRight(r);
        return;
      }
    }
    if (!row_started_) StartLeftRow();
    while (cand_pos_ < candidates_.size()) {
      const std::size_t i = candidates_[cand_pos_++];
      CountSqlRowVisit();
      bool ok = true;
      if (index_side_ != nullptr) {
        TSqlStoredTable& stored = index_side_->Stored();
        // A candidate is a record number of the index table; that scan's own filters are applied
        // here since its First and Next are not used on this path.
        context_.SetRow(index_side_->Slot(), MustMaterialize
                                                 ? &stored.TransientRow(i, right_side_.Scratch)
                                                 : &stored.LazyRow(i));
        ok = index_side_->AcceptsCurrent();
      } else {
        SetRight(i);
      }
      for (std::size_t c = 0; ok && c < On.size(); ++c) {
        // Skipped only for the key equality the lookup has settled.
        if (key_checked_ && On[c].get() == key_condition_) continue;
        ok = SqlAccepts(*On[c]);
      }
      if (!ok) continue;
      any_ = true;
      // Right rows are flagged only on the hash path, the only one with a list of right rows.
      if (index_side_ == nullptr) matched_[i] = true;
      return;
    }
    // Given once per left row, with its left values and every right slot cleared.
    if (!any_ && keep_left && !null_emitted_) {
      null_emitted_ = true;
      for (int s : right_slots_) context_.SetRow(s, nullptr);
      return;
    }
    ++left_pos_;
    row_started_ = false;
  }
  // Right rows never matched, in key order when sorted, with the left side NULL.
  if (phase_ == Phase::kUnmatchedRight) {
    while (right_pos_ < right_order_.size()) {
      const std::size_t r = right_order_[right_pos_++];
      if (matched_[r]) continue;
      SetLeft(TSqlKeyTable::kNone);
      SetRight(r);
      return;
    }
    phase_ = Phase::kDone;
  }
}

// ---- TVazuAOTableExpr ----

TVazuAOTableExpr::TVazuAOTableExpr(TSqlRowContext& context, std::unique_ptr<TVazuAO> input)
    : TVazuAO(context) {
  // Input columns are mapped one to one; computed columns are added to this operator afterwards.
  Left = std::move(input);
  Slots = Left->Slots;
  for (int i = 0; i < Left->ColumnCount(); ++i) AddMappedColumn(*Left, i);
}

void TVazuAOTableExpr::InternalFirst() {
  // The computed columns are copied as each row comes.
  if (auto* scan = dynamic_cast<TVazuAOTable*>(Left.get()); scan != nullptr && MustMaterialize) {
    // TransientRows makes the scan read into scratch rather than keep each row.
    scan->TransientRows = true;
  }
  Left->First();
}

void TVazuAOTableExpr::InternalNext() {
  Left->Next();
}

// ---- TVazuAOGroupBy ----

TVazuAOGroupBy::TVazuAOGroupBy(TSqlRowContext& context, std::unique_ptr<TVazuAO> input,
                               std::vector<int> group_keys)
    : TVazuAO(context), GroupKeys(std::move(group_keys)) {
  // No grouping keys make a single group, which exists even for empty input.
  Left = std::move(input);
  Slots = Left->Slots;
  SingleGroup = GroupKeys.empty();
  for (int i = 0; i < Left->ColumnCount(); ++i) AddMappedColumn(*Left, i);
}

// Plain fields of the select list must exist in the context (48), and each new column read from a
// context column must be one of GroupKeys (49); columns without a context column are not checked.
void TVazuAOGroupBy::SetSelectList(std::vector<TETblSelectListItem>& items, bool distinct) {
  for (const auto& item : items) {
    if (item.IsExpression || item.AllFields) continue;
    int index = -1;
    if (context_.FindColumns(item.FieldName, item.TableName, index) == 0) {
      throw ETblException(48, "", {item.TableName, item.FieldName});
    }
  }
  const int before = ColumnCount();
  TVazuAO::SetSelectList(items, distinct);
  // A plain field of the select list must be one of the grouping fields.
  for (int at = before; at < ColumnCount(); ++at) {
    const auto& c = Columns[static_cast<std::size_t>(at)];
    if (c.ContextColumn < 0) continue;
    if (std::find(GroupKeys.begin(), GroupKeys.end(), c.ContextColumn) == GroupKeys.end()) {
      throw ETblException(
          49, "",
          {context_.ColumnAlias(c.ContextColumn), context_.ColumnNameRef(c.ContextColumn),
           c.ContextColumn, c.DisplayName});
    }
  }
}

TVazuAOGroupBy::~TVazuAOGroupBy() {
  // The aggregates outlive this operator in the select list.
  for (auto* a : aggregates_) a->UseState(nullptr);
}

namespace {

// The aggregate nodes of an expression (not those inside another one).
void CollectAggregates(TETblExprNode& node, std::vector<TETblExprNodeAggregated*>& out) {
  // An aggregate node ends the search, so aggregates nested in it are not collected; a node
  // already listed is not added twice.
  if (auto* a = dynamic_cast<TETblExprNodeAggregated*>(&node)) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    return;
  }
  for (auto& c : node.Children) CollectAggregates(*c, out);
}

}  // namespace

// One pass over the input: each row is added to its group's aggregates as it
// comes, and only the group's last row is kept.
void TVazuAOGroupBy::InternalFirst() {
  // Each group keeps its key, a row pointer per context slot, its last record number, and one
  // state per aggregate; earlier groups' states are detached first.
  for (auto* a : aggregates_) a->UseState(nullptr);
  aggregates_.clear();
  for (auto& c : Columns) {
    if (c.Expression != nullptr) CollectAggregates(*c.Expression, aggregates_);
  }
  for (auto* e : Aggregated) CollectAggregates(*e, aggregates_);
  const std::size_t width = aggregates_.size();
  const std::size_t slots = static_cast<std::size_t>(context_.SlotCount());
  // A scan's rows need not stay: the groups keep record numbers.
  auto* scan = dynamic_cast<TVazuAOTable*>(Left.get());
  if (scan != nullptr) scan->TransientRows = true;
  group_keys_.clear();
  group_rows_.clear();
  group_records_.clear();
  states_.clear();
  // The aggregates are pointed at the new group's fresh states and reset. states_ may move when
  // resized, so every later use points the aggregates at their state again first.
  auto add_group = [&](TSqlRow key) {
    const std::size_t g = group_keys_.size();
    group_keys_.push_back(std::move(key));
    group_rows_.resize(group_rows_.size() + slots, nullptr);
    group_records_.push_back(TSqlKeyTable::kNone);
    states_.resize(states_.size() + width);
    for (std::size_t i = 0; i < width; ++i) {
      aggregates_[i]->UseState(&states_[g * width + i]);
      aggregates_[i]->ResetAggregates();
    }
    return g;
  };
  TSqlKeyTable group_index(GroupKeys.size());
  TSqlRow key;
  for (Left->First(); !Left->Eof(); Left->Next()) {
    // A single grouping value is looked up where it is; only a new group
    // copies its key.
    std::span<const TETblValue> probe;
    if (GroupKeys.size() == 1) {
      // A single key is looked up in place, without copying the value.
      probe = {&context_.ColumnValue(GroupKeys.front()), 1};
    } else {
      key.clear();
      for (int gc : GroupKeys) key.push_back(context_.ColumnValue(gc));
      probe = key;
    }
    std::size_t g = group_index.FindFirst(probe);
    if (g == TSqlKeyTable::kNone) {
      // Only a new group copies its key, for the index and for sorting.
      g = add_group(TSqlRow(probe.begin(), probe.end()));
      group_index.Insert(probe, g);
    }
    for (std::size_t i = 0; i < width; ++i) {
      aggregates_[i]->UseState(&states_[g * width + i]);
      aggregates_[i]->Accumulate();
    }
    // Only the group's last row stays: its record number for a scan, otherwise the pointers of
    // every context slot.
    if (scan != nullptr) {
      group_records_[g] = scan->CurrentRecord();
    } else {
      std::copy(context_.Rows().begin(), context_.Rows().end(),
                group_rows_.begin() + static_cast<std::ptrdiff_t>(g * slots));
    }
  }
  // Empty input with no grouping keys gives one group with reset aggregates; with grouping keys it
  // gives none.
  if (group_keys_.empty() && SingleGroup) add_group(TSqlRow());
  // Groups come out in key order.
  order_.resize(group_keys_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  // Groups are sorted by their key values with TSqlRowLess, stably, so ties keep first-seen order.
  const TSqlRowLess key_less{GroupKeys.size()};
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    return key_less(group_keys_[a], group_keys_[b]);
  });
  pos_ = 0;
  Position();
}

void TVazuAOGroupBy::InternalNext() {
  if (pos_ >= order_.size()) return;
  ++pos_;
  Position();
}

// Puts the group's last row into the context and points the aggregates at
// the group's states.
void TVazuAOGroupBy::Position() {
  // Past the last group nothing is shown.
  if (pos_ >= order_.size()) return;
  const std::size_t g = order_[pos_];
  const std::size_t slots = static_cast<std::size_t>(context_.SlotCount());
  auto* scan = dynamic_cast<TVazuAOTable*>(Left.get());
  // The empty-input group has no record and all-null row pointers, so every slot shows no row.
  if (scan != nullptr && group_records_[g] != TSqlKeyTable::kNone) {
    context_.SetRow(scan->Slot(), &scan->Stored().LazyRow(group_records_[g]));
  } else {
    std::copy(group_rows_.begin() + static_cast<std::ptrdiff_t>(g * slots),
              group_rows_.begin() + static_cast<std::ptrdiff_t>((g + 1) * slots),
              context_.Rows().begin());
  }
  const std::size_t width = aggregates_.size();
  for (std::size_t i = 0; i < width; ++i) aggregates_[i]->UseState(&states_[g * width + i]);
}

// ---- TVazuAOUnion ----

namespace {

// The type of a column that holds the values of both sides: their common
// type, where a Word beside a wider integer gives the wider one whichever
// side it is on.
FieldType UnionColumnType(FieldType left, FieldType right) {
  // CommonType is asked in both orders; when the first answer is ftSmallint the second is taken.
  if (left == right || right == FieldType::ftUnknown) return left;
  if (left == FieldType::ftUnknown) return right;
  const FieldType one = CommonType(left, right);
  const FieldType other = CommonType(right, left);
  return one == FieldType::ftSmallint ? other : one;
}

}  // namespace

// Works at construction: both inputs are opened and drained, their columns paired and converted to
// shared types, the set operation applied, and the result kept as this operator's stored rows. An
// unknown kind throws 40; no pair of compatible columns throws 36.
TVazuAOUnion::TVazuAOUnion(TSqlRowContext& context, std::unique_ptr<TVazuAO> left_input,
                           std::unique_ptr<TVazuAO> right_input, int union_kind, bool all,
                           bool by_name, const std::vector<std::string>& corresponding)
    : TVazuAO(context), UnionKind(union_kind) {
  if (UnionKind != kUnion && UnionKind != kIntersect && UnionKind != kExcept) {
    throw ETblException(40, "", {UnionKind});
  }
  Left = std::move(left_input);
  Right = std::move(right_input);
  Left->Open();
  Right->Open();
  const TSqlResult left = Left->TakeResult();
  const TSqlResult right = Right->TakeResult();
  // Column pairs: by name when CORRESPONDING, else by position.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  auto find = [](const TSqlResult& r, const std::string& name) -> int {
    for (std::size_t i = 0; i < r.ColumnNames.size(); ++i) {
      if (EqualsNoCase(r.ColumnNames[i], name)) return static_cast<int>(i);
    }
    return -1;
  };
  if (by_name) {
    // CORRESPONDING without a list pairs by the left side's names; a name missing on either side
    // drops that column.
    const std::vector<std::string>& names =
        corresponding.empty() ? left.ColumnNames : corresponding;
    for (const auto& n : names) {
      const int l = find(left, n);
      const int r = find(right, n);
      if (l >= 0 && r >= 0) pairs.emplace_back(l, r);
    }
  } else {
    // Pairs by position up to the shorter column count.
    for (std::size_t i = 0; i < left.ColumnNames.size() && i < right.ColumnNames.size(); ++i) {
      pairs.emplace_back(i, i);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> typed;
  for (auto [l, r] : pairs) {
    const FieldType lt = left.ColumnTypes[l];
    const FieldType rt = right.ColumnTypes[r];
    // A pair with no common type is dropped from the result.
    if (lt == rt || lt == FieldType::ftUnknown || rt == FieldType::ftUnknown ||
        CommonType(lt, rt) != FieldType::ftUnknown) {
      typed.emplace_back(l, r);
    }
  }
  if (typed.empty()) throw ETblException(36, "", {0});
  TSqlResult out;
  for (auto [l, r] : typed) {
    const FieldType type = UnionColumnType(left.ColumnTypes[l], right.ColumnTypes[r]);
    out.ColumnNames.push_back(left.ColumnNames[l]);
    out.ColumnTypes.push_back(type);
    const bool text = type == FieldType::ftString || type == FieldType::ftWideString;
    // Text columns take the larger text size of the two sides; others the larger declared size.
    out.ColumnSizes.push_back(text
                                  ? std::max(TextSizeOf(left.ColumnTypes[l], left.ColumnSizes[l]),
                                             TextSizeOf(right.ColumnTypes[r], right.ColumnSizes[r]))
                                  : std::max(left.ColumnSizes[l], right.ColumnSizes[r]));
  }
  // Every value takes its column's type, so rows of both sides compare and
  // copy alike.
  auto project = [&](const TSqlRow& row, bool from_left) {
    TSqlRow p;
    for (std::size_t i = 0; i < typed.size(); ++i) {
      p.push_back(row[from_left ? typed[i].first : typed[i].second]);
      const FieldType type = out.ColumnTypes[i];
      if (p.back().DataType() != type && type != FieldType::ftUnknown) {
        ConvertValue(p.back(), type);
      }
    }
    return p;
  };
  // Without ALL, a row equal under TSqlRowLess to one already added is dropped, on either side for
  // UNION and among left rows for INTERSECT and EXCEPT.
  std::set<TSqlRow, TSqlRowLess> seen;
  auto add = [&](TSqlRow row) {
    if (!all && !seen.insert(row).second) return;
    out.Rows.push_back(std::move(row));
  };
  if (UnionKind == kUnion) {
    for (const auto& row : left.Rows) add(project(row, true));
    for (const auto& row : right.Rows) add(project(row, false));
  } else {
    std::set<TSqlRow, TSqlRowLess> right_set;
    for (const auto& row : right.Rows) right_set.insert(project(row, false));
    for (const auto& row : left.Rows) {
      TSqlRow p = project(row, true);
      // INTERSECT keeps left rows found among the right rows and EXCEPT those not found; with ALL
      // each left row is kept however often it appears on the right.
      const bool in_right = right_set.contains(p);
      if ((UnionKind == kIntersect) == in_right) add(std::move(p));
    }
  }
  // The rows are kept; the inputs (and what they borrow) may go.
  Left.reset();
  Right.reset();
  MustMaterialize = true;
  Materialized = true;
  Table = std::make_unique<TVazuAOTableRows>();
  Table->Rows = std::move(out.Rows);
  for (std::size_t i = 0; i < out.ColumnNames.size(); ++i) {
    TETblFieldLink link;
    link.Name = out.ColumnNames[i];
    link.DisplayName = out.ColumnNames[i];
    link.DataType = out.ColumnTypes[i];
    link.Size = out.ColumnSizes[i];
    link.InTable = true;
    link.SourceIndex = static_cast<std::int32_t>(i);
    link.Hidden = false;
    Columns.push_back(std::move(link));
    // Column i reads position i of each stored row.
    OutputColumns.push_back(static_cast<int>(i));
  }
}

}  // namespace velmora
