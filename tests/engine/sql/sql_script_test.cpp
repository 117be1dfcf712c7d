// Runs every tests/engine/sql/scripts/*.sql file against a fresh memory
// database. A file holds statements, each ending with ";", and under each
// the lines it must give:
//   > a|b        one result row (fields as text, NULL empty), in order
//   = a|b        the result's column names
//   ! 1051       the statement fails with this engine code
//   ! 1051 text  ... and a message that begins with this text
//   ~ 3          the statement changed this many rows
// A statement without "!" must succeed; without ">" it must give no rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dataset/database.h"
#include "engine/sql/script_processor.h"
#include "engine/sql/statement_splitter.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

struct ScriptCase {
  std::string Sql;
  int Line = 0;
  std::vector<std::string> Rows;
  std::string Columns;
  bool HasColumns = false;
  bool ExpectError = false;
  int ErrorCode = 0;
  std::string ErrorMessage;
  int RowsAffected = -2;  // -2: not checked
};

std::vector<ScriptCase> ReadScript(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<ScriptCase> cases;
  std::string pending;
  int pending_line = 0;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (pending.empty()) {
      const char tag = line.empty() ? '\0' : line[0];
      if ((tag == '>' || tag == '=' || tag == '!' || tag == '~') && !cases.empty()) {
        ScriptCase& c = cases.back();
        const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
        if (tag == '>') {
          c.Rows.push_back(rest);
        } else if (tag == '=') {
          c.Columns = rest;
          c.HasColumns = true;
        } else if (tag == '~') {
          c.RowsAffected = std::stoi(rest);
        } else {
          c.ExpectError = true;
          std::istringstream fields(rest);
          fields >> c.ErrorCode;
          std::getline(fields >> std::ws, c.ErrorMessage);
        }
        continue;
      }
      if (line.find_first_not_of(" \t") == std::string::npos || line.rfind("--", 0) == 0) {
        continue;
      }
      pending_line = number;
    }
    pending += line + "\n";
    if (EndsWithTerminator(pending)) {
      ScriptCase c;
      c.Sql = pending;
      c.Line = pending_line;
      cases.push_back(std::move(c));
      pending.clear();
    }
  }
  EXPECT_TRUE(pending.empty()) << path << ": statement without ';' at line " << pending_line;
  return cases;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "|" : "") + parts[i];
  return out;
}

std::vector<std::string> RowsText(const TSqlResult& result) {
  std::vector<std::string> rows;
  for (const auto& row : result.Rows) {
    std::vector<std::string> fields;
    for (const auto& v : row) fields.push_back(ValueDisplayText(v));
    rows.push_back(Join(fields));
  }
  return rows;
}

class SqlScriptTest : public ::testing::TestWithParam<std::string> {};

// A directory of the script's own for its tables, removed afterwards.
struct ScratchDir {
  explicit ScratchDir(const std::filesystem::path& script, const std::string& kind)
      : Dir(std::filesystem::temp_directory_path() /
            ("velmora_sql_" + kind + script.stem().string() + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  std::filesystem::path Dir;
};

void RunScript(const std::filesystem::path& path, TSqlDatabase& database) {
  for (const ScriptCase& c : ReadScript(path)) {
    SCOPED_TRACE(path.filename().string() + ":" + std::to_string(c.Line) + ": " + c.Sql);
    std::vector<std::string> rows;
    std::string columns;
    int affected = 0;
    try {
      TSQLScriptProcessor processor(c.Sql, nullptr, c.Line, 1);
      processor.ExecuteAll(database);
      affected = processor.RowsAffected();
      if (const TSqlResult* result = processor.ResultDataset()) {
        rows = RowsText(*result);
        columns = Join(result->ColumnNames);
      }
    } catch (const ETblException& e) {
      if (!c.ExpectError) {
        ADD_FAILURE() << "unexpected error " << e.NativeErrorCode() << ": " << e.what();
        continue;
      }
      EXPECT_EQ(e.NativeErrorCode(), c.ErrorCode) << e.what();
      if (!c.ErrorMessage.empty()) {
        EXPECT_EQ(std::string(e.what()).substr(0, c.ErrorMessage.size()), c.ErrorMessage);
      }
      continue;
    } catch (const std::exception& e) {
      if (!c.ExpectError) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        continue;
      }
      EXPECT_EQ(0, c.ErrorCode) << e.what();
      if (!c.ErrorMessage.empty()) {
        EXPECT_EQ(std::string(e.what()).substr(0, c.ErrorMessage.size()), c.ErrorMessage);
      }
      continue;
    }
    EXPECT_FALSE(c.ExpectError) << "expected error " << c.ErrorCode;
    EXPECT_EQ(rows, c.Rows);
    if (c.HasColumns) {
      EXPECT_EQ(columns, c.Columns);
    }
    if (c.RowsAffected != -2) {
      EXPECT_EQ(affected, c.RowsAffected);
    }
  }
}

TEST_P(SqlScriptTest, GivesExpectedRowsAndErrors) {
  const std::filesystem::path path = GetParam();
  ScratchDir scratch(path, "");
  TSqlDatabase database(scratch.Dir.string() + "/");
  RunScript(path, database);
}

// The same scripts with the tables inside one single-file database.
TEST_P(SqlScriptTest, GivesTheSameInASingleFileDatabase) {
  const std::filesystem::path path = GetParam();
  ScratchDir scratch(path, "store_");
  TVazuDatabase store;
  store.SetDatabaseName("ScriptStore");
  store.SetDatabaseFileName((scratch.Dir / "tables.vdb").string());
  store.Open();
  ASSERT_TRUE(std::filesystem::is_regular_file(scratch.Dir / "tables.vdb"));
  {
    TSqlDatabase database("ScriptStore");
    RunScript(path, database);
  }
  store.Close();
  // Nothing but the database file (and no journal) is left beside it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

std::vector<std::string> ScriptFiles() {
  std::vector<std::string> files;
  const std::filesystem::path dir = std::filesystem::path(VELMORA_TEST_DATA_DIR) / "scripts";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ScriptName(const ::testing::TestParamInfo<std::string>& param_info) {
  std::string name = std::filesystem::path(param_info.param).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScriptTest, ::testing::ValuesIn(ScriptFiles()), ScriptName);

}  // namespace
}  // namespace velmora
