// BLOB values: the two files byte for byte, sizes around the block size at
// each level, block allocation and the free list, record deletes, and damaged
// files.
#include <zlib.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <numeric>
#include <random>

#include "engine/storage/blob_packing.h"
#include "engine/storage/byte_io.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/storage_error.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using byte_io::Get;
using byte_io::Put;
using testing::RecordBuilder;
using testing::TableFixture;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(seed);
  // Half noise, half runs: level 1 packs it, but not to nothing.
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] =
        (i / 64) % 2 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i / 64);
  }
  return bytes;
}

std::vector<std::uint8_t> ZlibPack(const std::vector<std::uint8_t>& content) {
  uLongf size = compressBound(content.size());
  std::vector<std::uint8_t> packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, content.data(), content.size(), 1), Z_OK);
  packed.resize(size);
  return packed;
}

// The .bif as length + content packed the way the engine packs it.
std::vector<std::uint8_t> BifImage(const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> image(4);
  Put<std::uint32_t>(image.data(), static_cast<std::uint32_t>(content.size()));
  const auto packed = ZlibPack(content);
  image.insert(image.end(), packed.begin(), packed.end());
  return image;
}

std::vector<std::uint8_t> BifContent(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> content(Get<std::uint32_t>(image.data()));
  uLongf size = content.size();
  EXPECT_EQ(uncompress(content.data(), &size, image.data() + 4, image.size() - 4), Z_OK);
  EXPECT_EQ(size, content.size());
  return content;
}

class BlobTest : public TableFixture {
 protected:
  static constexpr int kName = 0;
  static constexpr int kMemo = 1;
  static constexpr int kData = 2;

  void CreateBlobTable(int level, std::int32_t blockSize) {
    TVazuDataManager creator("T", &database_);
    creator.SetBlobCompression(static_cast<std::uint8_t>(level));
    creator.SetBlobBlockSize(blockSize);
    creator.CreateTable({{"Name", FieldType::ftString, 10, false},
                         {"Memo", FieldType::ftMemo, 0, false},
                         {"Data", FieldType::ftBlob, 0, false}},
                        {}, 1000, false);
  }

  // Adds a record as the dataset layer does: its slots first.
  std::int32_t AddRecord(TVazuDataManager& manager, std::int32_t id) {
    manager.aaAddBLOBRecord();
    manager.aaAddRecord(RecordBuilder(manager).Id(id).Text(kName, "r" + std::to_string(id)).Data(),
                        0);
    return manager.RecordCount() - 1;
  }

  static void Write(TVazuDataManager& manager, int field, std::int32_t record,
                    const std::vector<std::uint8_t>& value) {
    TMemoryStream stream(value);
    manager.aaWriteBLOBValue(&stream, field, record);
  }

  static std::vector<std::uint8_t> Read(TVazuDataManager& manager, int field, std::int32_t record) {
    TMemoryStream stream(Bytes("untouched"));
    manager.aaReadBLOBValue(&stream, field, record);
    EXPECT_EQ(stream.Position(), 0);
    return stream.Bytes();
  }

  static std::string ReadError(TVazuDataManager& manager, int field, std::int32_t record) {
    try {
      (void)Read(manager, field, record);
    } catch (const EStorageError& e) {
      return e.what();
    }
    return "(no error)";
  }

  std::string OpenError() {
    try {
      TVazuDataManager& manager = Open();
      (void)manager;
      Close();
    } catch (const EStorageError& e) {
      if (manager_ != nullptr) aaReleaseDataManager(manager_);
      manager_ = nullptr;
      return e.what();
    }
    return "(opened)";
  }

  static std::vector<BlobRun> RunsOf(TVazuDataManager& manager, int field, std::int32_t record) {
    return manager.BLOBSlot(field, record).Runs;
  }
};

