// TVazuDataManager: key comparison, index definitions, building, upkeep
// searches and the .idx file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/storage/byte_io.h"
#include "engine/storage/collation.h"
#include "engine/storage/data_manager.h"
#include "engine/storage/key_field_reader.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/storage_links.h"
#include "engine/storage/table_format.h"

namespace velmora {

namespace tf = table_format;
using byte_io::Get;
using byte_io::Put;

namespace {

constexpr double kDateDelta = 693'594.0;  // day number of 30 December 1899
constexpr double kDateEpsilon = 0.00000001;

int Sign(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

template <typename T>
int CompareNumbers(const std::uint8_t* a, const std::uint8_t* b) {
  const T x = Get<T>(a);
  const T y = Get<T>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

double DateToPlatform(std::int32_t day) {
  return static_cast<double>(std::max(day, 1)) - kDateDelta;
}

double DateTimeToPlatform(double milliseconds) {
  return std::round(milliseconds) / 86'400'000.0 - kDateDelta;
}

std::size_t TextLength(const std::uint8_t* at, std::int32_t width) {
  const void* zero = std::memchr(at, 0, static_cast<std::size_t>(width));
  return zero == nullptr ? static_cast<std::size_t>(width)
                         : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - at);
}

// Copies a UTF-16 field to aligned storage, up to its terminator.
void LoadWide(const std::uint8_t* at, std::int32_t width, std::u16string& out) {
  const std::size_t units = static_cast<std::size_t>(width) / 2;
  out.resize(units);
  std::memcpy(out.data(), at, units * 2);
  const std::size_t end = out.find(u'\0');
  if (end != std::u16string::npos) out.resize(end);
}

int CompareValues(FieldType type, const std::uint8_t* a, const std::uint8_t* b, std::int32_t width,
                  bool ignoreCase) {
  switch (type) {
    case FieldType::ftString:
      return CompareText8(reinterpret_cast<const char*>(a), TextLength(a, width),
                          reinterpret_cast<const char*>(b), TextLength(b, width), ignoreCase);
    case FieldType::ftWideString: {
      thread_local std::u16string x;
      thread_local std::u16string y;
      LoadWide(a, width, x);
      LoadWide(b, width, y);
      return CompareText16(x.data(), x.size(), y.data(), y.size(), ignoreCase);
    }
    case FieldType::ftSmallint:
      return CompareNumbers<std::int16_t>(a, b);
    case FieldType::ftInteger:
    case FieldType::ftAutoInc:
      return CompareNumbers<std::int32_t>(a, b);
    case FieldType::ftLargeint:
      return CompareNumbers<std::int64_t>(a, b);
    case FieldType::ftWord:
      return CompareNumbers<std::uint16_t>(a, b);
    case FieldType::ftBoolean:
      if (a[0] == b[0]) return 0;
      return a[0] != 0 ? 1 : -1;
    case FieldType::ftFloat:
    case FieldType::ftCurrency:
      return Sign(Get<double>(a), Get<double>(b));
    case FieldType::ftTime:
      return CompareNumbers<std::int32_t>(a, b);
    case FieldType::ftDate: {
      const double x = DateToPlatform(Get<std::int32_t>(a));
      const double y = DateToPlatform(Get<std::int32_t>(b));
      if (std::fabs(x - y) < kDateEpsilon) return 0;
      return x > y ? 1 : -1;
    }
    case FieldType::ftDateTime: {
      const double x = DateTimeToPlatform(Get<double>(a));
      const double y = DateTimeToPlatform(Get<double>(b));
      if (!(std::fabs(x - y) >= kDateEpsilon)) return 0;  // also NaN
      if (std::trunc(x) == std::trunc(y)) return Sign(std::fabs(x), std::fabs(y));
      return x > y ? 1 : -1;
    }
    default:  // ftBCD and anything unordered
      return 0;
  }
}

}  // namespace

int TVazuDataManager::CompareRecords(const IndexHeaderType& index, const std::uint8_t* a,
                                     const std::uint8_t* b) const {
  for (int k = 0; k < index.FieldCount; ++k) {
    const std::int32_t field = index.FieldNumbers[static_cast<std::size_t>(k)];
    if (field < 0 || field >= FieldCount()) {
      const auto x = static_cast<std::uint32_t>(RecordIdOf(a));
      const auto y = static_cast<std::uint32_t>(RecordIdOf(b));
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    const bool ascending = index.Ascending(k) && !index.AllDescending;
    const bool ignoreCase = index.CaseInsensitive(k) || index.AllCaseInsensitive;
    // The NULL flags lie after the field data, often on another cache line:
    // ask for the data first so that both misses overlap.
    const std::int32_t dataOffset = fieldOffsets_[static_cast<std::size_t>(field)];
    __builtin_prefetch(a + dataOffset);
    __builtin_prefetch(b + dataOffset);
    const bool nullA = IsFieldNull(a, field);
    const bool nullB = IsFieldNull(b, field);
    int result = 0;
    if (nullA || nullB) {
      result = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else {
      const FieldHeaderType& header = fields_[static_cast<std::size_t>(field)];
      result = CompareValues(header.Type, a + dataOffset, b + dataOffset, header.Size, ignoreCase);
    }
    if (result != 0) return ascending ? result : -result;
  }
  return 0;
}

bool TVazuDataManager::KeyPrefix(const IndexHeaderType& index, const std::uint8_t* record,
                                 TIndexKeyPrefix& prefix) const {
  if (index.FieldCount < 1) return false;
  const std::int32_t field = index.FieldNumbers[0];
  if (field < 0 || field >= FieldCount()) return false;
  const FieldHeaderType& header = fields_[static_cast<std::size_t>(field)];
  if (header.Type != FieldType::ftString) return false;
  const bool ascending = index.Ascending(0) && !index.AllDescending;
  const bool ignoreCase = index.CaseInsensitive(0) || index.AllCaseInsensitive;
  prefix = TIndexKeyPrefix{};
  // NULL sorts first: every text's prefix starts with a 1 byte.
  if (!IsFieldNull(record, field)) {
    const std::uint8_t* data = record + fieldOffsets_[static_cast<std::size_t>(field)];
    const std::string_view text(reinterpret_cast<const char*>(data), TextLength(data, header.Size));
    thread_local std::vector<std::uint8_t> key;
    key.clear();
    if (!TCollation::Default().AppendFastKey(text, ignoreCase, key)) return false;
    prefix.High = std::uint64_t{1} << 56;
    for (std::size_t i = 0; i < 15; ++i) {
      const std::uint64_t byte = i < key.size() ? key[i] : 0;
      if (i < 7) {
        prefix.High |= byte << (8 * (6 - i));
      } else {
        prefix.Low |= byte << (8 * (14 - i));
      }
    }
  }
  if (!ascending) prefix = TIndexKeyPrefix{~prefix.High, ~prefix.Low};
  return true;
}

std::int32_t TVazuDataManager::InsertPosition(int index, const std::uint8_t* record,
                                              std::int32_t count) {
  IndexState& state = indexes_[static_cast<std::size_t>(index)];
  const std::int32_t high = std::min(count, state.records.Count());
  // Appends usually come in key order (record IDs): try the end first.
  if (high > 0 && CompareRecords(state.header, PeekRecord(state.records[high - 1]), record) < 0) {
    return high;
  }
  const auto below = [&](std::int32_t other) {
    return CompareRecords(state.header, PeekRecord(other), record) < 0;
  };
  return std::min(high, state.records.PartitionPointPrefixed(
                            below,
                            [&](TIndexKeyPrefix& probe) {
                              return KeyPrefix(state.header, record, probe);
                            },
                            [&](std::int32_t other, TIndexKeyPrefix& prefix) {
                              return KeyPrefix(state.header, records_->GetRecord(other), prefix);
                            }));
}

// Record IDs are handed out in order and few go missing, so an ID's place in
// the ID index is close to where an even spread of the IDs puts it: a few
// guesses from that spread, then halving, read far fewer records than
// halving alone (each read of an ID is a miss on a record of several KB).
std::int32_t TVazuDataManager::IdInsertPosition(const TaaIndexArray& order, std::uint32_t id,
                                                std::int32_t count) {
  constexpr int kGuesses = 4;
  const auto idAt = [&](std::int32_t position) {
    return static_cast<std::uint32_t>(RecordIdOf(PeekRecord(order[position])));
  };
  std::int32_t low = 0;
  std::uint32_t lowId = idAt(0);
  if (lowId >= id) return 0;
  std::int32_t high = count - 1;
  std::uint32_t highId = idAt(high);
  if (highId < id) return count;
  // From here lowId < id <= highId: the answer lies in (low, high].
  for (int guess = 0; guess < kGuesses && high - low > 1; ++guess) {
    const std::uint64_t share = static_cast<std::uint64_t>(id - lowId) *
                                static_cast<std::uint64_t>(high - low) / (highId - lowId);
    const std::int32_t at = std::clamp(low + static_cast<std::int32_t>(share), low + 1, high - 1);
    const std::uint32_t here = idAt(at);
    if (here == id) return at;
    if (here < id) {
      low = at;
      lowId = here;
    } else {
      high = at;
      highId = here;
    }
  }
  std::int32_t first = low + 1;
  while (first < high) {
    const std::int32_t middle = first + (high - first) / 2;
    if (idAt(middle) < id) {
      first = middle + 1;
    } else {
      high = middle;
    }
  }
  return first;
}

std::int32_t TVazuDataManager::FindRecordPosition(int index, std::int32_t recordNumber,
                                                  std::int32_t count) {
  std::lock_guard guard(lock_);
  IndexState& state = indexes_.at(static_cast<std::size_t>(index));
  if (!state.built) BuildIndex(index, false);
  const std::int32_t n = count < 0 ? state.records.Count() : std::min(count, state.records.Count());
  if (n <= 0 || recordNumber < 0 || recordNumber >= recordCount_) return -1;
  // The last record of the table is usually last in key order too (the
  // record-ID index): a delete asks for it every time.
  if (state.records[n - 1] == recordNumber) return n - 1;
  if (index == notedIndex_ && notedPosition_ >= 0 && notedPosition_ < n &&
      state.records[notedPosition_] == recordNumber) {
    return notedPosition_;
  }
  const IndexHeaderType& header = state.header;
  const bool byId = header.FieldCount == 1 &&
                    (header.FieldNumbers[0] < 0 || header.FieldNumbers[0] >= FieldCount()) &&
                    header.Ascending(0) && !header.AllDescending;
  records_->LockRecordPage(recordNumber);
  std::int32_t found = -1;
  try {
    const std::uint8_t* record = records_->GetRecord(recordNumber);
    const std::int32_t start = std::min(
        byId ? IdInsertPosition(state.records, static_cast<std::uint32_t>(RecordIdOf(record)), n)
             : InsertPosition(index, record, n),
        n - 1);
    // Equal keys follow the start; try them before the wider search.
    for (std::int32_t p = start; p < n && found < 0; ++p) {
      if (state.records[p] == recordNumber) {
        found = p;
        break;
      }
      if (CompareRecords(state.header, records_->GetRecord(state.records[p]), record) != 0) break;
    }
    for (std::int32_t step = 1; found < 0 && (start - step >= 0 || start + step < n); ++step) {
      if (start - step >= 0 && state.records[start - step] == recordNumber)
        found = start - step;
      else if (start + step < n && state.records[start + step] == recordNumber)
        found = start + step;
    }
  } catch (...) {
    records_->UnlockRecordPage(recordNumber);
    throw;
  }
  records_->UnlockRecordPage(recordNumber);
  return found;
}

int TVazuDataManager::FindIndex(std::string_view name) const {
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    if (SameName(indexes_[i].header.Name, name)) return static_cast<int>(i);
  }
  return -1;
}

const TaaIndexArray& TVazuDataManager::IndexArray(int index) {
  std::lock_guard guard(lock_);
  if (!indexes_.at(static_cast<std::size_t>(index)).built) BuildIndex(index, true);
  return indexes_[static_cast<std::size_t>(index)].records;
}

// ---------------------------------------------------------------- definitions

void TVazuDataManager::AddIndex(const std::string& name, const std::string& fields, bool doNotSave,
                                const std::string& caseInsFields, const std::string& descFields,
                                IndexOptions options) {
  std::lock_guard guard(lock_);
  const std::vector<std::string> keys = SplitNameList(fields);
  const std::vector<std::string> caseNames = SplitNameList(caseInsFields);
  const std::vector<std::string> descNames = SplitNameList(descFields);
  const auto listed = [](const std::vector<std::string>& list, const std::string& key) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return SameName(item, key); });
  };
  std::vector<bool> caseFlags;
  std::vector<bool> descending;
  for (const auto& key : keys) {
    descending.push_back(HasOption(options, IndexOption::ixDescending) || listed(descNames, key));
    caseFlags.push_back(HasOption(options, IndexOption::ixCaseInsensitive) ||
                        listed(caseNames, key));
    if (InternalGetFieldNo(key, false) == kFieldNotFound) RaiseIndexFieldNotFound(key);
  }
  InternalAddIndex(
      name.substr(0, tf::kMaxNameLength), keys, HasOption(options, IndexOption::ixDescending),
      HasOption(options, IndexOption::ixCaseInsensitive), options, caseFlags, descending);
  if (!doNotSave && !readOnly_ && idx_ != nullptr) SaveIndexesToDisk();
}

