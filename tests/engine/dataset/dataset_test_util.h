// Shared pieces of the dataset tests: a temporary directory and a table made
// in it with a few typed fields.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/table.h"

namespace velmora::testing {

// The message of what `action` throws; "" when it throws nothing.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-ds-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Fields: fName String(40), fSize Integer, fKind String(10) required? no.
inline std::vector<FieldDef> PeopleFields() {
  return {{"fName", FieldType::ftString, 40, false},
          {"fSize", FieldType::ftInteger, 0, false},
          {"fKind", FieldType::ftString, 10, false}};
}

inline void MakeTable(TVazuTable& table, const std::string& directory, const std::string& name,
                      std::vector<FieldDef> fields = PeopleFields(),
                      std::vector<IndexDef> indexes = {}) {
  table.SetDatabaseName(directory);
  table.SetTableName(name);
  table.FieldDefs() = std::move(fields);
  table.IndexDefs() = std::move(indexes);
  table.CreateTable();
}

inline void AddRow(TVazuTable& table, const std::string& name, std::int32_t size,
                   const std::string& kind) {
  table.Append();
  table.FieldByName("fName").SetAsString(name);
  table.FieldByName("fSize").SetAsInteger(size);
  table.FieldByName("fKind").SetAsString(kind);
  table.Post();
}

// The fName values in visiting order.
inline std::vector<std::string> Names(TVazuTable& table) {
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) {
    names.push_back(table.FieldByName("fName").AsString());
  }
  return names;
}

// A table of five people in a fresh directory, open.
class PeopleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTable(table_, dir_.Path(), "People", PeopleFields(),
              {IndexDef("ixName", "fName"), IndexDef("ixSize", "fSize")});
    table_.Open();
    AddRow(table_, "Dora", 4, "b");
    AddRow(table_, "Anna", 1, "a");
    AddRow(table_, "Emil", 5, "a");
    AddRow(table_, "Carl", 3, "b");
    AddRow(table_, "Bert", 2, "a");
  }

  TempDir dir_;
  TVazuTable table_;
};

}  // namespace velmora::testing
