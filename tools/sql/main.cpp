// velmora-sql [--db DATABASE [--password PW]] [--header] [FILE...]: runs SQL statements
// from files or standard input and prints their rows. On a terminal it
// reads statements interactively with line editing and history.
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/database.h"
#include "engine/sql/statement_splitter.h"
#include "engine/sql/vazu_parser.h"
#include "sql_shell.h"

namespace {

constexpr int kExitUsage = 2;
constexpr std::string_view kStoreSuffix = ".vdb";
// The session's name for the single-file database given with --db.
constexpr char kStoreDatabaseName[] = "VelmoraSqlStore";

// An existing regular file, or a new name with the database file suffix.
bool IsStoreFile(const std::string& name) {
  std::error_code error;
  if (std::filesystem::is_regular_file(name, error)) return true;
  return !std::filesystem::exists(name, error) && name.size() > kStoreSuffix.size() &&
         name.compare(name.size() - kStoreSuffix.size(), kStoreSuffix.size(), kStoreSuffix) == 0;
}

int Usage() {
  std::cerr << "usage: velmora-sql [--db DATABASE [--password PW]] [--header] [FILE...]\n"
               "DATABASE is a directory of tables (default: the current directory),\n"
               "a single-file database (an existing file, or a new name ending in\n"
               "\".vdb\", created on first use) or MEMORY; statements end with \";\".\n"
               "PW is a single-file database's password (also taken from the\n"
               "environment variable VELMORA_SQL_PASSWORD, which other users cannot\n"
               "see); a database created with one is encrypted.\n";
  return kExitUsage;
}

void Interactive(velmora::TSqlShell& shell) {
  std::string buffer;
  while (true) {
    std::unique_ptr<char, decltype(&std::free)> line(
        readline(buffer.empty() ? "velmora> " : "   ...> "), &std::free);
    if (!line) break;
    const std::string text(line.get());
    if (!text.empty()) add_history(line.get());
    if (buffer.empty() && !text.empty() && text.front() == '.') {
      if (!shell.RunMetaCommand(text)) break;
      continue;
    }
    buffer += text + "\n";
    if (velmora::EndsWithTerminator(buffer)) {
      shell.RunScript(buffer);
      buffer.clear();
    }
  }
  if (!buffer.empty()) shell.RunScript(buffer);
}

}  // namespace

int main(int argc, char** argv) {
  bool header = false;
  std::string database = ".";
  std::string password;
  bool passwordGiven = false;
  if (const char* fromEnvironment = std::getenv("VELMORA_SQL_PASSWORD")) password = fromEnvironment;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--header") {
      header = true;
    } else if (arg == "--db") {
      if (i + 1 >= argc) return Usage();
      database = argv[++i];
    } else if (arg == "--password") {
      if (i + 1 >= argc) return Usage();
      password = argv[++i];
      passwordGiven = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg.front() == '-' && arg != "-") {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  velmora::TVazuDatabase store;
  if (IsStoreFile(database)) {
    std::error_code error;
    store.SetDatabaseName(kStoreDatabaseName);
    store.SetDatabaseFileName(std::filesystem::absolute(database, error).lexically_normal().string());
    store.SetPassword(password);
    try {
      store.Open();
    } catch (const std::exception& e) {
      std::cerr << "velmora-sql: " << e.what() << '\n';
      return kExitUsage;
    }
    database = kStoreDatabaseName;
  } else if (passwordGiven) {
    // Tables in folders carry their own passwords, in the SQL.
    std::cerr << "velmora-sql: --password is for a single-file database only\n";
    return kExitUsage;
  } else if (!velmora::EqualsNoCase(database, velmora::kMemoryDatabaseName)) {
    std::error_code error;
    if (!std::filesystem::is_directory(database, error)) {
      std::cerr << "velmora-sql: no directory " << database << '\n';
      return kExitUsage;
    }
    // The engine takes a name holding "/" as a directory.
    database = std::filesystem::absolute(database, error).lexically_normal().string();
    if (database.empty() || database.back() != '/') database += '/';
  }
  velmora::TSqlShell shell(std::cout, std::cerr, header, database);
  if (files.empty()) {
    if (isatty(STDIN_FILENO)) {
      Interactive(shell);
    } else {
      std::ostringstream text;
      text << std::cin.rdbuf();
      shell.RunScript(text.str());
    }
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "velmora-sql: cannot read " << file << '\n';
      return kExitUsage;
    }
    std::ostringstream text;
    text << in.rdbuf();
    shell.RunScript(text.str());
  }
  std::cout.flush();
  return shell.AnyFailed() ? 1 : 0;
}
