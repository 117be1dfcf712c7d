// RangeSet: a set of byte positions kept as sorted, disjoint, half-open
// intervals [begin, end). Records which parts of a download are on disk and
// which are being fetched. Plain value type; no locking; nothing throws.
#pragma once

#include <QList>
#include <QPair>
#include <QtGlobal>

namespace velmora::netcore {

class RangeSet {
 public:
  struct Span {
    quint64 begin = 0;
    quint64 end = 0;  // exclusive
    quint64 length() const { return end - begin; }
    friend bool operator==(const Span&, const Span&) = default;
  };

  void add(quint64 begin, quint64 end);
  void remove(quint64 begin, quint64 end);
  void clear() { spans_.clear(); }
  bool contains(quint64 begin, quint64 end) const;  // every byte of [begin, end)
  bool intersects(quint64 begin, quint64 end) const;
  quint64 total() const;
  bool isEmpty() const { return spans_.isEmpty(); }
  const QList<Span>& spans() const { return spans_; }

  // The first gap in [0, size) that is in neither this set nor `busy`,
  // cut to at most `maxLength` bytes; empty optional-like (length 0) when none.
  Span firstGap(quint64 size, const RangeSet& busy, quint64 maxLength) const;

  friend bool operator==(const RangeSet&, const RangeSet&) = default;

 private:
  QList<Span> spans_;
};

}  // namespace velmora::netcore
