/*
 * A recursive-descent parser turns filter text into a flat operation list: expression is term {or
 * term}, term is factor {and factor}, factor is not factor, a bracketed expression or a
 * comparison, so and binds tighter than or. Or and and entries sit between their operands, not
 * before its operand, and brackets become open and close entries around their contents. Two
 * evaluators walk the same list with a shared cursor `at` and the same grammar. EvaluateAll builds
 * record sets on a stack of slots, one per operand level, and EvaluateRecord computes one boolean.
 * Each comparison carries a value buffer that the dataset fills and later compares.
 */
#include "engine/dataset/search_parser.h"

#include <algorithm>
#include <cctype>

#include "engine/dataset/dataset.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

// The evaluation stack grows by this many slots at a time.
constexpr std::size_t kStackStep = 5;
constexpr int kMaxNesting = 500;
// 64 MiB in all for comparison buffers; ParseComparison checks it against the record size.
constexpr std::size_t kMaxValueBytes = 64u << 20;
constexpr std::size_t kMaxOperations = 65'536;
// At most this many reusable comparison buffers are kept between parses.
constexpr std::size_t kSpareBuffers = 8;
// A sparse left operand of AND at most this large is narrowed record by record.
constexpr std::int32_t kTestInPlace = 64;

// The index of each text equals its TSearchOperator code. Two-character operators come before "<"
// and ">", so "<=" is not read as "<" followed by "=".
constexpr const char* kOperatorTexts[] = {"=", "<>",   "<=",       ">=",      "<",
                                          ">", "like", "not like", "is null", "is not null"};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strips the four IsBlank characters from both ends; an all-blank text becomes empty.
std::string Trim(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool IsNameChar(char c) {
  // Bare field names are letters, digits and underscores as std::isalnum reports them.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

[[noreturn]] void Fail(const std::string& message) {
  RaiseStorageError(message);
}

}  // namespace

// ---------------------------------------------------------------- parsing

void TSearchParser::SkipBlanks() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

std::string TSearchParser::Rest() const {
  return pos_ < text_.size() ? text_.substr(pos_) : std::string();
}

// Blanks are skipped in the text and in the keyword alike; no word boundary.
bool TSearchParser::MatchKeyword(const char* keyword) {
  // Matching runs on a trial cursor and pos_ moves only on success, so a failed keyword consumes
  // nothing. Example: "not like" matches "NOT  LIKE" and also "notlike", leaving pos_ after the
  // final 'e'.
  std::size_t i = pos_;
  const std::string_view word(keyword);
  std::size_t j = 0;
  while (true) {
    while (i < text_.size() && IsBlank(text_[i])) ++i;
    while (j < word.size() && word[j] == ' ') ++j;
    // The keyword is exhausted, so it matched; whatever follows in the text is left for the
    // caller.
    if (j == word.size()) break;
    if (i == text_.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text_[i])) !=
        std::tolower(static_cast<unsigned char>(word[j]))) {
      return false;
    }
    ++i;
    ++j;
  }
  pos_ = i;
  return true;
}

void TSearchParser::ParseFilter(const std::string& text) {
  // Comparison buffers of the last parse are reused by the next one.
  for (TSearchOperation& op : operations_) {
    // Buffers are moved out before the list is cleared so that their allocations survive for the
    // next parse's comparisons.
    if (op.Value.capacity() > 0 && spare_.size() < kSpareBuffers)
      spare_.push_back(std::move(op.Value));
  }
  operations_.clear();
  text_ = Trim(text);
  pos_ = 0;
  depth_ = 0;
  // An empty or all-blank filter leaves no operations; EvaluateAll then fails on the empty list.
  if (text_.empty()) return;
  try {
    ParseExpression();
    // Raises when two or more characters remain after the top-level expression; Rest() quotes them
    // in the message.
    if (pos_ + 1 < text_.size()) Fail("End of line expected, but \"" + Rest() + "\" found");
  } catch (...) {
    // On any error no partly built list is left behind, so a later evaluation cannot run a
    // half-parsed filter.
    operations_.clear();
    throw;
  }
}

