#include "search/search_result_row.h"

namespace velmora {

QString TSearchResultRow::ColumnText(int column) const {
  switch (static_cast<TResultColumn>(column)) {
    case TResultColumn::kMediaType:
      return QLatin1Char(' ') + media_type;
    case TResultColumn::kFileName:
      return file_name;
    case TResultColumn::kArtist:
      return artist;
    case TResultColumn::kSize:
      return QString::number(size);
    case TResultColumn::kHosts:
      return QString::number(hosts);
    case TResultColumn::kTag:
      return QString::number(result_id);
  }
  return {};
}

namespace {

int Sign(std::int64_t value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

int CompareResultRows(const TSearchResultRow& a, const TSearchResultRow& b, int column) {
  switch (static_cast<TResultColumn>(column)) {
    case TResultColumn::kMediaType:
    case TResultColumn::kFileName:
    case TResultColumn::kArtist:
      return Sign(a.ColumnText(column).toLower().compare(b.ColumnText(column).toLower()));
    // Compared by value rather than by subtraction, which overflows for sizes
    // of opposite sign.
    case TResultColumn::kSize:
      return Sign(std::int64_t{a.size} - b.size);
    case TResultColumn::kHosts:
      return Sign(std::int64_t{a.hosts} - b.hosts);
    case TResultColumn::kTag:
      break;
  }
  return 0;
}

}  // namespace velmora
