// A shared state on temporary folders: data root, configuration folder and
// nothing of the real home. Message boxes and modal dialogs never block.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/app_paths.h"
#include "app/dialogs.h"
#include "app/shared_state.h"
#include "app/tray_icon.h"

namespace velmora::testing {

inline constexpr const char* kFakeExecutable = "/opt/velmora app/bin/velmora";

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    paths_.data_root = temp_.filePath(QStringLiteral("root")) + u'/';
    paths_.config_dir = temp_.filePath(QStringLiteral("config"));
    SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption,
                             QMessageBox::Icon, QMessageBox::StandardButtons) {
      boxes_ << caption + QStringLiteral(": ") + text;
      return QMessageBox::Ok;
    });
    SetModalHook([](QDialog&) { return 0; });
    TTrayIcon::SetTrayAvailableOverride([this] { return tray_available_; });
  }
  void TearDown() override {
    DoneSharedState();
    SetMessageBoxHook({});
    SetModalHook({});
    TTrayIcon::SetTrayAvailableOverride({});
  }

  // Tests fetch nothing from the internet and listen on any free port.
  void Init() {
    InitSharedState(paths_, QString::fromLatin1(kFakeExecutable));
    SharedState().options->UpdateServer.clear();
    SharedState().options->ListenPort = 0;
  }
  QString DataFile(const QString& name) const { return paths_.data_root + "Data/" + name; }
  QString IniFile() const { return paths_.config_dir + "/Velmora/Velmora.ini"; }
  static QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
  }
  static void WriteText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

  QTemporaryDir temp_;
  TAppPaths paths_;
  QStringList boxes_;
  bool tray_available_ = true;
};

}  // namespace velmora::testing
