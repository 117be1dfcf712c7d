#include "app/main_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include "app/my_media_frame.h"
#include "app/options_form.h"
#include "app/report_list.h"
#include "app/search_frame.h"
#include "app/search_history_ui.h"
#include "app/splash_form.h"
#include "app/transfers_frame.h"
#include "app_fixture.h"
#include "net/core_factory.h"
#include "net/scripted_core.h"

namespace velmora {
namespace {

using testing::AppFixture;

class MainFormTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Init();
    TfrmMain::ResetFirstActivation();
    window_ = std::make_unique<TfrmMain>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    window_.reset();
    AppFixture::TearDown();
  }

  // Captions of the Actions menu as it would be shown: visible items, with the
  // separators the menu keeps (none leading, trailing or doubled).
  QStringList ShownActions() const {
    QStringList shown;
    for (QAction* a : window_->mnuActions->actions()) {
      if (a->isSeparator()) {
        if (!shown.isEmpty() && shown.last() != "-") shown << "-";
      } else if (a->isVisible()) {
        shown << a->text();
      }
    }
    if (!shown.isEmpty() && shown.last() == "-") shown.removeLast();
    return shown;
  }

  // A core start in these tests meets a scripted core, not the network.
  net::ScopedCoreFactory core_{QString::fromLatin1(net::kGnucDNAClassIdText),
                               [] { return net::makeScriptedCore(); }};
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainFormTest, StartsOnMyMediaWithTheInitialStatusTexts) {
  // My Media has scanned the (empty) Downloads folder by the first activation.
  const QStringList texts = {" Disconnected", " Media files: 0 of 0", " Search results: 0",
                             " Downloads: 0", " Uploads: 0"};
  for (int i = 0; i < TfrmMain::kStatusPanels; ++i) EXPECT_EQ(window_->StatusText(i), texts[i]);
  EXPECT_EQ(window_->windowTitle(), "Velmora");
  EXPECT_GE(window_->width(), 640);
  EXPECT_GE(window_->height(), 480);
  EXPECT_EQ(window_->minimumSize(), QSize(640, 480));
  EXPECT_TRUE(window_->fraMyMedia->isVisible());
  EXPECT_TRUE(window_->cmdViewMyMedia->isChecked());
  EXPECT_TRUE(window_->mnuViewMyMedia->isChecked());
  EXPECT_EQ(window_->cmbMediaTypes->currentIndex(), 0);
  EXPECT_EQ(window_->cmbMediaTypes->count(), 6);
  EXPECT_EQ(window_->cmbMediaTypes->itemText(5), "Show Software Files");
  EXPECT_EQ(window_->fraSearch->cmbSearchKeys->currentText(), "Enter your search keys");
  EXPECT_TRUE(window_->tmrInitGnucDNA.isActive());
  EXPECT_EQ(window_->tmrInitGnucDNA.interval(), 2000);
  EXPECT_EQ(window_->tmrDisconnect.interval(), 300);
  EXPECT_EQ(window_->tmrResize.interval(), 50);
  EXPECT_FALSE(window_->fraSearch->cmdSearch->isEnabled());
  EXPECT_FALSE(window_->fraSearch->cmdFindInResults->isEnabled());
}

