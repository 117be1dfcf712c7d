#include "app/single_instance.h"

#include <QFile>
#include <QHostInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SingleInstance, HeldLockRefusesAndReleasedOrStaleLockIsTaken) {
  QTemporaryDir dir;
  auto first = std::make_unique<TSingleInstance>(dir.path());
  EXPECT_EQ(first->LockPath(), dir.filePath("Velm.lock"));
  EXPECT_FALSE(first->IsAlreadyRunning());
  TSingleInstance second(dir.path());
  EXPECT_TRUE(second.IsAlreadyRunning());
  first.reset();  // the process ended
  EXPECT_FALSE(second.IsAlreadyRunning());
}

TEST(SingleInstance, LockOfADeadProcessIsTakenOver) {
  QTemporaryDir dir;
  QFile stale(dir.filePath("Velm.lock"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  // A process id that cannot be running (above the kernel's limit).
  stale.write("4194399\nvelmora\n" + QHostInfo::localHostName().toUtf8() + "\n");
  stale.close();
  TSingleInstance instance(dir.path());
  EXPECT_FALSE(instance.IsAlreadyRunning());
}

TEST(SingleInstance, MissingRuntimeFolderFallsBackToThePerUserTemporaryLock) {
  TSingleInstance instance("/no/such/runtime/dir");
  EXPECT_TRUE(instance.LockPath().contains("Velm-"));
}

}  // namespace
}  // namespace velmora
