/*
 * Tests RangeSet, a set of half-open byte spans. Adding merges spans that touch or overlap,
 * removing splits them, and firstGap finds the first stretch below a limit that is neither done
 * nor busy, cut to a maximum length. The checks compare span lists directly.
 */
#include "net/core/transfer/range_set.h"

#include <gtest/gtest.h>

namespace velmora::netcore {
namespace {

using Spans = QList<RangeSet::Span>;

TEST(RangeSet, MergesTouchingAndOverlappingSpans) {
  RangeSet s;
  s.add(10, 20);
  s.add(30, 40);
  s.add(20, 25);  // touches the first
  s.add(0, 0);    // empty: ignored
  EXPECT_EQ(s.spans(), (Spans{{10, 25}, {30, 40}}));
  s.add(5, 35);
  EXPECT_EQ(s.spans(), (Spans{{5, 40}}));
  // The spans are half-open, so {5, 40} holds 35 bytes.
  EXPECT_EQ(s.total(), 35u);
  EXPECT_TRUE(s.contains(5, 40));
  EXPECT_FALSE(s.contains(4, 6));
}

TEST(RangeSet, RemovesPartsOfSpans) {
  RangeSet s;
  s.add(0, 100);
  s.remove(40, 60);
  EXPECT_EQ(s.spans(), (Spans{{0, 40}, {60, 100}}));
  s.remove(90, 1000);
  s.remove(0, 10);
  EXPECT_EQ(s.spans(), (Spans{{10, 40}, {60, 90}}));
  EXPECT_TRUE(s.intersects(39, 61));
  // 40-60 only touches the ends of the spans, so it does not intersect.
  EXPECT_FALSE(s.intersects(40, 60));
}

TEST(RangeSet, FirstGapSkipsDoneAndBusyBytes) {
  RangeSet done;
  RangeSet busy;
  done.add(0, 100);
  busy.add(100, 150);
  done.add(300, 400);
  // The gap begins after done 0-100 and busy 100-150 and ends where done resumes at 300. A maximum
  // of 20 cuts it to 150-170.
  EXPECT_EQ(done.firstGap(400, busy, 1000), (RangeSet::Span{150, 300}));
  EXPECT_EQ(done.firstGap(400, busy, 20), (RangeSet::Span{150, 170}));
  busy.add(150, 300);
  EXPECT_EQ(done.firstGap(400, busy, 1000).length(), 0u);
  // Raising the limit to 500 exposes the tail after 400.
  EXPECT_EQ(done.firstGap(500, busy, 1000), (RangeSet::Span{400, 500}));
  EXPECT_EQ(RangeSet().firstGap(0, RangeSet(), 10).length(), 0u);
}

}  // namespace
}  // namespace velmora::netcore