TEST_F(BlobTest, BothFilesAreLaidOutByteForByte) {
  CreateBlobTable(0, 16);
  // A new table: the 24-byte header packed after its length, no data.
  std::vector<std::uint8_t> header(24);
  Put<std::int32_t>(header.data() + 0, 16);
  Put<std::int32_t>(header.data() + 4, 0);
  Put<std::int32_t>(header.data() + 8, 2);
  Put<std::int32_t>(header.data() + 12, 0);
  Put<double>(header.data() + 16, 4.5);
  EXPECT_EQ(testing::ReadAll(FilePath(".bif")), BifImage(header));
  EXPECT_EQ(std::filesystem::file_size(FilePath(".bdf")), 0u);

  TVazuDataManager& manager = Open();
  EXPECT_EQ(manager.BlobBlockSize(), 16);
  AddRecord(manager, 1);
  AddRecord(manager, 2);
  Write(manager, kMemo, 0, Bytes("abc"));
  const std::vector<std::uint8_t> seventeen = Pattern(17, 1);
  Write(manager, kData, 1, seventeen);
  manager.FlushBuffers();

  std::vector<std::uint8_t> data(48, 0);
  std::memcpy(data.data(), "abc", 3);
  std::memcpy(data.data() + 16, seventeen.data(), 17);
  EXPECT_EQ(testing::ReadAll(FilePath(".bdf")), data);

  std::vector<std::uint8_t> content = header;
  Put<std::int32_t>(content.data() + 12, 2);
  content.resize(24 + 4 * 32 + 2 * 8, 0);
  const auto slot = [&](int index, std::int32_t offset, std::int32_t size, const char* check) {
    std::uint8_t* at = content.data() + 24 + index * 32;
    Put<std::int32_t>(at + 0, 1);
    Put<std::int32_t>(at + 4, offset);
    Put<std::int32_t>(at + 8, size);
    Put<std::int32_t>(at + 12, size);
    at[16] = static_cast<std::uint8_t>(std::strlen(check));
    std::memcpy(at + 17, check, std::strlen(check));
  };
  slot(0, 152, 3, "wkEkNQ==");  // record 0, Memo
  uLong crc = crc32(0, seventeen.data(), 17);
  std::uint8_t crcBytes[4];
  Put<std::uint32_t>(crcBytes, static_cast<std::uint32_t>(crc));
  static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint32_t g1 = (crcBytes[0] << 16) | (crcBytes[1] << 8) | crcBytes[2];
  const std::string check = {kB64[g1 >> 18],
                             kB64[(g1 >> 12) & 63],
                             kB64[(g1 >> 6) & 63],
                             kB64[g1 & 63],
                             kB64[crcBytes[3] >> 2],
                             kB64[(crcBytes[3] & 3) << 4],
                             '=',
                             '='};
  slot(3, 160, 17, check.c_str());  // record 1, Data
  Put<std::int32_t>(content.data() + 152, 0);
  Put<std::int32_t>(content.data() + 156, 1);
  Put<std::int32_t>(content.data() + 160, 1);
  Put<std::int32_t>(content.data() + 164, 2);
  EXPECT_EQ(BifContent(testing::ReadAll(FilePath(".bif"))), content);
  EXPECT_EQ(testing::ReadAll(FilePath(".bif")), BifImage(content));
}

