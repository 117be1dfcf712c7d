#include "engine/sfs/dir_entry.h"

#include <chrono>
#include <cstring>

#include <unicode/unistr.h>

#include "engine/storage/byte_io.h"

namespace velmora::sfs {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochGap = 11'644'473'600ULL;

using byte_io::Get;
using byte_io::Put;

}  // namespace

void TDirEntry::Decode(const std::uint8_t* at) {
  firstMapPage = Get<std::int32_t>(at + kEnFirstMapPage);
  const auto low = Get<std::uint32_t>(at + kEnSizeLow);
  const auto high = Get<std::int32_t>(at + kEnSizeHigh);
  size = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
  created = Get<std::uint64_t>(at + kEnCreated);
  written = Get<std::uint64_t>(at + kEnWritten);
  accessed = Get<std::uint64_t>(at + kEnAccessed);
  attributes = Get<std::int32_t>(at + kEnAttributes);
  parent = Get<std::int32_t>(at + kEnParent);
  std::memcpy(password.data(), at + kEnPassword, password.size());
  isFolder = at[kEnIsFolder] == 1;
  deleted = at[kEnDeleted] == 1;
  hasPassword = at[kEnHasPassword] == 1;
  const auto* text = reinterpret_cast<const char*>(at + kEnName);
  name.assign(text, strnlen(text, kMaxNameLength));
}

void TDirEntry::Encode(std::uint8_t* at) const {
  std::memset(at, 0, kEntrySize);
  Put(at + kEnFirstMapPage, firstMapPage);
  Put(at + kEnSizeLow, static_cast<std::uint32_t>(size));
  Put(at + kEnSizeHigh, static_cast<std::int32_t>(size >> 32));
  Put(at + kEnCreated, created);
  Put(at + kEnWritten, written);
  Put(at + kEnAccessed, accessed);
  Put(at + kEnAttributes, attributes);
  Put(at + kEnParent, parent);
  std::memcpy(at + kEnPassword, password.data(), password.size());
  at[kEnIsFolder] = isFolder ? 1 : 0;
  at[kEnDeleted] = deleted ? 1 : 0;
  at[kEnHasPassword] = hasPassword ? 1 : 0;
  std::memcpy(at + kEnName, name.data(), std::min<std::size_t>(name.size(), kMaxNameLength));
}

std::uint64_t FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return static_cast<std::uint64_t>(ticks) + kEpochGap * 10'000'000ULL;
}

std::string FoldName(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  text.foldCase();
  std::string folded;
  text.toUTF8String(folded);
  return folded;
}

}  // namespace velmora::sfs
