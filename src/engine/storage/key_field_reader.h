// TKeyFieldReader: the records an index build reads, each with only the
// bytes its keys look at (given as spans of the record: key fields, record
// ID, NULL flags) copied out where the table's file offers a view of them
// (file_view.h: a table inside a single-file store, whose records lie across
// page headers). A build then copies a few hundred bytes of each record
// instead of reading the whole table into the record cache. Records the file
// does not hold as they are now (newer in the write log, not yet written,
// enciphered tables), and records whose pages are not readable in place,
// come whole from the record cache.
// Lives for one pass over the table, under the table manager's lock, while
// the table does not change. Throws EStorageError as the record cache does.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

class TaaRecordsArray;
class TaaBufferLogArray;
class TFileView;

class TKeyFieldReader {
 public:
  struct Span {
    std::int32_t offset;  // in the record
    std::int32_t length;
  };
  struct Table {
    std::int64_t dataStart;
    std::int32_t recordSize;
    std::int32_t fileRecords;  // records the file's header counts
    bool enciphered;
  };

  // view may be nullptr (every record then comes from the cache).
  TKeyFieldReader(TaaRecordsArray& records, const TaaBufferLogArray* log, TFileView* view,
                  const Table& table, std::vector<Span> spans);

  // The record, right at least in the spans' bytes; valid until the next
  // call or the next use of the record cache.
  const std::uint8_t* Record(std::int32_t recordNumber);

 private:
  bool InFileAsItIs(std::int32_t recordNumber);

  TaaRecordsArray& records_;
  const TaaBufferLogArray* log_;
  TFileView* view_;
  Table table_;
  std::vector<Span> spans_;
  std::vector<std::uint8_t> record_;
  std::int32_t logBlock_ = -1;  // the block of records last asked the log about
  bool logBlockEmpty_ = false;
};

}  // namespace velmora