std::string TVazuDataManager::AddTemporaryIndex(const std::string& fields,
                                                const std::string& caseInsFields,
                                                const std::string& descFields) {
  std::lock_guard guard(lock_);
  std::string name;
  do {
    name = MakeTempNameFor("$_IDX_");
  } while (FindIndex(name) >= 0);
  AddIndex(name, fields, true, caseInsFields, descFields, 0);
  return name;
}

void TVazuDataManager::InternalAddIndex(const std::string& name,
                                        const std::vector<std::string>& fields, bool allDescending,
                                        bool allCaseInsensitive, IndexOptions options,
                                        const std::vector<bool>& caseFlags,
                                        const std::vector<bool>& descending) {
  std::lock_guard guard(lock_);
  if (name.empty())
    RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - name is empty.");
  const std::size_t limit = ShortLayout() ? tf::kMaxShortIndexNameLength : tf::kMaxNameLength;
  if (name.size() > limit) {
    RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - name length > ." +
                      std::to_string(tf::kMaxDefinitionNameLength));
  }
  if (fields.empty()) {
    RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - empty field name list");
  }
  if (descending.empty()) {
    RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - empty sort orders list");
  }
  if (FindIndex(name) >= 0) {
    RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - index \"" + name +
                      "\" already exists!");
  }
  IndexHeaderType header;
  header.Options = options;
  header.Name = name;
  header.FieldCount = static_cast<std::int32_t>(fields.size());
  const int bitBytes = IndexHeaderType::BitBytes(header.FieldCount);
  header.AscendingBits.assign(static_cast<std::size_t>(bitBytes), 0xFF);
  header.CaseInsensitiveBits.assign(static_cast<std::size_t>(bitBytes), 0);
  header.AllCaseInsensitive = allCaseInsensitive;
  header.AllDescending = allDescending;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const int field = InternalGetFieldNo(fields[k], true);
    header.FieldNumbers.push_back(field);
    if (field == kRecordIdFieldNo) continue;
    const FieldType type = fields_[static_cast<std::size_t>(field)].Type;
    if (!IsIndexableType(type)) {
      RaiseStorageError("Error in TVazuDataManager.InternalAddIndex - unsupported field type!");
    }
    const int bit = static_cast<int>(k);
    if (k < descending.size() && descending[k]) header.SetAscending(bit, false);
    if (k < caseFlags.size() && caseFlags[k] && IsStringType(type)) {
      header.SetCaseInsensitive(bit, true);
    }
  }
  IndexState state;
  state.header = std::move(header);
  indexes_.push_back(std::move(state));
  BuildIndex(IndexCount() - 1, true);
}

