// TSqlParams: the named parameters of an SQL text (":name" in the text),
// each with its value. The lexer substitutes them while tokenising; names
// compare without regard to ASCII letter case.
//
// Owned by the query or caller that fills it; not synchronised. Find throws
// EParamNotFound ("Parameter '%s' not found") for an unknown name.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/tbl_value.h"

namespace velmora {

class EParamNotFound : public std::runtime_error {
 public:
  explicit EParamNotFound(std::string_view name);
};

struct TSqlParam {
  std::string Name;
  TETblValue Value;  // NULL for an unbound parameter
};

class TSqlParams {
 public:
  // Sets (adding when missing) the parameter `name`.
  void Set(std::string_view name, TETblValue value);
  // nullptr when there is no such parameter.
  const TSqlParam* FindOrNull(std::string_view name) const noexcept;
  const TSqlParam& Find(std::string_view name) const;
  const std::vector<TSqlParam>& Items() const noexcept { return items_; }

 private:
  std::vector<TSqlParam> items_;
};

}  // namespace velmora
