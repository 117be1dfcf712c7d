#include "app/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

class Throwing : public QObject {
 public:
  int handled = 0;
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("handler failed");
    ++handled;
    return QObject::event(event);
  }
};

TEST(VelmoraApplication, ExceptionsFromHandlersAreDroppedAndTheLoopGoesOn) {
  ASSERT_NE(qobject_cast<TVelmoraApplication*>(QCoreApplication::instance()), nullptr);
  Throwing target;
  QEvent failing(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&target, &failing));
  // Posted events and timers keep being delivered afterwards.
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&target, new QEvent(QEvent::MaxUser));
  QCoreApplication::processEvents();
  EXPECT_EQ(target.handled, 1);
}

}  // namespace
}  // namespace velmora