int TVazuDataManager::DeleteIndex(const std::string& name, bool doNotSave) {
  std::lock_guard guard(lock_);
  if (!open_) RaiseStorageError("Error in TVazuDataManager.DeleteIndex - table is not opened.");
  if (name.empty()) RaiseStorageError("Error in TVazuDataManager.DeleteIndex - name is empty.");
  const int position = FindIndex(name);
  if (position < 0) {
    RaiseStorageError("Error in TVazuDataManager.DeleteIndex - index \"" + name +
                      "\" doesn't exist!");
  }
  indexes_.erase(indexes_.begin() + position);
  if (indexes_.empty()) RaiseStorageError("TVazuDataManager.DeleteIndex - last index deleted!");
  if (!doNotSave && !readOnly_) SaveIndexesToDisk();
  return position;
}

void TVazuDataManager::CreateDefaultIndexes(bool automatic) {
  std::lock_guard guard(lock_);
  const std::vector<bool> up{false};
  const std::vector<bool> caseNo{false};
  const std::vector<bool> caseYes{true};
  InternalAddIndex("@" + idFieldName_, {idFieldName_}, false, false,
                   ToOptions(IndexOption::ixUnique), caseNo, up);
  if (!automatic) return;
  for (const auto& field : fields_) {
    if (field.Type == FieldType::ftBytes || IsBlobType(field.Type)) continue;
    if (IsStringType(field.Type)) {
      InternalAddIndex("@@" + field.Name, {field.Name}, false, true,
                       ToOptions(IndexOption::ixCaseInsensitive), caseYes, up);
    }
    InternalAddIndex("@" + field.Name, {field.Name}, false, false, 0, caseNo, up);
  }
}

