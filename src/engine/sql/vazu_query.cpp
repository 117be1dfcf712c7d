#include "engine/sql/vazu_query.h"

#include "engine/storage/tbl_exception.h"

namespace velmora {

void TVazuQuery::SetSQL(std::string text) {
  Close();
  sql_ = std::move(text);
}

void TVazuQuery::Open() {
  Close();
  auto processor = std::make_unique<TSQLScriptProcessor>(sql_, &params_);
  processor->ExecuteAll(*database_);
  if (processor->ResultDataset() == nullptr) throw ETblException(1088);
  processor_ = std::move(processor);
}

void TVazuQuery::Close() noexcept {
  processor_.reset();
}

const TSqlResult& TVazuQuery::Result() const {
  if (!processor_ || processor_->ResultDataset() == nullptr) throw ETblException(1088);
  return *processor_->ResultDataset();
}

std::int32_t TVazuQuery::ExecSQL() {
  TSQLScriptProcessor processor(sql_, &params_);
  try {
    processor.ExecuteAll(*database_);
  } catch (...) {
    rows_affected_ = processor.RowsAffected();
    throw;
  }
  rows_affected_ = processor.RowsAffected();
  return rows_affected_;
}

}  // namespace velmora
