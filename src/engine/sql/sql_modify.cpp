#include "engine/sql/sql_modify.h"

#include "engine/sql/sql_row_context.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

constexpr int kInsertAutoIncCode = 2158;
constexpr int kInsertSelectAutoIncCode = 2159;
constexpr int kUpdateAutoIncCode = 2157;

// Field number for the i-th value: by the column list when it has one name
// per value, else by position.
int TargetField(const TSqlStoredTable& table, const std::vector<std::string>& columns,
                std::size_t value_count, std::size_t i) {
  if (columns.size() == value_count) {
    const int f = table.FieldIndex(columns[i]);
    if (f < 0) throw ETblException(33, "", {columns[i]});
    return f;
  }
  if (i >= table.Fields().size()) {
    throw ETblException(41, "", {table.Name(), static_cast<std::int64_t>(i)});
  }
  return static_cast<int>(i);
}

}  // namespace

void TVazuSQLInsert::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(2070);
  if (!NextToken() || !Is(rw::kInto)) Fail(2071);
  NextToken();
  if (!IsNameToken()) Fail(2072);
  if (Is(rw::kMemory)) {
    InMemory = true;
    NextToken();
    if (!IsNameToken()) Fail(2150);
  }
  TableName = current_->Text;
  NextTokenOrFail(2075);
  if (Is(rw::kPassword)) {
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(2080);
    Password = current_->Text;
    NextTokenOrFail(2079);
  }
  if (IsKind(TTokenType::tktLeftParenthesis)) {
    while (true) {
      NextToken();
      if (!IsNameToken()) Fail(2156);
      Columns.push_back(current_->Text);
      NextToken();
      if (IsKind(TTokenType::tktComma)) continue;
      if (IsKind(TTokenType::tktRightParenthesis)) break;
      Fail(2074);
    }
    NextTokenOrFail(2076);
  }
  if (Is(rw::kValues)) {
    NextToken();
    if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2077);
    NextTokenOrFail(2073);
    while (!IsKind(TTokenType::tktRightParenthesis)) {
      auto expr = std::make_unique<TETblExpression>(Lexer());
      if (!expr->TryParseValue()) {
        ReadCurrent();
        Fail(1090);
      }
      ReadCurrent();
      Values.push_back(std::move(expr));
      if (IsKind(TTokenType::tktRightParenthesis)) break;
      if (!IsKind(TTokenType::tktComma)) Fail(2074);
      NextTokenOrFail(2073);
    }
    NextToken();
  } else if (Is(rw::kSelect)) {
    SourceQuery = std::make_unique<TVazuSQLSelect>(Lexer());
    SourceQuery->ParseCommand();
    ReadCurrent();
  }
  if (HasToken()) Fail(2068);
}

void TVazuSQLInsert::Execute(TSqlDatabase& database) {
  TSqlStoredTable& table = database.Open(TableName, InMemory, Password);
  const std::size_t field_count = table.Fields().size();
  if (SourceQuery) {
    const TSqlResult rows = SourceQuery->Run(database);
    const std::size_t width = rows.ColumnNames.size();
    for (const auto& source : rows.Rows) {
      TSqlRow row(field_count);
      std::vector<bool> given(field_count, false);
      for (std::size_t i = 0; i < width; ++i) {
        const int f = TargetField(table, Columns, width, i);
        row[static_cast<std::size_t>(f)] = source[i];
        given[static_cast<std::size_t>(f)] = true;
      }
      table.Insert(std::move(row), given, kInsertSelectAutoIncCode);
      ++RowsAffected;
    }
    return;
  }
  TSqlRowContext context(&database);
  TSqlRow row(field_count);
  std::vector<bool> given(field_count, false);
  for (std::size_t i = 0; i < Values.size(); ++i) {
    Values[i]->Bind(&context);
    const int f = TargetField(table, Columns, Values.size(), i);
    row[static_cast<std::size_t>(f)] = Values[i]->Evaluate();
    given[static_cast<std::size_t>(f)] = true;
  }
  table.Insert(std::move(row), given, kInsertAutoIncCode);
  RowsAffected = 1;
}

