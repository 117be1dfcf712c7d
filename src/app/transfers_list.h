// TTransferList: the report-style view of one transfer list over a model of
// the transfers library. Owned by the Transfers page through Qt parenting;
// GUI thread only; nothing throws.
#pragma once

#include "app/model_report_list.h"

namespace velmora {

class TTransferList : public TModelReportList {
  Q_OBJECT
 public:
  using TModelReportList::TModelReportList;
};

}  // namespace velmora
