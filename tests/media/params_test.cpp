#include "media/params.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Params, SetValueReplacesInPlaceKeepingTheStoredName) {
  TParams params('=');
  params.SetValue("title", "a");
  params.SetValue("artist", "b");
  params.SetValue("Title", "c");
  ASSERT_EQ(params.Count(), 2u);
  EXPECT_EQ(params.Line(0), "title=c");
  EXPECT_EQ(params.GetValue("TITLE"), "c");
  EXPECT_EQ(params.GetValue("missing"), "");
}

TEST(Params, EmptyValueAppendsWhenAbsentAndDeletesWhenPresent) {
  TParams params('=');
  params.SetValue("title", "");
  ASSERT_EQ(params.Count(), 1u);
  EXPECT_EQ(params.Line(0), "title=");
  params.SetValue("year", "1999");
  params.SetValue("title", "");
  ASSERT_EQ(params.Count(), 1u);
  EXPECT_EQ(params.Line(0), "year=1999");
}

TEST(Params, NamesAreTrimmedAndMayNotHoldTheSeparator) {
  TParams params('=');
  params.SetValue(" year\t", "2004");
  params.SetValue("a=b", "x");
  params.SetValue(" \x01 ", "x");
  ASSERT_EQ(params.Count(), 1u);
  EXPECT_EQ(params.Line(0), "year=2004");
  EXPECT_EQ(params.Name(0), "year");
  EXPECT_EQ(params.GetValue(" year "), "2004");
}

TEST(Params, SetTextLoadsPairsAndSkipsLinesWithoutSeparator) {
  TParams params('=');
  params.SetValue("old", "1");
  params.SetText("a=1\r\nb\r\nc=x=y");
  ASSERT_EQ(params.Count(), 2u);
  EXPECT_EQ(params.GetValue("a"), "1");
  EXPECT_EQ(params.GetValue("c"), "x=y");
  EXPECT_EQ(params.GetValue("old"), "");
  EXPECT_EQ(params.Text(), "a=1\r\nc=x=y\r\n");
  // Text fetched from a server with bare line feeds reads the same.
  params.SetText("a=1\nc=2\n");
  EXPECT_EQ(params.GetValue("a"), "1");
  EXPECT_EQ(params.GetValue("c"), "2");
}

TEST(Params, OtherSeparator) {
  TParams params(':');
  params.SetText("k:v=w\r\n");
  EXPECT_EQ(params.GetValue("k"), "v=w");
}

}  // namespace
}  // namespace velmora
