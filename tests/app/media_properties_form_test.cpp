#include "app/media_properties_form.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Suggestions = std::map<std::string, std::vector<std::string>>;

class MediaPropertiesFormTest : public ::testing::Test {
 protected:
  // A dialog over `details`, activated as when it is shown.
  std::unique_ptr<TfrmMediaProperties> Open(const Suggestions& suggestions = {}) {
    auto dialog = std::make_unique<TfrmMediaProperties>(
        [suggestions, this](std::string_view type, std::string_view column) {
          asked_.push_back(std::string(type) + "/" + std::string(column));
          const auto it = suggestions.find(std::string(type) + "/" + std::string(column));
          return it == suggestions.end() ? std::vector<std::string>{} : it->second;
        });
    dialog->Details = &details_;
    dialog->FormActivate();
    return dialog;
  }
  QStringList Labels(const TfrmMediaProperties& dialog) const {
    QStringList labels;
    for (QLabel* label : dialog.lblShortCaption) labels << label->text();
    return labels;
  }
  static QStringList Items(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
    return items;
  }

  TParams details_{'='};
  std::vector<std::string> asked_;
};

TEST_F(MediaPropertiesFormTest, AudioLoadsStoredValuesAndSuggestions) {
  details_.SetValue("mediatype", "Audio");
  details_.SetValue("title", "Song");
  details_.SetValue("artist", "Lonely Artist");
  details_.SetValue("album", "Record");
  details_.SetValue("category", "Blues");
  details_.SetValue("language", "German");
  details_.SetValue("year", "1999");
  auto dialog = Open({{"Audio/fArtist", {"Abe", "Zed"}}, {"Audio/fAlbum", {"Record"}}});
  EXPECT_EQ(Labels(*dialog), (QStringList{"Title", "Artist", "Album", "Category", "Language", "Year"}));
  EXPECT_EQ(asked_, (std::vector<std::string>{"Audio/fArtist", "Audio/fAlbum"}));
  EXPECT_EQ(dialog->txtInfo00->text(), "Song");
  EXPECT_TRUE(dialog->cmbInfo[0]->isEditable());
  EXPECT_EQ(Items(*dialog->cmbInfo[0]), (QStringList{"Abe", "Zed"}));
  EXPECT_EQ(dialog->cmbInfo[0]->currentText(), "Lonely Artist");  // not among the suggestions
  EXPECT_EQ(dialog->cmbInfo[1]->currentText(), "Record");
  EXPECT_FALSE(dialog->cmbInfo[2]->isEditable());
  EXPECT_EQ(dialog->cmbInfo[2]->count(), 115);
  EXPECT_EQ(dialog->cmbInfo[2]->currentText(), "Blues");
  EXPECT_EQ(dialog->cmbInfo[3]->count(), 147);
  EXPECT_EQ(dialog->cmbInfo[3]->currentText(), "German");
  EXPECT_EQ(dialog->txtInfo01->text(), "1999");
  for (QWidget* input : {static_cast<QWidget*>(dialog->txtInfo00), static_cast<QWidget*>(dialog->txtInfo01)})
    EXPECT_FALSE(input->isHidden());
  for (QComboBox* combo : dialog->cmbInfo) EXPECT_FALSE(combo->isHidden());
}

TEST_F(MediaPropertiesFormTest, UnlistedCategoryHasNoSelectionAndOkKeepsIt) {
  details_.SetValue("mediatype", "Audio");
  details_.SetValue("category", "Blues Rock");
  details_.SetValue("title", "  Padded  ");
  auto dialog = Open();
  EXPECT_EQ(dialog->cmbInfo[2]->currentIndex(), -1);
  dialog->cmbInfo[0]->setEditText("  New Artist ");
  dialog->cmbInfo[3]->setCurrentIndex(dialog->cmbInfo[3]->findText("Welsh"));
  dialog->cmdOKClick();
  EXPECT_TRUE(dialog->Accepted);
  EXPECT_EQ(details_.GetValue("category"), "Blues Rock");
  EXPECT_EQ(details_.GetValue("title"), "Padded");
  EXPECT_EQ(details_.GetValue("artist"), "New Artist");
  EXPECT_EQ(details_.GetValue("language"), "Welsh");
}

TEST_F(MediaPropertiesFormTest, LayoutsOfTheOtherTypes) {
  struct Case {
    const char* type;
    QStringList labels;
    std::vector<bool> combosShown;
    bool yearShown;
  };
  const Case cases[] = {
      {"Video", {"Title", "Artist", "Category", "Language", "Year", ""}, {true, true, true, false}, true},
      {"Image", {"Title", "Artist", "Category", "", "", ""}, {true, true, false, false}, false},
      {"Document", {"Title", "Author", "Category", "Language", "", ""}, {true, true, true, false}, false},
      {"Software", {"Title", "Developer", "Category", "OS", "Language", "Year"}, {true, true, true, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    details_.Clear();
    details_.SetValue("mediatype", c.type);
    auto dialog = Open();
    EXPECT_EQ(Labels(*dialog), c.labels);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(!dialog->cmbInfo[i]->isHidden(), c.combosShown[i]);
    EXPECT_EQ(!dialog->txtInfo01->isHidden(), c.yearShown);
  }
  details_.Clear();
  details_.SetValue("mediatype", "Video");
  auto video = Open();
  // The year edit takes the place of the fourth combo box.
  EXPECT_EQ(video->txtInfo01->y(), video->cmbInfo[3]->y());
  EXPECT_EQ(video->cmbInfo[1]->count(), 22);
}

TEST_F(MediaPropertiesFormTest, DocumentKeepsItsHiddenYearTrimmed) {
  details_.SetValue("mediatype", "Document");
  details_.SetValue("year", " 2004 ");
  auto dialog = Open();
  EXPECT_TRUE(dialog->txtInfo01->isHidden());
  dialog->cmdOKClick();
  EXPECT_EQ(details_.GetValue("year"), "2004");
}

TEST_F(MediaPropertiesFormTest, OtherOrMissingRowShowsOnlyLabelsAndStoresNothing) {
  for (const char* type : {"Other", ""}) {
    SCOPED_TRACE(type);
    details_.Clear();
    if (*type != '\0') details_.SetValue("mediatype", type);
    details_.SetValue("title", "Keep");
    auto dialog = Open();
    EXPECT_EQ(Labels(*dialog), QStringList(6, "..."));
    EXPECT_TRUE(dialog->txtInfo00->isHidden());
    EXPECT_TRUE(dialog->txtInfo01->isHidden());
    for (QComboBox* combo : dialog->cmbInfo) EXPECT_TRUE(combo->isHidden());
    dialog->txtInfo00->setText("Changed");
    dialog->cmdOKClick();
    EXPECT_TRUE(dialog->Accepted);
    EXPECT_EQ(details_.GetValue("title"), "Keep");
  }
  EXPECT_TRUE(asked_.empty());
}

TEST_F(MediaPropertiesFormTest, CancelLeavesTheDetails) {
  details_.SetValue("mediatype", "Software");
  details_.SetValue("title", "Tool");
  details_.SetValue("os", "Linux");
  const std::string before = details_.Text();
  auto dialog = Open();
  EXPECT_EQ(dialog->cmbInfo[2]->currentText(), "Linux");
  dialog->txtInfo00->setText("Other");
  dialog->cmbInfo[2]->setCurrentIndex(0);
  dialog->cmdCancelClick();
  EXPECT_FALSE(dialog->Accepted);
  EXPECT_EQ(details_.Text(), before);
}

}  // namespace
}  // namespace velmora
