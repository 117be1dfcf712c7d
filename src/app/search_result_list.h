// TSearchResultList: the Search page's results list over TSearchResultsModel:
// the pages' report-style list with the results' file icons, long texts cut
// at the right and a popup menu on demand. Owned by its page frame through Qt
// parenting. GUI thread only; nothing throws.
#pragma once

#include "app/model_report_list.h"

namespace velmora {

class TSearchResultList : public TModelReportList {
  Q_OBJECT
 public:
  explicit TSearchResultList(QWidget* parent = nullptr);
};

}  // namespace velmora
