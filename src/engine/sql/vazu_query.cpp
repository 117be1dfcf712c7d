#include "engine/sql/vazu_query.h"

#include <algorithm>

#include "engine/sql/sql_select.h"
#include "engine/sql/sql_store.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

constexpr int kNoCursor = 1088;
constexpr int kCircularLinks = 1056;

// The SELECT of the processor's last command when it is a simple selection
// from one stored table, which the query can show as the table itself.
TVazuSQLSelect* SimpleSelection(const TSQLScriptProcessor& processor) {
  const auto* query = dynamic_cast<const TVazuSQLUnion*>(processor.LastCommand());
  if (query == nullptr || !query->IntoTable.empty() || !query->QueryTree) return nullptr;
  const TETblQueryExprNode& tree = *query->QueryTree;
  if (tree.Kind != 0 || !tree.Select) return nullptr;
  TVazuSQLSelect& select = *tree.Select;
  if (select.TableRefs.size() != 1 || select.TableRefs.front()->Kind != 0) return nullptr;
  if (!select.TableRefs.front()->DatabaseName.empty()) return nullptr;
  if (select.HasGroupBy || select.Having || !select.IntoTable.empty()) return nullptr;
  if (select.Distinct && (select.SelectAll || select.SelectItems.empty())) return nullptr;
  if (select.Where && select.Where->HasAggregate()) return nullptr;
  for (const auto& item : select.SelectItems) {
    // "t.*" shows the table as it is, but not beside other items.
    if (item.AllFields && !select.Distinct && select.SelectItems.size() == 1) continue;
    if (item.AllFields || item.IsExpression) return nullptr;
    if (item.Expression && !item.Expression->IsField()) return nullptr;
  }
  return &select;
}

std::string UniqueName(const std::vector<FieldDef>& taken, std::string name) {
  const auto exists = [&](const std::string& n) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const FieldDef& f) { return SameName(f.Name, n); });
  };
  if (name.empty()) name = "EXPR";
  if (!exists(name)) return name;
  name += "_1";
  for (int digit = 2; exists(name); ++digit) name += std::to_string(digit);
  return name;
}

}  // namespace

// The WHERE condition of a live result, read from the query's current
// record. The expression belongs to the query's processor.
class TQueryCondition final : public TExtraCondition, public TETblRowSource {
 public:
  TQueryCondition(TETblExpression& where, TVazuDataset& dataset, std::string table_name,
                  std::string alias)
      : where_(where),
        dataset_(dataset),
        table_name_(std::move(table_name)),
        alias_(std::move(alias)) {
    values_.resize(static_cast<std::size_t>(dataset_.DataManager()->FieldCount()) + 1);
    where_.Bind(this);
  }

  TETblValue Evaluate(TVazuDataset& dataset) override {
    (void)dataset;
    return where_.Evaluate();
  }

  int FindColumns(std::string_view field_name, std::string_view table_name,
                  int& index) const override {
    if (!table_name.empty() && !SameName(table_name, table_name_) &&
        !SameName(table_name, alias_)) {
      return 0;
    }
    const TVazuDataManager& dm = *dataset_.DataManager();
    for (int i = 0; i < dm.FieldCount(); ++i) {
      if (SameName(dm.FieldHeader(i).Name, field_name)) {
        index = i;
        return 1;
      }
    }
    if (dm.RecordIdShown() && SameName(dm.RecordIdFieldName(), field_name)) {
      index = dm.FieldCount();
      return 1;
    }
    return 0;
  }

  const TETblValue& ColumnValue(int index) const override {
    TETblValue& value = values_[static_cast<std::size_t>(index)];
    dataset_.GetFieldValue(value, index, true);
    return value;
  }

  FieldType ColumnType(int index) const override {
    const TVazuDataManager& dm = *dataset_.DataManager();
    return index >= dm.FieldCount() ? FieldType::ftAutoInc : dm.FieldHeader(index).Type;
  }

  int ColumnSize(int index) const override {
    const TVazuDataManager& dm = *dataset_.DataManager();
    if (index >= dm.FieldCount()) return 0;
    const FieldHeaderType& header = dm.FieldHeader(index);
    // A damaged or odd schema may declare a text narrower than its terminator.
    if (header.Type == FieldType::ftString) return std::max(0, header.Size - 1);
    if (header.Type == FieldType::ftWideString) return std::max(0, header.Size - 2);
    return header.Type == FieldType::ftBytes ? header.Size : 0;
  }

  std::string ColumnName(int index) const override {
    const TVazuDataManager& dm = *dataset_.DataManager();
    return index >= dm.FieldCount() ? dm.RecordIdFieldName() : dm.FieldHeader(index).Name;
  }

 private:
  TETblExpression& where_;
  TVazuDataset& dataset_;
  std::string table_name_;
  std::string alias_;
  mutable std::vector<TETblValue> values_;
};

