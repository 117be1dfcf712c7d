#include "engine/storage/ppmd_codec.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "engine/storage/byte_io.h"
#include "engine/storage/ppmd_model.h"
#include "engine/storage/ppmd_model_memory.h"
#include "engine/storage/ppmd_range_decoder.h"
#include "engine/storage/ppmd_range_encoder.h"

namespace velmora::ppmd {

namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kInfoBytes = 4;
// Output reserved before decoding when the plain size is large: the rest
// grows as the data really decodes, so a false plain size takes no memory.
constexpr std::size_t kMaxReserve = 16u << 20;

bool ValidOrder(int order) {
  return order >= Model::kMinOrder && order <= Model::kMaxOrder;
}
bool ValidMemory(int memoryMb) {
  return memoryMb >= kMinMemoryMb && memoryMb <= kMaxMemoryMb;
}

// A model over the process's model memory. Precondition: the memory mutex is held.
std::unique_ptr<Model> MakeModel(int order, int memoryMb) {
  const auto size = static_cast<std::uint32_t>(memoryMb) << 20;
  std::uint8_t* memory = ModelMemory::Instance().Acquire(SubAllocator::BytesFor(size));
  if (memory == nullptr) return nullptr;
  return std::unique_ptr<Model>(new (std::nothrow) Model(memory, size, order));
}

bool PackChunks(std::span<const std::uint8_t> plain, int order, int memoryMb, std::size_t chunkSize,
                std::vector<std::uint8_t>& packed) {
  packed.reserve(plain.size() / 20 + plain.size() + 50);
  for (std::size_t at = 0; at < plain.size(); at += chunkSize) {
    const auto chunk = plain.subspan(at, std::min(chunkSize, plain.size() - at));
    const std::size_t start = packed.size();
    packed.resize(start + kLengthBytes + kInfoBytes);
    byte_io::Put<std::uint32_t>(packed.data() + start + kLengthBytes, InfoWord(order, memoryMb));

    const std::unique_ptr<Model> model = MakeModel(order, memoryMb);
    if (!model) return false;
    RangeEncoder coder(packed);
    for (const std::uint8_t byte : chunk) {
      if (!model->Encode(coder, byte)) return false;
    }
    if (!model->Encode(coder, Model::kEndSymbol)) return false;
    coder.Flush();

    const std::size_t length = packed.size() - start - kLengthBytes;
    if (length > std::numeric_limits<std::uint32_t>::max()) return false;
    byte_io::Put<std::uint32_t>(packed.data() + start, static_cast<std::uint32_t>(length));
  }
  return true;
}

// Decodes one chunk (info word and coded bytes) onto the end of plain.
bool UnpackChunk(std::span<const std::uint8_t> chunk, std::size_t plainSize,
                 std::vector<std::uint8_t>& plain) {
  const auto info = byte_io::Get<std::uint32_t>(chunk.data());
  const int order = static_cast<int>(info & 0xF) + 1;
  const int memoryMb = static_cast<int>((info >> 4) & 0xFF) + 1;
  if (static_cast<char>('A' + ((info >> 12) & 0xF)) != kVariant) return false;
  if (!ValidOrder(order) || !ValidMemory(memoryMb)) return false;

  const std::unique_ptr<Model> model = MakeModel(order, memoryMb);
  if (!model) return false;
  RangeDecoder coder(chunk.subspan(kInfoBytes));
  if (!coder.Start()) return false;
  const std::size_t chunkStart = plain.size();
  for (;;) {
    const int symbol = model->Decode(coder);
    if (symbol == Model::kEndSymbol) break;
    if (symbol < 0 || coder.Overrun() || plain.size() == plainSize) return false;
    plain.push_back(static_cast<std::uint8_t>(symbol));
  }
  // Every byte of the chunk is used, no more; an empty chunk is never written.
  return !coder.Overrun() && coder.Consumed() == chunk.size() - kInfoBytes &&
         plain.size() > chunkStart;
}

bool UnpackChunks(std::span<const std::uint8_t> packed, std::size_t plainSize,
                  std::vector<std::uint8_t>& plain) {
  plain.reserve(std::min(plainSize, kMaxReserve));
  std::size_t at = 0;
  while (at < packed.size()) {
    if (packed.size() - at < kLengthBytes + kInfoBytes) return false;
    const std::uint32_t length = byte_io::Get<std::uint32_t>(packed.data() + at);
    at += kLengthBytes;
    if (length < kInfoBytes || length > packed.size() - at) return false;
    if (!UnpackChunk(packed.subspan(at, length), plainSize, plain)) return false;
    at += length;
  }
  return plain.size() == plainSize;
}

}  // namespace

std::uint32_t InfoWord(int order, int memoryMb) {
  return static_cast<std::uint32_t>(order - 1) | static_cast<std::uint32_t>(memoryMb - 1) << 4 |
         static_cast<std::uint32_t>(kVariant - 'A') << 12;
}

bool Pack(std::span<const std::uint8_t> plain, int order, int memoryMb, std::size_t chunkSize,
          std::vector<std::uint8_t>& packed) {
  packed.clear();
  if (plain.empty() || chunkSize == 0 || !ValidOrder(order) || !ValidMemory(memoryMb)) {
    return false;
  }
  try {
    const std::lock_guard lock(ModelMemory::Instance().Mutex());
    if (PackChunks(plain, order, memoryMb, chunkSize, packed)) return true;
  } catch (const std::exception&) {  // out of memory, or the lock failed
  }
  packed.clear();
  return false;
}

bool Unpack(std::span<const std::uint8_t> packed, std::size_t plainSize,
            std::vector<std::uint8_t>& plain) {
  plain.clear();
  if (plainSize == 0) return false;
  try {
    const std::lock_guard lock(ModelMemory::Instance().Mutex());
    if (UnpackChunks(packed, plainSize, plain)) return true;
  } catch (const std::exception&) {  // out of memory, or the lock failed
  }
  plain.clear();
  return false;
}

}  // namespace velmora::ppmd
