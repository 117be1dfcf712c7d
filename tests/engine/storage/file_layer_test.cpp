#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/storage/disk_file_system.h"
#include "engine/storage/memory_file_system.h"
#include "engine/storage/pfs_manager.h"
#include "engine/storage/storage_error.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::TempDir;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(DiskFileSystemTest, OpenReadWriteAndSecondOpenFails) {
  TempDir dir;
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* file = fs.OpenFile("t.dat", true, false, false);
  file->WriteBuffer("hello world", 11);
  EXPECT_EQ(file->Size(), 11);
  EXPECT_EQ(file->Seek(-5, 2), 6);
  char buffer[5];
  file->ReadBuffer(buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(MessageOf([&] { file->ReadBuffer(buffer, 1); }),
            "TAbstractFile.ReadBuffer - Stream read error");
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("t.dat", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"" + dir.Path() + "/t.dat\" is already open.");
  // Names are case-sensitive in a directory: another file.
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("T.DAT", false, false, false); }),
            "Cannot open file \"" + dir.Path() + "/T.DAT\"");
  file->SeekTo(5);
  file->Write(nullptr, 0);  // sets the end here
  EXPECT_EQ(file->Size(), 5);
  fs.CloseFile(file);
  EXPECT_EQ(fs.OpenFileCount(), 0u);
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("missing.dat", false, false, false); }),
            "Cannot open file \"" + dir.Path() + "/missing.dat\"");
}

TEST(DiskFileSystemTest, ReadOnlyFileFallsBackToReadOnlyAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  TempDir dir;
  TDiskPlainFileSystem fs(dir.Path());
  fs.CloseFile(fs.OpenFile("ro.dat", true, false, false));
  ::chmod(dir.File("ro.dat").c_str(), 0444);
  TAbstractFile* file = fs.OpenFile("ro.dat", false, false, false);
  EXPECT_TRUE(file->ReadOnly());
  EXPECT_EQ(MessageOf([&] { file->WriteBuffer("x", 1); }),
            "TAbstractFile.WriteBuffer - Stream write error");
  fs.CloseFile(file);
}

TEST(DiskFileSystemTest, ExclusiveOpenExcludesOtherOpeners) {
  TempDir dir;
  TDiskPlainFileSystem first(dir.Path());
  TDiskPlainFileSystem second(dir.Path());
  TAbstractFile* shared = first.OpenFile("x.dat", true, false, false);
  EXPECT_THROW(second.OpenFile("x.dat", false, false, true), EStorageError);
  TAbstractFile* alsoShared = second.OpenFile("x.dat", false, false, false);
  EXPECT_FALSE(alsoShared->ReadOnly());
  second.CloseFile(alsoShared);
  first.CloseFile(shared);
  second.CloseFile(second.OpenFile("x.dat", false, false, true));
}

TEST(DiskFileSystemTest, CreatingAFileAnotherOpenerHoldsLeavesItIntact) {
  TempDir dir;
  TDiskPlainFileSystem first(dir.Path());
  TDiskPlainFileSystem second(dir.Path());
  TAbstractFile* held = first.OpenFile("t.idx", true, false, false);
  held->WriteBuffer("index data", 10);
  held->Flush();
  EXPECT_THROW(second.OpenFile("t.idx", true, false, false), EStorageError);
  EXPECT_EQ(held->Size(), 10);
  first.CloseFile(held);
  // Once free, creating replaces the content and still shares the file.
  TAbstractFile* recreated = second.OpenFile("t.idx", true, false, false);
  EXPECT_EQ(recreated->Size(), 0);
  first.CloseFile(first.OpenFile("t.idx", false, false, false));
  second.CloseFile(recreated);
}

