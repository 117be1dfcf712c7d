/*
 * Parses SELECT statements and set-operation query expressions and runs them as trees of operator
 * nodes that all read one TSqlRowContext. TSelectPlanner turns the FROM references into table
 * scans and joins, binds ON, WHERE and HAVING to the context, moves each WHERE conjunct down to
 * the lowest scan or inner join that covers its tables, collects equi-join key pairs, then adds
 * grouping or the select list, ordering and TOP. The planner must outlive its tree, because the
 * nodes read the planner's context. UPDATE and DELETE use MatchRows to collect record numbers of
 * one table, and INTO stores a finished result as a new table.
 */
#include "engine/sql/sql_select.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "engine/sql/expr_node_alias.h"
#include "engine/sql/relational_operator.h"
#include "engine/storage/make_temp_name.h"
#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

using NodePtr = std::unique_ptr<TETblExprNode>;

// Lets the alias parsers tell an operator that follows an item or table from a name meant as its
// alias.
bool IsOperatorWord(const TToken& t) {
  if (t.TokenType != TTokenType::tktString || t.Text.empty()) return false;
  const char c = t.Text.front();
  return c == '=' || c == '<' || c == '>' || c == '+' || c == '-' || c == '/' || c == '|' ||
         c == ':';
}

// Succeeds only when the whole text is a base-10 number that fits in 32 bits; "12x" fails on the
// trailing character and "99999999999" on overflow.
bool ParseInt32(const std::string& text, std::int32_t& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Gathers the context slot of each bound field in the tree; a field with a negative FieldIndex
// adds nothing, so a condition made only of constants yields an empty set.
void CollectSlots(const TETblExprNode& node, const TSqlRowContext& ctx, std::set<int>& slots) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    if (f->FieldIndex >= 0)
      slots.insert(ctx.Columns()[static_cast<std::size_t>(f->FieldIndex)].Slot);
    return;
  }
  for (const auto& c : node.Children) CollectSlots(*c, ctx, slots);
}

// Binds a condition; a field no table has is reported as not found.
void CheckFieldsExist(const TETblExprNode& node, const TSqlRowContext& ctx) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(&node)) {
    int index = -1;
    // Only a count of zero fails here; an ambiguous name passes, and the message carries the
    // qualified name when a table was given.
    if (ctx.FindColumns(f->FieldName, f->TableName, index) == 0) {
      throw ETblException(
          1052, "", {f->TableName.empty() ? f->FieldName : f->TableName + "." + f->FieldName});
    }
    return;
  }
  for (const auto& c : node.Children) CheckFieldsExist(*c, ctx);
}

void BindCondition(TETblExprNode& node, const TSqlRowContext& ctx) {
  // The existence check runs over the whole tree first, so a missing field is reported with code
  // 1052 before Bind sees it.
  CheckFieldsExist(node, ctx);
  node.Bind(&ctx);
}

// A join condition a = b may not name a field that several tables have:
// code 1054 for the left side, 1055 for the right.
void CheckJoinFields(const TETblExprNode& conjunct, const TSqlRowContext& ctx) {
  // Only an equality comparison with exactly two plain fields is checked; any other conjunct
  // passes unchecked.
  if (conjunct.Operator != op::kEqual || conjunct.Children.size() != 2 ||
      dynamic_cast<const TETblExprNodeComparison*>(&conjunct) == nullptr) {
    return;
  }
  const auto* a = dynamic_cast<const TETblExprNodeField*>(conjunct.Children[0].get());
  const auto* b = dynamic_cast<const TETblExprNodeField*>(conjunct.Children[1].get());
  if (a == nullptr || b == nullptr) return;
  // The left field is tested before the right, so when both are ambiguous the error is 1054.
  for (const auto& [field, code] : {std::pair{a, 1054}, std::pair{b, 1055}}) {
    int index = -1;
    if (ctx.FindColumns(field->FieldName, field->TableName, index) > 1) {
      throw ETblException(code, "",
                          {field->TableName.empty() ? field->FieldName
                                                    : field->TableName + "." + field->FieldName});
    }
  }
}