void TSearchParser::ParseExpression() {
  ParseTerm();
  // Example: "a=1 or b=2 and c=3" yields [cmp a][or][cmp b][and][cmp c]; the evaluators' term loop
  // groups b and c first.
  while (MatchKeyword("or")) {
    TSearchOperation op;
    op.Kind = TSearchKind::skOr;
    operations_.push_back(std::move(op));
    ParseTerm();
  }
}

void TSearchParser::ParseTerm() {
  ParseFactor();
  while (MatchKeyword("and")) {
    TSearchOperation op;
    op.Kind = TSearchKind::skAnd;
    operations_.push_back(std::move(op));
    ParseFactor();
  }
}

void TSearchParser::ParseFactor() {
  // Hostile texts ("not not not ...", "((((...") must not exhaust the stack.
  if (++depth_ > kMaxNesting) Fail("Filter expression is nested too deeply");
  // The guard lowers the depth on normal return and when Fail throws, so a caught error leaves
  // depth_ balanced.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  if (MatchKeyword("not")) {
    TSearchOperation op;
    op.Kind = TSearchKind::skNot;
    operations_.push_back(std::move(op));
    ParseFactor();
    return;
  }
  if (MatchKeyword("(")) {
    const std::size_t open = operations_.size();
    TSearchOperation op;
    op.Kind = TSearchKind::skOpen;
    operations_.push_back(std::move(op));
    ParseExpression();
    if (!MatchKeyword(")")) {
      Fail("Closing bracket \")\" expected, but \"" + Rest() + "\" found");
    }
    // A bracket around exactly one operation is collapsed: "(a=1)" gives [open][cmp], and the
    // comparison replaces the open entry with no close entry. "(not a=1)" keeps its open and close
    // entries.
    if (operations_.size() - open == 2) {
      operations_[open] = std::move(operations_.back());
      operations_.pop_back();
    } else {
      TSearchOperation close;
      close.Kind = TSearchKind::skClose;
      operations_.push_back(std::move(close));
    }
    return;
  }
  ParseComparison();
}

std::string TSearchParser::ParseFieldName() {
  SkipBlanks();
  if (pos_ < text_.size() && text_[pos_] == '[') {
    // A bracketed name may hold any characters but ']' and is trimmed, so "[ File Size ]" names
    // "File Size".
    const std::size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) {
      // Moving past '[' makes the message quote the text after the bracket.
      ++pos_;
      Fail("Closing square bracket \"]\" expected, but not found in \"" + Rest() + "\"");
    }
    const std::string inside = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    std::string name = Trim(inside);
    if (name.empty()) Fail("Invalid field name \"" + inside + "\"");
    return name;
  }
  const std::size_t start = pos_;
  while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
  // With no name characters at pos_ this returns an empty name and consumes nothing; resolving it
  // is left to the table's manager.
  return text_.substr(start, pos_ - start);
}

int TSearchParser::ParseOperator() {
  for (int op = 0; op < static_cast<int>(std::size(kOperatorTexts)); ++op) {
    // Entries are tried in table order and the first match wins; the returned index is the
    // operator code.
    if (MatchKeyword(kOperatorTexts[op])) return op;
  }
  Fail("Operator expected, but \"" + Rest() + "\"  found");
}

std::string TSearchParser::ParseConstant(bool& isString) {
  SkipBlanks();
  isString = false;
  // Either quote opens a string, and a doubled quote inside stands for one, so 'it''s' gives it's.
  if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
    const char quote = text_[pos_];
    const std::size_t opening = pos_;
    std::string value;
    std::size_t i = pos_ + 1;
    while (true) {
      if (i >= text_.size()) {
        Fail("Unterminated string " + value + text_.substr(opening));
      }
      if (text_[i] == quote) {
        if (i + 1 < text_.size() && text_[i + 1] == quote) {
          value += quote;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += text_[i++];
    }
    pos_ = i;
    isString = true;
    return value;
  }
  // A constant starting with t or f must be true or false in any case; it comes back in lower
  // case, and any other word raises an error.
  if (pos_ < text_.size() && (std::tolower(static_cast<unsigned char>(text_[pos_])) == 't' ||
                              std::tolower(static_cast<unsigned char>(text_[pos_])) == 'f')) {
    const auto matches = [&](std::string_view word) {
      // Checks the remaining length first so the loop never reads past the text.
      if (text_.size() - pos_ < word.size()) return false;
      for (std::size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text_[pos_ + k])) != word[k]) return false;
      }
      return true;
    };
    if (matches("true")) {
      pos_ += 4;
      return "true";
    }
    if (matches("false")) {
      pos_ += 5;
      return "false";
    }
    Fail("Unexpected meet of \"" + Rest() + "\"  found");
  }
  SkipBlanks();
  const std::size_t start = pos_;
  // Numbers are only gathered as runs of digits, '.', '+' and '-', so "1-2." is passed on
  // unchecked; conversion is the dataset's job.
  while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0 ||
                                 text_[pos_] == '.' || text_[pos_] == '+' || text_[pos_] == '-')) {
    ++pos_;
  }
  if (pos_ == start) Fail("Number expected, but \"" + Rest() + "\"  found");
  return text_.substr(start, pos_ - start);
}

