#include "media/media_columns.h"

#include <array>

namespace velmora {
namespace {

using S = TMediaCellSource;
using D = TMediaDetail;

constexpr TMediaColumn kTypeColumn{"Media Type", 90, false, S::kMediaType, D::kTitle};
constexpr TMediaColumn kTitleColumn{"Title", 0.3, false, S::kDetail, D::kTitle};
constexpr TMediaColumn kSizeColumn{"Size", 90, true, S::kSize, D::kTitle};

constexpr TMediaColumn Detail(std::string_view name, double width, D detail, bool numeric = false) {
  return {name, width, numeric, S::kDetail, detail};
}
constexpr TMediaColumn Resolution() { return {"Resolution", 80, false, S::kResolution, D::kWidth}; }
constexpr TMediaColumn FileName(double width) {
  return {"File Name", width, false, S::kFileName, D::kTitle};
}

std::vector<TMediaColumn> Layout(std::initializer_list<TMediaColumn> rest) {
  std::vector<TMediaColumn> columns = {kTypeColumn, kTitleColumn, kSizeColumn};
  columns.insert(columns.end(), rest);
  return columns;
}

}  // namespace

const std::vector<TMediaColumn>& MediaColumns(int mediaType) {
  static const std::array<std::vector<TMediaColumn>, 6> kLayouts = {
      Layout({Detail("Artist", 0.25, D::kArtist), Detail("Category", 0.25, D::kCategory),
              FileName(0.2)}),
      Layout({Detail("Artist", 0.2, D::kArtist), Detail("Album", 0.15, D::kAlbum),
              Detail("Category", 0.15, D::kCategory), Detail("Duration", 60, D::kDuration),
              Detail("Quality", 60, D::kQuality, true), Detail("Language", 0.1, D::kLanguage),
              Detail("Year", 60, D::kYear, true), FileName(0.1)}),
      Layout({Detail("Artist", 0.2, D::kArtist), Detail("Category", 0.2, D::kCategory),
              Detail("Duration", 60, D::kDuration), Resolution(),
              Detail("Language", 0.15, D::kLanguage), Detail("Year", 60, D::kYear, true),
              FileName(0.15)}),
      Layout({Detail("Artist", 0.275, D::kArtist), Detail("Category", 0.275, D::kCategory),
              Resolution(), FileName(0.15)}),
      Layout({Detail("Author", 0.2, D::kArtist), Detail("Category", 0.15, D::kCategory),
              Detail("Language", 0.15, D::kLanguage), FileName(0.15)}),
      Layout({Detail("Developer", 0.2, D::kArtist), Detail("Version", 75, D::kVersion),
              Detail("Category", 0.15, D::kCategory), Detail("OS", 0.15, D::kOS),
              Detail("Language", 0.1, D::kLanguage), Detail("Year", 60, D::kYear, true),
              FileName(0.1)}),
  };
  if (mediaType < 0 || mediaType >= static_cast<int>(kLayouts.size())) mediaType = 0;
  return kLayouts[static_cast<std::size_t>(mediaType)];
}

std::string MediaCellText(const TMediaRow& row, const TMediaColumn& column) {
  switch (column.source) {
    case S::kMediaType:
      return " " + row.mediaType;
    case S::kSize:
      return row.SizeText();
    case S::kFileName:
      return row.fileName;
    case S::kResolution:
      if (!row.filled) return {};
      return row.Detail(D::kWidth) + " x " + row.Detail(D::kHeight);
    case S::kDetail:
      break;
  }
  return row.filled ? row.Detail(column.detail) : std::string();
}

std::string MediaStatusText(std::int64_t listed, std::int64_t found) {
  return " Media files: " + std::to_string(listed) + " of " + std::to_string(found);
}

}  // namespace velmora
