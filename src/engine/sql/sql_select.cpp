#include "engine/sql/sql_select.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "engine/storage/make_temp_name.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

using NodePtr = std::unique_ptr<TETblExprNode>;

bool IsOperatorWord(const TToken& t) {
  if (t.TokenType != TTokenType::tktString || t.Text.empty()) return false;
  const char c = t.Text.front();
  return c == '=' || c == '<' || c == '>' || c == '+' || c == '-' || c == '/' || c == '|' ||
         c == ':';
}

bool ParseInt32(const std::string& text, std::int32_t& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// True only for a Boolean true; NULL and false reject the row.
bool Accepts(TETblExprNode& node) {
  const TETblValue& v = node.Evaluate();
  if (v.IsNull()) return false;
  if (v.DataType() == FieldType::ftBoolean) return v.BooleanValue();
  TETblValue copy = v;
  ConvertValue(copy, FieldType::ftBoolean);
  return !copy.IsNull() && copy.BooleanValue();
}

// Orders whole rows; NULLs equal each other and sort first.
struct RowLess {
  std::size_t Width = 0;  // compare the first Width values (0: all)
  bool operator()(const TSqlRow& a, const TSqlRow& b) const {
    const std::size_t n = Width != 0 ? Width : std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const int c = CompareForOrder(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return false;
  }
};

// Finds stored keys that compare equal to a probe key. While every key has
// a byte form that decides equality by itself (printable ASCII text, whole
// numbers, the same kinds in every key), a hash table answers; otherwise an
// ordered map over all keys, built on first need, does.
class TKeyTable {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  explicit TKeyTable(std::size_t width) : width_(width) {}

  void Insert(const TSqlRow& key, std::size_t id) {
    const std::size_t pos = keys_.size();
    keys_.push_back(key);
    ids_.push_back(id);
    if (plain_) {
      std::string signature;
      if (PlainForm(key, form_, signature) && (pos == 0 || signature == signature_)) {
        signature_ = std::move(signature);
        hashed_.emplace(form_, pos);
      } else {
        plain_ = false;
        hashed_.clear();
      }
    }
    if (ordered_) ordered_->emplace(key, pos);
  }

  // Ids stored under keys equal to `key`, in the order they were stored.
  void Find(const TSqlRow& key, std::vector<std::size_t>& out) {
    out.clear();
    std::string signature;
    if (plain_ && PlainForm(key, form_, signature) && (keys_.empty() || signature == signature_)) {
      auto range = hashed_.equal_range(form_);
      for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    } else {
      EnsureOrdered();
      auto range = ordered_->equal_range(key);
      for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    }
    std::sort(out.begin(), out.end());
    for (auto& pos : out) pos = ids_[pos];
  }

  std::size_t FindFirst(const TSqlRow& key) {
    Find(key, found_);
    return found_.empty() ? kNone : found_.front();
  }

 private:
  static bool PlainForm(const TSqlRow& key, std::string& form, std::string& signature) {
    form.clear();
    signature.clear();
    for (const auto& v : key) {
      if (v.IsNull()) return false;
      switch (v.DataType()) {
        case FieldType::ftString: {
          const std::string_view text = v.StringValue();
          for (char c : text) {
            if (c < 0x20 || c > 0x7E) return false;
          }
          form += std::to_string(text.size());
          form += ':';
          form += text;
          signature += 'S';
          break;
        }
        case FieldType::ftSmallint:
          form += std::to_string(v.SmallIntValue()) + ';';
          signature += 'I';
          break;
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
          form += std::to_string(v.IntegerValue()) + ';';
          signature += 'I';
          break;
        case FieldType::ftWord:
          form += std::to_string(v.WordValue()) + ';';
          signature += 'I';
          break;
        case FieldType::ftLargeint:
          form += std::to_string(v.LargeIntValue()) + ';';
          signature += 'I';
          break;
        default:
          return false;
      }
    }
    return true;
  }

  void EnsureOrdered() {
    if (ordered_) return;
    ordered_ = std::make_unique<std::multimap<TSqlRow, std::size_t, RowLess>>(RowLess{width_});
    for (std::size_t pos = 0; pos < keys_.size(); ++pos) ordered_->emplace(keys_[pos], pos);
  }

  std::size_t width_;
  std::vector<TSqlRow> keys_;
  std::vector<std::size_t> ids_;
  bool plain_ = true;
  std::string signature_;
  std::string form_;
  std::vector<std::size_t> found_;
  std::unordered_multimap<std::string, std::size_t> hashed_;
  std::unique_ptr<std::multimap<TSqlRow, std::size_t, RowLess>> ordered_;
};

void CollectSlots(const TETblExprNode& node, const TSqlRowContext& ctx, std::set<int>& slots) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    if (f->FieldIndex >= 0)
      slots.insert(ctx.Columns()[static_cast<std::size_t>(f->FieldIndex)].Slot);
    return;
  }
  for (const auto& c : node.Children) CollectSlots(*c, ctx, slots);
}

// The context columns an expression reads.
void CollectColumns(const TETblExprNode& node, std::set<int>& columns) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    if (f->FieldIndex >= 0) columns.insert(f->FieldIndex);
    return;
  }
  for (const auto& c : node.Children) CollectColumns(*c, columns);
}

// The fields of slot `slot` that an expression reads.
void CollectFields(const TETblExprNode& node, const TSqlRowContext& ctx, int slot,
                   std::set<int>& fields) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    if (f->FieldIndex < 0) return;
    const auto& column = ctx.Columns()[static_cast<std::size_t>(f->FieldIndex)];
    if (column.Slot == slot) fields.insert(column.Field);
    return;
  }
  for (const auto& c : node.Children) CollectFields(*c, ctx, slot, fields);
}

// Binds a condition; a field no table has is reported as not found.
void CheckFieldsExist(const TETblExprNode& node, const TSqlRowContext& ctx) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    int index = -1;
    if (ctx.FindColumns(f->FieldName, f->TableName, index) == 0) {
      throw ETblException(
          1052, "", {f->TableName.empty() ? f->FieldName : f->TableName + "." + f->FieldName});
    }
    return;
  }
  for (const auto& c : node.Children) CheckFieldsExist(*c, ctx);
}

void BindCondition(TETblExprNode& node, const TSqlRowContext& ctx) {
  CheckFieldsExist(node, ctx);
  node.Bind(&ctx);
}

std::string UniqueName(const std::vector<std::string>& taken, std::string name) {
  auto exists = [&](const std::string& n) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return EqualsNoCase(t, n); });
  };
  if (!exists(name)) return name;
  name += "_1";
  for (int digit = 2; exists(name); ++digit) name += std::to_string(digit);
  return name;
}

// Rows a statement may visit before it is stopped (0: no limit).
thread_local std::size_t g_row_budget = 0;
thread_local std::size_t g_rows_visited = 0;

void CountVisit() {
  if (g_row_budget != 0 && ++g_rows_visited > g_row_budget) {
    throw std::length_error("The statement visits more rows than allowed");
  }
}

