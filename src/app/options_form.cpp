#include "app/options_form.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/app_options.h"
#include "app/search_history_ui.h"
#include "app/shared_state.h"
#include "net/core_configuration.h"

namespace velmora {
namespace {

constexpr int kMinTransfers = 1;
constexpr int kMaxTransfers = 99;
constexpr int kMinConnections = 10;
constexpr int kMaxConnections = 100;
constexpr int kMinLeaves = 100;
constexpr int kMaxLeaves = 5000;
constexpr int kLeavesStep = 100;

QWidget* MakeTab(QTabWidget* tabs, const QString& caption) {
  auto* page = new QWidget(tabs);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  tabs->addTab(page, caption);
  return page;
}

QGroupBox* AddGroup(QWidget* tab, const QString& caption) {
  auto* group = new QGroupBox(caption, tab);
  tab->layout()->addWidget(group);
  return group;
}

}  // namespace

TArrowSpinBox::TArrowSpinBox(int minimum, int maximum, int step, QWidget* parent)
    : QSpinBox(parent) {
  setRange(minimum, maximum);
  setSingleStep(step);
  setGroupSeparatorShown(false);
  setAlignment(Qt::AlignRight);
  lineEdit()->setReadOnly(true);
  setMinimumWidth(70);
}

TfrmOptions::TfrmOptions(QWidget* parent, net::TGnucDNACore* core)
    : QDialog(parent), options_(std::make_unique<TAppOptions>(QString(), QString())), core_(core) {
  setObjectName(QStringLiteral("frmOptions"));
  setWindowTitle(QStringLiteral("Options"));
  setModal(true);
  // A plain dialog border: a title, no buttons in it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  auto* layout = new QVBoxLayout(this);
  pgcOptions = new QTabWidget(this);
  pgcOptions->setObjectName(QStringLiteral("pgcOptions"));
  layout->addWidget(pgcOptions);

  // General
  QWidget* general = MakeTab(pgcOptions, QStringLiteral("General"));
  auto* history = new QVBoxLayout(AddGroup(general, QStringLiteral("Search History")));
  chkUseSearchHistory = new QCheckBox(QStringLiteral("Use search history"));
  cmdClearSearchHistory = new QPushButton(QStringLiteral("Clear search history"));
  cmdClearSearchHistory->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  history->addWidget(chkUseSearchHistory);
  history->addWidget(cmdClearSearchHistory);
  auto* start = new QVBoxLayout(AddGroup(general, QStringLiteral("Windows Start")));
  chkLaunchAtStartup = new QCheckBox(QStringLiteral("Launch Velmora at Windows startup"));
  start->addWidget(chkLaunchAtStartup);
  static_cast<QVBoxLayout*>(general->layout())->addStretch(1);

  // Traffic
  QWidget* traffic = MakeTab(pgcOptions, QStringLiteral("Traffic"));
  auto* limits = new QFormLayout(AddGroup(traffic, QStringLiteral("Limits")));
  txtMaxDownloads = new TArrowSpinBox(kMinTransfers, kMaxTransfers, 1);
  txtMaxUploads = new TArrowSpinBox(kMinTransfers, kMaxTransfers, 1);
  limits->addRow(QStringLiteral("Maximum simultaneous downloads"), txtMaxDownloads);
  limits->addRow(QStringLiteral("Maximum simultaneous uploads"), txtMaxUploads);
  auto* sharing = new QVBoxLayout(AddGroup(traffic, QStringLiteral("Sharing")));
  chkDisableSharing = new QCheckBox(QStringLiteral("Disable sharing with other Velmora users"));
  sharing->addWidget(chkDisableSharing);
  static_cast<QVBoxLayout*>(traffic->layout())->addStretch(1);

  // Filters
  QWidget* filters = MakeTab(pgcOptions, QStringLiteral("Filters"));
  auto* search_filters = new QVBoxLayout(AddGroup(filters, QStringLiteral("Search Filters")));
  chkFamilyFilter = new QCheckBox(QStringLiteral("Filter adult content"));
  chkFilterVirusFiles = new QCheckBox(QStringLiteral("Filter files that can contain viruses"));
  search_filters->addWidget(chkFamilyFilter);
  search_filters->addWidget(chkFilterVirusFiles);
  static_cast<QVBoxLayout*>(filters->layout())->addStretch(1);

  // Advanced
  QWidget* advanced = MakeTab(pgcOptions, QStringLiteral("Advanced"));
  QGroupBox* network_group = AddGroup(advanced, QStringLiteral("Network"));
  auto* network = new QVBoxLayout(network_group);
  auto* numbers = new QFormLayout;
  txtMaxConnections = new TArrowSpinBox(kMinConnections, kMaxConnections, 1);
  txtMaxLeaves = new TArrowSpinBox(kMinLeaves, kMaxLeaves, kLeavesStep);
  numbers->addRow(QStringLiteral("Maximum connections"), txtMaxConnections);
  numbers->addRow(QStringLiteral("Number of leaves"), txtMaxLeaves);
  network->addLayout(numbers);
  cmdNetworkDefaults = new QPushButton(QStringLiteral("Defaults"));
  cmdNetworkDefaults->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  network->addWidget(cmdNetworkDefaults);
  auto* warning =
      new QLabel(QStringLiteral("Don't change these options unless you know what you are doing !"));
  warning->setWordWrap(true);
  network->addWidget(warning);
  static_cast<QVBoxLayout*>(advanced->layout())->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cmdOK = new QPushButton(QStringLiteral("OK"));
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"));
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);