TEST_F(MainFormTest, PagesShowTheirFramesBoxAndActions) {
  struct Expectation {
    int page;
    QWidget* frame;
    QToolButton* button;
    QAction* view;
    bool media_box;
    QStringList actions;
  };
  const Expectation pages[] = {
      {1,
       window_->fraMyMedia,
       window_->cmdViewMyMedia,
       window_->mnuViewMyMedia,
       true,
       {"Launch File...", "-", "Delete File", "Rename File...", "Locate File...", "-",
        "Edit File Details..."}},
      {2, window_->fraSearch, window_->cmdViewSearch, window_->mnuViewSearch, false, {"Download"}},
      {3,
       window_->fraTransfers,
       window_->cmdViewTransfers,
       window_->mnuViewTransfers,
       false,
       {"Pause Download", "Pause All Downloads", "-", "Resume Download", "Resume All Downloads",
        "-", "Cancel Download", "Cancel All Downloads", "-", "Clear Downloaded and Erroneous", "-",
        "Find More Sources for Download", "-", "Cancel Upload", "Cancel All Uploads", "-",
        "Clear Uploaded and Erroneous"}},
  };
  // Through the buttons, then through the View menu.
  for (bool by_menu : {false, true}) {
    for (const Expectation& e : pages) {
      if (by_menu) {
        e.view->trigger();
      } else {
        QTest::mouseClick(e.button, Qt::LeftButton);
      }
      SCOPED_TRACE(e.page);
      for (QWidget* frame :
           {static_cast<QWidget*>(window_->fraMyMedia), static_cast<QWidget*>(window_->fraSearch),
            static_cast<QWidget*>(window_->fraTransfers)}) {
        EXPECT_EQ(frame->isVisible(), frame == e.frame);
      }
      EXPECT_EQ(window_->cmbMediaTypes->isVisible(), e.media_box);
      EXPECT_TRUE(e.button->isChecked());
      for (QAction* view :
           {window_->mnuViewMyMedia, window_->mnuViewSearch, window_->mnuViewTransfers}) {
        EXPECT_EQ(view->isChecked(), view == e.view);
      }
      EXPECT_EQ(ShownActions(), e.actions);
    }
  }
  // Any other page number shows nothing.
  window_->ChangePage(7);
  EXPECT_FALSE(window_->fraMyMedia->isVisible());
  EXPECT_FALSE(window_->fraSearch->isVisible());
  EXPECT_TRUE(ShownActions().isEmpty());
}

TEST_F(MainFormTest, ActionItemsCarryTheirTagsAndReachThePages) {
  QSignalSpy requested(window_.get(), &TfrmMain::actionRequested);
  for (int tag = 1; tag <= TfrmMain::kActionCount; ++tag) {
    ASSERT_NE(window_->ActionItem(tag), nullptr);
    EXPECT_EQ(window_->ActionItem(tag)->data().toInt(), tag);
    window_->ActionItem(tag)->trigger();
  }
  window_->mnuActionsClick(0);
  window_->mnuActionsClick(18);
  ASSERT_EQ(requested.count(), TfrmMain::kActionCount);
  EXPECT_EQ(requested.at(16).at(0).toInt(), 17);
  // The pages' popup menus use the same tags.
  window_->fraSearch->popSearch->actions().at(0)->trigger();
  EXPECT_EQ(requested.last().at(0).toInt(), 6);
  window_->fraTransfers->popUploads->actions().last()->trigger();
  EXPECT_EQ(requested.last().at(0).toInt(), 17);
}