struct SourceNode {
  bool Leaf = true;
  int Slot = -1;
  TSqlStoredTable* Table = nullptr;
  std::vector<NodePtr> Filters;
  int Kind = join_kind::kCross;
  std::unique_ptr<SourceNode> Left;
  std::unique_ptr<SourceNode> Right;
  std::vector<NodePtr> On;
  std::vector<std::pair<TETblExprNode*, TETblExprNode*>> Keys;  // left side, right side
  std::vector<int> Slots;
  bool Nullable = false;
  int ScanIndex = -1;  // a leaf read in this index's order (ORDER BY)
};

class TSelectExecutor {
 public:
  TSelectExecutor(TVazuSQLSelect& select, TSqlDatabase& database)
      : select_(select), database_(database), ctx_(&database) {}

  TSqlResult Run();
  TSqlStoredTable& MatchRows(TSqlRowContext& ctx, std::vector<std::size_t>& ids);

 private:
  struct OutColumn {
    std::string Name;
    FieldType Type = FieldType::ftUnknown;
    int Size = 0;
    int Column = -1;                // context column, or -1 for an expression
    TETblExprNode* Expr = nullptr;  // owned by the select item
  };

  std::unique_ptr<SourceNode> BuildSource(TETblTableReference& ref, TSqlRowContext& ctx);
  void MarkNullable(SourceNode& node, bool nullable);
  void BindJoinConditions(SourceNode& node);
  void FindKeys(SourceNode& node);
  bool PlaceConjunct(SourceNode& node, NodePtr& conjunct);
  bool Produce(SourceNode& node, const std::function<bool()>& emit);
  bool ProduceLeaf(SourceNode& node, const std::function<bool()>& emit);
  bool ProduceJoin(SourceNode& node, const std::function<bool()>& emit);
  bool ProduceIndexJoin(SourceNode& node, const std::function<bool()>& emit, bool& done);
  bool ProduceLeftInKeyOrder(SourceNode& node, const std::function<bool()>& body);
  void BuildOutput();
  void BuildSortKeys();
  void ComputeRow(TSqlRow& row);
  bool UseOrderIndex();

  TVazuSQLSelect& select_;
  TSqlDatabase& database_;
  TSqlRowContext ctx_;
  std::unique_ptr<SourceNode> root_;
  std::vector<NodePtr> residual_;
  std::vector<OutColumn> out_;
  std::vector<int> sort_out_;     // per sort spec: out column, or -1
  std::vector<int> sort_hidden_;  // per sort spec: context column when not selected
  std::vector<std::size_t> current_ids_;
  bool order_lost_ = false;  // the ordered leaf answered through a lookup
};

std::unique_ptr<SourceNode> TSelectExecutor::BuildSource(TETblTableReference& ref,
                                                         TSqlRowContext& ctx) {
  auto node = std::make_unique<SourceNode>();
  if (ref.Kind == 0) {
    TSqlDatabase& home = ref.DatabaseName.empty() ? database_ : database_.Other(ref.DatabaseName);
    TSqlStoredTable& table = home.Open(ref.TableName, ref.InMemory, ref.Password);
    node->Table = &table;
    node->Slot = ctx.AddTable(table, ref.Alias.empty() ? ref.TableName : ref.Alias);
    node->Slots = {node->Slot};
    return node;
  }
  node->Leaf = false;
  node->Kind = ref.JoinKind;
  node->Left = BuildSource(*ref.LeftRef, ctx);
  node->Right = BuildSource(*ref.RightRef, ctx);
  node->Slots = node->Left->Slots;
  node->Slots.insert(node->Slots.end(), node->Right->Slots.begin(), node->Right->Slots.end());
  if (ref.OnCondition) {
    for (auto& c : ref.OnCondition->TakeConjuncts()) node->On.push_back(std::move(c));
  }
  auto add_equal = [&](const std::string& name) {
    auto side_alias = [&](const SourceNode& side) -> std::string {
      for (int slot : side.Slots) {
        if (ctx.SlotTable(slot).FieldIndex(name) >= 0) return ctx.SlotAlias(slot);
      }
      throw ETblException(20, "", {"", name, 0, 0});
    };
    auto cmp = std::make_unique<TETblExprNodeComparison>(op::kEqual);
    cmp->Add(std::make_unique<TETblExprNodeField>(side_alias(*node->Left), name));
    cmp->Add(std::make_unique<TETblExprNodeField>(side_alias(*node->Right), name));
    node->On.push_back(std::move(cmp));
  };
  if (ref.Natural) {
    for (int rs : node->Right->Slots) {
      for (const auto& f : ctx.SlotTable(rs).Fields()) {
        bool on_left = false;
        for (int ls : node->Left->Slots)
          on_left = on_left || ctx.SlotTable(ls).FieldIndex(f.Name) >= 0;
        if (on_left) add_equal(f.Name);
      }
    }
    if (node->Kind == join_kind::kCross) node->Kind = join_kind::kInner;
  }
  for (const auto& name : ref.UsingColumns) add_equal(name);
  return node;
}

void TSelectExecutor::MarkNullable(SourceNode& node, bool nullable) {
  node.Nullable = nullable;
  if (node.Leaf) return;
  const bool left_null =
      nullable || node.Kind == join_kind::kRight || node.Kind == join_kind::kFull;
  const bool right_null =
      nullable || node.Kind == join_kind::kLeft || node.Kind == join_kind::kFull;
  MarkNullable(*node.Left, left_null);
  MarkNullable(*node.Right, right_null);
}

void TSelectExecutor::BindJoinConditions(SourceNode& node) {
  if (node.Leaf) return;
  for (auto& c : node.On) BindCondition(*c, ctx_);
  BindJoinConditions(*node.Left);
  BindJoinConditions(*node.Right);
}

void TSelectExecutor::FindKeys(SourceNode& node) {
  if (node.Leaf) return;
  node.Keys.clear();
  for (auto& c : node.On) {
    if (c->Operator != op::kEqual || !dynamic_cast<TETblExprNodeComparison*>(c.get())) continue;
    auto* a = dynamic_cast<TETblExprNodeField*>(c->Children[0].get());
    auto* b = dynamic_cast<TETblExprNodeField*>(c->Children[1].get());
    if (a == nullptr || b == nullptr) continue;
    const int sa = ctx_.Columns()[static_cast<std::size_t>(a->FieldIndex)].Slot;
    const int sb = ctx_.Columns()[static_cast<std::size_t>(b->FieldIndex)].Slot;
    auto in = [](const SourceNode& n, int s) {
      return std::find(n.Slots.begin(), n.Slots.end(), s) != n.Slots.end();
    };
    if (in(*node.Left, sa) && in(*node.Right, sb)) {
      node.Keys.emplace_back(a, b);
    } else if (in(*node.Left, sb) && in(*node.Right, sa)) {
      node.Keys.emplace_back(b, a);
    }
  }
  FindKeys(*node.Left);
  FindKeys(*node.Right);
}

