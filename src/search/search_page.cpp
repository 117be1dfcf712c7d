#include "search/search_page.h"

#include <QByteArray>

#include <algorithm>
#include <string>
#include <string_view>

#include "media/media_types.h"
#include "net/core_factory.h"
#include "search/peer_text.h"
#include "search/search_filter.h"

namespace velmora {
namespace {

constexpr int kFirstMediaType = 0;
constexpr int kLastMediaType = kMediaTypeCount - 1;
constexpr int kLastFindColumn = static_cast<int>(TResultColumn::kHosts);

bool EqualsIgnoringAsciiCase(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a.at(i).unicode();
    char16_t y = b.at(i).unicode();
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

TSearchPage::TSearchPage() = default;

bool TSearchPage::IsPrompt(const QString& query) {
  return query.trimmed() == QLatin1String(kSearchPromptText);
}

TSearchPage::TSearchOutcome TSearchPage::SearchClick(
    const TSearchRequest& request, std::int32_t& current_search_id,
    const std::function<void(const QString&)>& add_to_history) {
  const QString query = IsPrompt(request.query) ? QString() : request.query;
  if (query.isEmpty()) return TSearchOutcome::kEmptyQuery;
  net::IGnucDNASearch* search = core_ != nullptr ? core_->Search.get() : nullptr;
  if (current_search_id >= 0 && search != nullptr) search->SearchEnd(current_search_id);
  model_.Clear();
  const bool known_type = request.media_type >= kFirstMediaType &&
                          request.media_type <= kLastMediaType;
  search_media_type_ = known_type ? request.media_type : kFirstMediaType;
  if (request.filter_virus_files && search_media_type_ == kSoftwareMediaType) {
    return TSearchOutcome::kRiskyFilesFiltered;
  }
  if (request.use_search_history && add_to_history) add_to_history(query);
  if (search != nullptr) current_search_id = search->SearchStart(query);
  return TSearchOutcome::kStarted;
}

bool TSearchPage::AddResult(std::int32_t search_id, std::int32_t result_id,
                            const TSearchFilter& filter, std::int32_t current_search_id) {
  if (core_ == nullptr || core_->Search == nullptr) return false;
  // Late results of an ended search would otherwise join the new search's list
  // and download the wrong file.
  if (current_search_id != kNoSearchId && search_id != current_search_id) return false;
  net::IGnucDNASearch& search = *core_->Search;
  const QString name = search.ResultFileName(search_id, result_id);
  if (name.isEmpty()) return false;
  const QByteArray name_utf8 = name.toUtf8();
  const std::string type = GetMediaType(View(name_utf8));
  if (search_media_type_ != kFirstMediaType &&
      type != MediaTypeName(static_cast<MediaTypeIndex>(search_media_type_))) {
    return false;
  }
  const std::int32_t size = search.ResultFileSize(search_id, result_id);
  const std::int32_t hosts = search.ResultHostTotal(search_id, result_id);
  // Sizes of 2 GB and more arrive negative; they are never shown as sizes.
  if (size < 0 || !filter.Accepts(View(name_utf8), size)) return false;

  TSearchResultRow row;
  row.search_id = search_id;
  row.result_id = result_id;
  row.media_type = QString::fromStdString(type);
  row.file_name = SafePeerText(name);
  const QString artist = LookupResultAttribute(search_id, result_id, QStringLiteral("artist"));
  row.artist = artist.isEmpty() ? QString::fromLatin1(kUnknownArtist) : SafePeerText(artist);
  row.size = size;
  row.hosts = hosts;
  return model_.Append(std::move(row));
}

bool TSearchPage::UpdateResult(std::int32_t search_id, std::int32_t result_id) {
  if (core_ == nullptr || core_->Search == nullptr) return false;
  const int row = model_.FindRow(search_id, result_id);
  if (row < 0) return false;
  if (model_.Row(row).artist == QLatin1String(kUnknownArtist)) {
    const QString artist = LookupResultAttribute(search_id, result_id, QStringLiteral("artist"));
    if (!artist.isEmpty()) model_.SetArtist(row, SafePeerText(artist));
  }
  model_.SetHosts(row, core_->Search->ResultHostTotal(search_id, result_id));
  return true;
}

QString TSearchPage::LookupResultAttribute(std::int32_t search_id, std::int32_t result_id,
                                           const QString& name) {
  if (core_ == nullptr || core_->Search == nullptr || core_->Meta == nullptr) return {};
  const std::int32_t schema = core_->Search->ResultSchemaId(search_id, result_id);
  for (const std::int32_t attribute : core_->Meta->SchemaAttributeIdList(schema)) {
    if (EqualsIgnoringAsciiCase(core_->Meta->SchemaAttributeName(schema, attribute), name)) {
      return core_->Search->ResultAttributeText(search_id, result_id, attribute);
    }
  }
  return {};
}

QString TSearchPage::StatusText() const {
  return QStringLiteral(" Search results: ") + QString::number(model_.RowCount());
}

void TSearchPage::ColumnClick(int column) {
  if (column == sort_column_) {
    sort_descending_ = !sort_descending_;
  } else {
    sort_column_ = column;
    sort_descending_ = false;
  }
  model_.Sort(column, sort_descending_);
}

void TSearchPage::ResetSort() {
  sort_column_ = -1;
  sort_descending_ = false;
}

QString TSearchPage::FindNeedle(const QString& find_text) {
  return find_text.trimmed().toLower();
}

int TSearchPage::FindInResults(const QString& needle, int start_row) {
  model_.Flush();
  if (needle.isEmpty()) return -1;
  for (int row = std::max(start_row, 0); row < model_.RowCount(); ++row) {
    for (int column = 0; column <= kLastFindColumn; ++column) {
      if (model_.Row(row).ColumnText(column).toLower().contains(needle)) return row;
    }
  }
  return -1;
}

std::optional<std::int32_t> TSearchPage::DownloadRow(int row) {
  if (core_ == nullptr || core_->Search == nullptr || row < 0 || row >= model_.RowCount()) {
    return std::nullopt;
  }
  const TSearchResultRow& result = model_.Row(row);
  return core_->Search->ResultDownload(result.search_id, result.result_id);
}

}  // namespace velmora