TEST_F(BlobTest, ValuesOfEverySizeReadBackAtEveryLevel) {
  constexpr std::int32_t kBlock = 512;
  for (int level : {0, 1, 2, 3}) {
    SCOPED_TRACE("level " + std::to_string(level));
    CreateBlobTable(level, kBlock);
    const std::vector<std::size_t> sizes = {0, 1, kBlock, kBlock + 1, 3 << 20};
    {
      TVazuDataManager& manager = Open();
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::int32_t r = AddRecord(manager, static_cast<std::int32_t>(i + 1));
        Write(manager, kData, r, Pattern(sizes[i], static_cast<unsigned>(i)));
        EXPECT_EQ(Read(manager, kData, r), Pattern(sizes[i], static_cast<unsigned>(i)));
      }
      if (level == 0) {
        const std::vector<std::int64_t> blocks = {0, 1, 1, 2, (3 << 20) / kBlock};
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          const auto runs = RunsOf(manager, kData, static_cast<std::int32_t>(i));
          EXPECT_EQ(
              std::accumulate(runs.begin(), runs.end(), std::int64_t{0},
                              [](std::int64_t n, const BlobRun& run) { return n + run.second; }),
              blocks[i])
              << sizes[i];
        }
      } else {
        EXPECT_LT(manager.BLOBSlot(kData, 4).StoredSize, 3 << 20);
      }
      Close();
    }
    TVazuDataManager& manager = Open();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(Read(manager, kData, static_cast<std::int32_t>(i)),
                Pattern(sizes[i], static_cast<unsigned>(i)))
          << sizes[i];
      EXPECT_TRUE(Read(manager, kMemo, static_cast<std::int32_t>(i)).empty());
    }
    Close();
    manager_ = nullptr;
    TVazuDataManager("T", &database_).DeleteTable();
  }
}

TEST_F(BlobTest, EncryptedValuesAreStoredEncipheredAndCheckedWhenRead) {
  const std::vector<std::uint8_t> text = Bytes(std::string(3000, 'q') + "plain words");
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    {
      TVazuDataManager creator("T", &database_);
      creator.SetBlobCompression(static_cast<std::uint8_t>(level));
      creator.SetEncrypted(true);
      creator.SetPassword("secret");
      creator.CreateTable({{"Name", FieldType::ftString, 10, false},
                           {"Memo", FieldType::ftMemo, 0, false},
                           {"Data", FieldType::ftBlob, 0, false}},
                          {}, 1000, false);
    }
    dataset_.password = "secret";
    {
      TVazuDataManager& manager = Open();
      Write(manager, kMemo, AddRecord(manager, 1), text);
      Close();
    }
    const std::vector<std::uint8_t> bdf = testing::ReadAll(FilePath(".bdf"));
    EXPECT_EQ(std::search(bdf.begin(), bdf.end(), text.end() - 11, text.end()), bdf.end());
    EXPECT_EQ(Read(Open(), kMemo, 0), text);
    Close();

    // One bit changed in the stored value: an error, never the bytes.
    std::vector<std::uint8_t> damaged = bdf;
    damaged[0] ^= 0x10;
    testing::WriteAll(FilePath(".bdf"), damaged);
    EXPECT_NE(ReadError(Open(), kMemo, 0), "(no error)");
    Close();
    TVazuDataManager("T", &database_).DeleteTable();
  }
  dataset_.password.clear();
}

TEST_F(BlobTest, DeletingATableRemovesANewHeaderFileLeftByAnInterruptedFlush) {
  CreateBlobTable(0, 16);
  testing::WriteAll(FilePath(".bif.new"), Bytes("left over"));
  TVazuDataManager("T", &database_).DeleteTable();
  for (const char* suffix : {".bif.new", ".bif", ".bdf", ".dat", ".idx"}) {
    EXPECT_FALSE(std::filesystem::exists(FilePath(suffix))) << suffix;
  }
}

TEST_F(BlobTest, GraphicPrefixIsStripped) {
  CreateBlobTable(0, 16);
  TVazuDataManager& manager = Open();
  AddRecord(manager, 1);
  std::vector<std::uint8_t> graphic = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M', 7, 7};
  EXPECT_TRUE(TVazuDataManager::IsStreamGraphic(TMemoryStream(graphic)));
  EXPECT_FALSE(TVazuDataManager::IsStreamGraphic(TMemoryStream(Bytes("BM12345678"))));
  Write(manager, kData, 0, graphic);
  EXPECT_EQ(manager.BLOBSlot(kData, 0).PlainSize, 4);
  EXPECT_EQ(Read(manager, kData, 0), (std::vector<std::uint8_t>{'B', 'M', 7, 7}));
}