TEST_F(MainFormTest, CloseHidesToTrayAndOnlyExitEndsTheProgram) {
  QSignalSpy closed(window_.get(), &TfrmMain::closed);
  ASSERT_NE(window_->TrayIcon(), nullptr);
  EXPECT_EQ(window_->TrayIcon()->Hint(), "Velmora");

  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_FALSE(window_->ExitRequested());

  // A single click does nothing; a double click brings the window back.
  window_->TrayIcon()->HandleActivation(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window_->isVisible());
  window_->TrayIcon()->HandleActivation(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window_->isVisible());

  window_->mnuFileExit->trigger();  // E&xit also only hides while a tray exists
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(closed.count(), 0);

  QMenu* tray = window_->popTray;
  ASSERT_EQ(tray->actions().size(), 2);
  EXPECT_EQ(tray->actions()[0]->text(), "Show");
  EXPECT_EQ(tray->defaultAction(), tray->actions()[0]);
  EXPECT_EQ(tray->actions()[1]->text(), "&Exit");
  EXPECT_EQ(window_->TrayIcon()->PopupMenu(), tray);  // the right-click menu
  tray->actions()[0]->trigger();
  EXPECT_TRUE(window_->isVisible());
  window_->close();
  ASSERT_FALSE(window_->isVisible());
  tray->actions()[1]->trigger();  // "&Exit" works while the window sits in the tray
  EXPECT_TRUE(window_->ExitRequested());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(MainFormTest, WithoutNotificationAreaCloseMinimizesAndFileExitEnds) {
  tray_available_ = false;
  QSignalSpy closed(window_.get(), &TfrmMain::closed);
  window_->close();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_EQ(closed.count(), 0);
  window_->mnuFileExit->trigger();
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(MainFormTest, TrayHintKeepsSixtyTwoCharacters) {
  window_->TrayIcon()->SetHint(QString(80, u'x'));
  EXPECT_EQ(window_->TrayIcon()->Hint().size(), 62);
}

TEST_F(MainFormTest, ColumnsAreRefittedOnStateChangesOnly) {
  auto* results = window_->fraSearch->lvwSearchResults;
  QTest::qWait(120);  // the first refit after showing
  EXPECT_TRUE(results->isColumnHidden(5));
  const int first = results->columnWidth(1);
  EXPECT_GT(first, 0);

  window_->resize(1000, 700);  // like dragging the border
  QTest::qWait(120);
  EXPECT_EQ(results->columnWidth(1), first);

  window_->showMaximized();
  QTest::qWait(120);
  const int maximized = results->columnWidth(1);
  window_->showNormal();
  window_->resize(700, 500);
  QTest::qWait(120);
  EXPECT_NE(results->columnWidth(1), maximized);
  // The refit covered the hidden Transfers page too.
  EXPECT_TRUE(window_->fraTransfers->lvwDownloads->isColumnHidden(9));
  EXPECT_GT(window_->fraTransfers->lvwDownloads->columnWidth(8), 0);
}

TEST_F(MainFormTest, MediaTypeBoxRebuildsTheMyMediaColumns) {
  window_->cmbMediaTypes->setCurrentIndex(1);
  EXPECT_EQ(window_->fraMyMedia->MediaType(), 1);
  EXPECT_EQ(window_->fraMyMedia->lvwMyMedia->columnCount(), 11);
  EXPECT_EQ(window_->fraMyMedia->lvwMyMedia->headerItem()->text(9), "Year");
  window_->cmbMediaTypes->setCurrentIndex(5);
  EXPECT_EQ(window_->fraMyMedia->lvwMyMedia->headerItem()->text(3), "Developer");
}

TEST_F(MainFormTest, OptionsDialogTurningHistoryOffClearsTheQueryBox) {
  QComboBox* box = window_->fraSearch->cmbSearchKeys;
  AddToSearchHistory(*box, "old query");
  ASSERT_TRUE(SaveSearchHistory());
  ASSERT_EQ(box->count(), 1);

  // Cancel leaves the option on and the history alone.
  SetModalHook([](QDialog& dialog) {
    auto& options = static_cast<TfrmOptions&>(dialog);
    options.chkUseSearchHistory->setChecked(false);
    options.cmdCancel->click();
    return dialog.result();
  });
  window_->mnuToolsOptionsClick();
  EXPECT_TRUE(SharedState().options->UseSearchHistory);
  EXPECT_EQ(box->count(), 1);

  SetModalHook([](QDialog& dialog) {
    auto& options = static_cast<TfrmOptions&>(dialog);
    options.chkUseSearchHistory->setChecked(false);
    options.cmdOK->click();
    return dialog.result();
  });
  window_->mnuToolsOptionsClick();
  EXPECT_FALSE(SharedState().options->UseSearchHistory);
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(box->currentText(), "Enter your search keys");
  EXPECT_FALSE(QFile::exists(DataFile("SearchKeys.txt")));
}

TEST_F(MainFormTest, AboutShowsTheSplashInAboutMode) {
  bool about_mode = false;
  SetModalHook([&about_mode](QDialog& dialog) {
    auto* splash = qobject_cast<TfrmSplash*>(&dialog);
    about_mode = splash != nullptr && splash->AboutMode();
    return 0;
  });
  window_->mnuHelpAboutClick();
  EXPECT_TRUE(about_mode);
}

TEST_F(MainFormTest, MinimizeSwitchHidesToTrayWhenTheCoreWouldStart) {
  window_.reset();
  TfrmMain::ResetFirstActivation();
  TfrmMain window(true);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.tmrInitGnucDNA.start(1);  // as if two seconds had passed
  EXPECT_TRUE(QTest::qWaitFor([&window] { return !window.isVisible(); }, 2000));
  EXPECT_FALSE(window.tmrInitGnucDNA.isActive());
}

}  // namespace
}  // namespace velmora
