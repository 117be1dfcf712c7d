#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/check_text.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/table_cipher.h"
#include "engine/storage/table_format.h"
#include "simd_level_scope.h"
#include "storage_test_util.h"

namespace velmora {
namespace {

using testing::FakeDataset;
using testing::LevelsHere;
using testing::NameOf;
using testing::ReadAll;
using testing::RecordBuilder;
using testing::SimdLevelScope;
using testing::TableFixture;
using testing::TextOf;
using testing::WriteAll;

std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string SlotText(const std::uint8_t* slot) {
  return std::string(reinterpret_cast<const char*>(slot) + 1, slot[0]);
}

// Expected values computed apart from this code: CRC-32 and Base64 from the
// Python standard library; the key from RIPEMD-256("secret"), checked against
// the published digests of "" and "abc"; the chaining done by hand over
// AES-256 in ECB mode from another library.
TEST(CheckTextTest, KnownAnswers) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{'a', 'b', 'c'}, "wkEkNQ=="},
      {{}, "AAAAAA=="},
      {Counting(16), "iOLOzg=="},
      {Counting(20), "pP/dOw=="},
  };
  for (const auto& c : cases) {
    const CheckTextSlot slot = MakeCheckText(c.bytes);
    EXPECT_EQ(SlotText(slot.data()), c.text);
    for (std::size_t i = 9; i < slot.size(); ++i) EXPECT_EQ(slot[i], 0) << c.text;
    EXPECT_TRUE(CheckTextMatches(c.bytes, slot.data())) << c.text;
  }
}

TEST(CheckTextTest, EmptyOrDifferentStoredTextDoesNotMatch) {
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  CheckTextSlot slot = MakeCheckText(bytes);
  slot[0] = 0;
  EXPECT_FALSE(CheckTextMatches(bytes, slot.data()));
  slot = MakeCheckText(bytes);
  slot[8] = 'x';
  EXPECT_FALSE(CheckTextMatches(bytes, slot.data()));
  const std::vector<std::uint8_t> other = {'a', 'b', 'd'};
  EXPECT_FALSE(CheckTextMatches(other, MakeCheckText(bytes).data()));
}

TEST(TableCipherTest, KnownAnswersAndRoundTrip) {
  const struct {
    std::size_t size;
    const char* enciphered;
  } cases[] = {
      {0, ""},
      {3, "7d3485"},
      {16, "801ad37b4df193d61cda4929c1593f86"},          // one block
      {20, "801ad37b4df193d61cda4929c1593f8611587265"},  // one block and a 4-byte tail
      {40, "801ad37b4df193d61cda4929c1593f864065a115c820a61540552f4ffb4c53057ead970330027994"},
  };
  const TTableCipher cipher("secret");
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data = Counting(c.size);
    cipher.Encipher(data.data(), data.size());
    EXPECT_EQ(Hex(data.data(), data.size()), c.enciphered) << c.size;
    cipher.Decipher(data.data(), data.size());
    EXPECT_EQ(data, Counting(c.size)) << c.size;
  }
  // Long buffers decipher in batches: the feedback carries across them.
  std::vector<std::uint8_t> data = Counting(1000);
  cipher.Encipher(data.data(), data.size());
  TTableCipher("secret").Decipher(data.data(), data.size());
  EXPECT_EQ(data, Counting(1000));
}