TEST_F(BlobTest, OverwrittenRunsAreFreedOnceTheHeaderFileIsSaved) {
  CreateBlobTable(0, 16);
  TVazuDataManager& manager = Open();
  AddRecord(manager, 1);
  Write(manager, kData, 0, Pattern(48, 1));  // blocks 0-2
  // The header file on disk still points at the old runs: they stay unused.
  Write(manager, kData, 0, Pattern(20, 2));
  EXPECT_EQ(RunsOf(manager, kData, 0), (std::vector<BlobRun>{{3, 2}}));
  Write(manager, kData, 0, Pattern(20, 3));
  EXPECT_EQ(RunsOf(manager, kData, 0), (std::vector<BlobRun>{{5, 2}}));
  EXPECT_EQ(manager.BLOBFreeRunCount(), 0);
  manager.FlushBuffers();
  EXPECT_EQ(manager.BLOBFreeRunCount(), 2);  // (0,3) then (3,2)
  Write(manager, kData, 0, Pattern(20, 4));
  EXPECT_EQ(RunsOf(manager, kData, 0), (std::vector<BlobRun>{{3, 2}}));
  Close();
  TVazuDataManager& reopened = Open();
  EXPECT_EQ(Read(reopened, kData, 0), Pattern(20, 4));
  EXPECT_EQ(reopened.BLOBTotalBlocks(), 7);
}

TEST_F(BlobTest, BlocksComeFromTheEndOfTheFreeListAndFreedRunsAreReused) {
  CreateBlobTable(0, 16);
  TVazuDataManager& manager = Open();
  for (int i = 0; i < 3; ++i) AddRecord(manager, i + 1);
  Write(manager, kData, 0, Pattern(32, 0));  // blocks 0-1
  Write(manager, kData, 1, Pattern(20, 3));  // blocks 2-3
  Write(manager, kData, 2, Pattern(16, 2));  // block 4
  EXPECT_EQ(RunsOf(manager, kData, 1), (std::vector<BlobRun>{{2, 2}}));

  // An empty write and a delete free the runs, for use once the header file
  // on disk no longer points at them.
  Write(manager, kData, 0, {});
  manager.DeleteBLOBValue(kData, 2);
  EXPECT_EQ(manager.BLOBFreeRunCount(), 0);
  manager.FlushBuffers();
  EXPECT_EQ(manager.BLOBFreeRunCount(), 2);  // (0,2) then (4,1)
  EXPECT_EQ(manager.BLOBSlot(kData, 0).PartsCount, 0);
  EXPECT_TRUE(Read(manager, kData, 0).empty());

  // Four blocks: (4,1) whole, (0,2) whole, one more at the end.
  Write(manager, kMemo, 0, Pattern(64, 4));
  EXPECT_EQ(RunsOf(manager, kMemo, 0), (std::vector<BlobRun>{{4, 1}, {0, 2}, {5, 1}}));
  EXPECT_EQ(manager.BLOBFreeRunCount(), 0);
  EXPECT_EQ(manager.BLOBTotalBlocks(), 6);

  // A larger free run is split: its first blocks go, it keeps the rest.
  Write(manager, kMemo, 0, {});  // frees (4,1) (0,2) (5,1)
  manager.FlushBuffers();
  Write(manager, kMemo, 1, Pattern(1, 5));
  EXPECT_EQ(RunsOf(manager, kMemo, 1), (std::vector<BlobRun>{{5, 1}}));
  Write(manager, kMemo, 2, Pattern(1, 6));
  EXPECT_EQ(RunsOf(manager, kMemo, 2), (std::vector<BlobRun>{{0, 1}}));
  EXPECT_EQ(manager.BLOBFreeRunCount(), 2);  // (4,1) and (1,1)
  Close();

  TVazuDataManager& reopened = Open();
  EXPECT_EQ(reopened.BLOBFreeRunCount(), 2);
  EXPECT_EQ(Read(reopened, kData, 1), Pattern(20, 3));
  EXPECT_EQ(Read(reopened, kMemo, 1), Pattern(1, 5));
  EXPECT_EQ(Read(reopened, kMemo, 2), Pattern(1, 6));
  EXPECT_TRUE(Read(reopened, kMemo, 0).empty());
}

