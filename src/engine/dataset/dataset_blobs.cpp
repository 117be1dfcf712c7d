// TVazuDataset: large values. Each large-value field of the current record
// may have a buffered copy (an in-memory stream); reading the field reads the
// copy when there is one, else the table; writing the field or a stream
// changes only the copy; posting writes every copy to the table.
#include <algorithm>
#include <limits>

#include "engine/dataset/blob_stream.h"
#include "engine/dataset/dataset.h"
#include "engine/dataset/session.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {
// The owner key of the copies of a record not stored yet.
constexpr std::int64_t kNewRecordKey = std::numeric_limits<std::int64_t>::min();
}  // namespace

// A stream that may write is refused on a read-only dataset before it is made; a read-only stream
// is always allowed. The caller owns the returned stream.
std::unique_ptr<TVazuBlobStream> TVazuDataset::CreateBlobStream(TField& field,
                                                                TBlobStreamMode mode) {
  if (mode != TBlobStreamMode::bmRead && readOnly_) {
    RaiseStorageError("Error in TVazuDataset.CreateBlobStream - Dataset is read only!");
  }
  return std::make_unique<TVazuBlobStream>(field, mode);
}

// Names the record the copies belong to. A record being inserted or fast-appended has no stored ID
// yet, so every such record shares kNewRecordKey; any other record is keyed by the record ID in
// the active buffer.
std::int64_t TVazuDataset::BlobOwnerKey() {
  if (fastAppend_ || state_ == TDataSetState::dsInsert) return kNewRecordKey;
  return dm_->RecordIdOf(active_.data());
}

// InternalPost uses this to write an edited record even when its stored bytes look unchanged,
// since a copy may hold new large values.
bool TVazuDataset::AnyBlobStreamOpen() const {
  return std::any_of(blobStreams_.begin(), blobStreams_.end(),
                     [](const std::unique_ptr<TMemoryStream>& stream) { return stream != nullptr; });
}

// Bumps blobGeneration_ along with dropping the copies. BlobCopy hands that counter out with each
// pointer, so a different value later means the pointer it came with was freed.
void TVazuDataset::FreeBlobStreams() {
  for (auto& stream : blobStreams_) stream.reset();
  ++blobGeneration_;
}

// The copy of table field fieldNo for the current record, made (and loaded
// from the table unless it is to be written) when missing.
TMemoryStream* TVazuDataset::TableBlobStream(int fieldNo, TBlobStreamMode mode) {
  if (!cursorOpen_ || dm_ == nullptr) {
    RaiseStorageError("Error in TVazuDataSet.InternalCreateBLOBStream - table is not opened.");
  }
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  // Inserting or fast appending always has a record. Otherwise there must be an active buffer, a
  // non-empty visible list and a non-negative position, or no copy is made and nullptr is
  // returned.
  const bool hasRecord = fastAppend_ || state_ == TDataSetState::dsInsert ||
                         (!active_.empty() && pos_ >= 0 && !visible_.empty());
  if (!hasRecord) return nullptr;
  const std::int64_t owner = BlobOwnerKey();
  // Copies belong to one record: a new owner key frees them, so they never show for another
  // record.
  if (owner != blobOwner_) {
    FreeBlobStreams();
    blobOwner_ = owner;
  }
  blobStreams_.resize(static_cast<std::size_t>(dm_->FieldCount()));
  std::unique_ptr<TMemoryStream>& stream = blobStreams_[static_cast<std::size_t>(fieldNo)];
  bool load = mode != TBlobStreamMode::bmWrite;
  // While editing, an existing copy is kept, and write mode empties it. Outside edit and insert a
  // fresh stream replaces it and is reloaded, so reads follow the table. For example, in edit mode
  // a read loads field 3 once, and a later write truncates that same copy.
  if (stream && editing) {
    load = false;
    if (mode == TBlobStreamMode::bmWrite) stream->SetSize(0);
  } else {
    stream = std::make_unique<TMemoryStream>();
  }
  // A new record has nothing stored to load, and a record ID that no longer maps to a record
  // number leaves the copy empty.
  if (load && owner != kNewRecordKey) {
    const std::int32_t number = RecordNumberOfId(static_cast<std::int32_t>(owner));
    if (number >= 0) dm_->aaReadBLOBValue(stream.get(), fieldNo, number);
  }
  stream->Seek(0, 0);
  return stream.get();
}

TMemoryStream* TVazuDataset::BlobCopy(const TField& field, TBlobStreamMode mode,
                                      std::uint64_t& generation) {
  CheckActive();
  TSessionLock lock(Session());
  if (field.Calculated() || field.TableFieldNo() < 0 ||
      !IsBlobType(dm_->FieldHeader(field.TableFieldNo()).Type)) {
    RaiseStorageError("Error in TVazuDataSet.InternalCreateBLOBStream - field \"" +
                      field.FieldName() + "\" is not a large-value field.");
  }
  TMemoryStream* stream = TableBlobStream(field.TableFieldNo(), mode);
  // Read after TableBlobStream, which may have freed the old copies and bumped the counter.
  generation = blobGeneration_;
  return stream;
}