TEST(DiskFileSystemTest, ListRenameDeleteAndCopy) {
  TempDir dir;
  TDiskPlainFileSystem fs(dir.Path());
  for (const char* name : {"a.dat", "b.dat", "b.idx"})
    fs.CloseFile(fs.OpenFile(name, true, false, false));
  std::filesystem::create_directory(dir.File("dir.dat"));
  std::vector<std::string> names;
  fs.ListFiles(".dat", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fs.RenameFile("a.dat", "c.dat"));
  EXPECT_FALSE(fs.FileExists("a.dat"));
  EXPECT_TRUE(fs.DeleteFile("c.dat"));
  EXPECT_FALSE(fs.DeleteFile("c.dat"));

  // Copying the whole of a file larger than one copy piece.
  TAbstractFile* source = fs.OpenFile("big.dat", true, false, false);
  std::vector<char> data(150'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  source->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  TAbstractFile* target = fs.OpenFile("copy.dat", true, false, false);
  target->CopyFrom(*source, 0);
  fs.CloseFile(target);
  fs.CloseFile(source);
  const auto copied = testing::ReadAll(dir.File("copy.dat"));
  EXPECT_TRUE(
      std::equal(copied.begin(), copied.end(), reinterpret_cast<unsigned char*>(data.data())));
}

TEST(MemoryFileSystemTest, FilesLiveUntilDeletedAndReopenShares) {
  TMemoryPlainFileSystem fs("MEMORY");
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("t.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  TAbstractFile* file = fs.OpenFile("t.dat", true, false, false);
  file->WriteBuffer("abc", 3);
  fs.CloseFile(file);
  TAbstractFile* again = fs.OpenFile("T.dat", false, true, false);
  EXPECT_EQ(again, file);
  EXPECT_EQ(again->Position(), 0);
  EXPECT_TRUE(again->ReadOnly());
  EXPECT_EQ(again->Size(), 3);
  EXPECT_EQ(fs.OpenFile("t.dat", true, false, false)->Size(), 0);  // creation empties

  fs.OpenFile("u.dat", true, false, false);
  EXPECT_TRUE(fs.RenameFile("u.dat", "t.dat"));  // two files of one name may exist
  std::vector<std::string> names;
  fs.ListFiles(".DAT", names);
  EXPECT_EQ(names, (std::vector<std::string>{"t.dat", "t.dat"}));
  EXPECT_TRUE(fs.DeleteFile("t.dat"));
  EXPECT_TRUE(fs.FileExists("t.dat"));
  EXPECT_TRUE(fs.DeleteFile("t.dat"));
  EXPECT_FALSE(fs.FileExists("t.dat"));
}

TEST(PFSManagerTest, SharesStoresAndRefusesSingleFileForNow) {
  TempDir dir;
  bool readOnly = false;
  TPFSManager& manager = TPFSManager::Instance();
  TAbstractPlainFileSystem* a =
      manager.GetPFSHandle(dir.Path(), "", false, readOnly, StoreMode::kDirectory);
  TAbstractPlainFileSystem* b =
      manager.GetPFSHandle(dir.Path() + "/", "", false, readOnly, StoreMode::kDirectory);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(manager.GetPFSHandle(dir.Path(), "", true, readOnly, StoreMode::kMemory), a);
  EXPECT_EQ(manager.GetPFSHandle(dir.File("db.vdb"), "", false, readOnly, StoreMode::kSingleFile),
            nullptr);
  EXPECT_EQ(manager.GetPFSHandle(dir.Path(), "", false, readOnly, static_cast<StoreMode>(9)),
            nullptr);
  manager.Release(dir.Path());
}

TEST(PFSManagerTest, DirectoriesDifferingOnlyInCaseAreTwoStores) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("Music").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("music").c_str(), 0700), 0);
  bool readOnly = false;
  TPFSManager& manager = TPFSManager::Instance();
  TAbstractPlainFileSystem* upper =
      manager.GetPFSHandle(dir.File("Music"), "", false, readOnly, StoreMode::kDirectory);
  TAbstractPlainFileSystem* lower =
      manager.GetPFSHandle(dir.File("music"), "", false, readOnly, StoreMode::kDirectory);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(upper, lower);
  // Named memory stores still ignore case.
  EXPECT_EQ(manager.GetPFSHandle("MemDb", "", true, readOnly, StoreMode::kMemory),
            manager.GetPFSHandle("memdb", "", true, readOnly, StoreMode::kMemory));
  manager.Release("memdb");
}

}  // namespace
}  // namespace velmora