// ---------------------------------------------------------------- building

void TVazuDataManager::ReportProgress(bool starting, bool finished, int percent) {
  for (TDatasetLink* dataset : datasets_) dataset->ReportProgress(starting, finished, percent);
}

void TVazuDataManager::BuildIndex(int index, bool reportProgress) {
  std::lock_guard guard(lock_);
  IndexState& state = indexes_.at(static_cast<std::size_t>(index));
  if (state.built) return;
  state.built = true;
  if (recordCount_ <= 0) {
    state.records.Clear();
    return;
  }
  try {
    SortIndex(index, reportProgress);
  } catch (...) {
    state.built = false;
    throw;
  }
}

namespace {

struct SortEntry {
  std::size_t key;       // offset of the extracted key in the arena
  std::uint32_t length;  // byte keys only: the key's length
  std::int32_t number;
};

void AppendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

int CompareByteKeys(const std::uint8_t* a, std::size_t lengthA, const std::uint8_t* b,
                    std::size_t lengthB) {
  const int result = std::memcmp(a, b, std::min(lengthA, lengthB));
  if (result != 0) return result < 0 ? -1 : 1;
  return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
}

// One key field as the sort sees it.
struct KeyPart {
  bool recordId;
  FieldType type;
  std::int32_t offset;
  std::int32_t size;
  bool ascending;
  bool ignoreCase;
};

std::uint16_t LoadLength(const std::uint8_t* at) {
  return Get<std::uint16_t>(at);
}

// Compares two keys extracted by ExtractKey.
int CompareKeys(const std::vector<KeyPart>& parts, const std::uint8_t* a, const std::uint8_t* b) {
  thread_local std::u16string wideA;
  thread_local std::u16string wideB;
  for (const KeyPart& part : parts) {
    if (part.recordId) {
      const auto x = Get<std::uint32_t>(a);
      const auto y = Get<std::uint32_t>(b);
      a += 4;
      b += 4;
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    const bool nullA = *a++ != 0;
    const bool nullB = *b++ != 0;
    const std::uint8_t* valueA = a;
    const std::uint8_t* valueB = b;
    std::size_t lengthA = 0;
    std::size_t lengthB = 0;
    const bool text = part.type == FieldType::ftString || part.type == FieldType::ftWideString;
    const std::size_t unit = part.type == FieldType::ftWideString ? 2 : 1;
    if (!nullA) {
      if (text) {
        lengthA = LoadLength(a);
        valueA = a + 2;
        a += 2 + lengthA * unit;
      } else {
        a += part.size;
      }
    }
    if (!nullB) {
      if (text) {
        lengthB = LoadLength(b);
        valueB = b + 2;
        b += 2 + lengthB * unit;
      } else {
        b += part.size;
      }
    }
    int result = 0;
    if (nullA || nullB) {
      result = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else if (part.type == FieldType::ftString) {
      result = CompareText8(reinterpret_cast<const char*>(valueA), lengthA,
                            reinterpret_cast<const char*>(valueB), lengthB, part.ignoreCase);
    } else if (part.type == FieldType::ftWideString) {
      wideA.resize(lengthA);
      wideB.resize(lengthB);
      std::memcpy(wideA.data(), valueA, lengthA * 2);
      std::memcpy(wideB.data(), valueB, lengthB * 2);
      result = CompareText16(wideA.data(), lengthA, wideB.data(), lengthB, part.ignoreCase);
    } else {
      result = CompareValues(part.type, valueA, valueB, part.size, part.ignoreCase);
    }
    if (result != 0) return part.ascending ? result : -result;
  }
  return 0;
}

}  // namespace

// Sorting copies each record's key once into a compact arena, so the sort
// itself runs in memory that fits the processor caches and reads every record
// only once, whether or not the whole table fits the page cache. The sort is
// a quicksort with the middle entry as pivot.
void TVazuDataManager::SortIndex(int index, bool reportProgress) {
  IndexState& state = indexes_[static_cast<std::size_t>(index)];
  const IndexHeaderType& header = state.header;
  const std::int32_t count = recordCount_;
  if (reportProgress) ReportProgress(true, false, 0);

  std::vector<KeyPart> parts;
  for (int k = 0; k < header.FieldCount; ++k) {
    const std::int32_t field = header.FieldNumbers[static_cast<std::size_t>(k)];
    if (field < 0 || field >= FieldCount()) {
      parts.push_back({true, FieldType::ftAutoInc, dataWidth_, 4, true, false});
      continue;
    }
    const FieldHeaderType& f = fields_[static_cast<std::size_t>(field)];
    parts.push_back({false, f.Type, fieldOffsets_[static_cast<std::size_t>(field)], f.Size,
                     header.Ascending(k) && !header.AllDescending,
                     header.CaseInsensitive(k) || header.AllCaseInsensitive});
  }
  // The keys' bytes, the record ID and the NULL flags are all the sort reads.
  std::vector<TKeyFieldReader::Span> spans{{dataWidth_, tf::kRecordIdSize + nullFlagsSize_}};
  for (const KeyPart& part : parts) {
    if (!part.recordId) spans.push_back({part.offset, part.size});
  }
  TKeyFieldReader reader(*records_, log_.get(), dat_ != nullptr ? dat_->ViewForReading() : nullptr,
                         {dataStart_, recordSize_, diskRecordCount_, encrypted_}, std::move(spans));
  std::vector<std::uint8_t> arena;
  std::vector<SortEntry> entries(static_cast<std::size_t>(count));
  // Byte keys, compared as plain bytes, serve when every key part has one:
  // 8-bit text the collation's fast path covers, and 32-bit integers.
  bool byteKeys = std::all_of(parts.begin(), parts.end(), [](const KeyPart& part) {
    return part.recordId || part.type == FieldType::ftString || part.type == FieldType::ftInteger ||
           part.type == FieldType::ftAutoInc;
  });
  if (byteKeys) {
    for (std::int32_t r = 0; r < count && byteKeys; ++r) {
      const std::uint8_t* record = reader.Record(r);
      const std::size_t start = arena.size();
      for (int k = 0; k < header.FieldCount && byteKeys; ++k) {
        const KeyPart& part = parts[static_cast<std::size_t>(k)];
        const std::uint8_t* value = record + part.offset;
        const std::size_t partStart = arena.size();
        if (part.recordId) {
          AppendBigEndian(arena, Get<std::uint32_t>(value));
          continue;
        }
        const bool isNull = IsFieldNull(record, header.FieldNumbers[static_cast<std::size_t>(k)]);
        arena.push_back(isNull ? 0 : 1);
        if (!isNull) {
          if (part.type == FieldType::ftString) {
            byteKeys = AppendTextKey8(reinterpret_cast<const char*>(value),
                                      TextLength(value, part.size), part.ignoreCase, arena);
          } else {
            AppendBigEndian(arena, Get<std::uint32_t>(value) ^ 0x8000'0000U);
          }
        }
        if (!part.ascending) {
          for (std::size_t b = partStart; b < arena.size(); ++b) arena[b] = ~arena[b];
        }
      }
      entries[static_cast<std::size_t>(r)] = {start,
                                              static_cast<std::uint32_t>(arena.size() - start), r};
    }
    if (!byteKeys) arena.clear();
  }
  for (std::int32_t r = 0; r < count && !byteKeys; ++r) {
    const std::uint8_t* record = reader.Record(r);
    entries[static_cast<std::size_t>(r)] = {arena.size(), 0, r};
    for (int k = 0; k < header.FieldCount; ++k) {
      const KeyPart& part = parts[static_cast<std::size_t>(k)];
      const std::uint8_t* value = record + part.offset;
      if (part.recordId) {
        arena.insert(arena.end(), value, value + 4);
        continue;
      }
      const std::int32_t field = header.FieldNumbers[static_cast<std::size_t>(k)];
      const bool isNull = IsFieldNull(record, field);
      arena.push_back(isNull ? 1 : 0);
      if (isNull) continue;
      if (part.type == FieldType::ftString || part.type == FieldType::ftWideString) {
        std::size_t length = 0;
        if (part.type == FieldType::ftString) {
          length = TextLength(value, part.size);
        } else {
          while (length < static_cast<std::size_t>(part.size) / 2 &&
                 (value[2 * length] | value[2 * length + 1]) != 0) {
            ++length;
          }
        }
        const std::size_t bytes = length * (part.type == FieldType::ftWideString ? 2 : 1);
        std::uint8_t prefix[2];
        Put<std::uint16_t>(prefix, static_cast<std::uint16_t>(length));
        arena.insert(arena.end(), prefix, prefix + 2);
        arena.insert(arena.end(), value, value + bytes);
      } else {
        arena.insert(arena.end(), value, value + part.size);
      }
    }
  }
  const std::uint8_t* keys = arena.data();
  const auto compare = [&](const SortEntry& a, const SortEntry& b) {
    if (byteKeys) return CompareByteKeys(keys + a.key, a.length, keys + b.key, b.length);
    return CompareKeys(parts, keys + a.key, keys + b.key);
  };
  const double last = count > 1 ? count - 1 : 1;
  int lastPercent = -1;

  struct Range {
    std::int32_t lo;
    std::int32_t hi;
  };
  std::vector<Range> stack{{0, count - 1}};
  while (!stack.empty()) {
    Range range = stack.back();
    stack.pop_back();
    while (range.lo < range.hi) {
      std::int32_t i = range.lo;
      std::int32_t j = range.hi;
      const SortEntry pivot = entries[static_cast<std::size_t>((range.lo + range.hi) / 2)];
      while (i <= j) {
        while (i < count && compare(pivot, entries[static_cast<std::size_t>(i)]) > 0) ++i;
        while (j >= 0 && compare(pivot, entries[static_cast<std::size_t>(j)]) < 0) --j;
        if (i <= j) {
          std::swap(entries[static_cast<std::size_t>(i)], entries[static_cast<std::size_t>(j)]);
          ++i;
          --j;
        }
      }
      if (j == range.hi && i == range.lo) {
        RaiseStorageError("TVazuDataManager.BuildIndex - Sorting error");
      }
      // Continue with the smaller side; the larger waits on the stack.
      if (j - range.lo < range.hi - i) {
        if (i < range.hi) stack.push_back({i, range.hi});
        range.hi = j;
      } else {
        if (range.lo < j) stack.push_back({range.lo, j});
        range.lo = i;
      }
    }
    if (reportProgress && count >= 2) {
      const int percent = static_cast<int>(range.hi / last * 100.0);
      if (percent != lastPercent) ReportProgress(false, false, percent);
      lastPercent = percent;
    }
  }
  std::vector<std::int32_t> sorted(static_cast<std::size_t>(count));
  for (std::int32_t r = 0; r < count; ++r)
    sorted[static_cast<std::size_t>(r)] = entries[static_cast<std::size_t>(r)].number;
  state.records.Assign(sorted.data(), count);
  if (reportProgress) ReportProgress(false, true, 100);
}

void TVazuDataManager::RebuildAllIndexes() {
  std::lock_guard guard(lock_);
  for (auto& index : indexes_) index.built = false;
  const int total = IndexCount();
  for (int i = 0; i < total; ++i) {
    BuildIndex(i, false);
    if (total >= 2) ReportProgress(false, false, static_cast<int>((i + 1) * 100.0 / total));
  }
  ReportProgress(false, true, 100);
}

void TVazuDataManager::EnsureIndexesBuilt() {
  std::lock_guard guard(lock_);
  for (int i = 0; i < IndexCount(); ++i) {
    if (!indexes_[static_cast<std::size_t>(i)].built) BuildIndex(i, true);
  }
}

// ---------------------------------------------------------------- index file

void TVazuDataManager::SaveIndexesToDisk() {
  std::lock_guard guard(lock_);
  const std::vector<std::uint8_t> out = IndexFileImage(~changeCount_);
  const auto outSize = static_cast<std::int64_t>(out.size());
  // A flush mostly changes a few of the file's bytes, often only its change
  // count, so only the pieces that differ are written. The image carries a
  // spoilt count, written first and made right last: a file left half
  // rewritten is never taken for current.
  std::vector<std::uint8_t> old(static_cast<std::size_t>(std::min(idx_->Size(), outSize)));
  idx_->SeekTo(0);
  if (idx_->Read(old.data(), static_cast<std::int64_t>(old.size())) !=
      static_cast<std::int64_t>(old.size())) {
    old.clear();
  }
  constexpr std::size_t kPiece = 64 << 10;
  const std::size_t countEnd = tf::kIdxOffChangeCount + 4;
  idx_->SeekTo(0);
  idx_->WriteBuffer(out.data(), static_cast<std::int64_t>(countEnd));
  for (std::size_t at = countEnd; at < out.size();) {
    const std::size_t end = std::min(out.size(), (at / kPiece + 1) * kPiece);
    const bool same = end <= old.size() && std::memcmp(out.data() + at, old.data() + at,
                                                       end - at) == 0;
    if (!same) {
      idx_->SeekTo(static_cast<std::int64_t>(at));
      idx_->WriteBuffer(out.data() + at, static_cast<std::int64_t>(end - at));
    }
    at = end;
  }
  if (idx_->Size() != outSize) idx_->SetSize(outSize);
  std::uint8_t count[4];
  Put<std::int32_t>(count, changeCount_);
  idx_->SeekTo(tf::kIdxOffChangeCount);
  idx_->WriteBuffer(count, 4);
}

std::vector<std::uint8_t> TVazuDataManager::IndexFileImage(std::int32_t changeCount) {
  const bool shortNames = ShortLayout();
  const int nameBytes = shortNames ? tf::kShortIndexNameBytes : tf::kIndexNameBytes;
  std::vector<int> written;
  for (int i = 0; i < IndexCount(); ++i) {
    if (!indexes_[static_cast<std::size_t>(i)].header.Name.starts_with("$")) written.push_back(i);
  }
  if (recordCount_ > 0) {
    for (int i : written) BuildIndex(i, true);
  }
  std::vector<std::uint8_t> out(tf::kIdxHeaderSize);
  // Until the whole file is written its header carries a change count that
  // cannot match, so a file cut short is never trusted.
  Put<std::int32_t>(out.data() + tf::kIdxOffChangeCount, changeCount);
  Put<std::int32_t>(out.data() + tf::kIdxOffDefinitionCount,
                    static_cast<std::int32_t>(written.size()));
  Put<double>(out.data() + tf::kIdxOffVersion, version_);
  for (int i : written) {
    const IndexHeaderType& h = indexes_[static_cast<std::size_t>(i)].header;
    const std::size_t at = out.size();
    const int bitBytes = IndexHeaderType::BitBytes(h.FieldCount);
    out.resize(at + static_cast<std::size_t>(nameBytes) + 4 + 4 * h.FieldNumbers.size() +
               2 * static_cast<std::size_t>(bitBytes) + 3);
    std::uint8_t* p = out.data() + at;
    byte_io::PutName(p, nameBytes, h.Name);
    p += nameBytes;
    Put<std::int32_t>(p, h.FieldCount);
    p += 4;
    for (std::int32_t field : h.FieldNumbers) {
      Put<std::int32_t>(p, field);
      p += 4;
    }
    std::memcpy(p, h.AscendingBits.data(), static_cast<std::size_t>(bitBytes));
    p += bitBytes;
    std::memcpy(p, h.CaseInsensitiveBits.data(), static_cast<std::size_t>(bitBytes));
    p += bitBytes;
    *p++ = h.AllCaseInsensitive ? 1 : 0;
    *p++ = h.AllDescending ? 1 : 0;
    *p++ = h.Options;
  }
  if (recordCount_ > 0) {
    for (int i : written) {
      const std::vector<std::int32_t> array =
          indexes_[static_cast<std::size_t>(i)].records.ToVector();
      const std::size_t at = out.size();
      out.resize(at + array.size() * 4);
      std::memcpy(out.data() + at, array.data(), array.size() * 4);
    }
  }
  return out;
}

void TVazuDataManager::SyncIndexFile() {
  std::lock_guard guard(lock_);
  if (idx_ == nullptr) return;
  std::uint8_t header[tf::kIdxHeaderSize];
  idx_->SeekTo(0);
  const bool complete =
      idx_->Read(header, sizeof header) == static_cast<std::int64_t>(sizeof header);
  if (!complete) {
    if (changeCount_ != -1) SaveIndexesToDisk();
    return;
  }
  if (Get<std::int32_t>(header + tf::kIdxOffChangeCount) != changeCount_) SaveIndexesToDisk();
}

bool TVazuDataManager::LoadIndexDefinitions(const std::vector<std::uint8_t>& content,
                                            std::size_t& offset, std::int32_t definitionCount,
                                            int& atCount) {
  const int nameBytes = ShortLayout() ? tf::kShortIndexNameBytes : tf::kIndexNameBytes;
  const bool hasOptions = version_ > tf::kIndexOptionByteAbove;
  const std::int64_t fieldLimit =
      static_cast<std::int64_t>(FieldCount() + 1) * (FieldCount() + 1) * 10;
  const auto remaining = [&]() { return content.size() - offset; };
  for (std::int32_t d = 0; d < definitionCount; ++d) {
    if (remaining() < static_cast<std::size_t>(nameBytes) + 4) return false;
    IndexState state;
    state.header.Name = byte_io::GetName(content.data() + offset, nameBytes);
    offset += static_cast<std::size_t>(nameBytes);
    if (state.header.Name.starts_with("@")) ++atCount;
    if (state.header.Name.empty()) return false;
    const std::int32_t n = Get<std::int32_t>(content.data() + offset);
    offset += 4;
    if (n <= 0 || n > fieldLimit) return false;
    const auto bitBytes = static_cast<std::size_t>(IndexHeaderType::BitBytes(n));
    const std::size_t needed =
        4 * static_cast<std::size_t>(n) + 2 * bitBytes + 2 + (hasOptions ? 1 : 0);
    if (remaining() < needed) return false;
    state.header.FieldCount = n;
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t field = Get<std::int32_t>(content.data() + offset);
      offset += 4;
      // A field number outside the table would make comparisons read garbage.
      if (field < -1 || field > FieldCount()) return false;
      if (field >= 0 && field < FieldCount() &&
          !IsIndexableType(fields_[static_cast<std::size_t>(field)].Type)) {
        return false;
      }
      state.header.FieldNumbers.push_back(field);
    }
    state.header.AscendingBits.assign(
        content.begin() + static_cast<std::ptrdiff_t>(offset),
        content.begin() + static_cast<std::ptrdiff_t>(offset + bitBytes));
    offset += bitBytes;
    state.header.CaseInsensitiveBits.assign(
        content.begin() + static_cast<std::ptrdiff_t>(offset),
        content.begin() + static_cast<std::ptrdiff_t>(offset + bitBytes));
    offset += bitBytes;
    state.header.AllCaseInsensitive = content[offset++] != 0;
    state.header.AllDescending = content[offset++] != 0;
    if (hasOptions) state.header.Options = content[offset++];
    state.built = true;
    if (FindIndex(state.header.Name) >= 0) return false;
    indexes_.push_back(std::move(state));
  }
  return true;
}

void TVazuDataManager::LoadIndexesFromDisk() {
  std::lock_guard guard(lock_);
  indexes_.clear();
  const std::int64_t size = idx_->Size();
  std::vector<std::uint8_t> content;
  bool usable = size >= tf::kIdxHeaderSize;
  std::int32_t storedChangeCount = 0;
  std::int32_t definitionCount = 0;
  std::size_t offset = tf::kIdxHeaderSize;
  int atCount = 0;
  if (usable) {
    content.resize(static_cast<std::size_t>(size));
    idx_->SeekTo(0);
    idx_->ReadBuffer(content.data(), size);
    storedChangeCount = Get<std::int32_t>(content.data() + tf::kIdxOffChangeCount);
    definitionCount = Get<std::int32_t>(content.data() + tf::kIdxOffDefinitionCount);
    usable = definitionCount > 0 && LoadIndexDefinitions(content, offset, definitionCount, atCount);
  }
  if (!usable) {
    indexes_.clear();
    CreateDefaultIndexes(atCount > 1);
    RebuildAllIndexes();
    if (!readOnly_) SaveIndexesToDisk();
    return;
  }
  if (recordCount_ <= 0) return;
  bool trusted = storedChangeCount == changeCount_;
  const std::size_t arrayBytes = static_cast<std::size_t>(recordCount_) * 4;
  std::vector<std::uint8_t> seen;
  for (auto& index : indexes_) {
    if (!trusted) break;
    if (content.size() - offset < arrayBytes) {
      trusted = false;
      break;
    }
    std::vector<std::int32_t> array(static_cast<std::size_t>(recordCount_));
    std::memcpy(array.data(), content.data() + offset, arrayBytes);
    offset += arrayBytes;
    // Every record exactly once, or the array is not trusted.
    seen.assign(static_cast<std::size_t>(recordCount_), 0);
    for (std::int32_t i = 0; i < recordCount_ && trusted; ++i) {
      const std::int32_t r = array[static_cast<std::size_t>(i)];
      if (r < 0 || r >= recordCount_ || seen[static_cast<std::size_t>(r)]) {
        trusted = false;
      } else {
        seen[static_cast<std::size_t>(r)] = 1;
      }
    }
    if (trusted) index.records.Assign(array.data(), recordCount_);
  }
  if (!trusted) RebuildAllIndexes();
}

}  // namespace velmora
