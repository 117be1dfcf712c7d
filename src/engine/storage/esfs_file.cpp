#include "engine/storage/esfs_file.h"

#include "engine/sfs/sfs_error.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

constexpr int kOpenReadWrite = 2;
constexpr int kOpenShared = 64;

// Runs a store call, turning a damaged store's error into the engine's.
template <typename Call>
auto Guarded(Call&& call) {
  try {
    return call();
  } catch (const sfs::ESfsError& error) {
    RaiseStorageError(error.what());
  }
}

}  // namespace

TESFSFile::TESFSFile(TAbstractPlainFileSystem* owner, std::string name,
                     sfs::TESingleFileSystem& store, std::recursive_mutex& lock)
    : TAbstractFile(owner, std::move(name)), store_(store), lock_(lock) {}

TESFSFile::~TESFSFile() {
  try {
    Close();
  } catch (...) {
  }
}

int TESFSFile::OpenMode() const {
  return (readOnly_ ? 0 : kOpenReadWrite) | (exclusive_ ? sfs::kModeExclusive : kOpenShared);
}

void TESFSFile::Open(bool create) {
  std::lock_guard guard(lock_);
  Close();
  view_.reset();
  if (create) {
    handle_ = Guarded([&] { return store_.FileOpen(name_, sfs::kModeCreate); });
    if (handle_ <= 0) {
      handle_ = 0;
      RaiseStorageError("Cannot create file \"" + name_ + "\"");
    }
    return;
  }
  handle_ = Guarded([&] { return store_.FileOpen(name_, OpenMode()); });
  if (handle_ > 0) return;
  if (!readOnly_) {
    readOnly_ = true;
    handle_ = Guarded([&] { return store_.FileOpen(name_, OpenMode()); });
    if (handle_ > 0) return;
    readOnly_ = false;
  }
  handle_ = 0;
  RaiseStorageError("Cannot open file \"" + name_ + "\"");
}

void TESFSFile::Close() {
  std::lock_guard guard(lock_);
  view_.reset();
  if (handle_ <= 0) return;
  const int handle = handle_;
  handle_ = 0;
  Guarded([&] {
    store_.FileClose(handle);
    store_.FlushStore();
    return 0;
  });
}

void TESFSFile::Flush() {
  std::lock_guard guard(lock_);
  Guarded([&] {
    store_.FlushStore();
    return 0;
  });
}

std::int64_t TESFSFile::Position() {
  std::lock_guard guard(lock_);
  return store_.FileSeek(handle_, 0, 1);
}

std::int64_t TESFSFile::Size() {
  std::lock_guard guard(lock_);
  return store_.FileSize(handle_);
}

void TESFSFile::SetSize(std::int64_t size) {
  std::lock_guard guard(lock_);
  view_.reset();
  const std::int64_t result = Guarded([&] { return store_.FileSetSize(handle_, size); });
  if (result < 0) {
    RaiseStorageError("TESFSFile.SetSize - cannot set the size of file \"" + name_ + "\"");
  }
}

TFileView* TESFSFile::ViewForReading() {
  std::lock_guard guard(lock_);
  if (!view_ && handle_ > 0) view_ = Guarded([&] { return TESFSFileView::Make(store_, handle_, lock_); });
  return view_.get();
}

std::int64_t TESFSFile::Read(void* buffer, std::int64_t count) {
  std::lock_guard guard(lock_);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  // What the view serves is copied from the mapping without a system call;
  // the rest (enciphered or changed pages, other stores) is read as usual.
  const std::int64_t position = store_.FileSeek(handle_, 0, 1);
  // A read from the end on (a record only the write log holds yet) makes
  // no view: the file is written again before the view would serve.
  const bool useful = count > 0 && (view_ || position < store_.FileSize(handle_));
  TFileView* view = useful ? ViewForReading() : nullptr;
  // A view that met a page cut off under it is kept (a caller may hold it)
  // but no longer read from.
  if (view != nullptr && !view->Damaged()) {
    done = view->CopyOut(position, count, out);
    if (view->Damaged()) done = 0;  // read again: the store reports what is missing
    store_.FileSeek(handle_, position + done, 0);
    if (done == count) return done;
  }
  return done + Guarded([&] { return store_.FileRead(handle_, out + done, count - done); });
}

std::int64_t TESFSFile::Seek(std::int64_t offset, int origin) {
  std::lock_guard guard(lock_);
  return store_.FileSeek(handle_, offset, origin);
}

std::int64_t TESFSFile::Write(const void* buffer, std::int64_t count) {
  std::lock_guard guard(lock_);
  view_.reset();
  if (count == 0) {
    SetSize(Position());
    return 0;
  }
  return Guarded([&] { return store_.FileWrite(handle_, buffer, count); });
}

}  // namespace velmora
