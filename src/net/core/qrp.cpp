#include "net/core/qrp.h"

#include <QRegularExpression>

#include <algorithm>

#include "net/core/deflate_stream.h"
#include "net/core/message.h"

namespace velmora::netcore {

namespace {
constexpr quint32 kQrpMultiplier = 0x4F1BBCDCu;
constexpr int kMinRoutedWordLength = 3;
constexpr quint8 kCompressorNone = 0;
constexpr quint8 kCompressorZlib = 1;

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}


quint32 foldedHash(quint32 folded, int bits) {
  const quint32 product = folded * kQrpMultiplier;  // the low 32 bits of the product
  return bits <= 0 ? 0 : product >> (32 - bits);
}
}  // namespace

quint32 qrpHash(const QByteArray& keyword, int bits) {
  quint32 folded = 0;
  int shift = 0;
  for (const char c : keyword) {
    folded ^= static_cast<quint32>(static_cast<quint8>(asciiLower(c))) << shift;
    shift = (shift + 8) & 31;
  }
  return foldedHash(folded, bits);
}

quint32 qrpHash(const QString& keyword, int bits) {
  // One byte per character (the low byte of its lower-cased code), as other
  // servents hash; over UTF-8 bytes a non-ASCII word would never match theirs.
  quint32 folded = 0;
  int shift = 0;
  for (const char32_t c : keyword.toLower().toUcs4()) {
    folded ^= (static_cast<quint32>(c) & 0xFFu) << shift;
    shift = (shift + 8) & 31;
  }
  return foldedHash(folded, bits);
}

QStringList qrpWords(const QString& text) {
  QStringList words;
  QString current;
  for (const QChar c : text) {
    if (c.isLetterOrNumber()) {
      current += c;
      continue;
    }
    if (!current.isEmpty()) words.append(current.toLower());
    current.clear();
  }
  if (!current.isEmpty()) words.append(current.toLower());
  words.removeDuplicates();
  return words;
}

std::vector<bool> qrpPresence(const QStringList& keywords, const QStringList& urns, int bits) {
  std::vector<bool> present(size_t{1} << bits, false);
  for (const QString& keyword : keywords) {
    for (const QString& word : qrpWords(keyword)) present[qrpHash(word, bits)] = true;
  }
  for (const QString& urn : urns) present[qrpHash(urn, bits)] = true;
  return present;
}

QList<QByteArray> buildQrpUpdate(const QStringList& keywords, const QStringList& urns, int bits) {
  return buildQrpUpdate(qrpPresence(keywords, urns, bits));
}

QList<QByteArray> buildQrpUpdate(const std::vector<bool>& present) {
  const auto size = static_cast<quint32>(present.size());
  QList<QByteArray> payloads;
  QByteArray reset;
  reset.append(static_cast<char>(kQrpVariantReset));
  appendLe32(&reset, size);
  reset.append(static_cast<char>(kQrpInfinity));
  payloads.append(reset);

  // 4-bit signed deltas from "infinity" (absent) to 1 (present here).
  constexpr qint8 kPresentDelta = 1 - static_cast<qint8>(kQrpInfinity);
  QByteArray raw(static_cast<qsizetype>(size / 2), '\0');
  for (quint32 i = 0; i < size; i += 2) {
    const quint8 high = present[i] ? static_cast<quint8>(kPresentDelta) & 0x0F : 0;
    const quint8 low = present[i + 1] ? static_cast<quint8>(kPresentDelta) & 0x0F : 0;
    raw[i / 2] = static_cast<char>((high << 4) | low);
  }
  const QByteArray packed = deflateBytes(raw);
  const int chunks = static_cast<int>((packed.size() + kQrpPatchChunk - 1) / kQrpPatchChunk);
  for (int i = 0; i < chunks; ++i) {
    QByteArray patch;
    patch.append(static_cast<char>(kQrpVariantPatch));
    patch.append(static_cast<char>(i + 1));
    patch.append(static_cast<char>(chunks));
    patch.append(static_cast<char>(kCompressorZlib));
    patch.append(static_cast<char>(4));
    patch.append(packed.mid(static_cast<qsizetype>(i) * kQrpPatchChunk, kQrpPatchChunk));
    payloads.append(patch);
  }
  return payloads;
}

bool QrpTable::fail(QString* error, const QString& text) {
  ready_ = false;
  hasTable_ = false;
  values_.clear();
  patch_.clear();
  if (error) *error = text;
  return false;
}

