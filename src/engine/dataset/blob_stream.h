// TVazuBlobStream: a stream over one large-value field (BLOB, Memo, Graphic,
// Formatted Memo) of a dataset's current record. It works on the dataset's
// buffered copy of the field's value; the value reaches the table when the
// record is posted. Made by TVazuDataset::CreateBlobStream; must not outlive
// the dataset's current record (streams are dropped at post, cancel and when
// another record becomes current, and then read and write nothing).
// Errors: EStorageError for a write on a read-only dataset or stream.
#pragma once

#include <cstdint>

#include "engine/dataset/dataset.h"

namespace velmora {

class TMemoryStream;

class TVazuBlobStream {
 public:
  TVazuBlobStream(TField& field, TBlobStreamMode mode);
  ~TVazuBlobStream();
  TVazuBlobStream(const TVazuBlobStream&) = delete;
  TVazuBlobStream& operator=(const TVazuBlobStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count);
  std::int64_t Write(const void* buffer, std::int64_t count);
  // Origin 0 from the start, 1 from the position, 2 from the end.
  std::int64_t Seek(std::int64_t offset, int origin);
  std::int64_t Size();
  TBlobStreamMode Mode() const { return mode_; }

 private:
  // The dataset's copy, or nullptr when it has no current record or the copy
  // was dropped since.
  TMemoryStream* Copy();

  TField& field_;
  TVazuDataset& dataset_;
  TBlobStreamMode mode_;
  std::uint64_t generation_ = 0;
  TMemoryStream* copy_ = nullptr;
  bool modified_ = false;
};

}  // namespace velmora