// HAVING may name a computed item of the select list by its alias, as long
// as no table has a field of that name.
void ApplyExpressionAliases(NodePtr& node, const std::vector<TETblSelectListItem>& items,
                            const TSqlRowContext& ctx) {
  if (const auto* f = dynamic_cast<const TETblExprNodeField*>(node.get())) {
    int index = -1;
    // A qualified name, or one that any table column has, is left alone, so a real column is never
    // replaced by an alias.
    if (!f->TableName.empty() || ctx.FindColumns(f->FieldName, "", index) != 0) return;
    const TETblSelectListItem* match = nullptr;
    // The loop does not stop at the first hit, so when several computed items share the alias the
    // last one wins.
    for (const auto& item : items) {
      if (item.IsExpression && item.Expression && item.Expression->Root &&
          EqualsNoCase(item.Alias, f->FieldName)) {
        match = &item;
      }
    }
    // The field node is swapped in place for a node that refers to the item's shared expression,
    // so HAVING uses the expression the select list computes.
    if (match != nullptr) node = std::make_unique<TETblExprNodeAlias>(match->Expression);
    return;
  }
  for (auto& c : node->Children) ApplyExpressionAliases(c, items, ctx);
}

// Builds the operator tree of one SELECT and runs it. The context that the
// expressions are bound to outlives the tree.
class TSelectPlanner {
 public:
  // The context gets the database so that expressions can look up AutoInc values through it.
  TSelectPlanner(TVazuSQLSelect& select, TSqlDatabase& database)
      : select_(select), database_(database), ctx_(&database) {}

  TSqlResult Run();
  TSqlStoredTable& MatchRows(TSqlRowContext& ctx, std::vector<std::size_t>& ids);
  // The configured, unopened tree; it reads this planner's context.
  std::unique_ptr<TVazuAO> BuildOperatorTree();

 private:
  std::unique_ptr<TVazuAO> BuildSource(TETblTableReference& ref);
  void MarkNullable(TVazuAO& node, bool nullable);
  void BindJoinConditions(TVazuAO& node);
  void FindKeys(TVazuAO& node);
  bool PlaceConjunct(TVazuAO& node, NodePtr& conjunct);
  void SetOrder(TVazuAO& top, TVazuAOTable* scan);

  TVazuSQLSelect& select_;
  TSqlDatabase& database_;
  TSqlRowContext ctx_;
};

// A plain reference (Kind 0) opens its table, in the named database when one is given, and becomes
// a scan; a join reference builds its left side, then its right, and joins them.
std::unique_ptr<TVazuAO> TSelectPlanner::BuildSource(TETblTableReference& ref) {
  if (ref.Kind == 0) {
    TSqlDatabase& home = ref.DatabaseName.empty() ? database_ : database_.Other(ref.DatabaseName);
    TSqlStoredTable& table = home.Open(ref.TableName, ref.InMemory, ref.Password);
    return std::make_unique<TVazuAOTable>(ctx_, table, ref.TableName, ref.Alias);
  }
  auto left = BuildSource(*ref.LeftRef);
  auto right = BuildSource(*ref.RightRef);
  auto join = std::make_unique<TVazuAOJoin>(ctx_, std::move(left), std::move(right), ref.JoinKind);
  if (ref.OnCondition) {
    // ON is split into its conjuncts so each can be checked, bound and used as a join key on its
    // own.
    for (auto& c : ref.OnCondition->TakeConjuncts()) join->On.push_back(std::move(c));
  }
  // NATURAL and USING each add one equality per name, each side qualified with the alias of its
  // first slot whose table has that field; a side without the field fails with code 20.
  auto add_equal = [&](const std::string& name) {
    auto side_alias = [&](const TVazuAO& side) -> std::string {
      for (int slot : side.Slots) {
        if (ctx_.SlotTable(slot).FieldIndex(name) >= 0) return ctx_.SlotAlias(slot);
      }
      throw ETblException(20, "", {"", name, 0, 0});
    };
    auto cmp = std::make_unique<TETblExprNodeComparison>(op::kEqual);
    cmp->Add(std::make_unique<TETblExprNodeField>(side_alias(*join->Left), name));
    cmp->Add(std::make_unique<TETblExprNodeField>(side_alias(*join->Right), name));
    join->On.push_back(std::move(cmp));
  };
  // Every right-side field whose name also appears on the left adds an equality. Example: a(id,
  // name) NATURAL JOIN b(id, qty) adds a.id = b.id.
  if (ref.Natural) {
    for (int rs : join->Right->Slots) {
      for (const auto& f : ctx_.SlotTable(rs).Fields()) {
        bool on_left = false;
        for (int ls : join->Left->Slots)
          on_left = on_left || ctx_.SlotTable(ls).FieldIndex(f.Name) >= 0;
        if (on_left) add_equal(f.Name);
      }
    }
    // A NATURAL CROSS join becomes inner so the added equalities act as join conditions.
    if (join->JoinKind == join_kind::kCross) join->JoinKind = join_kind::kInner;
  }
  for (const auto& name : ref.UsingColumns) add_equal(name);
  return join;
}

