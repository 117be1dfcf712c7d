// Random SQL text against a small memory database: every statement must
// give rows or an error, never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/sql/script_processor.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/statement_splitter.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr std::size_t kRowBudget = 200'000;

constexpr const char* kSetup =
    "CREATE TABLE t (id AUTOINC, a INTEGER, s STRING(20), w WIDESTRING(10), f FLOAT, d DATE);"
    "CREATE TABLE u (a INTEGER, s STRING(20), PRIMARY KEY (a));"
    "CREATE INDEX ts ON t (s);"
    "INSERT INTO t (a, s, w, f, d) VALUES (1, 'one', 'eins', 1.5, '2004-03-05');"
    "INSERT INTO t (a, s, w, f, d) VALUES (2, 'two', NULL, -2, NULL);"
    "INSERT INTO t (a, s) VALUES (NULL, 'x%y');"
    "INSERT INTO u VALUES (1, 'one');"
    "INSERT INTO u VALUES (3, 'three');";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  velmora::TSqlDatabase database;
  database.DropAll();  // what the previous input left
  velmora::TSQLScriptProcessor setup(kSetup, nullptr);
  setup.ExecuteAll(database);
  for (const auto& statement : velmora::SplitStatements(text)) {
    velmora::TVazuSQLSelect::SetRowBudget(kRowBudget);
    try {
      velmora::TSQLScriptProcessor processor(statement.Text, nullptr, statement.TextLine,
                                             statement.TextColumn);
      processor.ExecuteAll(database);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // Errors are answers too.
    }
  }
  velmora::TVazuSQLSelect::SetRowBudget(0);
  return 0;
}