void TVazuSQLUpdate::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(2082);
  NextToken();
  if (!IsNameToken()) Fail(2083);
  if (Is(rw::kMemory)) {
    InMemory = true;
    NextToken();
    if (!IsNameToken()) Fail(2151);
  }
  TableName = current_->Text;
  NextToken();
  if (Is(rw::kPassword)) {
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(2084);
    Password = current_->Text;
    NextToken();
  }
  if (TVazuSQLSelect::StartsSecondTable(*current_)) {
    FailExpected(TVazuSQLSelect::kOneTableCode, "SET (DELETE and UPDATE change one table)");
  }
  if (!Is(rw::kSet)) Fail(2085);
  NextToken();
  while (true) {
    if (!HasToken()) Fail(2087);
    Columns.push_back(current_->Text);
    NextToken();
    if (!IsText("=")) Fail(2086);
    NextToken();
    auto expr = std::make_unique<TETblExpression>(Lexer());
    if (!expr->TryParseValue()) {
      ReadCurrent();
      Fail(1090);
    }
    ReadCurrent();
    Values.push_back(std::move(expr));
    if (!HasToken() || Is(rw::kWhere)) break;
    if (!IsKind(TTokenType::tktComma)) FailExpected(2088, ",");
    NextTokenOrFail(2087);
  }
  RowSource = std::make_unique<TVazuSQLSelect>(Lexer());
  auto ref = std::make_unique<TETblTableReference>();
  ref->TableName = TableName;
  ref->Password = Password;
  ref->InMemory = InMemory;
  RowSource->TableRefs.push_back(std::move(ref));
  RowSource->SelectAll = true;
  if (Is(rw::kWhere)) {
    NextToken();
    RowSource->Where = std::make_unique<TETblExpression>(Lexer());
    RowSource->Where->Parse();
    ReadCurrent();
  }
  if (HasToken()) Fail(2069);
}

void TVazuSQLUpdate::Execute(TSqlDatabase& database) {
  TSqlRowContext context(&database);
  std::vector<std::size_t> ids;
  TSqlStoredTable& table = RowSource->MatchRows(database, context, ids);
  std::vector<int> fields;
  for (const auto& name : Columns) {
    const int f = table.FieldIndex(name);
    if (f < 0) throw ETblException(33, "", {name});
    fields.push_back(f);
  }
  for (auto& v : Values) v->Bind(&context);
  // Only the assigned fields are written back.
  std::vector<bool> assigned(table.Fields().size(), false);
  for (int f : fields) assigned[static_cast<std::size_t>(f)] = true;
  RowsAffected = 0;
  for (std::size_t id : ids) {
    // Assignments see the values written by the ones before them; the other
    // fields are read when an expression asks for them.
    TSqlRow row = table.LazyRow(id);
    context.SetRow(0, &row);
    for (std::size_t i = 0; i < Values.size(); ++i) {
      const auto f = static_cast<std::size_t>(fields[i]);
      TETblValue v = Values[i]->Evaluate();
      // A typeless NULL would read as a field not yet read.
      if (v.IsNull()) v.SetNull(table.Fields()[f].DataType);
      row[f] = std::move(v);
    }
    context.SetRow(0, nullptr);
    try {
      table.Update(id, std::move(row), kUpdateAutoIncCode, &assigned);
    } catch (const ETblException& e) {
      if (e.NativeErrorCode() == kUpdateAutoIncCode) RowsAffected = -1;
      throw;
    }
    ++RowsAffected;
  }
}

void TVazuSQLDelete::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(1004);
  NextToken();
  RowSource = std::make_unique<TVazuSQLSelect>(Lexer());
  RowSource->ParseSingleTableRows();
  ReadCurrent();
  // GROUP BY, HAVING and ORDER BY choose no rows: refused, not ignored.
  if (HasToken()) Fail(2067);
}

void TVazuSQLDelete::Execute(TSqlDatabase& database) {
  TSqlRowContext context(&database);
  std::vector<std::size_t> ids;
  TSqlStoredTable& table = RowSource->MatchRows(database, context, ids);
  RowsAffected = table.Delete(ids);
}

}  // namespace velmora
