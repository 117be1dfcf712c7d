// Runs the real program: a second copy refuses to start, and SIGTERM ends a
// running copy through the orderly exit that saves the options and history.
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>

#include "app/application.h"
#include "app_fixture.h"

namespace velmora {
namespace {

using testing::AppFixture;

class ProgramTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(QDir().mkpath(RuntimeDir()));
  }
  void TearDown() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
    AppFixture::TearDown();
  }

  QString RuntimeDir() const { return temp_.filePath("run"); }

  QProcess& Start() {
    // Nothing fetched from the internet; any free port for the network core.
    if (!QFile::exists(IniFile())) WriteText(IniFile(), "[Options]\nUpdateServer=\nListenPort=0\n");
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", paths_.config_dir);
    env.insert("XDG_RUNTIME_DIR", RuntimeDir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELMORA_UNATTENDED", "1");
    env.remove("VELMORA_HOME");
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {"--root", paths_.data_root});
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  static bool WaitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > ms) return false;
      QTest::qWait(50);
    }
    return true;
  }

  void ExpectOrderlyExit(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit)
        << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QSettings ini(IniFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.allKeys().size(), 14);
    EXPECT_TRUE(QFile::exists(DataFile("SearchKeys.txt")));
  }

  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(ProgramTest, SecondCopyRefusesAndTheFirstEndsOnSigterm) {
  QProcess& first = Start();
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(RuntimeDir() + "/Velm.lock"); }, 15000));
  ASSERT_TRUE(WaitFor([&] { return QFileInfo(paths_.data_root + "Downloads").isDir(); }, 15000));

  QProcess& second = Start();
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardError().contains("Velmora: Velmora is already running."));
  EXPECT_EQ(first.state(), QProcess::Running);
  // The refused copy saved nothing.
  EXPECT_EQ(QSettings(IniFile(), QSettings::IniFormat).allKeys().size(), 2);

  ExpectOrderlyExit(first);  // still in the splash window
}

TEST_F(ProgramTest, SigtermEndsTheRunningMainWindow) {
  QProcess& program = Start();
  ASSERT_TRUE(program.waitForStarted(10000));
  QTest::qWait(6500);  // past the five-second splash
  ASSERT_EQ(program.state(), QProcess::Running);
  ExpectOrderlyExit(program);
}

}  // namespace
}  // namespace velmora
