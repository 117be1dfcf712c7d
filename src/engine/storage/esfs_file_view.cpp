#include "engine/storage/esfs_file_view.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr std::size_t kPagesAskedAtOnce = 64;
}  // namespace

std::unique_ptr<TESFSFileView> TESFSFileView::Make(sfs::TESingleFileSystem& store, int handle,
                                                   std::recursive_mutex& lock) {
  sfs::TPageFileManager& pages = store.Pages();
  int fd = -1;
  std::int64_t start = 0;
  if (pages.InMemory() || !pages.HostFile().SinglePartOnDisk(fd, start)) return nullptr;
  std::int64_t size = 0;
  const std::vector<std::int32_t>* filePages = store.FilePages(handle, size);
  if (filePages == nullptr || filePages->empty() || size <= 0) return nullptr;
  // The store's pages as they are now; pages added later are read as usual.
  const std::int64_t length = start + static_cast<std::int64_t>(pages.PageCount()) * pages.PageSize();
  std::unique_ptr<TFileMapping> mapping = TFileMapping::Map(fd, length);
  if (!mapping) return nullptr;
  return std::unique_ptr<TESFSFileView>(
      new TESFSFileView(pages, lock, std::move(mapping), *filePages, size, start));
}

TESFSFileView::TESFSFileView(sfs::TPageFileManager& pages, std::recursive_mutex& lock,
                             std::unique_ptr<TFileMapping> mapping,
                             std::vector<std::int32_t> filePages, std::int64_t size,
                             std::int64_t start)
    : pages_(pages),
      lock_(lock),
      mapping_(std::move(mapping)),
      filePages_(std::move(filePages)),
      states_(filePages_.size(), PageState::kUnknown),
      size_(size),
      start_(start),
      pageSize_(pages.PageSize()),
      usable_(pages.UsableSize()) {}

bool TESFSFileView::Usable(std::size_t index) {
  if (states_[index] == PageState::kUnknown) {
    std::lock_guard guard(lock_);
    const std::int32_t page = filePages_[index];
    const std::int64_t at = start_ + static_cast<std::int64_t>(page) * pageSize_;
    const bool inPlace = page > 0 && at + pageSize_ <= mapping_->Length() &&
                         pages_.ReadableInPlace(page, mapping_->Data() + at);
    states_[index] = inPlace ? PageState::kInPlace : PageState::kRead;
    // Reads mostly go on to the pages that follow: those the store knows
    // already are taken under the same lock (the others wait for a check).
    const std::size_t end = std::min(states_.size(), index + kPagesAskedAtOnce);
    for (std::size_t i = index + 1; i < end; ++i) {
      const std::int64_t next = start_ + static_cast<std::int64_t>(filePages_[i]) * pageSize_;
      if (states_[i] == PageState::kUnknown && next + pageSize_ <= mapping_->Length() &&
          pages_.KnownReadableInPlace(filePages_[i])) {
        states_[i] = PageState::kInPlace;
      }
    }
  }
  return states_[index] == PageState::kInPlace;
}

const std::uint8_t* TESFSFileView::At(std::int64_t offset, std::int64_t& run) {
  if (offset < 0 || offset >= size_) return nullptr;
  const auto index = static_cast<std::size_t>(offset / usable_);
  if (index >= filePages_.size() || !Usable(index)) return nullptr;
  const std::int64_t within = offset % usable_;
  run = std::min(usable_ - within, size_ - offset);
  return mapping_->Data() + start_ +
         static_cast<std::int64_t>(filePages_[index]) * pageSize_ + sfs::kPageHeaderSize + within;
}

}  // namespace velmora