// Marks which nodes may produce NULL-filled rows: LEFT makes the right side nullable, RIGHT the
// left side, FULL both, and everything below a nullable node stays nullable.
void TSelectPlanner::MarkNullable(TVazuAO& node, bool nullable) {
  node.Nullable = nullable;
  auto* join = dynamic_cast<TVazuAOJoin*>(&node);
  if (join == nullptr) return;
  const bool left_null =
      nullable || join->JoinKind == join_kind::kRight || join->JoinKind == join_kind::kFull;
  const bool right_null =
      nullable || join->JoinKind == join_kind::kLeft || join->JoinKind == join_kind::kFull;
  MarkNullable(*join->Left, left_null);
  MarkNullable(*join->Right, right_null);
}

// Runs after every source has been built, so ON names resolve against all tables of FROM.
void TSelectPlanner::BindJoinConditions(TVazuAO& node) {
  auto* join = dynamic_cast<TVazuAOJoin*>(&node);
  if (join == nullptr) return;
  for (auto& c : join->On) {
    CheckJoinFields(*c, ctx_);
    BindCondition(*c, ctx_);
  }
  BindJoinConditions(*join->Left);
  BindJoinConditions(*join->Right);
}

// Stores each ON equality of two fields with one field on each side as a (left-side field,
// right-side field) pair, swapping it when written the other way round. Example: with a on the
// left, ON b.x = a.x is stored as (a.x, b.x).
void TSelectPlanner::FindKeys(TVazuAO& node) {
  auto* join = dynamic_cast<TVazuAOJoin*>(&node);
  if (join == nullptr) return;
  // Rebuilt from On, which by now also holds the WHERE conjuncts that PlaceConjunct moved into
  // inner joins.
  join->Keys.clear();
  auto in = [](const TVazuAO& n, int s) {
    return std::find(n.Slots.begin(), n.Slots.end(), s) != n.Slots.end();
  };
  for (auto& c : join->On) {
    if (c->Operator != op::kEqual || !dynamic_cast<TETblExprNodeComparison*>(c.get())) continue;
    auto* a = dynamic_cast<TETblExprNodeField*>(c->Children[0].get());
    auto* b = dynamic_cast<TETblExprNodeField*>(c->Children[1].get());
    if (a == nullptr || b == nullptr) continue;
    const int sa = ctx_.Columns()[static_cast<std::size_t>(a->FieldIndex)].Slot;
    const int sb = ctx_.Columns()[static_cast<std::size_t>(b->FieldIndex)].Slot;
    if (in(*join->Left, sa) && in(*join->Right, sb)) {
      join->Keys.emplace_back(a, b);
    } else if (in(*join->Left, sb) && in(*join->Right, sa)) {
      join->Keys.emplace_back(b, a);
    }
  }
  FindKeys(*join->Left);
  FindKeys(*join->Right);
}

// Moves a WHERE conjunct to the lowest operator that can test it early.
bool TSelectPlanner::PlaceConjunct(TVazuAO& node, NodePtr& conjunct) {
  // Returns false, leaving the conjunct with the caller, when it names no table, when this node
  // may be NULL-filled, or when it names a table outside this node. Otherwise a scan takes it as a
  // filter, and a join first offers it to each side and then takes it into On only when inner or
  // cross. Example: WHERE a.x > 1 AND a.y = b.y over a CROSS JOIN b sends a.x > 1 to a's scan and
  // a.y = b.y into the join, which turns inner.
  std::set<int> slots;
  CollectSlots(*conjunct, ctx_, slots);
  // Below an outer join's nullable side a test would run before the join, which could then emit a
  // NULL-filled row that WHERE is meant to remove.
  if (slots.empty() || node.Nullable) return false;
  for (int s : slots) {
    if (std::find(node.Slots.begin(), node.Slots.end(), s) == node.Slots.end()) return false;
  }
  if (auto* scan = dynamic_cast<TVazuAOTable*>(&node)) {
    scan->Filters.push_back(std::move(conjunct));
    return true;
  }
  auto* join = dynamic_cast<TVazuAOJoin*>(&node);
  if (join == nullptr) return false;
  // The left side is offered the conjunct before the right.
  if (PlaceConjunct(*join->Left, conjunct) || PlaceConjunct(*join->Right, conjunct)) return true;
  if (join->JoinKind == join_kind::kCross || join->JoinKind == join_kind::kInner) {
    join->JoinKind = join_kind::kInner;
    join->On.push_back(std::move(conjunct));
    return true;
  }
  return false;
}