TEST_F(BlobTest, DeletingARecordMovesTheLastRecordsValues) {
  CreateBlobTable(1, 16);
  TVazuDataManager& manager = Open();
  for (int i = 0; i < 3; ++i) {
    AddRecord(manager, i + 1);
    Write(manager, kMemo, i, Bytes("memo" + std::to_string(i)));
    Write(manager, kData, i, Pattern(40, static_cast<unsigned>(i)));
  }
  manager.aaDeleteBLOBRecord(0);
  manager.aaDeleteRecord(0, 0);
  EXPECT_EQ(manager.BLOBRecordCount(), 2);
  manager.FlushBuffers();
  EXPECT_EQ(manager.BLOBFreeRunCount(), 2);
  const auto check = [&](TVazuDataManager& m) {
    EXPECT_EQ(m.RecordIdOf(m.GetRecord(0)), 3);
    EXPECT_EQ(Read(m, kMemo, 0), Bytes("memo2"));
    EXPECT_EQ(Read(m, kData, 0), Pattern(40, 2));
    EXPECT_EQ(Read(m, kMemo, 1), Bytes("memo1"));
  };
  check(manager);
  Close();
  check(Open());
  // Deleting the last records empties the files.
  manager_->aaDeleteBLOBRecord(1);
  manager_->aaDeleteRecord(0, 1);
  manager_->aaDeleteBLOBRecord(0);
  manager_->aaDeleteRecord(0, 0);
  Close();
  const auto bif = testing::ReadAll(FilePath(".bif"));
  EXPECT_EQ(Get<std::uint32_t>(bif.data()), 24u);
  EXPECT_EQ(bif.size(), 4 + ZlibPack(BifContent(bif)).size());
  EXPECT_EQ(std::filesystem::file_size(FilePath(".bdf")), 0u);
}