TVazuQuery::TVazuQuery() = default;

TVazuQuery::~TVazuQuery() {
  if (data_source_ != nullptr) data_source_->RemoveFollower(follower_);
  try {
    Close();
  } catch (...) {
    // Destruction must not throw.
  }
}

void TVazuQuery::SetSQL(std::string text) {
  Close();
  sql_ = std::move(text);
  if (!ParamCheck) return;
  // Every parameter the text names gets an entry (NULL until given), so a
  // data source can supply it; a text that does not tokenise fails at Open.
  try {
    TVazuLexer lexer(sql_, nullptr);
    for (const TSQLCommand& command : lexer.Commands()) {
      for (const TToken& token : command.Tokens) {
        if (token.TokenType == TTokenType::tktParam && params_.FindOrNull(token.Text) == nullptr) {
          params_.Set(token.Text, TETblValue());
        }
      }
    }
  } catch (const ETblException&) {
    // The same text fails with its code and position when the query opens.
  }
}

void TVazuQuery::SetDataSource(TVazuDataset* source) {
  for (TVazuDataset* at = source; at != nullptr;) {
    if (at == this) throw ETblException(kCircularLinks);
    auto* query = dynamic_cast<TVazuQuery*>(at);
    at = query != nullptr && query->DataSource() != nullptr ? query->DataSource()
                                                            : at->MasterSource();
  }
  if (data_source_ != nullptr) data_source_->RemoveFollower(follower_);
  follower_ = 0;
  source_params_.clear();
  data_source_ = source;
  if (data_source_ != nullptr) {
    follower_ = data_source_->AddFollower([this](TVazuDataset&) { SourceMoved(); });
  }
}

void TVazuQuery::SourceMoved() {
  if (!Active() || reopening_) return;
  reopening_ = true;
  try {
    Open();
  } catch (...) {
    reopening_ = false;
    throw;
  }
  reopening_ = false;
}

void TVazuQuery::BindSourceParams() {
  if (data_source_ == nullptr || !data_source_->Active()) return;
  std::vector<std::pair<std::string, TETblValue>> bound;
  for (const TSqlParam& param : params_.Items()) {
    const bool from_source =
        std::any_of(source_params_.begin(), source_params_.end(),
                    [&](const std::string& n) { return SameName(n, param.Name); });
    if (!param.Value.IsNull() && !from_source) continue;
    if (TField* field = data_source_->FindField(param.Name)) {
      bound.emplace_back(param.Name, field->Value());
      if (!from_source) source_params_.push_back(param.Name);
    }
  }
  for (auto& [name, value] : bound) params_.Set(name, std::move(value));
}

void TVazuQuery::Open() {
  Close();
  own_database_ = DatabaseName();
  own_in_memory_ = InMemory();
  const std::string database =
      own_database_.empty() || own_in_memory_ ? std::string(kMemoryDatabaseName) : own_database_;
  BindSourceParams();
  try {
    processor_ = std::make_unique<TSQLScriptProcessor>(sql_, &params_);
    opened_ = true;
    {
      TSqlDatabase sql_database(database, SessionName());
      processor_->ExecuteLeading(sql_database);
    }  // closes the tables the commands opened
    // A simple selection is shown as the table itself: it is not run.
    if (SimpleSelection(*processor_) != nullptr && TryShowStoredTable(database)) return;
    {
      TSqlDatabase sql_database(database, SessionName());
      processor_->ExecuteLast(sql_database);
    }
    const TSqlResult* result = processor_->ResultDataset();
    if (result == nullptr) throw ETblException(kNoCursor);
    ShowCopy(*result);
  } catch (...) {
    Close();
    throw;
  }
}

bool TVazuQuery::TryShowStoredTable(const std::string& database) {
  try {
    if (ShowStoredTable(database)) return true;
  } catch (const std::exception&) {
    // Running the statement reports what is wrong with it, with its code.
  }
  ResetView();
  return false;
}

void TVazuQuery::ResetView() {
  SetExtraCondition(nullptr);
  if (Active()) TVazuTable::Close();
  condition_.reset();
  live_ = false;
  SetOffsetLimit(-1, -1);
  SetDistinctFields(std::string());
  SetIndexName(std::string());
  ClearFieldList();
  SetInMemory(own_in_memory_);
  SetDatabaseName(own_database_);
  SetTableName(std::string());
}

