// Opens a table whose .bif and .bdf files come from the fuzzer, in the memory
// store, reads every BLOB value, then writes one, deletes one and closes.
// The .dat is a fixed table of three records with a Memo and a BLOB field.
// Input: a mode byte, uint32 length of the header-file part, that part, then
// the .bdf bytes. Mode 0: those header bytes are the unpacked content, packed here after
// its length, so that the fuzzer reaches the slots; else they are the whole .bif.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/data_manager.h"
#include "engine/storage/database_files.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/pfs_manager.h"
#include "fuzz_table_support.h"

namespace {

using namespace velmora;

std::vector<std::uint8_t> ReadFile(TAbstractPlainFileSystem& store, const std::string& name) {
  TAbstractFile* file = store.OpenFile(name, false, true, false);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->Size()));
  file->SeekTo(0);
  file->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  store.CloseFile(file);
  return bytes;
}

// The .dat of a table (Name, Memo, Data) with three records.
const std::vector<std::uint8_t>& TableBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const std::string root = "fuzz-blob-seed";
    TDatabaseFiles database("seed", root, StoreMode::kMemory);
    {
      TVazuDataManager creator("S", &database);
      creator.SetStoreMode(StoreMode::kMemory);
      creator.CreateTable({{"Name", FieldType::ftString, 8, false},
                           {"Memo", FieldType::ftMemo, 0, false},
                           {"Data", FieldType::ftBlob, 0, false}},
                          {}, 10, false);
    }
    fuzzing::FuzzDataset dataset;
    TVazuDataManager* manager = aaGetDataManager("S", &database);
    manager->ConnectDataset(&dataset);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(manager->RecordBufferSize()), 0);
    for (std::int32_t id = 1; id <= 3; ++id) {
      manager->SetRecordIdOf(record.data(), id);
      manager->aaAddBLOBRecord();
      manager->aaAddRecord(record.data(), 0);
    }
    manager->DisconnectDataset(&dataset);
    bool readOnly = false;
    TAbstractPlainFileSystem* store =
        TPFSManager::Instance().GetPFSHandle(root, "", true, readOnly, StoreMode::kMemory);
    std::vector<std::uint8_t> dat = ReadFile(*store, "S.dat");
    TPFSManager::Instance().Release(root);
    return dat;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t mode = data[0];
  std::uint32_t partLength = 0;
  std::memcpy(&partLength, data + 1, 4);
  data += 5;
  size -= 5;
  if (partLength > size) partLength = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> bif;
  if (mode == 0) {
    uLongf packedSize = compressBound(partLength);
    bif.resize(4 + packedSize);
    const auto length = static_cast<std::uint32_t>(partLength);
    std::memcpy(bif.data(), &length, 4);
    compress2(bif.data() + 4, &packedSize, data, partLength, 1);
    bif.resize(4 + packedSize);
  } else {
    bif.assign(data, data + partLength);
  }
  const std::vector<std::uint8_t>& dat = TableBytes();

  const std::string root = "fuzz-blob-memory";
  TDatabaseFiles database("fuzz", root, StoreMode::kMemory);
  bool readOnly = false;
  TAbstractPlainFileSystem* store =
      TPFSManager::Instance().GetPFSHandle(root, "", true, readOnly, StoreMode::kMemory);
  fuzzing::StoreFile(*store, "F.dat", dat.data(), dat.size());
  fuzzing::StoreFile(*store, "F.bif", bif.data(), bif.size());
  fuzzing::StoreFile(*store, "F.bdf", data + partLength, size - partLength);

  static const bool quiet = [] {
    TVazuDataManager::SetErrorHandler([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  fuzzing::FuzzDataset dataset;
  TVazuDataManager* manager = aaGetDataManager("F", &database);
  try {
    if (manager->ConnectDataset(&dataset) == 0) {
      TMemoryStream value;
      for (std::int32_t r = 0; r < manager->BLOBRecordCount(); ++r) {
        for (int f = 1; f <= 2; ++f) {
          try {
            manager->aaReadBLOBValue(&value, f, r);
          } catch (const std::exception&) {
            // A damaged value gives its error; the others must still read.
          }
        }
      }
      if (manager->BLOBRecordCount() > 0) {
        TMemoryStream fresh(std::vector<std::uint8_t>(700, 'x'));
        manager->aaWriteBLOBValue(&fresh, 2, 0);
        manager->aaReadBLOBValue(&value, 2, 0);
        manager->aaDeleteBLOBRecord(0);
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
