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
  TableName = current_->Text;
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
      const FieldType t = FieldTypeFromSqlName(current_->Text);
      if (t != FieldType::ftUnknown) {
        field.DataType = t;
        if (NeedsSize(t)) {
          NextToken();
          if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2008);
          NextToken();
          if (!ReadInt(*current_, field.Size) || field.Size <= 0) Fail(2009);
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
      Password = current_->Text;
      NextToken();
      ExpectCommaOrParen(2017);
    } else if (alter && Is(rw::kNew)) {
      NextToken();
      if (!IsKind(TTokenType::tktReservedWord)) Fail(2016);
      if (Is(rw::kPassword)) {
        NextToken();
        if (!IsKind(TTokenType::tktQuotedString)) Fail(2016);
        NewPassword = current_->Text;
        NewPasswordGiven = true;
      }
      NextToken();
      ExpectCommaOrParen(2017);
    } else if (Is(rw::kBlobcompressionlevel)) {
      NextToken();
      if (!IsKind(TTokenType::tktString) && !IsKind(TTokenType::tktReservedWord)) Fail(2019);
      const std::string level = Upper(current_->Text);
      const auto* end = std::end(kBlobCompressionNames);
      const auto* at = std::find_if(std::begin(kBlobCompressionNames), end,
                                    [&](const char* n) { return level == n; });
      if (at == end) Fail(2020);
      BlobCompression = static_cast<std::int32_t>(at - std::begin(kBlobCompressionNames));
      BlobCompressionGiven = true;
      NextToken();
      ExpectCommaOrParen(2021);
    } else if (Is(rw::kBlobblocksize)) {
      NextToken();
      if (!ReadInt(*current_, BlobBlockSize)) Fail(2023);
      NextToken();
      ExpectCommaOrParen(2024);
    } else if (Is(rw::kLastautoinc)) {
      NextToken();
      if (!ReadInt(*current_, LastAutoInc)) Fail(2026);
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
        PrimaryKeyFields.push_back(current_->Text);
        NextToken();
        if (IsKind(TTokenType::tktComma)) continue;
        if (IsKind(TTokenType::tktRightParenthesis)) break;
        Fail(2120);
      }
      NextToken();
      ExpectCommaOrParen(2120);
    } else {
      TVazuFieldDef field;
      field.Name = current_->Text;
      NextToken();
      if (alter) {
        field.Nullable = 2;
        ParseFieldTail(field, true);
      } else {
        if (!IsNameToken(false, true)) Fail(2006);
        field.DataType = FieldTypeFromSqlName(current_->Text);
        if (field.DataType == FieldType::ftUnknown || !IsSqlFieldType(field.DataType)) Fail(2007);
        if (NeedsSize(field.DataType)) {
          NextToken();
          if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2008);
          NextToken();
          if (!ReadInt(*current_, field.Size) || field.Size <= 0) Fail(2009);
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

IndexDef TVazuDDLTableManipulation::PrimaryKeyDef() const {
  std::string fields;
  for (const auto& name : PrimaryKeyFields) fields += (fields.empty() ? "" : ",") + name;
  return IndexDef(MakeTempName("PK_" + PrimaryKeyFields.front()), fields,
                  ToOptions(IndexOption::ixPrimary));
}

TCompressionLevel TVazuDDLTableManipulation::Compression() const {
  return static_cast<TCompressionLevel>(std::clamp(BlobCompression, 0, 3));
}

void TVazuDDLCreateTable::ParseCommand() {
  NextTokenOrFail(1004);
  ParseTableName();
  ParseDefinitions(false);
  CheckEnd();
}

void TVazuDDLCreateTable::Execute(TSqlDatabase& database) {
  if (database.Exists(TableName, InMemory)) throw ETblException(2117, "", {TableName});
  try {
    std::vector<FieldDef> fields;
    for (const auto& d : FieldDefs) {
      const bool clash = std::any_of(fields.begin(), fields.end(), [&](const FieldDef& f) {
        return EqualsNoCase(f.Name, d.Name);
      });
      if (clash) throw std::runtime_error("Duplicate field name '" + d.Name + "'");
      fields.push_back(FieldDef{d.Name, d.DataType, d.Size, d.Nullable == 0});
    }
    std::vector<IndexDef> indexes;
    if (!PrimaryKeyFields.empty()) indexes.push_back(PrimaryKeyDef());
    auto component = database.NewComponent(TableName, InMemory, Password);
    component->FieldDefs() = std::move(fields);
    component->IndexDefs() = std::move(indexes);
    component->SetAutoIndexes(AutoIndexes);
    component->SetEncrypted(!Password.empty());
    component->SetBLOBCompression(Compression());
    if (BlobBlockSize > 0) component->SetBLOBBlockSize(BlobBlockSize);
    component->CreateTable();
    if (LastAutoInc >= 0) {
      TSqlStoredTable& table = database.Open(TableName, InMemory, Password);
      if (LastAutoInc != table.LastAutoInc()) table.SetLastAutoInc(LastAutoInc);
    }
  } catch (const ETblException& e) {
    if (e.NativeErrorCode() == 2117) throw;
    throw ETblException(2014, "", {e.what()});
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
  try {
    database.Drop(TableName, InMemory, Password);
  } catch (const std::exception& e) {
    throw ETblException(2033, "", {e.what()});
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
  TSqlStoredTable* table = database.Find(TableName, InMemory, Password);
  if (Mode == 2 && table != nullptr) {
    for (const auto& d : FieldDefs) {
      if (table->FieldIndex(d.Name) < 0) throw ETblException(2048, "", {d.Name});
    }
  }
  try {
    TSqlStoredTable& open = database.Open(TableName, InMemory, Password);
    TVazuTable& current = open.Component();
    std::vector<FieldDef> fields = current.FieldDefList();
    std::vector<IndexDef> indexes;
    bool auto_indexes = false;
    for (IndexDef& def : current.CurrentIndexDefs()) {
      if (def.Name.rfind("@@", 0) == 0) auto_indexes = true;
      if (def.Name.rfind('@', 0) == 0) continue;  // made again by the engine
      indexes.push_back(std::move(def));
    }
    const std::int32_t last_autoinc = open.LastAutoInc();
    const std::int32_t block_size = current.BLOBBlockSize();
    const TCompressionLevel compression = current.BLOBCompression();
    database.Release(TableName, InMemory);

    const auto drop_primary = [&]() {
      auto primary = std::find_if(indexes.begin(), indexes.end(), [](const IndexDef& d) {
        return HasOption(d.Options, IndexOption::ixPrimary);
      });
      if (primary != indexes.end()) indexes.erase(primary);
    };
    for (const auto& d : FieldDefs) {
      auto at = std::find_if(fields.begin(), fields.end(),
                             [&](const FieldDef& f) { return EqualsNoCase(f.Name, d.Name); });
      if (Mode == 0) {
        if (at != fields.end()) throw std::runtime_error("Field '" + d.Name + "' already exists");
        if (d.DataType == FieldType::ftUnknown) {
          throw std::runtime_error("Field type of '" + d.Name + "' not given");
        }
        fields.push_back(FieldDef{d.Name, d.DataType, d.Size, d.Nullable == 0});
      } else if (Mode == 1) {
        if (at != fields.end()) fields.erase(at);
      } else if (at != fields.end()) {
        if (d.DataType != FieldType::ftUnknown) {
          at->Type = d.DataType;
          at->Size = d.Size;
        }
        if (d.Nullable != 2) at->Required = d.Nullable == 0;
      }
    }
    if (Mode == 1) {
      // Indexes over a dropped field go with it.
      std::erase_if(indexes, [&](const IndexDef& def) {
        for (const auto& name : SplitNameList(def.Fields)) {
          const bool kept = std::any_of(fields.begin(), fields.end(),
                                        [&](const FieldDef& f) { return SameName(f.Name, name); });
          if (!kept) return true;
        }
        return false;
      });
    }
    // The primary index stays unless a new PRIMARY KEY replaces it (or a
    // dropped field took it along above): an ALTER that only adds or
    // changes a column must not lift the key's uniqueness.
    if (!PrimaryKeyFields.empty()) {
      drop_primary();
      indexes.push_back(PrimaryKeyDef());
    }

    auto component = database.NewComponent(TableName, InMemory, Password);
    component->RestructureFieldDefs() = std::move(fields);
    component->RestructureIndexDefs() = std::move(indexes);
    component->SetAutoIndexes(auto_indexes);
    const std::string password = NewPasswordGiven ? NewPassword : Password;
    component->RestructureTable(!password.empty(), password,
                                BlobCompressionGiven ? Compression() : compression,
                                BlobBlockSize > 0 ? BlobBlockSize : block_size);
    component.reset();
    TSqlStoredTable& changed = database.Open(TableName, InMemory, password);
    const std::int32_t wanted = LastAutoInc >= 0 ? LastAutoInc : last_autoinc;
    if (wanted != changed.LastAutoInc()) changed.SetLastAutoInc(wanted);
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
  IndexName = current_->Text;
  NextToken();
  if (!Is(rw::kOn)) Fail(2054);
  NextToken();
  if (!IsNameToken()) Fail(2055);
  TableName = current_->Text;
  NextToken();
  if (!IsKind(TTokenType::tktLeftParenthesis)) Fail(2056);
  while (true) {
    NextToken();
    if (Is(rw::kPassword)) {
      NextToken();
      if (!IsKind(TTokenType::tktQuotedString)) Fail(2059);
      Password = current_->Text;
      NextToken();
    } else {
      if (!IsNameToken()) Fail(2057);
      TVazuIndexField field;
      field.Name = current_->Text;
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
  std::string fields;
  std::string descending;
  std::string no_case;
  const auto append = [](std::string& list, const std::string& name) {
    list += (list.empty() ? "" : ";") + name;
  };
  for (const auto& f : IndexFields) {
    append(fields, f.Name);
    if (f.Descending) append(descending, f.Name);
    if (f.CaseInsensitive) append(no_case, f.Name);
  }
  TSqlStoredTable& table = database.Open(TableName, false, Password);
  for (const auto& name : SplitNameList(fields)) {
    if (table.FieldIndex(name) < 0) throw ETblException(33, "", {name});
  }
  database.Release(TableName);
  auto component = database.NewComponent(TableName, false, Password);
  component->Open();
  component->AddIndex(IndexName, fields, no_case, descending,
                      Unique ? ToOptions(IndexOption::ixUnique) : IndexOptions{0});
  component->Close();
}

void TVazuDDLDropIndex::ParseCommand() {
  NextTokenOrFail(2060);
  if (!IsNameToken()) Fail(2060);
  TableName = current_->Text;
  NextTokenOrFail(2063);
  if (!IsKind(TTokenType::tktDot)) FailExpected(2064, ".");
  NextTokenOrFail(2065);
  if (!IsNameToken()) Fail(2065);
  IndexName = current_->Text;
  if (!NextToken()) return;
  if (Is(rw::kPassword)) {
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(2066);
    Password = current_->Text;
    if (!NextToken()) return;
  }
  Fail(2061);
}

void TVazuDDLDropIndex::Execute(TSqlDatabase& database) {
  database.Open(TableName, false, Password);
  database.Release(TableName);
  auto component = database.NewComponent(TableName, false, Password);
  component->Open();
  component->DeleteIndex(IndexName);
  component->Close();
}

}  // namespace velmora
