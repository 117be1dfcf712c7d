// Opens a store whose host file comes from the fuzzer, walks its directory
// from the root, reads every file and writes to one. A damaged store must
// give ESfsError, never a crash, a hang or an unbounded allocation.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sfs/sfs_error.h"
#include "engine/sfs/single_file_system.h"

namespace {

using namespace velmora::sfs;

constexpr int kMaxDepth = 8;
constexpr int kMaxFiles = 64;

void Walk(TESingleFileSystem& store, const std::string& folder, int depth, int& files) {
  if (depth > kMaxDepth || files > kMaxFiles) return;
  TSearchRec record;
  std::vector<TSearchRec> found;
  for (int rc = store.FindFirst(folder + "/*.*", 63, record); rc == 0 && found.size() < 64;
       rc = store.FindNext(record)) {
    found.push_back(record);
  }
  store.FindClose(record);
  for (const TSearchRec& entry : found) {
    const std::string path = folder + "/" + entry.name;
    if (entry.attributes & kFolderAttribute) {
      Walk(store, path, depth + 1, files);
      continue;
    }
    ++files;
    const int handle = store.FileOpen(path, 0);
    if (handle < 0) continue;
    std::vector<char> buffer(4096);
    try {
      while (store.FileRead(handle, buffer.data(), static_cast<std::int64_t>(buffer.size())) > 0) {
      }
    } catch (const ESfsError&) {
    }
    store.FileClose(handle);
  }
}

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/velmora-fuzz-sfs-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Folder() + "/store.vsf";
  // The store header's checksum is made right, so that mutations reach the
  // maps, the directory and the files behind it.
  std::vector<std::uint8_t> bytes(data, data + size);
  constexpr std::size_t kHeaderAt = kPartHeaderSize;
  if (bytes.size() >= kHeaderAt + kHeaderSize) {
    std::uint32_t sum = 0;
    for (std::size_t at = kHeaderAt + 12; at < kHeaderAt + kHeaderSize; at += 4) {
      std::uint32_t word;
      std::memcpy(&word, bytes.data() + at, 4);
      sum ^= word;
    }
    std::memcpy(bytes.data() + kHeaderAt + 8, &sum, 4);
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  try {
    TESingleFileSystem::Options options;
    options.mode = 2;
    TESingleFileSystem store(path, options);
    int files = 0;
    Walk(store, "", 0, files);
    const int handle = store.FileOpen("fuzz.dat", kModeCreate);
    if (handle > 0) {
      const std::string text(5000, 'z');
      store.FileWrite(handle, text.data(), static_cast<std::int64_t>(text.size()));
      store.FileSetSize(handle, 10);
      store.FileClose(handle);
    }
  } catch (const ESfsError&) {
  }
  ::unlink(path.c_str());
  ::unlink((path + "-journal").c_str());
  return 0;
}
