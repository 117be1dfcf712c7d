#include "net/core/deflate_stream.h"

#include <zlib.h>

#include <cstring>

namespace velmora::netcore {

namespace {
constexpr int kChunk = 16 * 1024;
}

struct DeflateStream::State {
  z_stream z{};
  bool ok = false;
  State() { ok = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~State() {
    if (ok) deflateEnd(&z);
  }
};

DeflateStream::DeflateStream() : state_(std::make_unique<State>()) {}
DeflateStream::~DeflateStream() = default;
bool DeflateStream::isValid() const {
  return state_->ok;
}

QByteArray DeflateStream::compress(const QByteArray& data) {
  QByteArray out;
  if (!state_->ok) return out;
  z_stream& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[kChunk];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = kChunk;
    const int rc = deflate(&z, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      state_->ok = false;
      return {};
    }
    out.append(buffer, kChunk - static_cast<int>(z.avail_out));
  } while (z.avail_out == 0);
  return out;
}

struct InflateStream::State {
  z_stream z{};
  bool ok = false;
  State() { ok = inflateInit(&z) == Z_OK; }
  ~State() {
    if (ok) inflateEnd(&z);
  }
};

InflateStream::InflateStream() : state_(std::make_unique<State>()) {
  error_ = !state_->ok;
}
InflateStream::~InflateStream() = default;

void InflateStream::feed(const QByteArray& data) {
  if (pendingPos_ > 0 && pendingPos_ == pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
  }
  pending_.append(data);
}

bool InflateStream::hasPendingInput() const {
  return pendingPos_ < pending_.size();
}

bool InflateStream::take(QByteArray* out, qsizetype maxOut) {
  if (error_) return false;
  z_stream& z = state_->z;
  char buffer[kChunk];
  qsizetype produced = 0;
  while (hasPendingInput() && produced < maxOut) {
    const qsizetype room = std::min<qsizetype>(kChunk, maxOut - produced);
    z.next_in = reinterpret_cast<Bytef*>(pending_.data() + pendingPos_);
    z.avail_in = static_cast<uInt>(pending_.size() - pendingPos_);
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const qsizetype used = static_cast<qsizetype>(pending_.size() - pendingPos_) - z.avail_in;
    pendingPos_ += used;
    const qsizetype got = room - z.avail_out;
    out->append(buffer, got);
    produced += got;
    if (rc == Z_STREAM_END) {
      // The peer ended its stream: whatever follows is not ours to decode.
      error_ = true;
      return false;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error_ = true;
      return false;
    }
    if (used == 0 && got == 0) break;  // needs more input
  }
  if (pendingPos_ == pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
  } else if (pendingPos_ > 64 * 1024) {
    pending_.remove(0, pendingPos_);
    pendingPos_ = 0;
  }
  return true;
}

std::optional<QByteArray> inflateBounded(const QByteArray& data, qsizetype maxOut) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = static_cast<uInt>(data.size());
  QByteArray out;
  char buffer[kChunk];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = kChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const qsizetype got = kChunk - static_cast<qsizetype>(z.avail_out);
    if (out.size() + got > maxOut) {
      inflateEnd(&z);
      return std::nullopt;
    }
    out.append(buffer, got);
    if (rc == Z_BUF_ERROR || (rc == Z_OK && got == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

QByteArray deflateBytes(const QByteArray& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return {};
  }
  out.resize(static_cast<qsizetype>(size));
  return out;
}

}  // namespace velmora::netcore