// ORDER BY: a select-list column of that name, else any column of the
// tables, which is then stored with the rows only to order them.
void TSelectPlanner::SetOrder(TVazuAO& top, TVazuAOTable* scan) {
  if (select_.SortSpecs.empty()) return;
  std::vector<int> fields;
  std::vector<bool> descending;
  std::vector<int> context_columns;
  bool all_plain = true;
  for (const auto& spec : select_.SortSpecs) {
    int found = -1;
    // A select-list column with that display name is used first; a qualified spec also needs the
    // column to come from a slot with that alias or table name, so a column with no context column
    // never matches a qualified spec.
    for (int at : top.OutputColumns) {
      const TETblFieldLink& c = top.Columns[static_cast<std::size_t>(at)];
      if (!EqualsNoCase(c.DisplayName, spec.FieldName)) continue;
      if (!spec.TableName.empty() &&
          (c.ContextColumn < 0 ||
           !ctx_.SlotMatches(ctx_.Columns()[static_cast<std::size_t>(c.ContextColumn)].Slot,
                             spec.TableName))) {
        continue;
      }
      found = at;
      break;
    }
    // Otherwise the first table column with the name is appended after the select list; an unknown
    // name fails with code 1051, and an ambiguous one takes the first match.
    if (found < 0) {
      int index = -1;
      if (ctx_.FindColumns(spec.FieldName, spec.TableName, index) == 0) {
        throw ETblException(1051, "", {spec.FieldName});
      }
      TETblFieldLink link;
      const auto& c = ctx_.Columns()[static_cast<std::size_t>(index)];
      link.Name = ctx_.ColumnNameRef(index);
      link.DataType = c.Type;
      link.Size = c.Size;
      link.ContextColumn = index;
      link.Hidden = false;
      top.Columns.push_back(std::move(link));
      found = top.ColumnCount() - 1;
    }
    const int column = top.Columns[static_cast<std::size_t>(found)].ContextColumn;
    // Index order can only be used when every sort key is a table column rather than a computed
    // one.
    all_plain = all_plain && column >= 0;
    context_columns.push_back(column);
    fields.push_back(found);
    descending.push_back(spec.Descending);
  }
  top.SetIndexFields(std::move(fields), descending);
  // A single table with an index in the ORDER BY order is read in that
  // order: no sort, and TOP can stop early.
  if (scan != nullptr && all_plain) scan->UseOrderIndex(context_columns, descending);
}