// Moves a WHERE conjunct to the lowest place that can test it early.
bool TSelectExecutor::PlaceConjunct(SourceNode& node, NodePtr& conjunct) {
  std::set<int> slots;
  CollectSlots(*conjunct, ctx_, slots);
  if (slots.empty() || node.Nullable) return false;
  for (int s : slots) {
    if (std::find(node.Slots.begin(), node.Slots.end(), s) == node.Slots.end()) return false;
  }
  if (node.Leaf) {
    node.Filters.push_back(std::move(conjunct));
    return true;
  }
  if (PlaceConjunct(*node.Left, conjunct) || PlaceConjunct(*node.Right, conjunct)) return true;
  if (node.Kind == join_kind::kCross || node.Kind == join_kind::kInner) {
    node.Kind = join_kind::kInner;
    node.On.push_back(std::move(conjunct));
    return true;
  }
  return false;
}

bool TSelectExecutor::ProduceLeaf(SourceNode& node, const std::function<bool()>& emit) {
  TSqlStoredTable& table = *node.Table;
  std::vector<std::size_t> ids;
  bool indexed = false;
  for (auto& f : node.Filters) {
    if (f->Operator != op::kEqual || !dynamic_cast<TETblExprNodeComparison*>(f.get())) continue;
    for (int side = 0; side < 2 && !indexed; ++side) {
      auto* field =
          dynamic_cast<TETblExprNodeField*>(f->Children[static_cast<std::size_t>(side)].get());
      TETblExprNode& other = *f->Children[static_cast<std::size_t>(1 - side)];
      if (field == nullptr || !other.IsConstant()) continue;
      const auto& col = ctx_.Columns()[static_cast<std::size_t>(field->FieldIndex)];
      if (col.Slot != node.Slot) continue;
      const TETblValue value = other.Evaluate();
      indexed = table.LookupEqual(col.Field, value, ids);
    }
    if (indexed) break;
  }
  if (indexed && node.ScanIndex >= 0) order_lost_ = true;
  // The filters read few fields: those are read first, the whole row only
  // for records that pass.
  std::set<int> filter_fields;
  for (auto& f : node.Filters) CollectFields(*f, ctx_, node.Slot, filter_fields);
  const std::vector<int> probe(filter_fields.begin(), filter_fields.end());
  auto visit = [&](std::size_t id) {
    CountVisit();
    if (!probe.empty()) {
      ctx_.SetRow(node.Slot, &table.Probe(id, probe));
      for (auto& f : node.Filters) {
        if (!Accepts(*f)) return true;
      }
      ctx_.SetRow(node.Slot, &table.LazyRow(id));
    } else {
      ctx_.SetRow(node.Slot, &table.LazyRow(id));
      for (auto& f : node.Filters) {
        if (!Accepts(*f)) return true;
      }
    }
    current_ids_[static_cast<std::size_t>(node.Slot)] = id;
    return emit();
  };
  if (indexed) {
    for (std::size_t id : ids) {
      if (!visit(id)) return false;
    }
    return true;
  }
  const std::size_t count = table.ScanCount();
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t record =
        node.ScanIndex >= 0 ? table.ScanIndexAt(node.ScanIndex, p) : table.ScanAt(p);
    if (!visit(record)) return false;
  }
  return true;
}

// An inner or left join whose right side is one stored table with an index
// on its key field looks each left row's key up in that index instead of
// reading the whole right table. The key comparison stays among the ON
// conditions, so a lookup that cannot use the index may offer every record.
bool TSelectExecutor::ProduceIndexJoin(SourceNode& node, const std::function<bool()>& emit,
                                       bool& done) {
  done = false;
  if (node.Kind != join_kind::kInner && node.Kind != join_kind::kLeft) return true;
  if (!node.Right->Leaf || node.Keys.size() != 1) return true;
  auto* right_key = dynamic_cast<TETblExprNodeField*>(node.Keys.front().second);
  if (right_key == nullptr || right_key->FieldIndex < 0) return true;
  SourceNode& right = *node.Right;
  const auto& column = ctx_.Columns()[static_cast<std::size_t>(right_key->FieldIndex)];
  if (column.Slot != right.Slot) return true;
  TSqlStoredTable& table = *right.Table;
  if (!table.HasEqualityIndex(column.Field)) return true;
  done = true;
  std::vector<std::size_t> records;
  return ProduceLeftInKeyOrder(node, [&]() {
    const TETblValue key = node.Keys.front().first->Evaluate();
    records.clear();
    if (!key.IsNull() && !table.LookupEqual(column.Field, key, records)) {
      const std::size_t count = table.ScanCount();
      for (std::size_t p = 0; p < count; ++p) records.push_back(table.ScanAt(p));
    }
    bool any = false;
    for (std::size_t record : records) {
      CountVisit();
      ctx_.SetRow(right.Slot, &table.LazyRow(record));
      bool ok = true;
      for (auto& f : right.Filters) ok = ok && Accepts(*f);
      for (auto& c : node.On) ok = ok && Accepts(*c);
      if (!ok) continue;
      any = true;
      current_ids_[static_cast<std::size_t>(right.Slot)] = record;
      if (!emit()) return false;
    }
    if (!any && node.Kind == join_kind::kLeft) {
      ctx_.SetRow(right.Slot, nullptr);
      if (!emit()) return false;
    }
    return true;
  });
}

// The left rows of a keyed join in the order of their keys (equal keys in
// the left input's order, NULL keys first), so that a join gives its rows
// ordered by the key.
bool TSelectExecutor::ProduceLeftInKeyOrder(SourceNode& node, const std::function<bool()>& body) {
  const auto& lslots = node.Left->Slots;
  const std::size_t stride = lslots.size();
  std::vector<const TSqlRow*> flat;
  std::vector<TSqlRow> keys;
  Produce(*node.Left, [&]() {
    for (int s : lslots) flat.push_back(ctx_.GetRow(s));
    TSqlRow key;
    key.reserve(node.Keys.size());
    for (auto& k : node.Keys) key.push_back(k.first->Evaluate());
    keys.push_back(std::move(key));
    return true;
  });
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return RowLess{}(keys[a], keys[b]); });
  for (std::size_t i : order) {
    for (std::size_t j = 0; j < stride; ++j) ctx_.SetRow(lslots[j], flat[i * stride + j]);
    if (!body()) return false;
  }
  return true;
}

