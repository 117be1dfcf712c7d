#include "app/shell_helpers.h"

#include <QAction>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/report_list.h"

namespace velmora {
namespace {

struct WidthCase {
  int list_width;
  std::vector<double> table;
  std::vector<int> mins;
  std::vector<int> expected;
};

void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << "width " << c.list_width;
}

class ColumnWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ColumnWidths, FixedThenFractions) {
  const WidthCase& c = GetParam();
  EXPECT_EQ(ComputeColumnWidths(c.list_width, c.table, c.mins), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnWidths,
    ::testing::Values(WidthCase{500, {100, 0.5, 0.5, 0}, {}, {100, 200, 200, 0}},
                      // Narrower than the fixed columns: fractions get 0 and are hidden.
                      WidthCase{150, {100, 0.5, 90, 0.5}, {}, {100, 0, 90, 0}},
                      // A fixed entry below the column's minimum is applied at the minimum, and the
                      // fractions share what is left after the applied width.
                      WidthCase{
                          400, {90, 0.6, 0.4, 100, 100, 0}, {100}, {100, 60, 40, 100, 100, 0}},
                      // Rounding down, including fixed entries with fractions of a pixel.
                      WidthCase{333, {90.9, 0.999, 0}, {}, {90, 242, 0}},
                      WidthCase{0, {0.5, 0.5}, {}, {0, 0}}));

TEST(FitListColumns, HidesZeroWidthColumnsAndShowsThemAgain) {
  TReportList list;
  list.SetColumns({"A", "B", "C", "Tag"});
  list.SetColumnMinWidth(0, 100);
  FitListColumns(list, {90, 0.5, 0.5, 0}, 500);
  EXPECT_EQ(list.VisibleColumnWidth(0), 100);
  EXPECT_EQ(list.VisibleColumnWidth(1), 200);
  EXPECT_EQ(list.VisibleColumnWidth(2), 200);
  EXPECT_TRUE(list.isColumnHidden(3));

  FitListColumns(list, {90, 0.5, 0.5, 0}, 50);
  EXPECT_TRUE(list.isColumnHidden(1));
  EXPECT_TRUE(list.isColumnHidden(2));
  FitListColumns(list, {90, 0.5, 0.5, 0}, 300);
  EXPECT_FALSE(list.isColumnHidden(1));
  EXPECT_EQ(list.VisibleColumnWidth(1), 100);
}

TEST(SetComponentsVisible, ActionsAndWidgetsByNameMissingNamesSkipped) {
  QWidget form;
  auto* label = new QLabel(&form);
  label->setObjectName("lblOne");
  auto* action = new QAction(&form);
  action->setObjectName("mnuOne");
  form.show();
  SetComponentsVisible(form, {"lblOne", "noSuchThing", "mnuOne"}, false);
  EXPECT_FALSE(label->isVisible());
  EXPECT_FALSE(action->isVisible());
  SetComponentsVisible(form, {"mnuOne"}, true);
  EXPECT_TRUE(action->isVisible());
  EXPECT_FALSE(label->isVisible());
}

TEST(ShellOpenUrl, PathsUrlsAndBareHosts) {
  EXPECT_EQ(ShellOpenUrl("/home/u/Downloads/a b.mp3"),
            QUrl::fromLocalFile("/home/u/Downloads/a b.mp3"));
  EXPECT_EQ(ShellOpenUrl("www.example.org/index.htm").toString(),
            "http://www.example.org/index.htm");
  EXPECT_EQ(ShellOpenUrl("https://example.org/x").toString(), "https://example.org/x");
  EXPECT_EQ(ShellOpenUrl("mailto:a@example.org").scheme(), "mailto");
}

TEST(ColourFromValue, ReadsBlueGreenRed) {
  EXPECT_EQ(ColourFromValue(16775408), QColor(240, 248, 255));
  EXPECT_EQ(ColourFromValue(5955228), QColor(156, 222, 90));
}

TEST(SystemImageList, OneIconPerKindOfFile) {
  QTemporaryDir dir;
  const int mp3 = GetSystemIconIndex("song.mp3");
  EXPECT_EQ(GetSystemIconIndex("/no/such/folder/OTHER.MP3"), mp3);
  const int folder = GetSystemIconIndex(dir.path());
  EXPECT_NE(folder, mp3);
  // A relative name never reaches the disk, even when it names a folder here.
  EXPECT_NE(GetSystemIconIndex(".."), folder);
  EXPECT_NE(GetSystemIconIndex("picture.png"), mp3);
  EXPECT_FALSE(TSystemImageList::Instance().Icon(mp3).isNull());
  EXPECT_TRUE(TSystemImageList::Instance().Icon(-1).isNull());
}

}  // namespace
}  // namespace velmora