void TSearchParser::ParseComparison() {
  // Each comparison holds a record-sized buffer: bound what one text may cost.
  const auto recordBytes =
      static_cast<std::size_t>(std::max(1, dataset_.DataManagerForParser().RecordBufferSize()));
  // Checked before parsing the comparison. Example: with 4096-byte records, (n+1)*4096 exceeds 64
  // MiB once the list holds 16384 operations, so that comparison fails. The max with 1 keeps a
  // zero or negative record size from disabling the byte bound.
  if (operations_.size() >= kMaxOperations ||
      (operations_.size() + 1) * recordBytes > kMaxValueBytes) {
    Fail("Filter expression is too long");
  }
  TSearchOperation op;
  op.Kind = TSearchKind::skComparison;
  op.FieldName = ParseFieldName();
  op.FieldNo = dataset_.DataManagerForParser().InternalGetFieldNo(op.FieldName, true);
  int code = ParseOperator();
  std::string constant;
  // The null tests take no constant, so the constant stays empty for them.
  if (code != soIsNull && code != soIsNotNull) {
    bool isString = false;
    constant = ParseConstant(isString);
    // Every quoted constant is marked partial unless the option forbids it. An empty string turns
    // = into is null and <> into is not null, and a trailing '*' is removed, so 'Aud*' compares
    // with "Aud".
    if (isString && (options_ & kFilterNoPartialCompare) == 0) {
      op.Partial = 1;
      if (constant.empty()) {
        if (code == soEqual) code = soIsNull;
        if (code == soNotEqual) code = soIsNotNull;
      } else if (constant.back() == '*') {
        constant.pop_back();
      }
    }
  }
  // Reuses a buffer kept from an earlier parse before the dataset fills it.
  if (!spare_.empty()) {
    op.Value = std::move(spare_.back());
    spare_.pop_back();
  }
  // The dataset converts the constant using the final operator code, after any rewrite to a null
  // test.
  dataset_.PrepareValueBuffer(op.FieldNo, code, op.Value, constant);
  op.Operator = static_cast<std::uint8_t>(code);
  operations_.push_back(std::move(op));
}

// ---------------------------------------------------------------- all records

TRecordSet& TSearchParser::Slot(std::size_t top) {
  // Growing may reallocate stack_, so references to slots taken before a Slot call can dangle;
  // callers index stack_[top] again afterwards.
  if (top >= stack_.size()) stack_.resize(stack_.size() + kStackStep);
  return stack_[top];
}

void TSearchParser::EvaluateAll() {
  if (operations_.empty()) Fail("TSearchParser.Parse - Expression is blank.");
  const std::int32_t count = dataset_.DataManagerForParser().RecordCount();
  // Slot(0) guarantees that Result() names the slot the top-level expression fills.
  Slot(0).Reset(count);
  std::size_t at = 0;
  EvalExpression(at, 0);
}

void TSearchParser::EvalExpression(std::size_t& at, std::size_t top) {
  EvalTerm(at, top);
  while (at < operations_.size() && operations_[at].Kind == TSearchKind::skOr) {
    ++at;
    // The right-hand term is evaluated one slot up, so the accumulated left set in slot top is not
    // overwritten.
    Slot(top + 1).Reset(Slot(top).TableCount());
    EvalTerm(at, top + 1);
    stack_[top].Unite(stack_[top + 1]);
  }
}