bool TSelectExecutor::ProduceJoin(SourceNode& node, const std::function<bool()>& emit) {
  bool done = false;
  const bool index_go_on = ProduceIndexJoin(node, emit, done);
  if (done) return index_go_on;
  // The right side is read once; its rows are probed per left row.
  // Rows of the right side, one pointer per right slot, stored flat.
  std::vector<const TSqlRow*> right_flat;
  const auto& rslots = node.Right->Slots;
  const auto& lslots = node.Left->Slots;
  const std::size_t stride = rslots.size();
  Produce(*node.Right, [&]() {
    for (int s : rslots) right_flat.push_back(ctx_.GetRow(s));
    return true;
  });
  const std::size_t right_count = stride == 0 ? 0 : right_flat.size() / stride;
  auto set_right = [&](std::size_t row) {
    for (std::size_t i = 0; i < stride; ++i) {
      ctx_.SetRow(rslots[i], row == TKeyTable::kNone ? nullptr : right_flat[row * stride + i]);
    }
  };
  const bool keyed = !node.Keys.empty() && node.Kind != join_kind::kCross;
  TKeyTable probe(node.Keys.size());
  if (keyed) {
    for (std::size_t i = 0; i < right_count; ++i) {
      set_right(i);
      TSqlRow key;
      bool has_null = false;
      for (auto& k : node.Keys) {
        key.push_back(k.second->Evaluate());
        has_null = has_null || key.back().IsNull();
      }
      if (!has_null) probe.Insert(key, i);
    }
  }
  std::vector<bool> matched(right_count, false);
  const bool keep_left = node.Kind == join_kind::kLeft || node.Kind == join_kind::kFull;
  const bool keep_right = node.Kind == join_kind::kRight || node.Kind == join_kind::kFull;
  std::vector<std::size_t> candidates;
  const auto produce_left = [&](const std::function<bool()>& body) {
    return keyed ? ProduceLeftInKeyOrder(node, body) : Produce(*node.Left, body);
  };
  const bool go_on = produce_left([&]() {
    candidates.clear();
    if (keyed) {
      TSqlRow key;
      for (auto& k : node.Keys) {
        key.push_back(k.first->Evaluate());
        if (key.back().IsNull()) break;
      }
      if (key.size() == node.Keys.size() && !key.back().IsNull()) probe.Find(key, candidates);
    } else {
      candidates.resize(right_count);
      for (std::size_t i = 0; i < right_count; ++i) candidates[i] = i;
    }
    bool any = false;
    for (std::size_t i : candidates) {
      CountVisit();
      set_right(i);
      bool ok = true;
      for (auto& c : node.On) {
        if (!Accepts(*c)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      any = true;
      matched[i] = true;
      if (!emit()) return false;
    }
    if (!any && keep_left) {
      set_right(TKeyTable::kNone);
      if (!emit()) return false;
    }
    return true;
  });
  if (!go_on) return false;
  if (!keep_right) return true;
  for (int s : lslots) ctx_.SetRow(s, nullptr);
  for (std::size_t i = 0; i < right_count; ++i) {
    if (matched[i]) continue;
    set_right(i);
    if (!emit()) return false;
  }
  return true;
}

bool TSelectExecutor::Produce(SourceNode& node, const std::function<bool()>& emit) {
  return node.Leaf ? ProduceLeaf(node, emit) : ProduceJoin(node, emit);
}

void TSelectExecutor::BuildOutput() {
  auto add_columns_of = [&](const std::string& table_name) {
    bool any = false;
    const auto& cols = ctx_.Columns();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (!table_name.empty() && !ctx_.SlotMatches(cols[i].Slot, table_name)) continue;
      out_.push_back(OutColumn{ctx_.ColumnNameRef(static_cast<int>(i)), cols[i].Type, cols[i].Size,
                               static_cast<int>(i), nullptr});
      any = true;
    }
    if (!any) throw ETblException(33, "", {table_name + ".*"});
  };
  if (select_.SelectAll || select_.SelectItems.empty()) {
    add_columns_of("");
  } else {
    for (auto& item : select_.SelectItems) {
      if (item.AllFields) {
        add_columns_of(item.TableName);
        continue;
      }
      if (!item.IsExpression) {
        int index = -1;
        // Over a single table, a qualifier that names neither the table nor
        // its alias is a wrong table name rather than a missing field.
        if (ctx_.SlotCount() == 1 && !item.TableName.empty() &&
            !ctx_.SlotMatches(0, item.TableName)) {
          const TETblTableReference& ref = *select_.TableRefs.front();
          throw ETblException(14, "", {ref.TableName, ref.Alias, item.TableName});
        }
        if (ctx_.FindColumns(item.FieldName, item.TableName, index) == 0) {
          throw ETblException(
              33, "",
              {item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName});
        }
        const auto& col = ctx_.Columns()[static_cast<std::size_t>(index)];
        out_.push_back(OutColumn{item.Alias.empty() ? item.FieldName : item.Alias, col.Type,
                                 col.Size, index, nullptr});
        continue;
      }
      item.Expression->Bind(&ctx_);
      out_.push_back(OutColumn{item.Alias.empty() ? MakeTempName("Expr") : item.Alias,
                               item.Expression->ResultType(), item.Expression->ResultSize(), -1,
                               item.Expression->Root.get()});
    }
  }
  std::vector<std::string> taken;
  for (auto& c : out_) {
    c.Name = UniqueName(taken, c.Name);
    taken.push_back(c.Name);
  }
}

void TSelectExecutor::BuildSortKeys() {
  for (const auto& spec : select_.SortSpecs) {
    int found = -1;
    for (std::size_t i = 0; i < out_.size() && found < 0; ++i) {
      if (!EqualsNoCase(out_[i].Name, spec.FieldName)) continue;
      if (!spec.TableName.empty() &&
          (out_[i].Column < 0 ||
           !ctx_.SlotMatches(ctx_.Columns()[static_cast<std::size_t>(out_[i].Column)].Slot,
                             spec.TableName))) {
        continue;
      }
      found = static_cast<int>(i);
    }
    int hidden = -1;
    if (found < 0) {
      int index = -1;
      if (ctx_.FindColumns(spec.FieldName, spec.TableName, index) == 0) {
        throw ETblException(1051, "", {spec.FieldName});
      }
      hidden = index;
    }
    sort_out_.push_back(found);
    sort_hidden_.push_back(hidden);
  }
}

bool TSelectExecutor::UseOrderIndex() {
  if (!root_ || !root_->Leaf) return false;
  std::vector<int> fields;
  std::vector<bool> descending;
  for (std::size_t i = 0; i < select_.SortSpecs.size(); ++i) {
    int column = sort_hidden_[i];
    if (sort_out_[i] >= 0) column = out_[static_cast<std::size_t>(sort_out_[i])].Column;
    if (column < 0) return false;  // a computed item
    const auto& c = ctx_.Columns()[static_cast<std::size_t>(column)];
    if (c.Slot != root_->Slot) return false;
    fields.push_back(c.Field);
    descending.push_back(select_.SortSpecs[i].Descending);
  }
  root_->ScanIndex = root_->Table->OrderIndex(fields, descending);
  return root_->ScanIndex >= 0;
}

void TSelectExecutor::ComputeRow(TSqlRow& row) {
  row.clear();
  row.reserve(out_.size() + sort_hidden_.size());
  for (auto& c : out_) {
    if (c.Expr != nullptr) {
      row.push_back(c.Expr->Evaluate());
    } else {
      row.push_back(ctx_.ColumnValue(c.Column));
    }
  }
  for (std::size_t i = 0; i < sort_hidden_.size(); ++i) {
    if (sort_hidden_[i] >= 0) row.push_back(ctx_.ColumnValue(sort_hidden_[i]));
  }
}

TSqlResult TSelectExecutor::Run() {
  // Sources: comma-separated references join left to right.
  for (auto& ref : select_.TableRefs) {
    auto node = BuildSource(*ref, ctx_);
    if (!root_) {
      root_ = std::move(node);
      continue;
    }
    auto join = std::make_unique<SourceNode>();
    join->Leaf = false;
    join->Kind = join_kind::kCross;
    join->Slots = root_->Slots;
    join->Slots.insert(join->Slots.end(), node->Slots.begin(), node->Slots.end());
    join->Left = std::move(root_);
    join->Right = std::move(node);
    root_ = std::move(join);
  }
  std::set<std::string> aliases;
  for (int s = 0; s < ctx_.SlotCount(); ++s) {
    std::string key = ctx_.SlotAlias(s);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!aliases.insert(key).second) throw ETblException(1093, "", {ctx_.SlotAlias(s)});
  }
  current_ids_.assign(static_cast<std::size_t>(ctx_.SlotCount()), 0);
  MarkNullable(*root_, false);
  BindJoinConditions(*root_);
  if (select_.Where) {
    if (select_.Where->Root) BindCondition(*select_.Where->Root, ctx_);
    for (auto& c : select_.Where->TakeConjuncts()) {
      if (!PlaceConjunct(*root_, c)) residual_.push_back(std::move(c));
    }
  }
  FindKeys(*root_);

  BuildOutput();
  const bool aggregate =
      select_.HasGroupBy ||
      (!select_.SelectAll &&
       std::any_of(select_.SelectItems.begin(), select_.SelectItems.end(), [](const auto& item) {
         return item.IsExpression && item.Expression->HasAggregate();
       }));
  std::vector<int> group_columns;
  if (aggregate) {
    for (const auto& g : select_.GroupFields) {
      int index = -1;
      const int n = ctx_.FindColumns(g.FieldName, g.TableName, index);
      if (n != 1) throw ETblException(46, "", {g.TableName, g.FieldName, 0, n});
      group_columns.push_back(index);
    }
    for (const auto& c : out_) {
      if (c.Column < 0) continue;
      if (std::find(group_columns.begin(), group_columns.end(), c.Column) == group_columns.end()) {
        throw ETblException(
            49, "", {ctx_.ColumnAlias(c.Column), ctx_.ColumnNameRef(c.Column), c.Column, c.Name});
      }
    }
  }
  if (select_.Having && select_.Having->Root) BindCondition(*select_.Having->Root, ctx_);
  BuildSortKeys();

  TSqlResult result;
  for (const auto& c : out_) {
    result.ColumnNames.push_back(c.Name);
    result.ColumnTypes.push_back(c.Type);
    result.ColumnSizes.push_back(c.Size);
  }
  const std::size_t width = out_.size();
  const bool sorted = !select_.SortSpecs.empty();
  // A single table with an index in the ORDER BY order is read in that
  // order: no sort, and TOP can stop early.
  const bool index_order = sorted && !aggregate && UseOrderIndex();
  const std::size_t skip =
      select_.TopStart > 0 ? static_cast<std::size_t>(select_.TopStart - 1) : 0;
  const bool limited = select_.TopCount >= 0;
  const std::size_t wanted = limited ? skip + static_cast<std::size_t>(select_.TopCount) : 0;
  TKeyTable seen(width);

  auto keep = [&](TSqlRow&& row) {
    if (select_.Distinct) {
      TSqlRow visible(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width));
      if (seen.FindFirst(visible) != TKeyTable::kNone) return;
      seen.Insert(visible, 0);
    }
    result.Rows.push_back(std::move(row));
  };
  auto passes_residual = [&]() {
    for (auto& c : residual_) {
      if (!Accepts(*c)) return false;
    }
    return true;
  };

  if (!aggregate) {
    TSqlRow row;
    Produce(*root_, [&]() {
      if (!passes_residual()) return true;
      ComputeRow(row);
      keep(std::move(row));
      const bool in_order = !sorted || (index_order && !order_lost_);
      return !in_order || !limited || result.Rows.size() < wanted;
    });
  } else {
    std::vector<TETblExprNode*> aggregated;
    for (auto& c : out_) {
      if (c.Expr != nullptr) aggregated.push_back(c.Expr);
    }
    if (select_.Having && select_.Having->Root) aggregated.push_back(select_.Having->Root.get());
    // The fields the aggregates read are read while the record is at hand,
    // not in a second walk over every record.
    std::set<int> touched;
    for (auto* e : aggregated) CollectColumns(*e, touched);
    std::vector<int> aggregate_columns;
    for (int c : touched) {
      if (static_cast<std::size_t>(c) < ctx_.Columns().size()) aggregate_columns.push_back(c);
    }
    std::vector<TSqlRow> group_keys;
    // Per group the rows of every slot, stored flat.
    std::vector<std::vector<const TSqlRow*>> group_rows;
    const std::size_t slots = static_cast<std::size_t>(ctx_.SlotCount());
    TKeyTable group_index(group_columns.size());
    TSqlRow key;
    Produce(*root_, [&]() {
      if (!passes_residual()) return true;
      key.clear();
      for (int gc : group_columns) key.push_back(ctx_.ColumnValue(gc));
      for (int c : aggregate_columns) ctx_.ColumnValue(c);
      std::size_t g = group_index.FindFirst(key);
      if (g == TKeyTable::kNone) {
        g = group_keys.size();
        group_index.Insert(key, g);
        group_keys.push_back(key);
        group_rows.emplace_back();
      }
      auto& flat = group_rows[g];
      flat.insert(flat.end(), ctx_.Rows().begin(), ctx_.Rows().end());
      return true;
    });
    if (group_keys.empty() && group_columns.empty()) {
      group_keys.emplace_back();
      group_rows.emplace_back();
    }
    // Groups come out in key order.
    std::vector<std::size_t> order(group_keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const RowLess key_less{group_columns.size()};
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return key_less(group_keys[a], group_keys[b]);
    });
    TSqlRow row;
    for (std::size_t g : order) {
      const std::vector<const TSqlRow*>& flat = group_rows[g];
      for (auto* e : aggregated) e->ResetAggregates();
      for (std::size_t at = 0; at + slots <= flat.size() && slots > 0; at += slots) {
        std::copy(flat.begin() + static_cast<std::ptrdiff_t>(at),
                  flat.begin() + static_cast<std::ptrdiff_t>(at + slots), ctx_.Rows().begin());
        for (auto* e : aggregated) e->Accumulate();
      }
      if (flat.empty()) {
        for (auto& r : ctx_.Rows()) r = nullptr;
      }
      if (select_.Having && select_.Having->Root && !Accepts(*select_.Having->Root)) continue;
      ComputeRow(row);
      keep(std::move(row));
    }
  }

  if (sorted && !(index_order && !order_lost_)) {
    std::vector<std::size_t> key_at;
    std::size_t hidden = width;
    for (std::size_t i = 0; i < sort_out_.size(); ++i) {
      key_at.push_back(sort_out_[i] >= 0 ? static_cast<std::size_t>(sort_out_[i]) : hidden++);
    }
    std::stable_sort(result.Rows.begin(), result.Rows.end(),
                     [&](const TSqlRow& a, const TSqlRow& b) {
                       for (std::size_t i = 0; i < key_at.size(); ++i) {
                         int c = CompareForOrder(a[key_at[i]], b[key_at[i]]);
                         if (select_.SortSpecs[i].Descending) c = -c;
                         if (c != 0) return c < 0;
                       }
                       return false;
                     });
  }
  if (skip > 0 || limited) {
    const std::size_t begin = std::min(skip, result.Rows.size());
    const std::size_t end = limited ? std::min(wanted, result.Rows.size()) : result.Rows.size();
    std::vector<TSqlRow> kept;
    for (std::size_t i = begin; i < end; ++i) kept.push_back(std::move(result.Rows[i]));
    result.Rows = std::move(kept);
  }
  for (auto& r : result.Rows) r.resize(width);
  return result;
}

