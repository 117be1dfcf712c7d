// The texts the transfer lists show: progress percent, speed, time remaining,
// host counts, the media type caption and peer-given names made safe to show.
// Rounding is to the nearest integer with ties to even, as the lists always did.
// Pure functions; nothing throws except std::bad_alloc.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace velmora::transfers {

// Longest file name shown in a list; longer names are cut with an ellipsis.
inline constexpr qsizetype kMaxShownNameLength = 1024;

// Nearest integer, ties to even (1.5 -> 2, 2.5 -> 2).
std::int64_t RoundHalfEven(double value);

// received / (size / 100) rounded, limited to 0..100; nothing when size is not
// positive (the row then keeps its old progress).
std::optional<int> ProgressPercent(std::int64_t received, std::int64_t size);

// Bytes per second as rounded kilobytes followed by " kbps" ("2 kbps").
QString SpeedText(std::int32_t bytes_per_second);

// "hh:mm:ss" of the seconds still to go; empty for a negative count.
QString TimeRemainingText(std::int32_t seconds);

// "active of known" while receiving.
QString HostsText(std::int32_t active, std::int32_t known);

// A space followed by the media type of the file name (" Audio", " Other").
QString MediaTypeCaption(const QString& file_name);

// The last component of a path with either separator.
QString FileNamePart(const QString& path);

// A name from the network as plain text for a list: control and bidirectional
// override characters become U+FFFD, overlong names are cut.
QString ShownName(const QString& name);

}  // namespace velmora::transfers
