#include "sql_shell.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "engine/sql/script_processor.h"
#include "engine/sql/statement_splitter.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

// The engine appends the code to its messages; the shell prints it in front.
std::string WithoutNativeSuffix(std::string message) {
  const std::size_t at = message.rfind(" - Native error: ");
  if (at != std::string::npos) message.erase(at);
  return message;
}

std::string TypeText(const TSqlFieldDef& f) {
  std::string text(SqlTypeKeyword(f.DataType));
  if (text.empty()) text = std::string(TypeName(f.DataType));
  if (f.DataType == FieldType::ftString || f.DataType == FieldType::ftBytes ||
      f.DataType == FieldType::ftWideString) {
    text += "(" + std::to_string(f.Size) + ")";
  }
  if (f.Required) text += " NOT NULL";
  return text;
}

// BLOB and Graphic values: their length and their first bytes in hex.
std::string CellText(const TETblValue& value) {
  if (value.IsNull() ||
      (value.DataType() != FieldType::ftBlob && value.DataType() != FieldType::ftGraphic)) {
    return ValueDisplayText(value);
  }
  constexpr std::int32_t kShownBytes = 32;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "[" + std::to_string(value.DataSize()) + " bytes] ";
  const std::uint8_t* data = value.Data();
  for (std::int32_t i = 0; i < std::min(value.DataSize(), kShownBytes); ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  if (value.DataSize() > kShownBytes) text += "...";
  return text;
}

}  // namespace

bool TSqlShell::RunScript(std::string_view script) {
  bool ok = true;
  for (const auto& statement : SplitStatements(script)) {
    ok = RunStatement(statement.Text, statement.TextLine, statement.TextColumn) && ok;
  }
  return ok;
}

bool TSqlShell::RunStatement(const std::string& text, int line, int column) {
  try {
    TSQLScriptProcessor processor(text, nullptr, line, column);
    processor.ExecuteAll(database_);
    const TSqlResult* result = processor.ResultDataset();
    if (result == nullptr) return true;
    std::string buffer;
    if (header_) {
      for (std::size_t i = 0; i < result->ColumnNames.size(); ++i) {
        if (i > 0) buffer += '|';
        buffer += result->ColumnNames[i];
      }
      buffer += '\n';
    }
    for (const auto& row : result->Rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) buffer += '|';
        buffer += CellText(row[i]);
      }
      buffer += '\n';
    }
    out_ << buffer;
    return true;
  } catch (const ETblException& e) {
    err_ << "Error " << e.NativeErrorCode() << ": " << WithoutNativeSuffix(e.what()) << '\n';
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    err_ << "Error 0: " << e.what() << '\n';
  }
  any_failed_ = true;
  return false;
}

void TSqlShell::PrintSchema(TSqlStoredTable& table) {
  out_ << "CREATE TABLE " << table.Name() << " (";
  const auto& fields = table.Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out_ << (i > 0 ? ", " : "") << fields[i].Name << ' ' << TypeText(fields[i]);
  }
  out_ << ");\n";
  PrintIndexes(table);
}

void TSqlShell::PrintIndexes(TSqlStoredTable& table) {
  for (const auto& index : table.Indexes()) {
    out_ << "CREATE " << (index.Unique ? "UNIQUE " : "") << "INDEX " << index.Name << " ON "
         << table.Name() << " (";
    for (std::size_t i = 0; i < index.Fields.size(); ++i) {
      out_ << (i > 0 ? ", " : "") << index.Fields[i];
      if (index.Descending[i]) out_ << " DESC";
      if (index.CaseInsensitive[i]) out_ << " NOCASE";
    }
    out_ << ");\n";
  }
}

bool TSqlShell::RunMetaCommand(std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string command;
  std::string argument;
  std::string password;  // of an encrypted table
  words >> command >> argument >> password;
  if (command == ".quit" || command == ".exit") return false;
  if (command == ".help") {
    out_ << ".tables          list the tables\n"
            ".schema TABLE [PASSWORD]   show how a table is defined\n"
            ".indexes TABLE [PASSWORD]  list a table's indexes\n"
            ".help            this text\n"
            ".quit            leave\n"
            "Statements end with \";\" and may span lines.\n";
    return true;
  }
  if (command == ".tables") {
    try {
      for (const auto& name : database_.TableNames()) out_ << name << '\n';
    } catch (const std::exception& e) {
      err_ << "Error 0: " << e.what() << '\n';
      any_failed_ = true;
    }
    return true;
  }
  if (command == ".schema" || command == ".indexes") {
    TSqlStoredTable* table = nullptr;
    try {
      table = database_.Find(argument, false, password);
    } catch (const std::exception& e) {
      err_ << "Error 4: " << WithoutNativeSuffix(e.what()) << '\n';
      any_failed_ = true;
      return true;
    }
    if (table == nullptr) {
      err_ << "Error 4: no table named '" << argument << "'\n";
      any_failed_ = true;
      return true;
    }
    if (command == ".schema") {
      PrintSchema(*table);
    } else {
      PrintIndexes(*table);
    }
    return true;
  }
  err_ << "Unknown command " << command << "; .help lists the commands\n";
  return true;
}

}  // namespace velmora