void TVazuDataset::BlobFieldChanged(const TField& field) {
  (void)field;
  TSessionLock lock(Session());
  modified_ = true;
  // The new large value may feed calculated fields, so they are recomputed at once while editing,
  // unless auto calculation is off, there is no calculated area, or a fast append runs.
  if (autoCalcFields_ && calcSize_ > 0 && !fastAppend_ &&
      (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)) {
    CalculateFields(active_.data());
  }
}

void TVazuDataset::CloseBlob(const TField& field) {
  TSessionLock lock(Session());
  // Outside edit and insert, or when the field has no copy, nothing changes. Otherwise the field's
  // null flag in the record being edited follows the copy: an empty copy means NULL.
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  const auto f = static_cast<std::size_t>(field.TableFieldNo());
  if (f >= blobStreams_.size() || !blobStreams_[f]) return;
  std::uint8_t* buffer = fastAppend_ ? fast_.data() : active_.data();
  dm_->SetFieldNull(buffer, field.TableFieldNo(), blobStreams_[f]->Size() == 0);
}

// Every copy is written back, including those only read: the record's values
// are then exactly what its copies show.
void TVazuDataset::WriteBlobStreams(std::uint8_t* record, std::int32_t recordNumber) {
  for (std::size_t f = 0; f < blobStreams_.size(); ++f) {
    TMemoryStream* stream = blobStreams_[f].get();
    if (stream == nullptr) continue;
    const int fieldNo = static_cast<int>(f);
    dm_->aaWriteBLOBValue(stream, fieldNo, recordNumber);
    // The slot index is the table field number; the null flag is set in the given buffer as well
    // as the value stored under recordNumber.
    dm_->SetFieldNull(record, fieldNo, stream->Size() == 0);
  }
}

void TVazuDataset::ReadBlobField(const std::uint8_t* buffer, int fieldNo, TETblValue& value) {
  const FieldType type = dm_->FieldHeader(fieldNo).Type;
  const auto f = static_cast<std::size_t>(fieldNo);
  // Copies belong only to the record being edited or fast-appended; any other buffer is read from
  // the table by the record ID it holds.
  const bool current = buffer == active_.data() || (fastAppend_ && buffer == fast_.data());
  TMemoryStream loaded;
  const TMemoryStream* source = nullptr;
  // A copy is used only while it still belongs to the current owner key. A current new record
  // without a copy has nothing stored, so it reads as NULL.
  if (current && f < blobStreams_.size() && blobStreams_[f] && blobOwner_ == BlobOwnerKey()) {
    source = blobStreams_[f].get();
  } else if (!(current && BlobOwnerKey() == kNewRecordKey)) {
    const std::int32_t number = RecordNumberOfId(dm_->RecordIdOf(buffer));
    if (number >= 0) {
      dm_->aaReadBLOBValue(&loaded, fieldNo, number);
      source = &loaded;
    }
  }
  if (source == nullptr || source->Size() == 0) {
    value.SetNull(type);
    return;
  }
  TETblValue borrowed;
  borrowed.SetBorrowed(type, source->Bytes().data(), static_cast<std::int32_t>(source->Size()));
  value = borrowed;  // copies own their data
}

void TVazuDataset::SetBlobField(std::uint8_t* buffer, int fieldNo, const TETblValue& value) {
  TMemoryStream* stream = TableBlobStream(fieldNo, TBlobStreamMode::bmWrite);
  if (stream == nullptr) return;
  // Write mode emptied the copy, so a NULL value leaves it empty and the field flagged NULL. Wide
  // text is stored as UTF-8, narrow text and byte data as they are, and anything else as its text
  // conversion.
  if (!value.IsNull()) {
    if (value.DataType() == FieldType::ftWideString) {
      const std::string text = Utf16ToUtf8(value.WideStringValue());
      stream->Write(text.data(), static_cast<std::int64_t>(text.size()));
    } else if (value.DataType() == FieldType::ftString) {
      const std::string_view text = value.StringValue();
      stream->Write(text.data(), static_cast<std::int64_t>(text.size()));
    } else if (value.DataType() == FieldType::ftBytes || IsBlobType(value.DataType())) {
      stream->Write(value.Data(), value.DataSize());
    } else {
      TETblValue text = value;
      ConvertValue(text, FieldType::ftString);
      stream->Write(text.StringValue().data(),
                    static_cast<std::int64_t>(text.StringValue().size()));
    }
  }
  stream->Seek(0, 0);
  dm_->SetFieldNull(buffer, fieldNo, stream->Size() == 0);
}

}  // namespace velmora