// Works in a fixed order: sources, the alias check, nullability, ON binding, WHERE binding and
// push-down, join keys, then grouping or the select list, HAVING, ORDER BY and TOP. Keys are found
// after push-down so WHERE equalities moved into joins can serve as keys.
std::unique_ptr<TVazuAO> TSelectPlanner::BuildOperatorTree() {
  // Sources: comma-separated references join left to right.
  std::unique_ptr<TVazuAO> source;
  for (auto& ref : select_.TableRefs) {
    auto node = BuildSource(*ref);
    if (!source) {
      source = std::move(node);
      continue;
    }
    // Example: FROM a, b, c gives CROSS(CROSS(a, b), c), which WHERE equalities may later turn
    // into inner joins.
    source =
        std::make_unique<TVazuAOJoin>(ctx_, std::move(source), std::move(node), join_kind::kCross);
  }
  std::set<std::string> aliases;
  for (int s = 0; s < ctx_.SlotCount(); ++s) {
    std::string key = ctx_.SlotAlias(s);
    // Aliases compare without case, so FROM t1 X, t2 x fails with code 1093.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!aliases.insert(key).second) throw ETblException(1093, "", {ctx_.SlotAlias(s)});
  }
  // The root itself is never NULL-filled; outer joins below set their sides' flags.
  MarkNullable(*source, false);
  BindJoinConditions(*source);
  if (select_.Where) {
    if (select_.Where->Root) {
      // Over several tables, WHERE's equalities may join them.
      const TETblExprNode& root = *select_.Where->Root;
      // With more than one table, an AND at the root has each conjunct checked alone, and any
      // other root is checked as a whole.
      if (ctx_.SlotCount() > 1 && root.Operator == op::kAnd &&
          dynamic_cast<const TETblExprNodeBoolean*>(&root) != nullptr) {
        for (const auto& c : root.Children) CheckJoinFields(*c, ctx_);
      } else if (ctx_.SlotCount() > 1) {
        CheckJoinFields(root, ctx_);
      }
      // The whole tree is bound before it is split into conjuncts.
      BindCondition(*select_.Where->Root, ctx_);
    }
    // What no scan or join can take is tested on the joined rows.
    for (auto& c : select_.Where->TakeConjuncts()) {
      if (!PlaceConjunct(*source, c)) source->Conditions.push_back(std::move(c));
    }
  }
  FindKeys(*source);

  // Over a single table, a qualifier that names neither the table nor its
  // alias is a wrong table name rather than a missing field.
  if (ctx_.SlotCount() == 1 && !select_.SelectAll) {
    const TETblTableReference& ref = *select_.TableRefs.front();
    for (const auto& item : select_.SelectItems) {
      // Computed items, all-field items and unqualified names are not checked here.
      if (item.IsExpression || item.AllFields || item.TableName.empty()) continue;
      if (!ctx_.SlotMatches(0, item.TableName)) {
        throw ETblException(14, "", {ref.TableName, ref.Alias, item.TableName});
      }
    }
  }
  std::vector<TETblSelectListItem> no_items;
  // SELECT * passes an empty item list, so no computed item can make it grouped or need expression
  // evaluation.
  std::vector<TETblSelectListItem>& items = select_.SelectAll ? no_items : select_.SelectItems;
  const bool aggregate =
      select_.HasGroupBy || std::any_of(items.begin(), items.end(), [](const auto& item) {
        return item.IsExpression && item.Expression->HasAggregate();
      });
  auto* scan = dynamic_cast<TVazuAOTable*>(source.get());
  std::unique_ptr<TVazuAO> top;
  if (aggregate) {
    std::vector<int> group_columns;
    for (const auto& g : select_.GroupFields) {
      int index = -1;
      // Each GROUP BY name must match exactly one column; zero or several fail with code 46,
      // carrying the count.
      const int n = ctx_.FindColumns(g.FieldName, g.TableName, index);
      if (n != 1) throw ETblException(46, "", {g.TableName, g.FieldName, 0, n});
      group_columns.push_back(index);
    }
    auto group = std::make_unique<TVazuAOGroupBy>(ctx_, std::move(source), group_columns);
    group->SetSelectList(items, select_.Distinct);
    if (select_.Having && select_.Having->Root) {
      ApplyExpressionAliases(select_.Having->Root, items, ctx_);
      BindCondition(*select_.Having->Root, ctx_);
      // The raw pointer stays valid after the move below, because moving the unique_ptr does not
      // move the node.
      group->Aggregated.push_back(select_.Having->Root.get());
      group->Conditions.push_back(std::move(select_.Having->Root));
    }
    top = std::move(group);
    // The scan is cleared so SetOrder never applies an index order to grouped output.
    scan = nullptr;
  } else {
    const bool computed =
        std::any_of(items.begin(), items.end(), [](const auto& item) { return item.IsExpression; });
    // A single scan with computed items gets an expression node on top; a join, or a scan with
    // only plain columns, takes the select list itself.
    if (scan != nullptr && computed) {
      top = std::make_unique<TVazuAOTableExpr>(ctx_, std::move(source));
    } else {
      top = std::move(source);
    }
    top->SetSelectList(items, select_.Distinct);
    // Without grouping, HAVING tests each row, after WHERE.
    if (select_.Having && select_.Having->Root) {
      ApplyExpressionAliases(select_.Having->Root, items, ctx_);
      BindCondition(*select_.Having->Root, ctx_);
      top->Conditions.push_back(std::move(select_.Having->Root));
    }
  }
  SetOrder(*top, scan);
  // A limit is set when either TOP number was given, so TOP n, s sets both start and count.
  if (select_.TopCount != -1 || select_.TopStart != -1) {
    top->SetLimit(select_.TopStart, select_.TopCount);
  }
  return top;
}

TSqlResult TSelectPlanner::Run() {
  // The planner, and the context the tree reads, lives until the result has been taken.
  auto root = BuildOperatorTree();
  root->Open();
  return root->TakeResult();
}

// Scans only the first table reference with WHERE's conjuncts as its filters and fills ids with
// the record numbers that pass, in scan order; without WHERE every row matches. The table is also
// added to the caller's context so UPDATE and DELETE can evaluate expressions over its rows.
TSqlStoredTable& TSelectPlanner::MatchRows(TSqlRowContext& ctx, std::vector<std::size_t>& ids) {
  TETblTableReference& ref = *select_.TableRefs.front();
  TSqlDatabase& home = ref.DatabaseName.empty() ? database_ : database_.Other(ref.DatabaseName);
  TSqlStoredTable& table = home.Open(ref.TableName, ref.InMemory, ref.Password);
  ctx.AddTable(table, ref.Alias.empty() ? ref.TableName : ref.Alias);
  // The planner's own context mirrors the caller's so conditions bind once.
  TVazuAOTable scan(ctx_, table, ref.TableName, ref.Alias);
  scan.TransientRows = true;  // only record numbers are kept
  if (select_.Where) {
    if (select_.Where->Root) BindCondition(*select_.Where->Root, ctx_);
    for (auto& c : select_.Where->TakeConjuncts()) scan.Filters.push_back(std::move(c));
  }
  for (scan.First(); !scan.Eof(); scan.Next()) ids.push_back(scan.CurrentRecord());
  return table;
}

}  // namespace

