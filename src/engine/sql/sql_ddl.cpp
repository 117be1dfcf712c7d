#include "engine/sql/sql_ddl.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "engine/storage/make_temp_name.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

bool ReadInt(const TToken& t, std::int32_t& out) {
  if (t.TokenType != TTokenType::tktInt) return false;
  const auto r = std::from_chars(t.Text.data(), t.Text.data() + t.Text.size(), out);
  return r.ec == std::errc() && r.ptr == t.Text.data() + t.Text.size();
}

bool NeedsSize(FieldType t) {
  return t == FieldType::ftString || t == FieldType::ftBytes || t == FieldType::ftWideString;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void TVazuDDLTableManipulation::ParseCommand() {
  CheckEnd();
}

void TVazuDDLTableManipulation::CheckEnd() {
  if (NextToken()) Fail(2015);
}

void TVazuDDLTableManipulation::ParseTableName() {
  if (!IsNameToken(false, true)) Fail(2003);
  if (Is(rw::kMemory)) {
    InMemory = true;
    NextToken();
    if (!IsNameToken(false, true)) Fail(2152);
  }
  TableName = current_.Text;
  NextToken();
}

void TVazuDDLTableManipulation::ExpectCommaOrParen(int code) {
  if (!IsKind(TTokenType::tktComma) && !IsKind(TTokenType::tktRightParenthesis)) Fail(code);
}

void TVazuDDLTableManipulation::ParseFieldTail(TVazuFieldDef& field, bool alter) {
  while (!IsKind(TTokenType::tktComma) && !IsKind(TTokenType::tktRightParenthesis)) {
    if (!HasToken() || !IsNameToken()) Fail(2044);
    if (Is(rw::kNot)) {
      NextToken();
      if (!IsKind(TTokenType::tktReservedWord)) Fail(2012);
      if (!Is(rw::kNull)) Fail(2011);
      field.Nullable = 0;
    } else if (Is(rw::kNull)) {
      field.Nullable = 1;
    } else if (alter) {
      const FieldType t = FieldTypeFromSqlName(current_.Text);
      if (t != FieldType::ftUnknown) {
        field.DataType = t;
        if (NeedsSize(t)) {
          NextToken();
          if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2008);
          NextToken();
          if (!ReadInt(current_, field.Size) || field.Size <= 0) Fail(2009);
          NextToken();
          if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2010);
        }
      }
    }
    NextToken();
  }
}

void TVazuDDLTableManipulation::ParseDefinitions(bool alter) {
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2004);
  while (true) {
    NextToken();
    if (!IsNameToken()) Fail(2005);
    if (Is(rw::kPassword)) {
      NextToken();
      if (!IsKind(TTokenType::tktQuotedString)) Fail(2016);
      Password = current_.Text;
      NextToken();
      ExpectCommaOrParen(2017);
    } else if (alter && Is(rw::kNew)) {
      NextToken();
      if (!IsKind(TTokenType::tktReservedWord)) Fail(2016);
      if (Is(rw::kPassword)) {
        NextToken();
        if (!IsKind(TTokenType::tktQuotedString)) Fail(2016);
        NewPassword = current_.Text;
        NewPasswordGiven = true;
      }
      NextToken();
      ExpectCommaOrParen(2017);
    } else if (Is(rw::kBlobcompressionlevel)) {
      NextToken();
      if (!IsKind(TTokenType::tktString) && !IsKind(TTokenType::tktReservedWord)) Fail(2019);
      const std::string level = Upper(current_.Text);
      const auto* end = std::end(kBlobCompressionNames);
      const auto* at = std::find_if(std::begin(kBlobCompressionNames), end,
                                    [&](const char* n) { return level == n; });
      if (at == end) Fail(2020);
      BlobCompression = static_cast<std::int32_t>(at - std::begin(kBlobCompressionNames));
      NextToken();
      ExpectCommaOrParen(2021);
    } else if (Is(rw::kBlobblocksize)) {
      NextToken();
      if (!ReadInt(current_, BlobBlockSize)) Fail(2023);
      NextToken();
      ExpectCommaOrParen(2024);
    } else if (Is(rw::kLastautoinc)) {
      NextToken();
      if (!ReadInt(current_, LastAutoInc)) Fail(2026);
      NextToken();
      ExpectCommaOrParen(2027);
    } else if (Is(rw::kAutoindexes) || Is(rw::kNoautoindexes)) {
      AutoIndexes = Is(rw::kAutoindexes);
      NextToken();
      ExpectCommaOrParen(2017);
    } else if (TToken next; Is(rw::kPrimary) && Lexer().PeekToken(next) &&
                            TVazuLexer::IsReservedWord(next, rw::kKey)) {
      NextToken();
      NextToken();
      if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2004);
      while (true) {
        NextToken();
        if (!IsKind(TTokenType::tktString) && !IsKind(TTokenType::tktReservedWord) &&
            !IsKind(TTokenType::tktBracketedString)) {
          Fail(2119);
        }
        PrimaryKeyFields.push_back(current_.Text);
        NextToken();
        if (IsKind(TTokenType::tktComma)) continue;
        if (IsKind(TTokenType::tktRightParenthesis)) break;
        Fail(2120);
      }
      NextToken();
      ExpectCommaOrParen(2120);
    } else {
      TVazuFieldDef field;
      field.Name = current_.Text;
      NextToken();
      if (alter) {
        field.Nullable = 2;
        ParseFieldTail(field, true);
      } else {
        if (!IsNameToken(false, true)) Fail(2006);
        field.DataType = FieldTypeFromSqlName(current_.Text);
        if (field.DataType == FieldType::ftUnknown || !IsSqlFieldType(field.DataType)) Fail(2007);
        if (NeedsSize(field.DataType)) {
          NextToken();
          if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2008);
          NextToken();
          if (!ReadInt(current_, field.Size) || field.Size <= 0) Fail(2009);
          NextToken();
          if (!IsKind(TTokenType::tktRightParenthesis)) Fail(2010);
        }
        NextToken();
        ParseFieldTail(field, false);
      }
      FieldDefs.push_back(std::move(field));
    }
    if (IsKind(TTokenType::tktRightParenthesis)) break;
  }
}