TSqlStoredTable& TSelectExecutor::MatchRows(TSqlRowContext& ctx, std::vector<std::size_t>& ids) {
  TETblTableReference& ref = *select_.TableRefs.front();
  TSqlDatabase& home = ref.DatabaseName.empty() ? database_ : database_.Other(ref.DatabaseName);
  TSqlStoredTable& table = home.Open(ref.TableName, ref.InMemory, ref.Password);
  ctx.AddTable(table, ref.Alias.empty() ? ref.TableName : ref.Alias);
  // The executor's own context mirrors the caller's so conditions bind once.
  ctx_.AddTable(table, ref.Alias.empty() ? ref.TableName : ref.Alias);
  current_ids_.assign(1, 0);
  SourceNode leaf;
  leaf.Table = &table;
  leaf.Slot = 0;
  leaf.Slots = {0};
  if (select_.Where) {
    if (select_.Where->Root) BindCondition(*select_.Where->Root, ctx_);
    for (auto& c : select_.Where->TakeConjuncts()) leaf.Filters.push_back(std::move(c));
  }
  ProduceLeaf(leaf, [&]() {
    ids.push_back(current_ids_[0]);
    return true;
  });
  return table;
}

}  // namespace

// ---- SELECT parsing ----

void TVazuSQLSelect::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(1004);
  if (!Is(rw::kSelect)) Fail(1005);
  NextToken();
  if (Is(rw::kAll)) {
    NextToken();
  } else if (Is(rw::kDistinct)) {
    Distinct = true;
    NextToken();
  }
  if (Is(rw::kTop)) {
    NextToken();
    if (!IsKind(TTokenType::tktInt) || !ParseInt32(current_.Text, TopCount)) Fail(1091);
    NextToken();
    if (IsKind(TTokenType::tktComma)) {
      NextToken();
      if (!IsKind(TTokenType::tktInt) || !ParseInt32(current_.Text, TopStart)) Fail(1092);
      NextToken();
    }
  }
  ParseSelectList();
  if (Is(rw::kInto)) {
    NextToken();
    if (Is(rw::kMemory)) {
      IntoMemory = true;
      NextToken();
    }
    if (!IsNameToken()) Fail(1012);
    IntoTable = current_.Text;
    NextToken();
    if (IsKind(TTokenType::tktDot)) {
      NextToken();
      if (!IsNameToken()) Fail(1012);
      IntoDatabase = IntoTable;
      IntoTable = current_.Text;
      NextToken();
    }
  }
  if (!Is(rw::kFrom)) Fail(1014);
  ParseTail();
}

