/*
 * Keeps named parameters in a vector in the order they were first set, and finds them by a linear
 * scan with an ASCII case-insensitive name test. Set overwrites the value of a name already
 * present or appends a new entry, so each name appears once; Find is FindOrNull plus an
 * EParamNotFound throw.
 */
#include "engine/sql/sql_params.h"

namespace velmora {
namespace {

// Lengths must match first; then only a to z fold to upper case, so "id" equals "ID" while any
// other byte must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

EParamNotFound::EParamNotFound(std::string_view name)
    : std::runtime_error("Parameter '" + std::string(name) + "' not found") {}

void TSqlParams::Set(std::string_view name, TETblValue value) {
  for (TSqlParam& item : items_) {
    if (SameName(item.Name, name)) {
      item.Value = std::move(value);
      return;
    }
  }
  items_.push_back(TSqlParam{std::string(name), std::move(value)});
}

const TSqlParam* TSqlParams::FindOrNull(std::string_view name) const noexcept {
  for (const TSqlParam& item : items_) {
    if (SameName(item.Name, name)) return &item;
  }
  return nullptr;
}

const TSqlParam& TSqlParams::Find(std::string_view name) const {
  const TSqlParam* item = FindOrNull(name);
  if (item == nullptr) throw EParamNotFound(name);
  return *item;
}

}  // namespace velmora
