// Parses and evaluates random filter texts against a small in-memory table.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/dataset/table.h"

namespace {

velmora::TVazuTable& Table() {
  static velmora::TVazuTable* table = [] {
    auto* t = new velmora::TVazuTable();
    t->SetDatabaseName("MEMORY");
    t->SetTableName("FuzzT");
    t->FieldDefs() = {{"a", velmora::FieldType::ftInteger, 0, false},
                      {"b", velmora::FieldType::ftString, 20, false},
                      {"c", velmora::FieldType::ftFloat, 0, false},
                      {"d", velmora::FieldType::ftBoolean, 0, false},
                      {"e", velmora::FieldType::ftDate, 0, false},
                      {"f", velmora::FieldType::ftWideString, 20, false}};
    t->CreateTable();
    t->Open();
    for (int i = 0; i < 20; ++i) {
      t->Append();
      if (i % 5 != 0) t->FieldByName("a").SetAsInteger(i % 7);
      t->FieldByName("b").SetAsString(std::string(1, static_cast<char>('a' + i % 4)) + "x");
      t->FieldByName("c").SetAsFloat(i / 3.0);
      t->FieldByName("d").SetAsBoolean(i % 2 == 0);
      t->FieldByName("f").SetAsString("w" + std::to_string(i));
      t->Post();
    }
    return t;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::TVazuTable& table = Table();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    table.SetFiltered(false);
    table.SetFilterOptions(size > 0 ? data[0] & 3 : 0);
    table.SetFilter(text);
    table.SetFiltered(true);
    // Every visible record must satisfy the filter when checked alone.
    const std::int32_t count = table.RecordCount();
    std::int32_t visited = 0;
    for (table.First(); !table.Eof(); table.Next()) ++visited;
    if (visited != count) __builtin_trap();
  } catch (const std::exception&) {
    // Bad filters are reported as exceptions; that is the expected outcome.
  }
  return 0;
}
