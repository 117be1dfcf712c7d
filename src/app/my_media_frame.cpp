#include "app/my_media_frame.h"

#include <QAction>
#include <QMenu>
#include <QVBoxLayout>

#include "app/caption_panel.h"
#include "app/report_list.h"
#include "app/shell_helpers.h"

namespace velmora {
namespace {

constexpr int kMediaTypeMinWidth = 100;

struct Column {
  const char* name;
  double width;
  bool numeric;
};

TMediaColumnLayout MakeLayout(std::initializer_list<Column> columns) {
  TMediaColumnLayout layout;
  for (const Column& c : columns) {
    layout.names << QString::fromLatin1(c.name);
    layout.widths.push_back(c.width);
    layout.numeric.push_back(c.numeric);
  }
  return layout;
}

}  // namespace

TMediaColumnLayout TfraMyMedia::ColumnLayout(int media_type) {
  switch (media_type) {
    case 1:
      return MakeLayout({{"Media Type", 90, false},
                         {"Title", 0.3, false},
                         {"Size", 90, true},
                         {"Artist", 0.2, false},
                         {"Album", 0.15, false},
                         {"Category", 0.15, false},
                         {"Duration", 60, false},
                         {"Quality", 60, true},
                         {"Language", 0.1, false},
                         {"Year", 60, true},
                         {"File Name", 0.1, false}});
    case 2:
      return MakeLayout({{"Media Type", 90, false},
                         {"Title", 0.3, false},
                         {"Size", 90, true},
                         {"Artist", 0.2, false},
                         {"Category", 0.2, false},
                         {"Duration", 60, false},
                         {"Resolution", 80, false},
                         {"Language", 0.15, false},
                         {"Year", 60, true},
                         {"File Name", 0.15, false}});
    case 3:
      return MakeLayout({{"Media Type", 90, false},
                         {"Title", 0.3, false},
                         {"Size", 90, true},
                         {"Artist", 0.275, false},
                         {"Category", 0.275, false},
                         {"Resolution", 80, false},
                         {"File Name", 0.15, false}});
    case 4:
      return MakeLayout({{"Media Type", 90, false},
                         {"Title", 0.3, false},
                         {"Size", 90, true},
                         {"Author", 0.2, false},
                         {"Category", 0.15, false},
                         {"Language", 0.15, false},
                         {"File Name", 0.15, false}});
    case 5:
      return MakeLayout({{"Media Type", 90, false},
                         {"Title", 0.3, false},
                         {"Size", 90, true},
                         {"Developer", 0.2, false},
                         {"Version", 75, false},
                         {"Category", 0.15, false},
                         {"OS", 0.15, false},
                         {"Language", 0.1, false},
                         {"Year", 60, true},
                         {"File Name", 0.1, false}});
    default:
      return MakeLayout({{"Media Type", 90, false},
                         {"Title", 0.3, false},
                         {"Size", 90, true},
                         {"Artist", 0.25, false},
                         {"Category", 0.25, false},
                         {"File Name", 0.2, false}});
  }
}

TfraMyMedia::TfraMyMedia(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fraMyMedia"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* caption = new TCaptionPanel(QStringLiteral(" My Media"), this);
  caption->setObjectName(QStringLiteral("pnlInfo01"));
  layout->addWidget(caption);
  lvwMyMedia = new TReportList(this);
  lvwMyMedia->setObjectName(QStringLiteral("lvwMyMedia"));
  lvwMyMedia->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(lvwMyMedia, 1);

  popMyMedia = new QMenu(this);
  popMyMedia->setObjectName(QStringLiteral("popMyMedia"));
  auto add = [this](const char* name, const char* caption_text, int tag) {
    QAction* item = popMyMedia->addAction(QString::fromLatin1(caption_text));
    item->setObjectName(QString::fromLatin1(name));
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, tag] { emit actionTriggered(tag); });
  };
  add("mnuLaunchFile", "Launch File...", 1);
  popMyMedia->addSeparator()->setObjectName(QStringLiteral("mnuSep01"));
  add("mnuDeleteFile", "Delete File", 2);
  add("mnuRenameFile", "Rename File...", 3);
  add("mnuLocateFile", "Locate File...", 4);
  popMyMedia->addSeparator()->setObjectName(QStringLiteral("mnuSep02"));
  add("mnuEditFileDetails", "Edit File Details...", 5);
  connect(lvwMyMedia, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    popMyMedia->popup(lvwMyMedia->viewport()->mapToGlobal(pos));
  });
  connect(lvwMyMedia, &QTreeWidget::itemDoubleClicked, this, [this] { emit actionTriggered(1); });
}

void TfraMyMedia::InitMyMediaPage() {
  SetMediaType(0);
}

void TfraMyMedia::SetMediaType(int media_type) {
  lvwMyMedia->setUpdatesEnabled(false);
  media_type_ = media_type;
  layout_ = ColumnLayout(media_type);
  lvwMyMedia->SetColumns(layout_.names);
  lvwMyMedia->SetColumnMinWidth(0, kMediaTypeMinWidth);
  FitListColumns(*lvwMyMedia, layout_.widths);
  lvwMyMedia->setUpdatesEnabled(true);
}

}  // namespace velmora

namespace velmora {

void TfraMyMedia::RescanDownloads() {}
void TfraMyMedia::MediaAction(int /*tag*/) {}

}  // namespace velmora
