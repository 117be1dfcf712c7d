#include "app/search_result_list.h"

#include "app/search_result_icons.h"

namespace velmora {

TSearchResultList::TSearchResultList(QWidget* parent) : TModelReportList(parent) {
  setTextElideMode(Qt::ElideRight);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setItemDelegate(new TSearchResultIcons(this));
}

}  // namespace velmora
