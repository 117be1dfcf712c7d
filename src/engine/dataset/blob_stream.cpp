#include "engine/dataset/blob_stream.h"

#include <iostream>

#include "engine/storage/memory_stream.h"
#include "engine/storage/storage_error.h"

namespace velmora {

TVazuBlobStream::TVazuBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataset_(field.DataSet()), mode_(mode) {
  if (mode != TBlobStreamMode::bmRead && dataset_.ReadOnly()) {
    RaiseStorageError("Error in TVazuBlobStream.Create - Dataset is read only!");
  }
  copy_ = dataset_.BlobCopy(field_, mode_, generation_);
}

TVazuBlobStream::~TVazuBlobStream() {
  try {
    if (Copy() == nullptr) return;
    if (modified_) dataset_.BlobFieldChanged(field_);
    dataset_.CloseBlob(field_);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
}

TMemoryStream* TVazuBlobStream::Copy() {
  return copy_ != nullptr && dataset_.BlobCopyValid(generation_) ? copy_ : nullptr;
}

std::int64_t TVazuBlobStream::Read(void* buffer, std::int64_t count) {
  TMemoryStream* copy = Copy();
  return copy != nullptr ? copy->Read(buffer, count) : 0;
}

std::int64_t TVazuBlobStream::Seek(std::int64_t offset, int origin) {
  TMemoryStream* copy = Copy();
  return copy != nullptr ? copy->Seek(offset, origin) : 0;
}

std::int64_t TVazuBlobStream::Size() {
  TMemoryStream* copy = Copy();
  return copy != nullptr ? copy->Size() : 0;
}

std::int64_t TVazuBlobStream::Write(const void* buffer, std::int64_t count) {
  if (mode_ == TBlobStreamMode::bmRead) {
    RaiseStorageError("Error in TVazuBlobStream.Write - blob stream is read only!");
  }
  TMemoryStream* copy = Copy();
  if (copy == nullptr) return 0;
  modified_ = true;
  return copy->Write(buffer, count);
}

}  // namespace velmora
