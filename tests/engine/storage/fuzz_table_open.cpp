// Opens a table whose .dat and .idx files come from the fuzzer, in the memory
// store, then reads every record, walks every index and makes one change.
// Input: uint32 length of the .dat bytes, the .dat bytes, the .idx bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/pfs_manager.h"
#include "fuzz_table_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t datLength = 0;
  std::memcpy(&datLength, data, 4);
  data += 4;
  size -= 4;
  if (datLength > size) datLength = static_cast<std::uint32_t>(size);
  const std::string root = "fuzz-memory";
  TDatabaseFiles database("fuzz", root, StoreMode::kMemory);
  bool readOnly = false;
  TAbstractPlainFileSystem* store =
      TPFSManager::Instance().GetPFSHandle(root, "", true, readOnly, StoreMode::kMemory);
  fuzzing::StoreFile(*store, "F.dat", data, datLength);
  if (size > datLength) fuzzing::StoreFile(*store, "F.idx", data + datLength, size - datLength);

  static const bool quiet = [] {
    TVazuDataManager::SetErrorHandler([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  fuzzing::FuzzDataset dataset;
  TVazuDataManager* manager = aaGetDataManager("F", &database);
  try {
    if (manager->ConnectDataset(&dataset) == 0) {
      for (std::int32_t r = 0; r < manager->RecordCount(); ++r) manager->GetRecord(r);
      for (int i = 0; i < manager->IndexCount(); ++i) manager->IndexArray(i);
      if (manager->RecordCount() > 0) {
        std::vector<std::uint8_t> record(manager->GetRecord(0),
                                         manager->GetRecord(0) + manager->RecordSize());
        manager->aaUpdateRecord(record.data(), 0, 0);
        manager->aaAddRecord(record.data(), 0);
        manager->aaDeleteRecord(0, 0);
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
