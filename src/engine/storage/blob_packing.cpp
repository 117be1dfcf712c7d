#include "engine/storage/blob_packing.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "engine/storage/blob_format.h"
#include "engine/storage/ppmd_codec.h"
#include "engine/storage/storage_error.h"

namespace velmora {

namespace {

constexpr int kZlibLevel = 1;
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemLevel = 8;
constexpr std::size_t kGrowStep = 256;
constexpr std::size_t kChunkLimit = std::numeric_limits<uInt>::max();

// Levels 2 and 3: PPMd variant G with the level's order, model memory and chunk size.
bool PackPpmd(const std::uint8_t* data, std::size_t size, int level,
              std::vector<std::uint8_t>& packed) {
  const bool max = level == 3;
  return ppmd::Pack({data, size}, max ? ppmd::kMaxOrderLevel : ppmd::kDefaultOrder,
                    max ? ppmd::kMaxMemoryMbLevel : ppmd::kDefaultMemoryMb,
                    max ? ppmd::kMaxChunkSize : ppmd::kDefaultChunkSize, packed);
}

bool UnpackPpmd(const std::uint8_t* data, std::size_t size, std::size_t plainSize,
                std::vector<std::uint8_t>& plain) {
  // Order and memory come from each chunk's info word.
  return ppmd::Unpack({data, size}, plainSize, plain);
}

bool Deflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& packed) {
  z_stream z{};
  if (deflateInit2(&z, kZlibLevel, Z_DEFLATED, kZlibWindowBits, kZlibMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  packed.resize(std::max<std::size_t>((size / 10 + size + 267) / kGrowStep * kGrowStep, kGrowStep));
  std::size_t in = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.total_out == packed.size()) packed.resize(packed.size() + kGrowStep);
    const std::size_t inLeft = size - in;
    z.next_in = const_cast<Bytef*>(data + in);
    z.avail_in = static_cast<uInt>(std::min(inLeft, kChunkLimit));
    const std::size_t outAt = z.total_out;
    z.next_out = packed.data() + outAt;
    z.avail_out = static_cast<uInt>(std::min(packed.size() - outAt, kChunkLimit));
    const uInt inBefore = z.avail_in;
    const bool last = inLeft == z.avail_in;
    result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in += inBefore - z.avail_in;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
  }
  const std::size_t out = z.total_out;
  deflateEnd(&z);
  if (result != Z_STREAM_END || out == 0) return false;
  packed.resize(out);
  return true;
}

bool Inflate(const std::uint8_t* data, std::size_t size, std::size_t plainSize,
             std::vector<std::uint8_t>& plain) {
  namespace bf = blob_format;
  // Hostile input must not make the output grow without bound.
  const std::size_t limit =
      plainSize > 0 ? plainSize
                    : static_cast<std::size_t>(bf::kMaxInflateRatio) * size + bf::kInflateSlack;
  z_stream z{};
  if (inflateInit2(&z, kZlibWindowBits) != Z_OK) return false;
  plain.resize(plainSize > 0 ? plainSize
                             : std::max(kGrowStep, (size + kGrowStep - 1) / kGrowStep * kGrowStep));
  std::size_t in = 0;
  int result = Z_OK;
  bool ok = false;
  for (;;) {
    std::uint8_t probe = 0;
    const bool full = z.total_out == plain.size();
    if (full && plain.size() < limit) plain.resize(std::min(limit, plain.size() * 2));
    z.next_in = const_cast<Bytef*>(data + in);
    z.avail_in = static_cast<uInt>(std::min(size - in, kChunkLimit));
    const std::size_t outAt = z.total_out;
    if (full && outAt == plain.size()) {
      // At the limit: only the stream's trailer may follow, never more output.
      z.next_out = &probe;
      z.avail_out = 1;
    } else {
      z.next_out = plain.data() + outAt;
      z.avail_out = static_cast<uInt>(std::min(plain.size() - outAt, kChunkLimit));
    }
    const uInt inBefore = z.avail_in;
    const uLong outBefore = z.total_out;
    result = inflate(&z, Z_NO_FLUSH);
    in += inBefore - z.avail_in;
    if (z.total_out > plain.size()) break;
    if (result == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    // No progress although there was room to write: the stream is cut short.
    if (inBefore == z.avail_in && outBefore == z.total_out) break;
  }
  const std::size_t out = z.total_out;
  inflateEnd(&z);
  if (!ok || out == 0) return false;
  plain.resize(out);
  return true;
}

}  // namespace

bool aaCompressBuffer(const std::uint8_t* data, std::size_t size, int level,
                      std::vector<std::uint8_t>& packed) {
  if (data == nullptr) RaiseStorageError("aaCompressBuffer - inBuf = nil");
  switch (level) {
    case 1:
      return Deflate(data, size, packed);
    case 2:
    case 3:
      return PackPpmd(data, size, level, packed);
    default:
      return false;
  }
}

bool aaDecompressBuffer(const std::uint8_t* data, std::size_t size, int level,
                        std::size_t plainSize, std::vector<std::uint8_t>& plain) {
  if (data == nullptr) RaiseStorageError("aaDecompressBuffer - inBuf = nil");
  switch (level) {
    case 1:
      return Inflate(data, size, plainSize, plain);
    case 2:
    case 3:
      return UnpackPpmd(data, size, plainSize, plain);
    default:
      return false;
  }
}

}  // namespace velmora
