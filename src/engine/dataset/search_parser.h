// TSearchParser: parses a dataset's filter text ([fMediaType] = 'Audio' and
// not [fSize] < 1000) into a flat list of search operations, and evaluates
// the list for one record or for the whole table at once.
//
// The parser knows no SQL: field names are resolved by the table's manager,
// constants are converted and compared by the owning dataset (its
// PrepareValueBuffer, MatchRecords and RecordMatches). The dataset owns the
// parser and must be open while it parses or evaluates. Not synchronised:
// used under the dataset's session lock.
// Errors: EStorageError with the fixed parser texts ("Operator expected, ..."),
// and whatever the dataset raises for field names and constants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dataset/record_set.h"

namespace velmora {

class TVazuDataset;

enum class TSearchKind : std::uint8_t {
  skComparison = 0,
  skNot = 1,
  skAnd = 2,
  skOr = 3,
  skOpen = 4,
  skClose = 5,
};

// Comparison operator codes.
enum TSearchOperator : std::uint8_t {
  soEqual = 0,
  soNotEqual = 1,
  soLessEqual = 2,
  soGreaterEqual = 3,
  soLess = 4,
  soGreater = 5,
  soLike = 6,
  soNotLike = 7,
  soIsNull = 8,
  soIsNotNull = 9,
};

// Filter option bits.
constexpr int kFilterCaseInsensitive = 1;
constexpr int kFilterNoPartialCompare = 2;

struct TSearchOperation {
  TSearchKind Kind = TSearchKind::skComparison;
  std::int32_t FieldNo = 0;
  std::string FieldName;
  std::uint8_t Operator = soEqual;
  std::uint8_t Partial = 0;
  std::vector<std::uint8_t> Value;  // comparison buffer in the table's record layout
};

using TSearchOperations = std::vector<TSearchOperation>;

class TSearchParser {
 public:
  explicit TSearchParser(TVazuDataset& dataset) : dataset_(dataset) {}

  void ParseFilter(const std::string& text);
  // Evaluates over all records; the result is Result(). Empty list fails.
  void EvaluateAll();
  bool EvaluateRecord(const std::uint8_t* record);

  const TRecordSet& Result() const { return stack_.front(); }
  TRecordSet& Result() { return stack_.front(); }
  const TSearchOperations& Operations() const { return operations_; }
  std::int32_t OperationCount() const { return static_cast<std::int32_t>(operations_.size()); }
  const std::string& Text() const { return text_; }
  int Options() const { return options_; }
  void SetOptions(int options) { options_ = options; }

 private:
  // parsing
  bool MatchKeyword(const char* keyword);
  void SkipBlanks();
  std::string Rest() const;
  void ParseExpression();
  void ParseTerm();
  void ParseFactor();
  void ParseComparison();
  std::string ParseFieldName();
  int ParseOperator();
  std::string ParseConstant(bool& isString);

  // evaluation over all records
  void EvalExpression(std::size_t& at, std::size_t top);
  void EvalTerm(std::size_t& at, std::size_t top);
  void EvalFactor(std::size_t& at, std::size_t top);
  TRecordSet& Slot(std::size_t top);
  // evaluation of one record
  bool RecExpression(std::size_t& at, const std::uint8_t* record);
  bool RecTerm(std::size_t& at, const std::uint8_t* record);
  bool RecFactor(std::size_t& at, const std::uint8_t* record);

  TVazuDataset& dataset_;
  std::string text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int options_ = 0;
  TSearchOperations operations_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::vector<TRecordSet> stack_{5};
};

}  // namespace velmora
