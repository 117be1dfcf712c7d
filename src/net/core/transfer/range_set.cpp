/*
 * Keeps the spans sorted, disjoint and never touching: add and remove rebuild the list in one
 * pass, and firstGap merges `busy` into a copy before scanning upward from zero.
 */
#include "net/core/transfer/range_set.h"

#include <algorithm>

namespace velmora::netcore {

void RangeSet::add(quint64 begin, quint64 end) {
  if (begin >= end) return;
  QList<Span> out;
  out.reserve(spans_.size() + 1);
  Span merged{begin, end};
  bool placed = false;
  for (const Span& s : spans_) {
    // The comparison is strict, so a span ending exactly at merged.begin is joined: adding [10,
    // 20) to [0, 10) gives the single span [0, 20).
    if (s.end < merged.begin) {
      out.append(s);
    } else if (s.begin > merged.end) {
      if (!placed) {
        out.append(merged);
        placed = true;
      }
      out.append(s);
    } else {
      merged.begin = std::min(merged.begin, s.begin);
      merged.end = std::max(merged.end, s.end);
    }
  }
  if (!placed) out.append(merged);
  spans_ = std::move(out);
}

void RangeSet::remove(quint64 begin, quint64 end) {
  if (begin >= end) return;
  QList<Span> out;
  out.reserve(spans_.size() + 1);
  for (const Span& s : spans_) {
    if (s.end <= begin || s.begin >= end) {
      out.append(s);
      continue;
    }
    // An overlapped span keeps up to two pieces, one on each side of the removed range.
    if (s.begin < begin) out.append({s.begin, begin});
    if (s.end > end) out.append({end, s.end});
  }
  spans_ = std::move(out);
}

bool RangeSet::contains(quint64 begin, quint64 end) const {
  if (begin >= end) return true;
  for (const Span& s : spans_) {
    // One span must hold the whole range, because add never leaves two touching spans.
    if (s.begin <= begin && s.end >= end) return true;
  }
  return false;
}

bool RangeSet::intersects(quint64 begin, quint64 end) const {
  for (const Span& s : spans_) {
    if (s.begin < end && s.end > begin) return true;
  }
  return false;
}

quint64 RangeSet::total() const {
  quint64 sum = 0;
  for (const Span& s : spans_) sum += s.length();
  return sum;
}

RangeSet::Span RangeSet::firstGap(quint64 size, const RangeSet& busy, quint64 maxLength) const {
  RangeSet taken = *this;
  for (const Span& s : busy.spans_) taken.add(s.begin, s.end);
  quint64 pos = 0;
  // Example: taken [0, 100) and [300, 400), size 1000, maxLength 50 gives pos 100, then end
  // min(300, 150), so the gap is [100, 150).
  for (const Span& s : taken.spans_) {
    if (s.begin > pos) break;
    pos = std::max(pos, s.end);
  }
  if (pos >= size || maxLength == 0) return {};
  quint64 end = size;
  for (const Span& s : taken.spans_) {
    if (s.begin > pos) {
      end = std::min(end, s.begin);
      break;
    }
  }
  end = std::min(end, pos + maxLength);
  return {pos, end};
}

}  // namespace velmora::netcore
