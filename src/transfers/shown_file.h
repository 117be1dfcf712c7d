// A transfer's file name as the core gave it, with what the lists show for it:
// the name as plain text and its media type caption. Computed once per name so
// painting and sorting never redo the lookups. Nothing throws except
// std::bad_alloc.
#pragma once

#include <QString>

namespace velmora::transfers {

struct TShownFile {
  QString name;        // as the core gave it; used for icons and for opening
  QString shown;       // ShownName(name)
  QString media_type;  // MediaTypeCaption(name)

  static TShownFile Of(const QString& name);
};

}  // namespace velmora::transfers
