#include "transfers/transfer_texts.h"

#include <algorithm>
#include <cmath>

#include "media/format_duration.h"
#include "media/media_types.h"

namespace velmora::transfers {

namespace {

constexpr double kBytesPerKilobyte = 1024.0;
constexpr double kPercent = 100.0;

// Characters that would make a name lie about itself on screen: controls and
// the marks that reorder text (an "exe" shown as "txt").
bool IsUnsafeChar(char16_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x200E || c == 0x200F) return true;
  if (c >= 0x202A && c <= 0x202E) return true;
  return c >= 0x2066 && c <= 0x2069;
}

}  // namespace

std::int64_t RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  double rounded = floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded += 1.0;
  return static_cast<std::int64_t>(rounded);
}

std::optional<int> ProgressPercent(std::int64_t received, std::int64_t size) {
  if (size <= 0) return std::nullopt;
  const std::int64_t percent =
      RoundHalfEven(static_cast<double>(received) / (static_cast<double>(size) / kPercent));
  return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

QString SpeedText(std::int32_t bytes_per_second) {
  const std::int64_t kilobytes =
      RoundHalfEven(static_cast<double>(std::max(bytes_per_second, 0)) / kBytesPerKilobyte);
  return QString::number(kilobytes) + QStringLiteral(" kbps");
}

QString TimeRemainingText(std::int32_t seconds) {
  if (seconds < 0) return {};
  return QString::fromStdString(FormatDuration(seconds));
}

QString HostsText(std::int32_t active, std::int32_t known) {
  return QString::number(active) + QStringLiteral(" of ") + QString::number(known);
}

QString MediaTypeCaption(const QString& file_name) {
  return u' ' + QString::fromStdString(GetMediaType(file_name.toStdString()));
}

QString FileNamePart(const QString& path) {
  const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(slash + 1);
}

QString ShownName(const QString& name) {
  QString shown = name;
  if (shown.size() > kMaxShownNameLength) {
    shown.truncate(kMaxShownNameLength - 1);
    if (shown.back().isHighSurrogate()) shown.chop(1);  // never half a character
    shown += QChar(0x2026);
  }
  for (QChar& c : shown) {
    if (IsUnsafeChar(c.unicode())) c = QChar::ReplacementCharacter;
  }
  return shown;
}

}  // namespace velmora::transfers