// ---- SELECT parsing ----

void TVazuSQLSelect::ParseCommand() {
  // Expects SELECT [ALL | DISTINCT] [TOP n [, start]] list [INTO [MEMORY] [db.]table] FROM tail,
  // each missing or malformed part failing with its own code; ALL only consumes the word.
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
    // TOP needs an integer literal that fits 32 bits. Example: TOP 10, 20 sets TopCount 10 and
    // TopStart 20.
    if (!IsKind(TTokenType::tktInt) || !ParseInt32(current_->Text, TopCount)) Fail(1091);
    NextToken();
    if (IsKind(TTokenType::tktComma)) {
      NextToken();
      if (!IsKind(TTokenType::tktInt) || !ParseInt32(current_->Text, TopStart)) Fail(1092);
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
    IntoTable = current_->Text;
    NextToken();
    // A dotted INTO name shifts the first part over: INTO db.t gives IntoDatabase db and IntoTable
    // t.
    if (IsKind(TTokenType::tktDot)) {
      NextToken();
      if (!IsNameToken()) Fail(1012);
      IntoDatabase = IntoTable;
      IntoTable = current_->Text;
      NextToken();
    }
  }
  if (!Is(rw::kFrom)) Fail(1014);
  ParseTail();
}

// Parses the FROM table [WHERE condition] part of UPDATE and DELETE: always SELECT * over exactly
// one simple reference, so a comma or any join word after it fails.
void TVazuSQLSelect::ParseSingleTableRows() {
  ReadCurrent();
  SelectAll = true;
  if (!Is(rw::kFrom)) Fail(1014);
  NextToken();
  if (!IsNameToken()) Fail(1015);
  auto ref = ParseSimpleReference();
  if (!ref) Fail(1019);
  TableRefs.push_back(std::move(ref));
  if (StartsSecondTable(*current_))
    FailExpected(kOneTableCode, "WHERE (DELETE and UPDATE change one table)");
  if (Is(rw::kWhere)) {
    NextToken();
    Where = std::make_unique<TETblExpression>(Lexer());
    Where->Parse();
    ReadCurrent();
  }
}

bool TVazuSQLSelect::StartsSecondTable(const TToken& token) {
  if (token.TokenType == TTokenType::tktComma) return true;
  for (std::uint8_t word :
       {rw::kJoin, rw::kCross, rw::kNatural, rw::kInner, rw::kLeft, rw::kRight, rw::kFull}) {
    if (TVazuLexer::IsReservedWord(token, word)) return true;
  }
  return false;
}

// A lone * sets SelectAll and ends the list; otherwise items are comma-separated expressions, each
// with an optional alias given after AS or straight after the item. A plain field becomes a named
// column (t.* sets AllFields) and anything else a computed item.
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
      item.Alias = current_->Text;
      NextToken();
    } else if ((IsNameToken(true, false) && !IsOperatorWord(*current_))) {
      item.Alias = current_->Text;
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
  // table_count_ counts references across every FROM and JOIN of this command; going past
  // kMaxTableReferences fails with code 1090.
  if (++table_count_ > kMaxTableReferences) Fail(1090);
  auto ref = std::make_unique<TETblTableReference>();
  // MEMORY is a prefix only when another token follows that is not a comma; otherwise it stays the
  // current token for the name check.
  if (Is(rw::kMemory)) {
    TToken next;
    Lexer().PeekToken(next);
    if (next.TokenType != TTokenType::tktNone && next.TokenType != TTokenType::tktComma) {
      ref->InMemory = true;
      NextToken();
    }
  }
  // A missing table name returns null so the caller reports it with its own code.
  if (!IsNameToken()) return nullptr;
  ref->TableName = current_->Text;
  NextToken();
  if (IsKind(TTokenType::tktDot)) {
    NextToken();
    if (!IsNameToken()) return nullptr;
    ref->DatabaseName = ref->TableName;
    ref->TableName = current_->Text;
    NextToken();
  }
  if (Is(rw::kAs)) {
    NextToken();
    if (!IsNameToken(true, false)) Fail(1018);
    ref->Alias = current_->Text;
    NextToken();
  } else if ((IsKind(TTokenType::tktString) && !IsOperatorWord(*current_)) ||
             IsKind(TTokenType::tktBracketedString)) {
    ref->Alias = current_->Text;
    NextToken();
  }
  if (Is(rw::kPassword)) {
    NextToken();
    if (!IsKind(TTokenType::tktQuotedString)) Fail(1058);
    ref->Password = current_->Text;
    NextToken();
  }
  return ref;
}