void TSearchParser::EvalTerm(std::size_t& at, std::size_t top) {
  EvalFactor(at, top);
  while (at < operations_.size() && operations_[at].Kind == TSearchKind::skAnd) {
    ++at;
    // Few candidates on the left: test a comparison on them alone instead of
    // over the whole table. The result is the same set.
    TRecordSet& left = stack_[top];
    // The shortcut applies only when the left set is sparse with at most 64 members and the next
    // operand is a plain comparison; not and brackets take the full path.
    if (!left.Dense() && left.Size() <= kTestInPlace && at < operations_.size() &&
        operations_[at].Kind == TSearchKind::skComparison) {
      // The shortcut takes the comparison's entry itself, advancing the cursor just as EvalFactor
      // would.
      const TSearchOperation& op = operations_[at++];
      TVazuDataManager& dm = dataset_.DataManagerForParser();
      left.KeepIf(
          [&](std::int32_t r) { return dataset_.RecordMatches(op, options_, dm.GetRecord(r)); });
      continue;
    }
    Slot(top + 1).Reset(Slot(top).TableCount());
    EvalFactor(at, top + 1);
    stack_[top].Intersect(stack_[top + 1]);
  }
}

void TSearchParser::EvalFactor(std::size_t& at, std::size_t top) {
  TRecordSet& set = Slot(top);
  // Every factor starts from an empty sparse set over the current record count.
  set.Reset(dataset_.DataManagerForParser().RecordCount());
  if (at >= operations_.size()) return;
  const TSearchOperation& op = operations_[at];
  switch (op.Kind) {
    case TSearchKind::skNot:
      ++at;
      // Not evaluates its operand into the same slot and then complements it within the table.
      EvalFactor(at, top);
      stack_[top].Invert();
      return;
    case TSearchKind::skOpen:
      ++at;
      EvalExpression(at, top);
      // A collapsed bracket has no close entry, so the close is skipped only when it is there.
      if (at < operations_.size() && operations_[at].Kind == TSearchKind::skClose) ++at;
      return;
    case TSearchKind::skComparison:
      ++at;
      // The dataset fills the set for one comparison, sparse or dense as it chooses.
      dataset_.MatchRecords(op, options_, set);
      return;
    default:
      // Any other kind here leaves the empty set and just steps past the entry.
      ++at;  // a stray operator: nothing to add
      return;
  }
}

// ---------------------------------------------------------------- one record

bool TSearchParser::EvaluateRecord(const std::uint8_t* record) {
  // An empty list yields false, because RecFactor finds no operation.
  std::size_t at = 0;
  return RecExpression(at, record);
}

bool TSearchParser::RecExpression(std::size_t& at, const std::uint8_t* record) {
  bool result = RecTerm(at, record);
  while (at < operations_.size() && operations_[at].Kind == TSearchKind::skOr) {
    ++at;
    // The right operand is always evaluated, even when the result is already known, so the cursor
    // moves past all its entries; short-circuiting would leave `at` inside the operand.
    const bool right = RecTerm(at, record);
    result = result || right;
  }
  return result;
}

bool TSearchParser::RecTerm(std::size_t& at, const std::uint8_t* record) {
  bool result = RecFactor(at, record);
  while (at < operations_.size() && operations_[at].Kind == TSearchKind::skAnd) {
    ++at;
    const bool right = RecFactor(at, record);
    result = result && right;
  }
  return result;
}

bool TSearchParser::RecFactor(std::size_t& at, const std::uint8_t* record) {
  // Running past the end of the list counts as no match.
  if (at >= operations_.size()) return false;
  const TSearchOperation& op = operations_[at];
  switch (op.Kind) {
    case TSearchKind::skNot:
      ++at;
      return !RecFactor(at, record);
    case TSearchKind::skOpen: {
      ++at;
      const bool result = RecExpression(at, record);
      if (at < operations_.size() && operations_[at].Kind == TSearchKind::skClose) ++at;
      return result;
    }
    case TSearchKind::skComparison:
      ++at;
      return dataset_.RecordMatches(op, options_, record);
    default:
      ++at;
      return false;
  }
}

}  // namespace velmora