TEST_F(BlobTest, CountsThatDifferAreAlignedAtOpen) {
  CreateBlobTable(0, 16);
  {
    TVazuDataManager& manager = Open();
    AddRecord(manager, 1);
    AddRecord(manager, 2);
    Write(manager, kMemo, 1, Bytes("two"));
    manager.aaAddBLOBRecord();  // slots of a record that never comes
    Write(manager, kMemo, 2, Bytes("lost"));
    manager.FlushBuffers();
    std::string reported;
    TVazuDataManager::SetErrorHandler([&](const std::string& m) { reported = m; });
    Close();
    TVazuDataManager::SetErrorHandler(nullptr);
    EXPECT_EQ(
        reported,
        "TVazuDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
  }
  TVazuDataManager& manager = Open();
  EXPECT_EQ(manager.BLOBRecordCount(), 2);
  EXPECT_EQ(manager.BLOBFreeRunCount(), 1);
  EXPECT_EQ(Read(manager, kMemo, 1), Bytes("two"));
}

TEST_F(BlobTest, ErrorsOfTheOperations) {
  CreateBlobTable(5, 16);  // no such level: packing fails
  TVazuDataManager& manager = Open();
  TMemoryStream stream(Bytes("keep"));
  manager.aaReadBLOBValue(&stream, kMemo, 0);  // no BLOB records: untouched
  EXPECT_EQ(stream.Bytes(), Bytes("keep"));
  AddRecord(manager, 1);
  const auto message = [&](auto&& call) {
    try {
      call();
    } catch (const EStorageError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(message([&] { manager.aaWriteBLOBValue(&stream, kName, 0); }),
            "Error in TVazuDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .0");
  EXPECT_EQ(message([&] { manager.aaReadBLOBValue(&stream, 7, 0); }),
            "Error in TVazuDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = .7");
  EXPECT_EQ(
      message([&] { manager.DeleteBLOBValue(-1, 0); }),
      "Error in TVazuDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .-1");
  EXPECT_EQ(message([&] { manager.aaWriteBLOBValue(nullptr, kMemo, 0); }),
            "Error in TVazuDataManager.aaWriteBLOBValue - stream is not opened.");
  EXPECT_EQ(message([&] { manager.aaReadBLOBValue(nullptr, kMemo, 0); }),
            "Error in TVazuDataManager.aaReadBLOBValue - stream is not opened.");
  EXPECT_EQ(message([&] { manager.aaWriteBLOBValue(&stream, kMemo, 0); }),
            "Error in TVazuDataManager.aaWriteBLOBValue - aaCompress compressing error! mode = 5, "
            "tSize = 4, hSize = 0");
  EXPECT_THROW(aaCompressBuffer(nullptr, 0, 1, *std::make_unique<std::vector<std::uint8_t>>()),
               EStorageError);
}

// Damage done to a table of three values: which records still read, and the
// error the others give. Open failures are whole-file damage.
TEST_F(BlobTest, DamagedFilesGiveErrorsNotCrashes) {
  const std::string crcError = "Error in TVazuDataManager.aaReadBLOBValue - crc error";
  const std::string damaged =
      "Error in TVazuDataManager.LoadBLOBHeaders - the BLOB header file of table \"T\" is damaged.";
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>& content, std::vector<std::uint8_t>& bif,
                       std::vector<std::uint8_t>& bdf)>
        damage;
    std::string openError;                // empty: opens
    std::vector<std::string> readErrors;  // per record, empty: reads fine
  };
  // Content: header 24, slots 3 x 2 x 32 = 192, runs of record 0 at 216,
  // record 1 at 224, record 2 at 232.
  const auto slotAt = [](int record) { return 24 + (record * 2 + 1) * 32; };  // the Data slots
  const std::vector<Case> cases = {
      {"run beyond the data file",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + 224, 1000); },
       "",
       {"", crcError, ""}},
      {"negative run length",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + 228, -5); },
       "",
       {"", crcError, ""}},
      {"parts offset outside the content",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + slotAt(2) + 4, 1 << 30); },
       "",
       {"", "", crcError}},
      {"parts offset inside the slots",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + slotAt(0) + 4, 8); },
       "",
       {crcError, "", ""}},
      {"parts count huge",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + slotAt(1), INT32_MAX); },
       "",
       {"", crcError, ""}},
      {"stored size larger than its blocks",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + slotAt(0) + 8, 1 << 20); },
       "",
       {crcError, "", ""}},
      {"plain size larger than stored",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + slotAt(0) + 12, 1 << 20); },
       "",
       {crcError, "", ""}},
      {"check text changed",
       [&](auto& c, auto&, auto&) { c[static_cast<std::size_t>(slotAt(2) + 17)] ^= 1; },
       "",
       {"", "", crcError}},
      {"data byte changed", [&](auto&, auto&, auto& d) { d[16] ^= 0xFF; }, "", {"", crcError, ""}},
      {"data file cut short", [&](auto&, auto&, auto& d) { d.resize(40); }, "", {"", "", crcError}},
      {"huge record count",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + 12, INT32_MAX); },
       damaged,
       {}},
      {"huge free run count",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + 4, INT32_MAX); },
       damaged,
       {}},
      {"block size zero",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data(), 0); },
       damaged,
       {}},
      {"fields per record wrong",
       [&](auto& c, auto&, auto&) { Put<std::int32_t>(c.data() + 8, 3); },
       damaged,
       {}},
      {"huge length field",
       [&](auto&, auto& b, auto&) { Put<std::uint32_t>(b.data(), 0xFFFFFFF0u); },
       damaged,
       {}},
      {"length field one short",
       [&](auto&, auto& b, auto&) {
         Put<std::uint32_t>(b.data(), Get<std::uint32_t>(b.data()) - 1);
       },
       damaged,
       {}},
      {"packed bytes garbage", [&](auto&, auto& b, auto&) { b[8] ^= 0x55; }, damaged, {}},
      {"header file cut", [&](auto&, auto& b, auto&) { b.resize(3); }, damaged, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateBlobTable(0, 16);
    {
      TVazuDataManager& manager = Open();
      for (int i = 0; i < 3; ++i) {
        AddRecord(manager, i + 1);
        Write(manager, kData, i, Pattern(16, static_cast<unsigned>(i)));
      }
      Close();
    }
    auto bif = testing::ReadAll(FilePath(".bif"));
    auto bdf = testing::ReadAll(FilePath(".bdf"));
    auto content = BifContent(bif);
    ASSERT_EQ(content.size(), 240u);
    const auto repacked = BifImage(content);
    c.damage(content, bif, bdf);
    if (bif == repacked) bif = BifImage(content);
    testing::WriteAll(FilePath(".bif"), bif);
    testing::WriteAll(FilePath(".bdf"), bdf);
    if (!c.openError.empty()) {
      EXPECT_EQ(OpenError(), c.openError);
    } else {
      TVazuDataManager& manager = Open();
      EXPECT_EQ(manager.RecordCount(), 3);
      for (int r = 0; r < 3; ++r) {
        const std::string& want = c.readErrors[static_cast<std::size_t>(r)];
        if (want.empty()) {
          EXPECT_EQ(Read(manager, kData, r), Pattern(16, static_cast<unsigned>(r))) << r;
        } else {
          EXPECT_EQ(ReadError(manager, kData, r), want) << r;
        }
      }
      Close();
      // A damaged value stays an error after the header file is saved again.
      TVazuDataManager& again = Open();
      for (int r = 0; r < 3; ++r) {
        if (!c.readErrors[static_cast<std::size_t>(r)].empty()) {
          EXPECT_EQ(ReadError(again, kData, r), crcError) << r;
        }
      }
      TVazuDataManager& manager2 = again;
      // The damaged value can be written anew.
      Write(manager2, kData, 1, Bytes("fresh"));
      EXPECT_EQ(Read(manager2, kData, 1), Bytes("fresh"));
      Close();
    }
    TVazuDataManager("T", &database_).DeleteTable();
  }
}

