// Table definition commands: CREATE TABLE, DROP TABLE, ALTER TABLE
// (ADD, DROP, MODIFY), CREATE [UNIQUE] INDEX and DROP INDEX. The script
// processor has consumed the leading keywords; each command parses the rest
// into a description and carries it out on the database.
//
// Failures throw ETblException: parse codes 2003 to 2066, execution wrapped
// in 2014 (create), 2033 (drop) and 2047 (alter), except 2117 and 2048.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dataset/table.h"
#include "engine/sql/sql_command.h"

namespace velmora {

struct TVazuFieldDef {
  std::string Name;
  FieldType DataType = FieldType::ftUnknown;  // ftUnknown: unchanged (ALTER)
  std::int32_t Size = 0;
  std::uint8_t Nullable = 1;  // 0 NOT NULL, 1 NULL, 2 not given (ALTER)
};

struct TVazuIndexField {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// BLOB compression keywords and their levels.
constexpr const char* kBlobCompressionNames[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};

class TVazuDDLTableManipulation : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  std::string Password;
  std::int32_t BlobBlockSize = 0;
  std::int32_t BlobCompression = 0;
  bool BlobCompressionGiven = false;
  std::int32_t LastAutoInc = -1;
  std::string TableName;
  std::vector<TVazuFieldDef> FieldDefs;
  std::vector<std::string> PrimaryKeyFields;
  bool AutoIndexes = false;

  void ParseCommand() override;

 protected:
  void ParseTableName();
  // Reads "(" options and field specifications ")"; `alter` reads ALTER's
  // field form (type optional, NEW PASSWORD).
  void ParseDefinitions(bool alter);
  void ParseFieldTail(TVazuFieldDef& field, bool alter);
  void CheckEnd();
  void ExpectCommaOrParen(int code);
  IndexDef PrimaryKeyDef() const;
  TCompressionLevel Compression() const;
  std::string NewPassword;
  bool NewPasswordGiven = false;
};

class TVazuDDLCreateTable : public TVazuDDLTableManipulation {
 public:
  using TVazuDDLTableManipulation::TVazuDDLTableManipulation;
  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

class TVazuDDLDropTable : public TVazuDDLTableManipulation {
 public:
  using TVazuDDLTableManipulation::TVazuDDLTableManipulation;
  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

class TVazuDDLAlterTable : public TVazuDDLTableManipulation {
 public:
  using TVazuDDLTableManipulation::TVazuDDLTableManipulation;
  int Mode = 0;  // 0 ADD, 1 DROP, 2 MODIFY
  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

class TVazuDDLCreateIndex : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  bool Unique = false;
  std::string IndexName;
  std::string TableName;
  std::string Password;
  std::vector<TVazuIndexField> IndexFields;
  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

class TVazuDDLDropIndex : public TVazuSQLCommand {
 public:
  using TVazuSQLCommand::TVazuSQLCommand;
  std::string TableName;
  std::string IndexName;
  std::string Password;
  void ParseCommand() override;
  void Execute(TSqlDatabase& database) override;
};

}  // namespace velmora