bool QrpTable::apply(const QByteArray& payload, QString* error) {
  if (payload.isEmpty()) return fail(error, QStringLiteral("empty route table update"));
  const quint8 variant = static_cast<quint8>(payload[0]);
  if (variant == kQrpVariantReset) {
    if (payload.size() < 6) return fail(error, QStringLiteral("short reset"));
    const quint32 size = readLe32(payload.constData() + 1);
    int bits = 0;
    while (bits <= kQrpMaxBits && (1u << bits) < size) ++bits;
    if (bits < kQrpMinBits || bits > kQrpMaxBits || (1u << bits) != size) {
      return fail(error, QStringLiteral("bad table size %1").arg(size));
    }
    infinity_ = static_cast<quint8>(payload[5]);
    if (infinity_ == 0 || infinity_ > 127) return fail(error, QStringLiteral("bad infinity"));
    bits_ = bits;
    values_.assign(size, static_cast<qint8>(infinity_));
    hasTable_ = true;
    ready_ = false;
    sequenceSize_ = 0;
    nextSequence_ = 1;
    patch_.clear();
    return true;
  }
  if (variant != kQrpVariantPatch) return fail(error, QStringLiteral("unknown variant"));
  if (!hasTable_) return fail(error, QStringLiteral("patch before reset"));
  if (payload.size() < 5) return fail(error, QStringLiteral("short patch"));
  const int sequence = static_cast<quint8>(payload[1]);
  const int sequenceSize = static_cast<quint8>(payload[2]);
  const quint8 compressor = static_cast<quint8>(payload[3]);
  const quint8 entryBits = static_cast<quint8>(payload[4]);
  if (sequenceSize == 0 || sequence == 0 || sequence > sequenceSize) {
    return fail(error, QStringLiteral("bad patch sequence"));
  }
  if (compressor != kCompressorNone && compressor != kCompressorZlib) {
    return fail(error, QStringLiteral("unknown compressor"));
  }
  if (entryBits != 1 && entryBits != 2 && entryBits != 4 && entryBits != 8) {
    return fail(error, QStringLiteral("bad entry size"));
  }
  if (sequence == 1) {
    sequenceSize_ = sequenceSize;
    nextSequence_ = 1;
    compressor_ = compressor;
    entryBits_ = entryBits;
    patch_.clear();
  }
  if (sequence != nextSequence_ || sequenceSize != sequenceSize_ || compressor != compressor_ ||
      entryBits != entryBits_) {
    return fail(error, QStringLiteral("patch out of sequence"));
  }
  const qsizetype expected = static_cast<qsizetype>(values_.size()) * entryBits / 8;
  patch_.append(payload.mid(5));
  if (patch_.size() > expected + 1024 + 64 * 1024) {
    return fail(error, QStringLiteral("patch too large"));
  }
  ++nextSequence_;
  if (sequence < sequenceSize) return true;

  QByteArray data = patch_;
  patch_.clear();
  if (compressor_ == kCompressorZlib) {
    auto inflated = inflateBounded(data, expected);
    if (!inflated) return fail(error, QStringLiteral("corrupt compressed patch"));
    data = *inflated;
  }
  if (data.size() != expected) return fail(error, QStringLiteral("patch size mismatch"));
  const int perByte = 8 / entryBits_;
  const quint8 mask = static_cast<quint8>((1u << entryBits_) - 1);
  for (qsizetype i = 0; i < data.size(); ++i) {
    const quint8 byte = static_cast<quint8>(data[i]);
    for (int j = 0; j < perByte; ++j) {
      const int shift = 8 - entryBits_ * (j + 1);
      int delta = (byte >> shift) & mask;
      if (delta & (1 << (entryBits_ - 1))) delta -= (1 << entryBits_);  // sign extend
      const size_t slot = static_cast<size_t>(i) * perByte + j;
      const int value = values_[slot] + delta;
      values_[slot] = static_cast<qint8>(std::clamp(value, -127, 127));
    }
  }
  ready_ = true;
  return true;
}

void QrpTable::mergeInto(std::vector<bool>* present) const {
  if (!ready_ || present->empty()) return;
  int targetBits = 0;
  while ((size_t{1} << targetBits) < present->size()) ++targetBits;
  // A hash keeps the top bits of its product: a slot of a larger table maps
  // to one slot of a smaller one, a slot of a smaller table to a run of slots.
  for (size_t slot = 0; slot < values_.size(); ++slot) {
    if (values_[slot] >= static_cast<qint8>(infinity_)) continue;
    if (bits_ >= targetBits) {
      (*present)[slot >> (bits_ - targetBits)] = true;
      continue;
    }
    const size_t run = size_t{1} << (targetBits - bits_);
    for (size_t i = 0; i < run; ++i) (*present)[slot * run + i] = true;
  }
}

bool QrpTable::containsHash(quint32 hash) const {
  if (!ready_ || hash >= values_.size()) return false;
  return values_[hash] < static_cast<qint8>(infinity_);
}

bool QrpTable::mayMatch(const QString& keywords, const QStringList& urns) const {
  if (!ready_) return false;
  for (const QString& urn : urns) {
    if (containsHash(qrpHash(urn, bits_))) return true;
  }
  const QStringList words = qrpWords(keywords);
  bool checked = false;
  for (const QString& word : words) {
    if (word.size() < kMinRoutedWordLength) continue;
    checked = true;
    if (!containsHash(qrpHash(word, bits_))) return false;
  }
  if (checked) return true;
  return urns.isEmpty() && !words.isEmpty();
}

}  // namespace velmora::netcore
