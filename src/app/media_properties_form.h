// TfrmMediaProperties: the modal dialog that edits the descriptive details of one
// library file (title, artist, album, category, language, year, os by media
// type). The page hands it a details list (not owned) and reads Accepted after
// it closes; the dialog writes into the list only at OK, so Cancel leaves the
// details, the row and the table untouched. The artist and album suggestions come
// from the suggestion source (the library's distinct values). The layout is built
// once, at the first activation. GUI thread only; nothing throws except
// std::bad_alloc.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_properties_layout.h"
#include "media/params.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class TfrmMediaProperties : public QDialog {
  Q_OBJECT
 public:
  // Non-empty values of a column ("fArtist", "fAlbum") for a media type, in order.
  using TSuggestionSource =
      std::function<std::vector<std::string>(std::string_view mediaType, std::string_view column)>;

  explicit TfrmMediaProperties(TSuggestionSource suggestions, QWidget* parent = nullptr);
  ~TfrmMediaProperties() override;

  // Builds the layout for the details' media type and loads the values (once).
  void FormActivate();
  // Stores the inputs into Details, sets Accepted and closes.
  void cmdOKClick();
  // Clears Accepted and closes.
  void cmdCancelClick();

  TParams* Details = nullptr;
  bool Accepted = false;

  QGroupBox* grpInfo;
  std::array<QLabel*, kPropertyRowCount> lblShortCaption{};
  QLineEdit* txtInfo00;
  std::array<QComboBox*, 4> cmbInfo{};
  QLineEdit* txtInfo01;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The input of a layout row: the title edit, a combo box or the year edit.
  QWidget* InputOf(int row, const TPropertyRow& spec) const;
  int Scaled(int pixels) const;

  TSuggestionSource suggestions_;
  const TPropertiesLayout* layout_ = nullptr;
  double scale_ = 1.0;
  bool built_ = false;
};

}  // namespace velmora