void TVazuDDLTableManipulation::AddPrimaryKey(TSqlTable& table) const {
  if (PrimaryKeyFields.empty()) return;
  TSqlIndexDef def;
  def.Name = MakeTempName("PK_" + PrimaryKeyFields.front());
  def.Unique = true;
  def.Primary = true;
  for (const auto& name : PrimaryKeyFields) {
    const int f = table.FieldIndex(name);
    if (f < 0) throw ETblException(33, "", {name});
    def.Fields.push_back(f);
    def.Descending.push_back(false);
    def.CaseInsensitive.push_back(false);
  }
  table.AddIndex(std::move(def));
}

void TVazuDDLCreateTable::ParseCommand() {
  NextTokenOrFail(1004);
  ParseTableName();
  ParseDefinitions(false);
  CheckEnd();
}

void TVazuDDLCreateTable::Execute(TSqlDatabase& database) {
  if (database.Find(TableName) != nullptr) throw ETblException(2117, "", {TableName});
  try {
    std::vector<TSqlFieldDef> fields;
    for (const auto& d : FieldDefs) {
      const bool clash = std::any_of(fields.begin(), fields.end(), [&](const TSqlFieldDef& f) {
        return EqualsNoCase(f.Name, d.Name);
      });
      if (clash) throw std::runtime_error("Duplicate field name '" + d.Name + "'");
      fields.push_back(TSqlFieldDef{d.Name, d.DataType, d.Size, d.Nullable == 0});
    }
    TSqlTable& table = database.Create(TableName, std::move(fields));
    try {
      AddPrimaryKey(table);
      if (LastAutoInc >= 0 && LastAutoInc != table.LastAutoInc()) table.SetLastAutoInc(LastAutoInc);
    } catch (...) {
      database.Drop(TableName);
      throw;
    }
  } catch (const std::exception& e) {
    throw ETblException(2014, "", {e.what()});
  }
}

void TVazuDDLDropTable::ParseCommand() {
  NextTokenOrFail(2037);
  ParseTableName();
  if (HasToken()) Fail(2015);
}

void TVazuDDLDropTable::Execute(TSqlDatabase& database) {
  if (!database.Drop(TableName)) {
    const ETblException missing(4, "", {TableName, "MEMORY", "", 1});
    throw ETblException(2033, "", {missing.what()});
  }
}

void TVazuDDLAlterTable::ParseCommand() {
  NextTokenOrFail(2039);
  ParseTableName();
  if (!IsKind(TTokenType::tktReservedWord)) Fail(2041);
  if (Is(rw::kAdd)) {
    Mode = 0;
  } else if (Is(rw::kDrop)) {
    Mode = 1;
  } else if (Is(rw::kModify)) {
    Mode = 2;
  } else {
    Fail(2040);
  }
  NextTokenOrFail(2042);
  ParseDefinitions(true);
  CheckEnd();
}