// The AES-NI and VAES (256- and 512-bit) kernels against the portable path:
// every length to 300 (each count of blocks the kernels take in one step,
// with every tail), longer buffers, unaligned starts and more than one key.
TEST(TableCipherTest, EveryKernelGivesThePortableBytes) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n : {511u, 1029u, 3844u, 4096u, 4099u, 65'539u}) sizes.push_back(n);
  std::mt19937 random(7);
  std::vector<std::uint8_t> plain(65'539 + 16);
  for (auto& b : plain) b = static_cast<std::uint8_t>(random());

  std::vector<std::string> wrong;
  for (const char* password : {"", "secret", "correct horse battery staple"}) {
    const TTableCipher cipher(password);
    for (const std::size_t size : sizes) {
      for (const std::size_t offset : {0u, 5u}) {
        const std::vector<std::uint8_t> original(plain.begin(), plain.begin() + size);
        std::vector<std::uint8_t> reference = original;
        {
          const SimdLevelScope portable(SimdLevel::kPortable);
          cipher.Encipher(reference.data(), size);
        }
        for (const SimdLevel level : LevelsHere()) {
          const SimdLevelScope scope(level);
          const std::string where = NameOf(level) + " '" + password + "' size " +
                                    std::to_string(size) + " at " + std::to_string(offset);
          std::vector<std::uint8_t> buffer(offset + size);
          std::uint8_t* at = buffer.data() + offset;
          std::copy(original.begin(), original.end(), at);
          cipher.Encipher(at, size);
          if (!std::equal(reference.begin(), reference.end(), at)) {
            wrong.push_back("encipher " + where);
          }
          std::copy(reference.begin(), reference.end(), at);
          cipher.Decipher(at, size);
          if (!std::equal(original.begin(), original.end(), at)) {
            wrong.push_back("decipher " + where);
          }
        }
      }
    }
  }
  EXPECT_THAT(wrong, ::testing::IsEmpty());
}

class EncryptionTest : public TableFixture {
 protected:
  void CreateEncrypted(std::int32_t width, const std::string& password,
                       const std::string& name = "T") {
    TVazuDataManager creator(name, &database_);
    creator.SetEncrypted(true);
    creator.SetPassword(password);
    creator.CreateTable(
        {{"B", FieldType::ftBytes, width, false}, {"S", FieldType::ftString, 9, false}},
        {{"ByS", "S"}}, 100, false);
  }
  // Field B holds the counting bytes, S the text.
  void AddRecords(TVazuDataManager& manager, int count) {
    std::vector<std::uint8_t> counting =
        Counting(static_cast<std::size_t>(manager.FieldHeader(0).Size));
    for (int i = 0; i < count; ++i) {
      RecordBuilder record(manager);
      record.Id(i + 1).Text(1, "s" + std::to_string(count - i));
      std::uint8_t* data = const_cast<std::uint8_t*>(record.Data());
      std::memcpy(data, counting.data(), counting.size());
      manager.aaAddRecord(data, 0);
    }
  }
  int Try(const std::string& password) {
    FakeDataset dataset;
    dataset.password = password;
    const int status = Connect(dataset);
    if (status == 0) {
      manager_->DisconnectDataset(&dataset);
      manager_ = nullptr;
    }
    return status;
  }
  std::vector<std::uint8_t> StoredRecord(const std::string& name, int number) {
    const std::vector<std::uint8_t> dat = ReadAll(FilePath(".dat", name));
    const std::size_t start = dat.size() - static_cast<std::size_t>(records_ - number) * size_;
    return std::vector<std::uint8_t>(dat.begin() + static_cast<std::ptrdiff_t>(start),
                                     dat.begin() + static_cast<std::ptrdiff_t>(start + size_));
  }
  std::size_t size_ = 0;
  int records_ = 0;
};

TEST_F(EncryptionTest, RecordsGoToTheFileEncipheredWithTheirCheckTextInClear) {
  // A 16-byte field first: the file's bytes begin with one known block.
  CreateEncrypted(16, "secret");
  dataset_.password = "secret";
  TVazuDataManager& manager = Open();
  AddRecords(manager, 2);
  size_ = static_cast<std::size_t>(manager.RecordSize());
  records_ = 2;
  const std::int32_t width = manager.DataWidth();
  const std::int32_t checkAt = width + table_format::kRecordIdSize + manager.NullFlagsSize();
  std::vector<std::uint8_t> clear(manager.GetRecord(1), manager.GetRecord(1) + size_);
  Close();

  const std::vector<std::uint8_t> stored = StoredRecord("T", 1);
  EXPECT_EQ(Hex(stored.data(), 16), "801ad37b4df193d61cda4929c1593f86");
  EXPECT_NE(std::memcmp(stored.data() + 16, clear.data() + 16, 10), 0);
  EXPECT_EQ(std::memcmp(stored.data() + width, clear.data() + width,
                        static_cast<std::size_t>(checkAt - width)),
            0)
      << "record ID and null flags stay in clear";
  EXPECT_EQ(SlotText(stored.data() + checkAt),
            SlotText(MakeCheckText({clear.data(), static_cast<std::size_t>(width)}).data()));

  TVazuDataManager& again = Open();
  EXPECT_EQ(std::vector<std::uint8_t>(again.GetRecord(1), again.GetRecord(1) + width),
            std::vector<std::uint8_t>(clear.begin(), clear.begin() + width));
  EXPECT_EQ(TextOf(again, again.GetRecord(0), 1), "s2");
}

TEST_F(EncryptionTest, ChangesAndMovesSurviveFlushAndReopen) {
  CreateEncrypted(20, "pw");
  dataset_.password = "pw";
  TVazuDataManager& manager = Open();
  AddRecords(manager, 5);
  manager.FlushBuffers();
  // An update in place goes through the journal; a delete moves the last record.
  manager.aaUpdateRecord(RecordBuilder(manager).Id(1).Text(1, "changed").Data(), 0, 0);
  manager.aaDeleteRecord(0, 2);
  Close();
  TVazuDataManager& again = Open();
  ASSERT_EQ(again.RecordCount(), 4);
  EXPECT_EQ(TextOf(again, again.GetRecord(0), 1), "changed");
  EXPECT_EQ(TextOf(again, again.GetRecord(2), 1), "s1");
  again.RebuildAllIndexes();
  testing::ExpectIndexesMatchRecords(again);
}

TEST_F(EncryptionTest, FlippedBitFailsTheLoadOfThatRecord) {
  CreateEncrypted(20, "pw");
  dataset_.password = "pw";
  TVazuDataManager& manager = Open();
  AddRecords(manager, 3);
  size_ = static_cast<std::size_t>(manager.RecordSize());
  records_ = 3;
  Close();
  std::vector<std::uint8_t> dat = ReadAll(FilePath(".dat"));
  dat[dat.size() - size_ + 5] ^= 0x10;  // field data of record 2
  WriteAll(FilePath(".dat"), dat);
  TVazuDataManager& again = Open();
  try {
    again.GetRecord(2);
    ADD_FAILURE() << "the damaged record was loaded";
  } catch (const EStorageError& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVazuDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
}

TEST_F(EncryptionTest, PasswordCheckAtOpen) {
  using Clock = std::chrono::steady_clock;
  CreateEncrypted(20, "right");
  EXPECT_EQ(Try("anything"), 0) << "a table without records takes any password";
  dataset_.password = "right";
  AddRecords(Open(), 1);
  Close();

  auto start = Clock::now();
  EXPECT_EQ(Try("wrong"), static_cast<int>(OpenStatus::kWrongPassword));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(256));
  start = Clock::now();
  EXPECT_EQ(Try(""), static_cast<int>(OpenStatus::kWrongPassword));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(256)) << "no delay for no password";
  EXPECT_EQ(Try("right"), 0);

  // A second dataset must bring the same password.
  Open();
  FakeDataset second;
  second.password = "wrong";
  try {
    manager_->ConnectDataset(&second);
    ADD_FAILURE() << "second dataset connected with another password";
  } catch (const EStorageError& e) {
    EXPECT_STREQ(e.what(), "TVazuDataManager.ConnectDataset - Inavlid password for table \"T\"");
  }
  second.password = "right";
  EXPECT_EQ(manager_->ConnectDataset(&second), 0);
  manager_->DisconnectDataset(&second);
  Close();

  // Only the first 255 characters of a password count, for every dataset.
  const std::string longPassword = std::string(255, 'p');
  CreateEncrypted(20, longPassword + "tail", "L");
  dataset_.password = longPassword + "other tail";
  AddRecords(Open("L"), 1);
  FakeDataset third;
  third.password = longPassword;
  EXPECT_EQ(manager_->ConnectDataset(&third), 0);
  manager_->DisconnectDataset(&third);
}