void TVazuSQLSelect::ParseFromOnwards() {
  ReadCurrent();
  SelectAll = true;
  if (!Is(rw::kFrom)) Fail(1014);
  ParseTail();
}

void TVazuSQLSelect::ParseSelectList() {
  if (IsText("*")) {
    SelectAll = true;
    NextToken();
    return;
  }
  while (true) {
    TETblSelectListItem item;
    auto expr = std::make_shared<TETblExpression>(Lexer());
    if (!expr->TryParseValue()) {
      ReadCurrent();
      Fail(1090);
    }
    ReadCurrent();
    if (Is(rw::kAs)) {
      NextToken();
      if (!IsNameToken(true, false)) Fail(1010);
      item.Alias = current_.Text;
      NextToken();
    } else if ((IsNameToken(true, false) && !IsOperatorWord(current_))) {
      item.Alias = current_.Text;
      NextToken();
    }
    if (expr->IsField()) {
      expr->GetField(item.TableName, item.FieldName);
      item.AllFields = item.FieldName == "*";
    } else {
      item.IsExpression = true;
    }
    item.Expression = std::move(expr);
    SelectItems.push_back(std::move(item));
    if (!IsKind(TTokenType::tktComma)) break;
    NextToken();
  }
}

std::unique_ptr<TETblTableReference> TVazuSQLSelect::ParseSimpleReference() {
  if (++table_count_ > kMaxTableReferences) Fail(1090);
  auto ref = std::make_unique<TETblTableReference>();
  if (Is(rw::kMemory)) {
    TToken next;
    Lexer().PeekToken(next);
    if (next.TokenType != TTokenType::tktNone && next.TokenType != TTokenType::tktComma) {
      ref->InMemory = true;
      NextToken();
    }
  }
  if (!IsNameToken()) return nullptr;
  ref->TableName = current_.Text;
  NextToken();
  if (IsKind(TTokenType::tktDot)) {
    NextToken();
    if (!IsNameToken()) return nullptr;
    ref->DatabaseName = ref->TableName;
    ref->TableName = current_.Text;
    NextToken();
  }
  if (Is(rw::kAs)) {
    NextToken();
    if (!IsNameToken(true, false)) Fail(1018);
    ref->Alias = current_.Text;
    NextToken();
  } else if ((IsKind(TTokenType::tktString) && !IsOperatorWord(current_)) ||
             IsKind(TTokenType::tktBracketedString)) {
    ref->Alias = current_.Text;
    NextToken();
  }
  if (Is(rw::kPassword)) {
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(1058);
    ref->Password = current_.Text;
    NextToken();
  }
  return ref;
}