  const std::pair<QObject*, const char*> names[] = {
      {chkUseSearchHistory, "chkUseSearchHistory"},
      {cmdClearSearchHistory, "cmdClearSearchHistory"},
      {chkLaunchAtStartup, "chkLaunchAtStartup"},
      {txtMaxDownloads, "txtMaxDownloads"},
      {txtMaxUploads, "txtMaxUploads"},
      {chkDisableSharing, "chkDisableSharing"},
      {chkFamilyFilter, "chkFamilyFilter"},
      {chkFilterVirusFiles, "chkFilterVirusFiles"},
      {txtMaxConnections, "txtMaxConnections"},
      {txtMaxLeaves, "txtMaxLeaves"},
      {cmdNetworkDefaults, "cmdNetworkDefaults"},
      {cmdOK, "cmdOK"},
      {cmdCancel, "cmdCancel"}};
  for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));

  connect(cmdOK, &QPushButton::clicked, this, &TfrmOptions::cmdOKClick);
  connect(cmdCancel, &QPushButton::clicked, this, &TfrmOptions::cmdCancelClick);
  connect(cmdNetworkDefaults, &QPushButton::clicked, this, &TfrmOptions::cmdNetworkDefaultsClick);
  connect(cmdClearSearchHistory, &QPushButton::clicked, this,
          &TfrmOptions::cmdClearSearchHistoryClick);

  options_->Assign(*SharedState().options);
  ShowOptions();
  setFixedSize(sizeHint());
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::ShowOptions() {
  chkUseSearchHistory->setChecked(options_->UseSearchHistory);
  chkLaunchAtStartup->setChecked(options_->LaunchAtWindowsStartup);
  // The arrow boxes keep their values in range, so out-of-range values show the bound.
  txtMaxDownloads->setValue(options_->MaxDownloads);
  txtMaxUploads->setValue(options_->MaxUploads);
  chkDisableSharing->setChecked(options_->DisableSharing);
  chkFamilyFilter->setChecked(options_->FamilyFilter);
  chkFilterVirusFiles->setChecked(options_->FilterVirusFiles);
  txtMaxConnections->setValue(options_->MaxConnections);
  txtMaxLeaves->setValue(options_->MaxLeaves);
}

void TfrmOptions::ReadOptions() {
  options_->UseSearchHistory = chkUseSearchHistory->isChecked();
  options_->LaunchAtWindowsStartup = chkLaunchAtStartup->isChecked();
  options_->MaxDownloads = txtMaxDownloads->value();
  options_->MaxUploads = txtMaxUploads->value();
  options_->DisableSharing = chkDisableSharing->isChecked();
  options_->FamilyFilter = chkFamilyFilter->isChecked();
  options_->FilterVirusFiles = chkFilterVirusFiles->isChecked();
  options_->MaxConnections = txtMaxConnections->value();
  options_->MaxLeaves = txtMaxLeaves->value();
}

void TfrmOptions::cmdOKClick() {
  ReadOptions();
  TSharedState& shared = SharedState();
  shared.options->Assign(*options_);
  shared.options->Save();
  if (core_ != nullptr) {
    try {
      net::HandTransferLimits(*core_, shared.options->CoreLimits());
    } catch (const std::exception& error) {
      // The options are saved; the core takes them at its next start.
      qWarning("Velmora: the transfer limits did not reach the network core: %s", error.what());
    }
  }
  ApplyFilterOptions();
  accept();
}

void TfrmOptions::cmdCancelClick() {
  reject();
}

void TfrmOptions::cmdNetworkDefaultsClick() {
  txtMaxConnections->setValue(kDefaultConnections);
  txtMaxLeaves->setValue(kDefaultLeaves);
}

void TfrmOptions::cmdClearSearchHistoryClick() {
  ClearSearchHistory(nullptr);
}

}  // namespace velmora
