// TSqlShell: the logic of the velmora-sql tool, apart from its terminal.
// Runs scripts statement by statement against one database, prints the rows
// of each query ("|" between fields, NULL empty, optionally a header line)
// and reports each failing statement as "Error CODE: MESSAGE" on the error
// stream, then goes on. Also answers the interactive meta-commands.
//
// The shell owns its database; the streams are borrowed. Nothing escapes
// RunScript or RunMetaCommand except std::bad_alloc.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "engine/sql/sql_store.h"

namespace velmora {

class TSqlShell {
 public:
  // `database`: a directory of tables or "MEMORY".
  TSqlShell(std::ostream& out, std::ostream& err, bool header,
            std::string database = kMemoryDatabaseName)
      : out_(out), err_(err), header_(header), database_(std::move(database)) {}

  // Runs every statement of `script`; false when any failed.
  bool RunScript(std::string_view script);
  // Handles a line that begins with "."; false for ".quit".
  bool RunMetaCommand(std::string_view line);
  bool AnyFailed() const noexcept { return any_failed_; }
  TSqlDatabase& Database() noexcept { return database_; }

 private:
  bool RunStatement(const std::string& text, int line, int column);
  void PrintSchema(TSqlStoredTable& table);
  void PrintIndexes(TSqlStoredTable& table);

  std::ostream& out_;
  std::ostream& err_;
  bool header_;
  bool any_failed_ = false;
  TSqlDatabase database_;
};

}  // namespace velmora
