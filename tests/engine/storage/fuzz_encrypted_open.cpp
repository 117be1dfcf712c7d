// Opens an encrypted table whose .dat file comes from the fuzzer (password
// "fuzz", in the memory store), reads every record, changes the first one
// and flushes: damaged enciphered records and check texts must give errors,
// never crashes or reads out of bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/pfs_manager.h"
#include "fuzz_table_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool setUp = [] {
    TVazuDataManager::SetErrorHandler([](const std::string&) {});
    TVazuDataManager::SetPasswordCheckMs(0);
    return true;
  }();
  (void)setUp;
  const std::string root = "fuzz-encrypted";
  TDatabaseFiles database("fuzz-encrypted", root, StoreMode::kMemory);
  bool readOnly = false;
  TAbstractPlainFileSystem* store =
      TPFSManager::Instance().GetPFSHandle(root, "", true, readOnly, StoreMode::kMemory);
  fuzzing::StoreFile(*store, "E.dat", data, size);

  fuzzing::FuzzDataset dataset("fuzz", 100);
  TVazuDataManager* manager = aaGetDataManager("E", &database);
  try {
    if (manager->ConnectDataset(&dataset) == 0) {
      for (std::int32_t r = 0; r < manager->RecordCount(); ++r) {
        try {
          manager->GetRecord(r);
        } catch (const std::exception&) {
          // A damaged record fails alone; the others stay readable.
        }
      }
      if (manager->RecordCount() > 0) {
        std::vector<std::uint8_t> record(manager->GetRecord(0),
                                         manager->GetRecord(0) + manager->RecordSize());
        record[0] ^= 1;
        manager->aaUpdateRecord(record.data(), 0, 0);
        manager->FlushBuffers();
      }
      manager->DisconnectDataset(&dataset);
    } else {
      aaReleaseDataManager(manager);
    }
  } catch (const std::exception&) {
    // A clear error is a fine answer to a damaged table.
    fuzzing::LetGo(manager, dataset);
  }
  TPFSManager::Instance().Release(root);
  return 0;
}