// Parses one primary, a simple or parenthesised reference, then any chain of joins, building a
// left-deep tree: a JOIN b JOIN c becomes (a JOIN b) JOIN c. Each prefix word must be followed by
// another reserved word, and prefix words without JOIN fail with code 1024.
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
    // INNER, or no kind word, gives an inner join; CROSS overrides any kind parsed after it.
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
    // ON gets the select-list aliases applied unless the list is *; USING takes a parenthesised
    // comma list of names; with neither, the join gets no condition here.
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
        join->UsingColumns.push_back(current_->Text);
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

// Parses FROM's comma-separated references, then optional WHERE, GROUP BY, HAVING and ORDER BY,
// accepted only in that order.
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
      // Each GROUP BY item must be a plain field; a bad first item fails with 1066, a later one
      // with 1064.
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
      spec.FieldName = current_->Text;
      NextToken();
      if (IsKind(TTokenType::tktDot)) {
        NextToken();
        if (!IsNameToken()) Fail(1050);
        spec.TableName = spec.FieldName;
        spec.FieldName = current_->Text;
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
      // After a comma another name is required, so a trailing comma fails with code 1046.
      if (!IsNameToken()) Fail(1046);
    }
  }
}

void TVazuSQLSelect::SetRowBudget(std::size_t rows) noexcept {
  SetSqlRowBudget(rows);
}

TSqlResult TVazuSQLSelect::Run(TSqlDatabase& database) {
  TSelectPlanner executor(*this, database);
  return executor.Run();
}

void TVazuSQLSelect::Execute(TSqlDatabase& database) {
  // The query runs to the end before INTO creates its table.
  result_ = Run(database);
  if (!IntoTable.empty()) {
    StoreResultAsTable(result_, database, IntoDatabase, IntoTable, IntoMemory);
  }
}

TSqlStoredTable& TVazuSQLSelect::MatchRows(TSqlDatabase& database, TSqlRowContext& context,
                                           std::vector<std::size_t>& ids) {
  // Only a single plain table can be changed; a join or a comma list fails with code 1093 naming
  // FROM.
  if (TableRefs.size() != 1 || TableRefs.front()->Kind != 0) {
    throw ETblException(1093, "", {"FROM"});
  }
  TSelectPlanner executor(*this, database);
  return executor.MatchRows(context, ids);
}

// Derives column definitions for storing a result: AutoInc becomes Integer, an unknown type
// becomes String, and each string column grows to its longest non-NULL value. Example: a String
// column declared 10 holding "abcdefghijkl" gets size 12.
std::vector<FieldDef> ResultFieldDefs(const TSqlResult& result) {
  std::vector<FieldDef> fields;
  std::vector<int> longest;
  std::int64_t declared_width = 0;
  for (std::size_t i = 0; i < result.ColumnNames.size(); ++i) {
    FieldDef f;
    f.Name = result.ColumnNames[i];
    f.Type = result.ColumnTypes[i];
    if (f.Type == FieldType::ftAutoInc) f.Type = FieldType::ftInteger;
    if (f.Type == FieldType::ftUnknown) f.Type = FieldType::ftString;
    f.Size = result.ColumnSizes[i];
    const bool wide = f.Type == FieldType::ftWideString;
    int need = 1;
    if (wide || f.Type == FieldType::ftString) {
      // UTF-8 bytes for a String field; UTF-16 units, or the UTF-8 bytes
      // that are at least as many, for a WideString field.
      for (const auto& row : result.Rows) {
        const TETblValue& v = row[i];
        if (v.IsNull()) continue;
        const std::size_t length = wide && v.DataType() == FieldType::ftWideString
                                       ? v.WideStringValue().size()
                                       : ValueDisplayText(v).size();
        // The length is capped at 0x7FFFFFFF so the cast to int cannot overflow.
        need = static_cast<int>(std::min<std::size_t>(
            std::max<std::size_t>(static_cast<std::size_t>(need), length), 0x7FFFFFFF));
      }
      f.Size = std::max(f.Size, need);
      declared_width += wide ? 2 * static_cast<std::int64_t>(f.Size) : f.Size;
    } else {
      // Every non-string column counts as 8 toward the row width.
      declared_width += 8;
    }
    longest.push_back(need);
    fields.push_back(std::move(f));
  }
  // Declared sizes that make the row too wide give way to what the values
  // need; values that do not fit even then are refused by the table.
  if (declared_width > kMaxResultRecord) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].Type == FieldType::ftString || fields[i].Type == FieldType::ftWideString) {
        // Example: declared 1000 with a longest value of 12 shrinks to 12; a column holding only
        // NULLs shrinks to 1, since need starts at 1.
        fields[i].Size = longest[i];
      }
    }
  }
  return fields;
}

