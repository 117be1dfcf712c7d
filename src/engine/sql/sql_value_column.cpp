/*
 * Stores TETblValue objects in one block of address space reserved on first use, opening it for
 * reading and writing in 64 KB steps as values are appended. Stored values never move, so
 * references to them stay valid until they are popped or cleared. Moves hand the block over and
 * leave the source empty, and Release destroys the live values and returns the whole reservation.
 */
#include "engine/sql/sql_value_column.h"

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace velmora {

namespace {

constexpr std::size_t kReservedBytes = TSqlValueColumn::kCapacity * sizeof(TETblValue);
// Memory is opened for use 64 KB at a time (a multiple of any page size in use).
constexpr std::size_t kGrowBytes = std::size_t{64} << 10;

}  // namespace

TSqlValueColumn::~TSqlValueColumn() {
  Release();
}

TSqlValueColumn::TSqlValueColumn(TSqlValueColumn&& other) noexcept
    : values_(std::exchange(other.values_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      opened_(std::exchange(other.opened_, 0)) {}

TSqlValueColumn& TSqlValueColumn::operator=(TSqlValueColumn&& other) noexcept {
  if (this != &other) {
    Release();
    values_ = std::exchange(other.values_, nullptr);
    size_ = std::exchange(other.size_, 0);
    opened_ = std::exchange(other.opened_, 0);
  }
  return *this;
}

void TSqlValueColumn::Reserve() {
  // Address space only: nothing is committed until it is opened for use.
  void* space = ::mmap(nullptr, kReservedBytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) throw std::bad_alloc();
  values_ = static_cast<TETblValue*>(space);
}

void TSqlValueColumn::Grow() {
  if (opened_ >= kReservedBytes) throw std::bad_alloc();
  const std::size_t to = std::min(kReservedBytes, opened_ + kGrowBytes);
  if (::mprotect(reinterpret_cast<char*>(values_) + opened_, to - opened_,
                 PROT_READ | PROT_WRITE) != 0) {
    throw std::bad_alloc();
  }
  opened_ = to;
}

TETblValue& TSqlValueColumn::emplace_back() {
  if (values_ == nullptr) Reserve();
  while ((size_ + 1) * sizeof(TETblValue) > opened_) Grow();
  // The loop before this line opens more bytes when the next value would pass the end of the
  // opened range, and Grow throws std::bad_alloc once all kCapacity slots are open.
  TETblValue* value = std::construct_at(values_ + size_);
  ++size_;
  return *value;
}

void TSqlValueColumn::pop_back() noexcept {
  std::destroy_at(values_ + --size_);
}

void TSqlValueColumn::clear() noexcept {
  std::destroy(values_, values_ + size_);
  size_ = 0;
}

void TSqlValueColumn::Release() noexcept {
  clear();
  if (values_ != nullptr) ::munmap(values_, kReservedBytes);
  values_ = nullptr;
  opened_ = 0;
}

}  // namespace velmora
