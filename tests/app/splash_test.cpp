#include "app/splash_form.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_artwork.h"

namespace velmora {
namespace {

TEST(MaskPixelClass, FirstMatchingClassWins) {
  struct Case {
    int r, g, b;
    MaskPixelClass expected;
  };
  const Case cases[] = {
      {255, 255, 255, MaskPixelClass::White}, {148, 148, 148, MaskPixelClass::White},
      {147, 148, 148, MaskPixelClass::Black}, {255, 0, 0, MaskPixelClass::Red},
      {148, 200, 147, MaskPixelClass::Red},   {200, 200, 200, MaskPixelClass::White},
      {255, 201, 0, MaskPixelClass::Black},   {0, 0, 255, MaskPixelClass::Blue},
      {108, 108, 148, MaskPixelClass::Blue},  {0, 255, 0, MaskPixelClass::Green},
      {109, 255, 0, MaskPixelClass::Black},   {0, 0, 0, MaskPixelClass::Black},
      {128, 128, 128, MaskPixelClass::Black},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyMaskPixel(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(SplashRegion, WhiteAndRedRunsOnly) {
  // Row 0: W W B R R ; row 1: G B W B W ; row 2: all black.
  QImage mask(5, 3, QImage::Format_RGB888);
  mask.fill(Qt::black);
  mask.setPixelColor(0, 0, Qt::white);
  mask.setPixelColor(1, 0, Qt::white);
  mask.setPixelColor(3, 0, Qt::red);
  mask.setPixelColor(4, 0, QColor(200, 10, 10));
  mask.setPixelColor(0, 1, Qt::green);
  mask.setPixelColor(2, 1, Qt::white);
  mask.setPixelColor(4, 1, Qt::white);
  const QRegion region = SplashRegionFromMask(mask);
  QRegion expected;
  expected += QRect(0, 0, 2, 1);
  expected += QRect(3, 0, 2, 1);
  expected += QRect(2, 1, 1, 1);
  expected += QRect(4, 1, 1, 1);
  EXPECT_EQ(region, expected);
}

TEST(SplashRegion, ProgramMaskCutsTheCornersAway) {
  const QRegion region = SplashRegionFromMask(MakeSplashMask());
  EXPECT_EQ(region.boundingRect(), QRect(0, 0, kSplashWidth, kSplashHeight));
  EXPECT_TRUE(region.contains(QPoint(kSplashWidth / 2, kSplashHeight / 2)));
  EXPECT_TRUE(region.contains(QPoint(kSplashWidth / 2, kSplashHeight - 2)));  // the badge
  EXPECT_FALSE(region.contains(QPoint(0, 0)));
  EXPECT_FALSE(region.contains(QPoint(2, kSplashHeight - 2)));
}

TEST(Splash, StartSplashClosesByTimerAboutBoxOnlyByClick) {
  QImage mask(40, 20, QImage::Format_RGB888);
  mask.fill(Qt::white);
  for (int y = 0; y < 20; ++y) mask.setPixelColor(0, y, Qt::black);

  TfrmSplash splash(false, nullptr, QImage(40, 20, QImage::Format_RGB32), mask);
  EXPECT_EQ(splash.size(), QSize(40, 20));
  EXPECT_FALSE(splash.mask().contains(QPoint(0, 5)));  // clicks there miss the window
  EXPECT_TRUE(splash.mask().contains(QPoint(1, 5)));
  splash.show();
  EXPECT_EQ(splash.VersionLabel()->text(), "Version 1.0.0");
  EXPECT_TRUE(splash.SplashTimer().isActive());
  EXPECT_EQ(splash.SplashTimer().interval(), 5000);
  QSignalSpy finished(&splash, &QDialog::finished);
  splash.SplashTimer().start(1);  // as if five seconds had passed
  EXPECT_TRUE(finished.wait(2000));
  EXPECT_FALSE(splash.isVisible());

  TfrmSplash about(true, nullptr, QImage(40, 20, QImage::Format_RGB32), mask);
  about.show();
  EXPECT_FALSE(about.SplashTimer().isActive());
  EXPECT_TRUE(about.isVisible());
  QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace velmora