void StoreResultAsTable(const TSqlResult& result, TSqlDatabase& query_database,
                        const std::string& into_database, const std::string& table_name,
                        bool in_memory) {
  // The target table goes into the query's own database unless INTO named another.
  TSqlDatabase& database =
      into_database.empty() ? query_database : query_database.Other(into_database);
  const std::vector<FieldDef> fields = ResultFieldDefs(result);
  database.Create(table_name, in_memory, fields, {}, false);
  TSqlStoredTable& table = database.Open(table_name, in_memory);
  // Every column is marked as given, so each stored row takes all of its values from the result
  // row.
  const std::vector<bool> given(result.ColumnNames.size(), true);
  for (const auto& row : result.Rows) table.Insert(row, given, 2158);
}

// ---- query expressions ----

void TVazuSQLUnion::ParseCommand() {
  ReadCurrent();
  if (!HasToken()) Fail(1004);
  QueryTree = QueryExpression();
  // Only a query that is a single SELECT copies that SELECT's INTO target.
  if (QueryTree->Kind == 0) {
    IntoTable = QueryTree->Select->IntoTable;
    IntoDatabase = QueryTree->Select->IntoDatabase;
    InMemory = QueryTree->Select->IntoMemory;
    IntoMemory = InMemory;
  }
}

// Parses [ALL] [CORRESPONDING [BY (names)]]; commas between the BY names are optional.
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
        node.CorrespondingColumns.push_back(current_->Text);
        NextToken();
        if (IsKind(TTokenType::tktComma)) NextToken();
      }
      if (!IsKind(TTokenType::tktRightParenthesis)) FailExpected(1060, ")");
      NextToken();
    }
  }
}

// UNION, MINUS and EXCEPT bind looser than INTERSECT and group left to right: a UNION b INTERSECT
// c parses as a UNION (b INTERSECT c). MINUS and EXCEPT both give Kind 2.
std::unique_ptr<TETblQueryExprNode> TVazuSQLUnion::QueryExpression() {
  auto left = QueryTerm();
  while (Is(rw::kUnion) || Is(rw::kMinus) || Is(rw::kExcept)) {
    // set_operations_ counts across the whole statement; going past kMaxSetOperations fails with
    // code 1090.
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

// Either a parenthesised query expression or one SELECT, parsed by its own TVazuSQLSelect on the
// shared lexer.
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
  // Each SELECT's planner keeps the context its operators read until the
  // union operators above them have taken their rows.
  std::vector<std::unique_ptr<TSelectPlanner>> planners;
  TSqlRowContext no_tables(&database);
  std::function<std::unique_ptr<TVazuAO>(TETblQueryExprNode&)> build =
      [&](TETblQueryExprNode& n) -> std::unique_ptr<TVazuAO> {
    if (n.Kind == 0) {
      planners.push_back(std::make_unique<TSelectPlanner>(*n.Select, database));
      return planners.back()->BuildOperatorTree();
    }
    auto left = build(*n.LeftNode);
    auto right = build(*n.RightNode);
    // Kind 1 maps to UNION, 3 to INTERSECT and any other value to EXCEPT.
    const int kind = n.Kind == 1   ? TVazuAOUnion::kUnion
                     : n.Kind == 3 ? TVazuAOUnion::kIntersect
                                   : TVazuAOUnion::kExcept;
    // The union operators get an empty context of their own, and each side's tree reads its own
    // planner's context.
    return std::make_unique<TVazuAOUnion>(no_tables, std::move(left), std::move(right), kind, n.All,
                                          n.Corresponding, n.CorrespondingColumns);
  };
  // planners is declared before root, so the tree is destroyed before the contexts its nodes read.
  auto root = build(node);
  root->Open();
  return root->TakeResult();
}

void TVazuSQLUnion::Execute(TSqlDatabase& database) {
  result_ = Run(*QueryTree, database);
  if (!IntoTable.empty()) {
    StoreResultAsTable(result_, database, IntoDatabase, IntoTable, IntoMemory);
  }
}

}  // namespace velmora