std::unique_ptr<TETblTableReference> TVazuSQLSelect::ParseTableReference(bool, int) {
  auto scope = EnterNesting();
  std::unique_ptr<TETblTableReference> ref;
  auto primary = [&]() -> std::unique_ptr<TETblTableReference> {
    if (IsKind(TTokenType::tktLeftParenthesis)) {
      NextToken();
      auto inner = ParseTableReference(true, 1022);
      if (!inner) Fail(1022);
      if (!IsKind(TTokenType::tktRightParenthesis)) Fail(1022);
      NextToken();
      return inner;
    }
    return ParseSimpleReference();
  };
  ref = primary();
  if (!ref) return nullptr;
  while (true) {
    bool prefix = false;
    bool cross = false;
    bool natural = false;
    int kind = join_kind::kInner;
    auto need_reserved = [&](int code) {
      NextToken();
      if (!IsKind(TTokenType::tktReservedWord)) Fail(code);
      prefix = true;
    };
    if (Is(rw::kCross)) {
      cross = true;
      need_reserved(1026);
    }
    if (Is(rw::kNatural)) {
      natural = true;
      need_reserved(1025);
    }
    if (Is(rw::kInner)) {
      need_reserved(1027);
    } else if (Is(rw::kLeft)) {
      kind = join_kind::kLeft;
      need_reserved(1028);
    } else if (Is(rw::kRight)) {
      kind = join_kind::kRight;
      need_reserved(1029);
    } else if (Is(rw::kFull)) {
      kind = join_kind::kFull;
      need_reserved(1030);
    }
    if (Is(rw::kOuter)) need_reserved(1031);
    if (!Is(rw::kJoin)) {
      if (prefix) FailExpected(1024, "JOIN");
      break;
    }
    NextToken();
    auto right = primary();
    if (!right) Fail(1032);
    auto join = std::make_unique<TETblTableReference>();
    join->Kind = 1;
    join->JoinKind = cross ? join_kind::kCross : kind;
    join->Natural = natural;
    join->LeftRef = std::move(ref);
    join->RightRef = std::move(right);
    if (Is(rw::kOn)) {
      NextToken();
      join->OnCondition = std::make_unique<TETblExpression>(Lexer());
      join->OnCondition->Parse();
      ReadCurrent();
      if (!SelectAll) join->OnCondition->ApplySelectAliases(SelectItems);
    } else if (Is(rw::kUsing)) {
      NextToken();
      if (!IsKind(TTokenType::tktLeftParenthesis)) FailExpected(1033, "(");
      NextToken();
      while (true) {
        if (!IsNameToken()) Fail(1034);
        join->UsingColumns.push_back(current_.Text);
        NextToken();
        if (IsKind(TTokenType::tktComma)) {
          NextToken();
          continue;
        }
        if (IsKind(TTokenType::tktRightParenthesis)) {
          NextToken();
          break;
        }
        Fail(1035);
      }
    }
    ref = std::move(join);
  }
  return ref;
}

void TVazuSQLSelect::ParseTail() {
  // Current token: FROM.
  NextToken();
  if (!(IsNameToken() || IsKind(TTokenType::tktLeftParenthesis))) Fail(1015);
  auto ref = ParseTableReference(true, 1019);
  if (!ref) Fail(1019);
  TableRefs.push_back(std::move(ref));
  while (IsKind(TTokenType::tktComma)) {
    NextToken();
    if (!(IsNameToken() || IsKind(TTokenType::tktLeftParenthesis))) Fail(1016);
    ref = ParseTableReference(true, 1020);
    if (!ref) Fail(1020);
    TableRefs.push_back(std::move(ref));
  }
  if (Is(rw::kWhere)) {
    NextToken();
    Where = std::make_unique<TETblExpression>(Lexer());
    Where->Parse();
    ReadCurrent();
    if (!SelectAll) Where->ApplySelectAliases(SelectItems);
  }
  if (Is(rw::kGroup)) {
    NextToken();
    if (!Is(rw::kBy)) FailExpected(1063, "BY");
    HasGroupBy = true;
    NextToken();
    bool first = true;
    while (true) {
      if (!HasToken()) Fail(first ? 1066 : 1046);
      TETblExpression expr(Lexer());
      if (!expr.TryParseValue() || !expr.IsField()) {
        ReadCurrent();
        Fail(first ? 1066 : 1064);
      }
      ReadCurrent();
      TETblSelectListItem item;
      expr.GetField(item.TableName, item.FieldName);
      GroupFields.push_back(std::move(item));
      first = false;
      if (!IsKind(TTokenType::tktComma)) break;
      NextToken();
      if (!HasToken()) Fail(1046);
    }
  }
  if (Is(rw::kHaving)) {
    NextToken();
    Having = std::make_unique<TETblExpression>(Lexer());
    Having->Parse();
    ReadCurrent();
    if (!SelectAll) Having->ApplySelectAliases(SelectItems);
  }
  if (Is(rw::kOrder)) {
    NextToken();
    if (!Is(rw::kBy)) FailExpected(1045, "BY");
    NextToken();
    bool first = true;
    while (true) {
      if (!IsNameToken()) Fail(first ? 1048 : 1047);
      TETblSortSpecification spec;
      spec.FieldName = current_.Text;
      NextToken();
      if (IsKind(TTokenType::tktDot)) {
        NextToken();
        if (!IsNameToken()) Fail(1050);
        spec.TableName = spec.FieldName;
        spec.FieldName = current_.Text;
        NextToken();
      }
      if (Is(rw::kAsc)) {
        NextToken();
      } else if (Is(rw::kDesc)) {
        spec.Descending = true;
        NextToken();
      }
      SortSpecs.push_back(std::move(spec));
      first = false;
      if (!IsKind(TTokenType::tktComma)) break;
      NextToken();
      if (!IsNameToken()) Fail(1046);
    }
  }
}

void TVazuSQLSelect::SetRowBudget(std::size_t rows) noexcept {
  g_row_budget = rows;
  g_rows_visited = 0;
}

TSqlResult TVazuSQLSelect::Run(TSqlDatabase& database) {
  TSelectExecutor executor(*this, database);
  return executor.Run();
}

void TVazuSQLSelect::Execute(TSqlDatabase& database) {
  result_ = Run(database);
  if (!IntoTable.empty()) {
    StoreResultAsTable(result_, database, IntoDatabase, IntoTable, IntoMemory);
  }
}

TSqlStoredTable& TVazuSQLSelect::MatchRows(TSqlDatabase& database, TSqlRowContext& context,
                                           std::vector<std::size_t>& ids) {
  if (TableRefs.size() != 1 || TableRefs.front()->Kind != 0) {
    throw ETblException(1093, "", {"FROM"});
  }
  TSelectExecutor executor(*this, database);
  return executor.MatchRows(context, ids);
}

