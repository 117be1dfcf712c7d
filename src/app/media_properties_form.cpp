#include "app/media_properties_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// The form's measures at the classic 13-pixel font; larger desktop fonts scale them.
constexpr int kClientWidth = 341;
constexpr int kClientHeight = 229;
constexpr int kDesignFontHeight = 13;
constexpr int kLabelLeft = 8;
constexpr int kLabelWidth = 60;
constexpr int kInputLeft = 72;
constexpr int kInputWidth = 253;
constexpr int kInputHeight = 21;
constexpr std::array<int, kPropertyRowCount> kInputTops = {16, 44, 72, 100, 128, 156};

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TfrmMediaProperties::TfrmMediaProperties(TSuggestionSource suggestions, QWidget* parent)
    : QDialog(parent), suggestions_(std::move(suggestions)) {
  setObjectName(QStringLiteral("frmMediaProperties"));
  setWindowTitle(QStringLiteral("Media Properties"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  scale_ = std::max(1.0, static_cast<double>(fontMetrics().height()) / kDesignFontHeight);
  setFixedSize(Scaled(kClientWidth), Scaled(kClientHeight));

  grpInfo = new QGroupBox(this);
  grpInfo->setObjectName(QStringLiteral("grpInfo"));
  grpInfo->setGeometry(Scaled(4), Scaled(4), Scaled(333), Scaled(189));
  for (int row = 0; row < kPropertyRowCount; ++row) {
    auto* label = new QLabel(Text(kUnsetLabel), grpInfo);
    label->setObjectName(QStringLiteral("lblShortCaption0%1").arg(row));
    // Centred on its input's row, which the desktop font may make taller.
    label->setGeometry(Scaled(kLabelLeft), Scaled(kInputTops[static_cast<std::size_t>(row)]),
                       Scaled(kLabelWidth), Scaled(kInputHeight));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblShortCaption[static_cast<std::size_t>(row)] = label;
  }
  const int inputHeight = Scaled(kInputHeight);
  txtInfo00 = new QLineEdit(grpInfo);
  txtInfo00->setObjectName(QStringLiteral("txtInfo00"));
  txtInfo00->setGeometry(Scaled(kInputLeft), Scaled(kInputTops[0]), Scaled(kInputWidth), inputHeight);
  for (int i = 0; i < 4; ++i) {
    auto* combo = new QComboBox(grpInfo);
    combo->setObjectName(QStringLiteral("cmbInfo0%1").arg(i));
    combo->setGeometry(Scaled(kInputLeft), Scaled(kInputTops[static_cast<std::size_t>(i) + 1]),
                       Scaled(kInputWidth), inputHeight);
    combo->setMaxVisibleItems(16);
    cmbInfo[static_cast<std::size_t>(i)] = combo;
  }
  txtInfo01 = new QLineEdit(grpInfo);
  txtInfo01->setObjectName(QStringLiteral("txtInfo01"));
  txtInfo01->setGeometry(Scaled(kInputLeft), Scaled(kInputTops[5]), Scaled(kInputWidth), inputHeight);
  for (QWidget* input : {static_cast<QWidget*>(txtInfo00), static_cast<QWidget*>(txtInfo01)})
    input->hide();
  for (QComboBox* combo : cmbInfo) combo->hide();

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setGeometry(Scaled(140), Scaled(200), Scaled(97), Scaled(25));
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setGeometry(Scaled(240), Scaled(200), Scaled(97), Scaled(25));
  connect(cmdOK, &QPushButton::clicked, this, &TfrmMediaProperties::cmdOKClick);
  connect(cmdCancel, &QPushButton::clicked, this, &TfrmMediaProperties::cmdCancelClick);
}

TfrmMediaProperties::~TfrmMediaProperties() = default;

int TfrmMediaProperties::Scaled(int pixels) const {
  return static_cast<int>(std::lround(pixels * scale_));
}

void TfrmMediaProperties::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

QWidget* TfrmMediaProperties::InputOf(int row, const TPropertyRow& spec) const {
  if (row == 0) return txtInfo00;
  if (row == kPropertyRowCount - 1 || spec.input == TPropertyInput::kText) return txtInfo01;
  return cmbInfo[static_cast<std::size_t>(row - 1)];
}

void TfrmMediaProperties::FormActivate() {
  // Returning to the dialog from another window keeps what the user typed.
  if (built_) return;
  built_ = true;
  const TParams empty('=');
  const TParams& details = Details != nullptr ? *Details : empty;
  const std::string mediaType = details.GetValue("mediatype");
  layout_ = &PropertiesLayout(mediaType);
  if (!layout_->known) return;
  for (int row = 0; row < kPropertyRowCount; ++row) {
    const TPropertyRow& spec = layout_->rows[static_cast<std::size_t>(row)];
    lblShortCaption[static_cast<std::size_t>(row)]->setText(Text(spec.label));
    if (spec.input == TPropertyInput::kNone) continue;
    QWidget* input = InputOf(row, spec);
    const QString value = QString::fromStdString(details.GetValue(spec.key));
    switch (spec.input) {
      case TPropertyInput::kText: {
        auto* edit = static_cast<QLineEdit*>(input);
        edit->setText(value);
        // The year edit sits in the row it is shown in (Video moves it up).
        edit->move(edit->x(), Scaled(kInputTops[static_cast<std::size_t>(row)]));
        break;
      }
      case TPropertyInput::kSuggestions: {
        auto* combo = static_cast<QComboBox*>(input);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (suggestions_) {
          for (const std::string& item : suggestions_(mediaType, spec.column))
            combo->addItem(QString::fromStdString(item));
        }
        combo->setCurrentIndex(-1);
        combo->setEditText(value);
        break;
      }
      case TPropertyInput::kPickList: {
        auto* combo = static_cast<QComboBox*>(input);
        combo->setEditable(false);
        for (std::string_view item : spec.items) combo->addItem(Text(item));
        // An unlisted stored value leaves the list without a selection.
        combo->setCurrentIndex(PickListIndex(spec.items, details.GetValue(spec.key)));
        break;
      }
      case TPropertyInput::kNone:
        break;
    }
    input->setVisible(spec.visible);
  }
}

void TfrmMediaProperties::cmdOKClick() {
  if (layout_ != nullptr && layout_->known && Details != nullptr) {
    for (int row = 0; row < kPropertyRowCount; ++row) {
      const TPropertyRow& spec = layout_->rows[static_cast<std::size_t>(row)];
      QWidget* input = spec.input == TPropertyInput::kNone ? nullptr : InputOf(row, spec);
      switch (spec.input) {
        case TPropertyInput::kText:
          Details->SetValue(spec.key, TrimBlanks(static_cast<QLineEdit*>(input)->text().toStdString()));
          break;
        case TPropertyInput::kSuggestions:
          Details->SetValue(spec.key,
                            TrimBlanks(static_cast<QComboBox*>(input)->currentText().toStdString()));
          break;
        case TPropertyInput::kPickList: {
          const int index = static_cast<QComboBox*>(input)->currentIndex();
          if (index >= 0) Details->SetValue(spec.key, spec.items[static_cast<std::size_t>(index)]);
          break;
        }
        case TPropertyInput::kNone:
          break;
      }
    }
  }
  Accepted = true;
  accept();
}

void TfrmMediaProperties::cmdCancelClick() {
  Accepted = false;
  reject();
}

}  // namespace velmora