bool TVazuQuery::ShowStoredTable(const std::string& database) {
  TVazuSQLSelect& select = *SimpleSelection(*processor_);
  const TETblTableReference& ref = *select.TableRefs.front();
  SetDatabaseName(ref.InMemory ? std::string(kMemoryDatabaseName) : database);
  SetTableName(ref.TableName);
  if (!ref.Password.empty()) SetPassword(ref.Password);
  TVazuTable::Open();
  // An order the table's indexes cannot give: the result is a copy.
  if (!select.SortSpecs.empty() && !UseOrderIndex(select)) return false;
  live_ = true;
  const bool all = select.SelectAll || select.SelectItems.empty() ||
                   std::any_of(select.SelectItems.begin(), select.SelectItems.end(),
                               [](const TETblSelectListItem& item) { return item.AllFields; });
  if (!all) {
    std::vector<std::string> names;
    std::vector<std::string> aliases;
    std::string distinct;
    for (const auto& item : select.SelectItems) {
      names.push_back(item.FieldName);
      aliases.push_back(item.Alias);
      distinct += (distinct.empty() ? "" : ";") + item.FieldName;
    }
    SetFieldList(names, aliases, false);
    if (select.Distinct) SetDistinctFields(distinct);
  }
  if (select.TopCount >= 0 || select.TopStart > 0) {
    SetOffsetLimit(select.TopStart > 0 ? select.TopStart - 1 : -1, select.TopCount);
  }
  if (select.Where && !select.Where->IsEmpty()) {
    condition_ = std::make_unique<TQueryCondition>(*select.Where, *this, ref.TableName, ref.Alias);
    SetExtraCondition(condition_.get());
  }
  First();
  return true;
}

// Makes an index that gives the ORDER BY order active: one of the table's
// when one fits, else a temporary one. False when a sort field is no field
// of the table.
bool TVazuQuery::UseOrderIndex(const TVazuSQLSelect& select) {
  TVazuDataManager& dm = *DataManager();
  std::vector<int> numbers;
  std::string fields;
  std::string descending;
  for (const auto& spec : select.SortSpecs) {
    const int f = dm.InternalGetFieldNo(spec.FieldName, false);
    if (f == kFieldNotFound) return false;
    const std::string name = f < 0 ? dm.RecordIdFieldName() : dm.FieldHeader(f).Name;
    numbers.push_back(f);
    fields += (fields.empty() ? "" : ";") + name;
    if (spec.Descending) descending += (descending.empty() ? "" : ";") + name;
  }
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const IndexHeaderType& h = dm.IndexHeader(i);
    if (h.FieldCount < static_cast<int>(numbers.size())) continue;
    bool fits = true;
    for (std::size_t k = 0; k < numbers.size() && fits; ++k) {
      const int at = static_cast<int>(k);
      std::int32_t own = h.FieldNumbers[k];
      if (own >= dm.FieldCount()) own = kRecordIdFieldNo;
      const bool down = !h.Ascending(at) || h.AllDescending;
      fits = own == numbers[k] && down == select.SortSpecs[k].Descending &&
             !h.CaseInsensitive(at) && !h.AllCaseInsensitive;
    }
    if (fits) {
      SetIndexName(h.Name);
      return true;
    }
  }
  SetIndexName(dm.AddTemporaryIndex(fields, std::string(), descending));
  return true;
}

void TVazuQuery::ShowCopy(const TSqlResult& result) {
  std::vector<FieldDef> fields;
  for (FieldDef& f : ResultFieldDefs(result)) {
    f.Name = UniqueName(fields, f.Name);
    fields.push_back(std::move(f));
  }
  FieldDefs() = fields;
  IndexDefs().clear();
  CreateTemporaryTable(static_cast<std::int32_t>(std::max<std::size_t>(result.Rows.size(), 1)));
  TVazuTable::Open();
  for (const auto& row : result.Rows) {
    Append();
    for (std::size_t i = 0; i < row.size() && i < fields.size(); ++i) {
      TETblValue v = row[i];
      if (!v.IsNull() && v.DataType() != fields[i].Type) {
        if (fields[i].Type == FieldType::ftString) {
          v.SetString(ValueDisplayText(v));
        } else {
          ConvertValue(v, fields[i].Type);
        }
      }
      SetFieldValue(v, static_cast<int>(i));
    }
    Post();
  }
  First();
}

void TVazuQuery::Close() {
  SetExtraCondition(nullptr);
  if (Active()) TVazuTable::Close();
  if (Temporary()) DropTemporaryTable();
  condition_.reset();
  processor_.reset();
  if (!opened_) return;
  opened_ = false;
  ResetView();
}

std::int32_t TVazuQuery::ExecSQL() {
  const std::string database =
      DatabaseName().empty() || InMemory() ? std::string(kMemoryDatabaseName) : DatabaseName();
  BindSourceParams();
  TSQLScriptProcessor processor(sql_, &params_);
  TSqlDatabase sql_database(database, SessionName());
  try {
    processor.ExecuteAll(sql_database);
  } catch (...) {
    rows_affected_ = processor.RowsAffected();
    throw;
  }
  rows_affected_ = processor.RowsAffected();
  return rows_affected_;
}

}  // namespace velmora