// A short-layout table of the given version with one Memo field and no records.
std::vector<std::uint8_t> OldMemoTable(double version) {
  std::vector<std::uint8_t> dat(56 + 32, 0);
  dat[4] = 2;
  dat[5] = 'I';
  dat[6] = 'd';
  Put<std::int32_t>(dat.data() + 28, 1);
  Put<double>(dat.data() + 40, version);
  dat[48] = 0xFC;
  dat[56] = 4;
  std::memcpy(dat.data() + 57, "Memo", 4);
  dat[56 + 21] = static_cast<std::uint8_t>(FieldType::ftMemo);
  return dat;
}

TEST_F(BlobTest, OldBlobFormatsAreRefused) {
  testing::WriteAll(FilePath(".dat"), OldMemoTable(2.0));
  testing::WriteAll(FilePath(".bif"), BifImage(std::vector<std::uint8_t>(24, 0)));
  testing::WriteAll(FilePath(".bdf"), {});
  EXPECT_EQ(OpenError(),
            "Unsupported table format. Contact us at https://velmora.org/support to convert this "
            "table to a new format.");
  testing::WriteAll(FilePath(".dat"), OldMemoTable(1.2));
  std::vector<std::uint8_t> content(24, 0);
  Put<std::int32_t>(content.data(), 512);
  Put<std::int32_t>(content.data() + 8, 1);
  testing::WriteAll(FilePath(".bif"), content);  // below 1.249: not packed
  EXPECT_EQ(OpenError(),
            "Error in TVazuDataManager.ConvertToCurrentTable - this table format is not supported, "
            "version = 1.20\r\nPlease contact the Velmora developers to have the table converted.");
}

TEST_F(BlobTest, MissingHeaderFileIsAnError) {
  CreateBlobTable(0, 16);
  std::filesystem::remove(FilePath(".bif"));
  testing::FakeDataset dataset;
  EXPECT_EQ(Connect(dataset), static_cast<int>(OpenStatus::kCannotOpen));
}

}  // namespace
}  // namespace velmora
