#include "transfers/transfer_texts.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora::transfers {
namespace {

TEST(TransferTextsTest, ProgressRoundsHalfToEvenAndStaysInRange) {
  struct Case {
    std::int64_t received, size;
    std::optional<int> percent;
  };
  const Case cases[] = {
      {333, 1000, 33},  {1000, 1000, 100}, {1, 200, 0},   {3, 200, 2},  {5, 200, 2},
      {2000, 1000, 100}, {-5, 100, 0},     {5, 0, std::nullopt}, {5, -1, std::nullopt},
      {2147483647, 2147483647, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPercent(c.received, c.size), c.percent) << c.received << "/" << c.size;
  }
}

TEST(TransferTextsTest, SpeedIsRoundedKilobytes) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {1536, "2 kbps"}, {2560, "2 kbps"}, {3584, "4 kbps"}, {1535, "1 kbps"},
      {0, "0 kbps"},    {-100, "0 kbps"}, {2147483647, "2097152 kbps"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(SpeedText(rate), text) << rate;
}

TEST(TransferTextsTest, TimeHostsAndNames) {
  EXPECT_EQ(TimeRemainingText(3661), "01:01:01");
  EXPECT_EQ(TimeRemainingText(360000), "100:00:00");
  EXPECT_EQ(TimeRemainingText(-1), "");
  EXPECT_EQ(HostsText(1, 3), "1 of 3");
  EXPECT_EQ(MediaTypeCaption("Song.MP3"), " Audio");
  EXPECT_EQ(MediaTypeCaption("noext"), " Other");
  EXPECT_EQ(FileNamePart("C:\\share\\a b.mp3"), "a b.mp3");
  EXPECT_EQ(FileNamePart("/srv/share/clip.avi"), "clip.avi");
  EXPECT_EQ(FileNamePart("plain.txt"), "plain.txt");
  EXPECT_EQ(FileNamePart("dir/"), "");
}

TEST(TransferTextsTest, PeerNamesAreShownAsPlainSafeText) {
  const QChar bad = QChar::ReplacementCharacter;
  EXPECT_EQ(ShownName("<b>bold</b>.mp3"), "<b>bold</b>.mp3");  // shown as typed, never markup
  EXPECT_EQ(ShownName(QString::fromUtf8("a\nb\x1b[31m.mp3")),
            QString("a") + bad + "b" + bad + "[31m.mp3");
  // A right-to-left override would show "photo\u202Egpj.exe" as "photoexe.jpg".
  EXPECT_EQ(ShownName(QString::fromUtf8("photo\u202Egpj.exe")), QString("photo") + bad + "gpj.exe");
  const QString huge(100000, u'x');
  EXPECT_EQ(ShownName(huge).size(), kMaxShownNameLength);
  // A cut never leaves half of a surrogate pair behind.
  QString pairs;
  for (int i = 0; i < 1000; ++i) pairs += QString::fromUtf8("\U0001F3B5");
  const QString cut = ShownName(pairs);
  EXPECT_FALSE(cut.chopped(1).back().isHighSurrogate());
  EXPECT_LE(cut.size(), kMaxShownNameLength);
}

}  // namespace
}  // namespace velmora::transfers
