// Query Routing Protocol: keyword hashing, the table a leaf sends to its
// ultrapeers (a RESET then PATCH messages, zlib-compressed 4-bit entries), and
// the receiving side that rebuilds the table from those messages and decides
// whether a query may match the leaf's files. Nothing throws; a malformed
// update is reported by a false return and leaves the table unusable.
//
// Ownership: QrpTable is a value owned by the connection it came from.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmora::netcore {

constexpr int kQrpDefaultBits = 16;  // 65536 slots
constexpr quint8 kQrpInfinity = 7;
constexpr int kQrpMaxBits = 20;  // tables larger than 1M slots are refused
constexpr int kQrpMinBits = 8;
constexpr int kQrpPatchChunk = 4096;  // bytes of patch data per message
constexpr quint8 kQrpVariantReset = 0x00;
constexpr quint8 kQrpVariantPatch = 0x01;

// The hash of the QRP document: bytes of the lower-cased keyword folded into
// 32 bits, multiplied by 0x4F1BBCDC, top `bits` bits of the low word. A text
// contributes one byte per character: the low byte of its code.
quint32 qrpHash(const QByteArray& keyword, int bits);
quint32 qrpHash(const QString& keyword, int bits);
// Lower-cased words of a text (letters and digits; everything else splits).
QStringList qrpWords(const QString& text);

// Payloads of the messages that send a table holding these keywords (each is
// split into words) and urns ("urn:sha1:..." texts, hashed whole).
QList<QByteArray> buildQrpUpdate(const QStringList& keywords, const QStringList& urns,
                                 int bits = kQrpDefaultBits);
// The slots such a table marks present (2^bits entries).
std::vector<bool> qrpPresence(const QStringList& keywords, const QStringList& urns,
                              int bits = kQrpDefaultBits);
// The messages of a table given by its present slots (a power of two of them,
// 2^kQrpMinBits to 2^kQrpMaxBits).
QList<QByteArray> buildQrpUpdate(const std::vector<bool>& present);

class QrpTable {
 public:
  // Applies one route table update payload. False when malformed (the table
  // is then unusable until the next reset).
  bool apply(const QByteArray& payload, QString* error);
  // A complete table has been received.
  bool isReady() const { return ready_; }
  bool containsHash(quint32 hash) const;
  // Keywords: every word of three letters or more must be present; a query
  // with only shorter words passes. Urns: any present is enough.
  bool mayMatch(const QString& keywords, const QStringList& urns) const;
  int bits() const { return bits_; }
  // Marks in `present` (a table of any allowed size) every slot this ready
  // table holds, so that an ultrapeer can send its leaves' tables as one.
  void mergeInto(std::vector<bool>* present) const;

 private:
  bool fail(QString* error, const QString& text);

  std::vector<qint8> values_;
  int bits_ = 0;
  quint8 infinity_ = kQrpInfinity;
  bool ready_ = false;
  bool hasTable_ = false;
  // Patch being assembled.
  int sequenceSize_ = 0;
  int nextSequence_ = 1;
  quint8 compressor_ = 0;
  quint8 entryBits_ = 0;
  QByteArray patch_;
};

}  // namespace velmora::netcore
