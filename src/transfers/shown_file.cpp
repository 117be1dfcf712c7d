#include "transfers/shown_file.h"

#include "transfers/transfer_texts.h"

namespace velmora::transfers {

TShownFile TShownFile::Of(const QString& name) {
  return TShownFile{name, ShownName(name), MediaTypeCaption(name)};
}

}  // namespace velmora::transfers