TEST_F(EncryptionTest, SamePasswordAndContentStoreTheSameBytes) {
  for (const char* name : {"A", "B"}) {
    CreateEncrypted(20, "same", name);
    dataset_.password = "same";
    TVazuDataManager& manager = Open(name);
    AddRecords(manager, 2);
    size_ = static_cast<std::size_t>(manager.RecordSize());
    records_ = 2;
    Close();
  }
  EXPECT_EQ(StoredRecord("A", 0), StoredRecord("B", 0));
  EXPECT_EQ(StoredRecord("A", 1), StoredRecord("B", 1));
}

// A table of format 1.2 (short header, 8 bytes of NULL flags) is converted
// at open by copying its stored bytes: enciphered records keep their data
// and check texts.
TEST_F(EncryptionTest, OldEncryptedTableIsConvertedAndStaysReadable) {
  const auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  };
  std::vector<std::uint8_t> dat(56 + 32);
  put32(dat, 0, 2);
  dat[4] = 5;
  std::memcpy(dat.data() + 5, "RecId", 5);
  put32(dat, 28, 1);
  put32(dat, 32, 2);
  const double version = 1.2;
  std::memcpy(dat.data() + 40, &version, sizeof version);
  dat[48] = 0xFC;
  dat[50] = 1;  // encrypted
  dat[56] = 1;
  dat[57] = 'B';
  dat[56 + 21] = static_cast<std::uint8_t>(FieldType::ftBytes);
  put32(dat, 56 + 24, 16);
  const TTableCipher cipher("pw");
  std::vector<std::vector<std::uint8_t>> clear;
  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> record(16 + 32);
    for (int b = 0; b < 16; ++b)
      record[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i * 16 + b);
    clear.emplace_back(record.begin(), record.begin() + 16);
    put32(record, 16, i + 1);
    const CheckTextSlot check = MakeCheckText({record.data(), 16});
    std::memcpy(record.data() + 16 + 4 + 8, check.data(), check.size());
    cipher.Encipher(record.data(), 16);
    dat.insert(dat.end(), record.begin(), record.end());
  }
  WriteAll(FilePath(".dat"), dat);

  dataset_.password = "pw";
  for (int pass = 0; pass < 2; ++pass) {  // converting, then converted
    TVazuDataManager& manager = Open();
    EXPECT_DOUBLE_EQ(manager.Version(), 4.5);
    ASSERT_TRUE(manager.Encrypted());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(std::vector<std::uint8_t>(manager.GetRecord(i), manager.GetRecord(i) + 16),
                clear[static_cast<std::size_t>(i)]);
      EXPECT_EQ(manager.RecordIdOf(manager.GetRecord(i)), i + 1);
    }
    Close();
  }
  EXPECT_EQ(Try("wrong"), static_cast<int>(OpenStatus::kWrongPassword));
}

TEST_F(EncryptionTest, MisuseGivesTheFixedMessages) {
  TVazuDataManager creator("E", &database_);
  creator.SetEncrypted(true);
  const auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const EStorageError& e) {
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(message([&] {
              creator.CreateTable({{"A", FieldType::ftInteger, 0, false}}, {}, 10, false);
            }),
            "Error in TVazuDataManager.CreateTable - no password specified.");
  EXPECT_FALSE(std::filesystem::exists(FilePath(".dat", "E")));
  EXPECT_EQ(message([&] { creator.ChangeBufferEncryption(nullptr, true); }),
            "Error in TVazuDataManager.ChangeBufferEncryption - buffer 0 pointer.");
  std::uint8_t target[13];
  EXPECT_EQ(message([&] { TVazuDataManager::CountBufferCrc(target, -1, target); }),
            "Error in TVazuDataManager.CountBufferCrc - crc calc error, encoding");
  TVazuDataManager::CountBufferCrc(reinterpret_cast<const std::uint8_t*>("abc"), 3, target);
  EXPECT_EQ(SlotText(target), "wkEkNQ==");
}

}  // namespace
}  // namespace velmora
