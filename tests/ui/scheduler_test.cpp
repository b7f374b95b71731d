// The data layer's timers on the real Qt loop.

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <string>
#include <vector>

#include "data/delayed_calls.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/shell/qt_scheduler.h"

namespace {

using tvtest::Dialogs;
using tvtest::WaitFor;
using tvwidgets::TApplication;

// Exercises one-shot delayed calls and plain timers on the running event loop: the order they run
// in, their running inside a modal dialog, their being held back while pending messages are
// processed, and what an exception or a stop does to them. Shared takes its timer from Qt, so Qt
// is declared first and destroyed last. The tests arm some work, then spin WaitFor until a local
// that the callback captured by reference has changed. Dialogs a test provokes are scripted before
// the step that opens them.
class SchedulerTest : public tvtest::TScreenTest {
 protected:
  tvui::TQtScheduler Qt;
  tvdata::TqrwSharedTimer Shared{Qt};
};

TEST_F(SchedulerTest, DelayedCallsRunInDueOrder) {
  std::vector<int> order;
  // The delays lie far enough apart that a loaded machine pausing between two calls cannot
  // swap their due times.
  for (int delay : {300, 50, 200, 125})
    Shared.DelayedNotifyEx(delay, nullptr, 0, "", [&order, delay](void*) { order.push_back(delay); });
  // Waiting on the count keeps the four by-reference captures of order alive until the last call
  // has run.
  ASSERT_TRUE(WaitFor([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{50, 125, 200, 300}));
}

TEST_F(SchedulerTest, ACallThatFallsDueWhileAModalDialogIsOpenRunsInsideIt) {
  QString modalWhenRun;
  bool ran = false;
  Dialogs().Expect("MessageInformation", [&](QWidget& box) {
    Shared.DelayedNotifyEx(5, nullptr, 0, "", [&](void*) {
      ran = true;
      // The modal window is read inside the call: read after ShowInfo returned, it could not show
      // that the box was still open when the call ran.
      if (QWidget* modal = QApplication::activeModalWidget()) modalWhenRun = modal->objectName();
    });
    // Holds the box open until the 5 ms call has run; clicking OK at once would close it first.
    WaitFor([&] { return ran; });
    tvtest::Click(box, "ButtonOK");
  });
  tvwidgets::ShowInfo("Waiting");
  EXPECT_TRUE(ran);
  EXPECT_EQ(modalWhenRun, "MessageInformation");
}

class TCountingButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++Paints;
    QPushButton::paintEvent(event);
  }
};

TEST_F(SchedulerTest, PendingMessagesRepaintButRunNeitherADueCallNorAQueuedClick) {
  TCountingButton button("Pay");
  button.resize(120, 40);
  button.show();
  // The first paint must be over before the count is sampled, so that a later rise comes from
  // update().
  ASSERT_TRUE(WaitFor([&] { return button.Paints > 0; }));
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  std::vector<std::string> order;
  auto timer = Qt.CreateTimer([&] { order.push_back("timer"); });
  QObject::connect(&button, &QPushButton::clicked, [&] { order.push_back("click"); });

  timer->Start(0);
  const QPointF inside(10, 10);
  // Posted, not sent, so press and release wait in the event queue as real input would. The queue
  // takes ownership of both events.
  QCoreApplication::postEvent(
      &button, new QMouseEvent(QEvent::MouseButtonPress, inside, button.mapToGlobal(inside), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      &button, new QMouseEvent(QEvent::MouseButtonRelease, inside, button.mapToGlobal(inside), Qt::LeftButton,
                               Qt::NoButton, Qt::NoModifier));
  const int paints = button.Paints;
  button.update();
  // By now a due timer, a full click and a repaint are all waiting; the repaint alone may get
  // through this call.
  Shell.ProcessMessages();
  EXPECT_GT(button.Paints, paints);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(order.empty());

  ASSERT_TRUE(WaitFor([&] { return clicks == 1 && !order.empty(); }));
  timer->Stop();
  // Timer entries may appear in any number before Stop, so the clicks alone are counted.
  EXPECT_EQ(std::count(order.begin(), order.end(), "click"), 1);
}

TEST_F(SchedulerTest, ACallbackThatRaisesReachesTheErrorDisplayAndLaterCallsStillRun) {
  bool second = false;
  Shared.DelayedNotifyEx(5, nullptr, 0, "", [](void*) { throw std::runtime_error("the alarm failed"); });
  // Due 10 ms after the throwing call, so it runs only if the exception did not end the shared
  // timer's work.
  Shared.DelayedNotifyEx(15, nullptr, 0, "", [&](void*) { second = true; });
  Dialogs().ExpectError(QString(TApplication::UnexpectedLine) + "\n\nthe alarm failed");
  ASSERT_TRUE(WaitFor([&] { return second; }));
  EXPECT_EQ(Dialogs().Pending(), 0u);
}

TEST_F(SchedulerTest, ARearmedTimerFiresAndAStoppedOneDoesNot) {
  int fired = 0;
  // Declared before it is assigned so that the callback can capture it by reference and stop its
  // own timer.
  std::unique_ptr<tvdata::TTimer> alarm;
  alarm = Qt.CreateTimer([&] {
    ++fired;
    alarm->Stop();
  });
  EXPECT_FALSE(alarm->Active());
  alarm->Start(5);
  EXPECT_TRUE(alarm->Active());
  EXPECT_EQ(alarm->Interval(), 5);
  ASSERT_TRUE(WaitFor([&] { return fired == 1; }));
  EXPECT_FALSE(alarm->Active());
  alarm->Start(10);
  ASSERT_TRUE(WaitFor([&] { return fired == 2; }));
  // Stopped: a later timer's fire finds the alarm silent.
  alarm->Start(5);
  alarm->Stop();
  bool later = false;
  auto other = Qt.CreateTimer([&] { later = true; });
  // At 30 ms this fires well after the 5 ms alarm would have; an alarm still armed would have made
  // fired 3.
  other->Start(30);
  ASSERT_TRUE(WaitFor([&] { return later; }));
  other->Stop();
  EXPECT_EQ(fired, 2);
}

class TFailingPaint : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { throw std::runtime_error("cannot paint"); }
};

TEST_F(SchedulerTest, AnErrorBoxOpenedWhilePendingMessagesRunTakesInput) {
  TFailingPaint widget;
  widget.resize(50, 50);
  // The click has to reach the box although the box is opened from a paint running inside
  // ProcessMessages.
  Dialogs().Expect("MessageError", [](QWidget& box) { tvtest::Click(box, "ButtonOK"); });
  widget.show();
  widget.update();
  Shell.ProcessMessages();
  EXPECT_EQ(Dialogs().Pending(), 0u);
  // A hidden widget is not painted, so the throwing paintEvent cannot run again with no dialog
  // scripted for it.
  widget.hide();
}

}  // namespace