void TVazuDDLAlterTable::Execute(TSqlDatabase& database) {
  TSqlTable* table = database.Find(TableName);
  if (Mode == 2 && table != nullptr) {
    for (const auto& d : FieldDefs) {
      if (table->FieldIndex(d.Name) < 0) throw ETblException(2048, "", {d.Name});
    }
  }
  try {
    if (table == nullptr) {
      throw ETblException(4, "", {TableName, "MEMORY", "", 1});
    }
    std::vector<TSqlFieldDef> fields = table->Fields();
    std::vector<int> source(fields.size());
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int>(i);
    for (const auto& d : FieldDefs) {
      const int at = table->FieldIndex(d.Name);
      if (Mode == 0) {
        if (at >= 0) throw std::runtime_error("Field '" + d.Name + "' already exists");
        if (d.DataType == FieldType::ftUnknown) {
          throw std::runtime_error("Field type of '" + d.Name + "' not given");
        }
        fields.push_back(TSqlFieldDef{d.Name, d.DataType, d.Size, d.Nullable == 0});
        source.push_back(-1);
      } else if (Mode == 1) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (EqualsNoCase(fields[i].Name, d.Name)) {
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
            source.erase(source.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
      } else {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (!EqualsNoCase(fields[i].Name, d.Name)) continue;
          if (d.DataType != FieldType::ftUnknown) {
            fields[i].DataType = d.DataType;
            fields[i].Size = d.Size;
          }
          if (d.Nullable != 2) fields[i].Required = d.Nullable == 0;
        }
      }
    }
    table->Restructure(std::move(fields), source);
    if (!PrimaryKeyFields.empty()) {
      for (const auto& def : table->Indexes()) {
        if (def.Primary) {
          table->DropIndex(def.Name);
          break;
        }
      }
      AddPrimaryKey(*table);
    }
    if (LastAutoInc >= 0 && LastAutoInc != table->LastAutoInc()) table->SetLastAutoInc(LastAutoInc);
  } catch (const std::exception& e) {
    throw ETblException(2047, "", {e.what()});
  }
}

void TVazuDDLCreateIndex::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(2051);
  if (Is(rw::kUnique)) {
    Unique = true;
    NextToken();
    if (!IsKind(TTokenType::tktReservedWord)) Fail(2052);
  }
  if (!Is(rw::kIndex)) Fail(2052);
  NextToken();
  if (!IsNameToken()) Fail(2053);
  IndexName = current_.Text;
  NextToken();
  if (!Is(rw::kOn)) Fail(2054);
  NextToken();
  if (!IsNameToken()) Fail(2055);
  TableName = current_.Text;
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2056);
  while (true) {
    NextToken();
    if (Is(rw::kPassword)) {
      NextToken();
      if (!IsKind(TTokenType::tktQuotedString)) Fail(2059);
      Password = current_.Text;
      NextToken();
    } else {
      if (!IsNameToken()) Fail(2057);
      TVazuIndexField field;
      field.Name = current_.Text;
      NextToken();
      while (!IsKind(TTokenType::tktComma) && !IsKind(TTokenType::tktRightParenthesis)) {
        if (!HasToken()) Fail(2058);
        if (Is(rw::kAsc)) {
          field.Descending = false;
        } else if (Is(rw::kDesc)) {
          field.Descending = true;
        } else if (IsText("CASE") || Is(rw::kCase)) {
          field.CaseInsensitive = false;
        } else if (Is(rw::kNocase)) {
          field.CaseInsensitive = true;
        }
        NextToken();
      }
      IndexFields.push_back(std::move(field));
    }
    if (IsKind(TTokenType::tktRightParenthesis)) break;
    if (!IsKind(TTokenType::tktComma)) Fail(2058);
  }
  if (NextToken()) Fail(2050);
}

void TVazuDDLCreateIndex::Execute(TSqlDatabase& database) {
  TSqlTable& table = database.Open(TableName);
  for (const auto& def : table.Indexes()) {
    if (EqualsNoCase(def.Name, IndexName)) {
      throw std::runtime_error("TVazuTable.AddIndex - Index '" + IndexName + "' already exists");
    }
  }
  TSqlIndexDef def;
  def.Name = IndexName;
  def.Unique = Unique;
  for (const auto& f : IndexFields) {
    const int at = table.FieldIndex(f.Name);
    if (at < 0) throw ETblException(33, "", {f.Name});
    def.Fields.push_back(at);
    def.Descending.push_back(f.Descending);
    def.CaseInsensitive.push_back(f.CaseInsensitive);
  }
  table.AddIndex(std::move(def));
}

void TVazuDDLDropIndex::ParseCommand() {
  NextTokenOrFail(2060);
  if (!IsNameToken()) Fail(2060);
  TableName = current_.Text;
  NextTokenOrFail(2063);
  if (!IsKind(TTokenType::tktDot)) FailExpected(2064, ".");
  NextTokenOrFail(2065);
  if (!IsNameToken()) Fail(2065);
  IndexName = current_.Text;
  if (!NextToken()) return;
  if (Is(rw::kPassword)) {
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(2066);
    Password = current_.Text;
    if (!NextToken()) return;
  }
  Fail(2061);
}

void TVazuDDLDropIndex::Execute(TSqlDatabase& database) {
  TSqlTable& table = database.Open(TableName);
  if (!table.DropIndex(IndexName)) {
    throw std::runtime_error("TVazuTable.DeleteIndex - Index '" + IndexName + "' not found");
  }
}

}  // namespace velmora
