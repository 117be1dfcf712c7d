// TRecordSet: a set of table records (physical record numbers) as the filter
// evaluation builds it. Dense sets keep one byte per record (1 = member);
// sparse sets keep a sorted list of record numbers, so that a comparison
// answered by an index costs time in proportion to its matches, not to the
// table. Set operations pick the cheaper form. Plain value type, not
// synchronised; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora {

class TRecordSet {
 public:
  // Empty set over a table of `count` records (sparse).
  void Reset(std::int32_t count);
  // Every record (dense).
  void Fill(std::int32_t count);
  std::int32_t TableCount() const { return count_; }
  bool Dense() const { return dense_; }
  // Dense bytes; valid after MakeDense.
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Sorted members of a sparse set.
  const std::vector<std::int32_t>& List() const { return list_; }
  // Sets the members of a sparse set (sorted here).
  void SetList(std::vector<std::int32_t> members);

  void MakeDense();
  // Keeps the members of a sparse set for which keep(record) is true.
  template <typename Predicate>
  void KeepIf(Predicate keep) {
    std::erase_if(list_, [&](std::int32_t r) { return !keep(r); });
  }
  bool Contains(std::int32_t record) const;
  std::int32_t Size() const;
  void Intersect(const TRecordSet& other);
  void Unite(const TRecordSet& other);
  void Invert();

 private:
  std::int32_t count_ = 0;
  bool dense_ = false;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::int32_t> list_;
};

}  // namespace velmora