void StoreResultAsTable(const TSqlResult& result, TSqlDatabase& query_database,
                        const std::string& into_database, const std::string& table_name,
                        bool in_memory) {
  TSqlDatabase& database =
      into_database.empty() ? query_database : query_database.Other(into_database);
  std::vector<FieldDef> fields;
  for (std::size_t i = 0; i < result.ColumnNames.size(); ++i) {
    FieldDef f;
    f.Name = result.ColumnNames[i];
    f.Type = result.ColumnTypes[i] == FieldType::ftAutoInc ? FieldType::ftInteger
                                                           : result.ColumnTypes[i];
    if (f.Type == FieldType::ftUnknown) f.Type = FieldType::ftString;
    f.Size = result.ColumnSizes[i];
    if (f.Type == FieldType::ftString) {
      for (const auto& row : result.Rows) {
        if (!row[i].IsNull() && row[i].DataType() == FieldType::ftString) {
          f.Size = std::max<int>(f.Size, static_cast<int>(row[i].StringValue().size()));
        }
      }
      f.Size = std::max(f.Size, 1);
    }
    fields.push_back(std::move(f));
  }
  database.Create(table_name, in_memory, fields, {}, false);
  TSqlStoredTable& table = database.Open(table_name, in_memory);
  const std::vector<bool> given(result.ColumnNames.size(), true);
  for (const auto& row : result.Rows) table.Insert(row, given, 2158);
}

// ---- query expressions ----

void TVazuSQLUnion::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(1004);
  QueryTree = QueryExpression();
  if (QueryTree->Kind == 0) {
    IntoTable = QueryTree->Select->IntoTable;
    IntoDatabase = QueryTree->Select->IntoDatabase;
    InMemory = QueryTree->Select->IntoMemory;
    IntoMemory = InMemory;
  }
}

void TVazuSQLUnion::ParseSetOptions(TETblQueryExprNode& node) {
  if (Is(rw::kAll)) {
    node.All = true;
    NextToken();
  }
  if (Is(rw::kCorresponding)) {
    node.Corresponding = true;
    NextToken();
    if (Is(rw::kBy)) {
      NextToken();
      if (!IsKind(TTokenType::tktLeftParenthesis)) FailExpected(1060, "(");
      NextToken();
      while (IsNameToken()) {
        node.CorrespondingColumns.push_back(current_.Text);
        NextToken();
        if (IsKind(TTokenType::tktComma)) NextToken();
      }
      if (!IsKind(TTokenType::tktRightParenthesis)) FailExpected(1060, ")");
      NextToken();
    }
  }
}

std::unique_ptr<TETblQueryExprNode> TVazuSQLUnion::QueryExpression() {
  auto left = QueryTerm();
  while (Is(rw::kUnion) || Is(rw::kMinus) || Is(rw::kExcept)) {
    if (++set_operations_ > kMaxSetOperations) Fail(1090);
    auto node = std::make_unique<TETblQueryExprNode>();
    node->Kind = Is(rw::kUnion) ? 1 : 2;
    NextToken();
    ParseSetOptions(*node);
    node->LeftNode = std::move(left);
    node->RightNode = QueryTerm();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TETblQueryExprNode> TVazuSQLUnion::QueryTerm() {
  auto left = QueryPrimary();
  while (Is(rw::kIntersect)) {
    if (++set_operations_ > kMaxSetOperations) Fail(1090);
    auto node = std::make_unique<TETblQueryExprNode>();
    node->Kind = 3;
    NextToken();
    ParseSetOptions(*node);
    node->LeftNode = std::move(left);
    node->RightNode = QueryPrimary();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TETblQueryExprNode> TVazuSQLUnion::QueryPrimary() {
  auto scope = EnterNesting();
  if (IsKind(TTokenType::tktLeftParenthesis)) {
    NextToken();
    auto inner = QueryExpression();
    if (!IsKind(TTokenType::tktRightParenthesis)) FailExpected(1061, ")");
    NextToken();
    return inner;
  }
  if (!Is(rw::kSelect)) FailExpected(1061, "SELECT");
  auto node = std::make_unique<TETblQueryExprNode>();
  node->Select = std::make_unique<TVazuSQLSelect>(Lexer());
  node->Select->ParseCommand();
  ReadCurrent();
  return node;
}

TSqlResult TVazuSQLUnion::Run(TETblQueryExprNode& node, TSqlDatabase& database) {
  if (node.Kind == 0) return node.Select->Run(database);
  TSqlResult left = Run(*node.LeftNode, database);
  TSqlResult right = Run(*node.RightNode, database);
  // Column pairs: by name when CORRESPONDING, else by position.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  auto find = [](const TSqlResult& r, const std::string& name) -> int {
    for (std::size_t i = 0; i < r.ColumnNames.size(); ++i) {
      if (EqualsNoCase(r.ColumnNames[i], name)) return static_cast<int>(i);
    }
    return -1;
  };
  if (node.Corresponding) {
    std::vector<std::string> names = node.CorrespondingColumns;
    if (names.empty()) names = left.ColumnNames;
    for (const auto& n : names) {
      const int l = find(left, n);
      const int r = find(right, n);
      if (l >= 0 && r >= 0) pairs.emplace_back(l, r);
    }
  } else {
    for (std::size_t i = 0; i < left.ColumnNames.size() && i < right.ColumnNames.size(); ++i) {
      pairs.emplace_back(i, i);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> typed;
  for (auto [l, r] : pairs) {
    const FieldType lt = left.ColumnTypes[l];
    const FieldType rt = right.ColumnTypes[r];
    if (lt == rt || lt == FieldType::ftUnknown || rt == FieldType::ftUnknown ||
        CommonType(lt, rt) != FieldType::ftUnknown) {
      typed.emplace_back(l, r);
    }
  }
  if (typed.empty()) throw ETblException(36, "", {0});
  TSqlResult out;
  for (auto [l, r] : typed) {
    out.ColumnNames.push_back(left.ColumnNames[l]);
    out.ColumnTypes.push_back(left.ColumnTypes[l]);
    out.ColumnSizes.push_back(std::max(left.ColumnSizes[l], right.ColumnSizes[r]));
  }
  auto project = [&](const TSqlRow& row, bool from_left) {
    TSqlRow p;
    for (auto [l, r] : typed) p.push_back(row[from_left ? l : r]);
    return p;
  };
  const bool distinct = !node.All;
  std::set<TSqlRow, RowLess> seen;
  auto add = [&](TSqlRow row) {
    if (distinct && !seen.insert(row).second) return;
    out.Rows.push_back(std::move(row));
  };
  if (node.Kind == 1) {
    for (const auto& row : left.Rows) add(project(row, true));
    for (const auto& row : right.Rows) add(project(row, false));
    return out;
  }
  std::set<TSqlRow, RowLess> right_set;
  for (const auto& row : right.Rows) right_set.insert(project(row, false));
  for (const auto& row : left.Rows) {
    TSqlRow p = project(row, true);
    const bool in_right = right_set.contains(p);
    if ((node.Kind == 3) == in_right) add(std::move(p));
  }
  return out;
}

void TVazuSQLUnion::Execute(TSqlDatabase& database) {
  result_ = Run(*QueryTree, database);
  if (!IntoTable.empty()) {
    StoreResultAsTable(result_, database, IntoDatabase, IntoTable, IntoMemory);
  }
}

}  // namespace velmora
