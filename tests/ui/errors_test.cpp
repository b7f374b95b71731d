// Exceptions never cross the event loop: every entry from Qt into our code, by every kind of
// failure, reaches the one error display and the program goes on.

#include <QCoreApplication>
#include <QEvent>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <functional>

#include "data/data_action.h"
#include "data/data_catalogue.h"
#include "data/exceptions.h"
#include "data/trace_log.h"
#include "engine/storage/engine_error.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/db_error.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dataset_model.h"
#include "tests/support/ui/screen_fixture.h"
#include "ui/action_binding.h"
#include "ui/shell/qt_scheduler.h"

namespace {

using tvtest::Dialogs;
using tvwidgets::TApplication;

// A widget whose own event handler lets an exception escape.
class TFailingWidget : public QWidget {
 public:
  // The type lies in the range Qt leaves to applications, so paint, show or focus events from Qt
  // itself do not set off Raise.
  static constexpr QEvent::Type Failing = static_cast<QEvent::Type>(QEvent::User + 7);
  // Must be set before a Failing event is sent: calling an empty std::function throws
  // std::bad_function_call, which would reach the display in place of the intended failure.
  std::function<void()> Raise;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == Failing) Raise();
    return QWidget::event(event);
  }
};

struct TKind {
  const char* Name;
  std::function<void()> Raise;
  // The error box's text; empty for the silent kinds.
  QString Shown;
  // When false, the test demands that the trace log does not grow at all during the run.
  bool Logged;
};

// The rows are built on the first call and live until the program ends, so references into them
// stay valid. EngineText picks the engine error by position, so that row has to stay at index 1.
const std::vector<TKind>& Kinds() {
  static const std::vector<TKind> kinds = {
      {"ENonLoggedException", [] { throw tvdata::ENonLoggedException("The tenant has no property."); },
       "The tenant has no property.", false},
      {"engine error",
       [] {
         // Shown is left empty for this row although it does bring up a box. Its text comes from
         // the exception itself, and the test tells the row from the silent ones by its Name.
         deziva::TErrorContext context;
         context.Code = 11010;
         context.Names.TableName = "Tenant";
         throw deziva::EDEZIVAEngineError(context);
       },
       "", false},
      {"std::runtime_error", [] { throw std::runtime_error("index out of step"); },
       QString(TApplication::UnexpectedLine) + "\n\nindex out of step", true},
      {"EAbort", [] { throw tvds::EAbort(); }, "", false},
      {"EUserCanceledException", [] { throw tvdata::EUserCanceledException(); }, "", false},
  };
  return kinds;
}

struct TEntry {
  const char* Name;
  // Makes the failure reach Qt's side through this entry and returns once it was handled.
  std::function<void(const std::function<void()>& raise)> Run;
};

class ErrorsTest : public tvtest::TScreenTest {
 protected:
  // Throws the engine error once outside any entry and catches it here, which gives the exact text
  // the box must show without repeating the wording in the test.
  std::string EngineText() {
    try {
      Kinds()[1].Raise();
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
};

TEST_F(ErrorsTest, EveryEntryShowsEveryKindAsItShould) {
  tvui::TQtScheduler scheduler;
  tvds::TDataSet& tenants = *OpenModule().Table("tblTenant");
  tenants.Open();
  const std::vector<TEntry> entries = {
      {"execute handler",
       [](const std::function<void()>& raise) {
         tvdata::TDataAction action({.Name = "ActionFailing", .Caption = "Fail"});
         action.SetOnExecute([&](tvdata::TDataAction&) { raise(); });
         tvui::TActionBinder binder;
         binder.Bind(action).trigger();
       }},
      {"update handler",
       [](const std::function<void()>& raise) {
         tvdata::TDataAction action({.Name = "ActionFailing", .Caption = "Fail"});
         action.SetOnUpdate([&](tvdata::TDataAction&) { raise(); });
         tvui::TActionBinder binder;
         binder.Bind(action);
         TApplication::Instance().RunIdlePass();
       }},
      {"scheduler callback",
       [&scheduler](const std::function<void()>& raise) {
         int fired = 0;
         auto timer = scheduler.CreateTimer([&] {
           // Counted before raise(), which leaves the callback by throwing; counted afterwards,
           // fired would stay 0 and the wait below would run into its timeout.
           ++fired;
           raise();
         });
         timer->Start(0);
         ASSERT_TRUE(QTest::qWaitFor([&] { return fired > 0; }));
         // A callback that raises leaves its timer armed.
         EXPECT_TRUE(timer->Active());
         // The armed timer would otherwise fire again at the next event processing and raise a
         // failure that no expectation covers.
         timer->Stop();
       }},
      {"model read during paint",
       [&tenants](const std::function<void()>& raise) {
         tvds::TDataSource source;
         source.SetDataSet(&tenants);
         tvwidgets::TDataSetModel model;
         model.SetDataSource(&source);
         // The table is shared by all the runs and outlives this one, while the handler holds
         // raise by reference, so it has to be cleared again before Run returns.
         tenants.FieldByName("TenantName").OnGetText = [&](tvds::TField&, std::string&, bool) { raise(); };
         QTableView view;
         view.setModel(&model);
         view.resize(500, 300);
         view.show();
         // A paint that keeps failing: the second shows nothing more.
         for (int paint = 0; paint < 2; ++paint) view.grab();
         tenants.FieldByName("TenantName").OnGetText = nullptr;
         // Taken apart from the outside in: the view lets go of the model and the model of its
         // source while all three still exist.
         view.setModel(nullptr);
         model.SetDataSource(nullptr);
       }},
      {"widget event handler",
       [](const std::function<void()>& raise) {
         TFailingWidget widget;
         widget.Raise = raise;
         QEvent event(TFailingWidget::Failing);
         QCoreApplication::sendEvent(&widget, &event);
       }},
      {"application exception handler",
       [](const std::function<void()>& raise) {
         try {
           raise();
         } catch (...) {
           tvds::HandleApplicationException(std::current_exception());
         }
       }},
  };
  // Logging is on for the whole table, so an unchanged log means that the kind was not logged, not
  // that logging was off.
  tvdata::SetLogging(true);
  for (const TEntry& entry : entries) {
    for (const TKind& kind : Kinds()) {
      SCOPED_TRACE(std::string(entry.Name) + " / " + kind.Name);
      const QString shown = kind.Shown.isEmpty() && std::string(kind.Name) == "engine error"
                                ? QString::fromStdString(EngineText())
                                : kind.Shown;
      // Registered before the entry runs, because the box opens inside Run. The silent kinds
      // register nothing.
      if (!shown.isEmpty()) Dialogs().ExpectError(shown);
      const std::string logBefore = tvtest::ReadFileText(tvdata::TraceLog().Path());
      entry.Run(kind.Raise);
      EXPECT_EQ(Dialogs().Pending(), 0u);
      const std::string logAfter = tvtest::ReadFileText(tvdata::TraceLog().Path());
      // Cuts off what was there before the run: with 120 bytes before and 200 after, the last 80
      // remain. The min keeps the position within the string if the log has become shorter, where
      // substr would throw std::out_of_range.
      const std::string added = logAfter.substr(std::min(logBefore.size(), logAfter.size()));
      if (kind.Logged)
        EXPECT_NE(added.find("Unexpected error std::runtime_error: index out of step"), std::string::npos)
            << added;
      else
        EXPECT_EQ(added, "");
    }
  }
  tvdata::SetLogging(false);
}

TEST_F(ErrorsTest, AFailureThatRepeatsWhileItsBoxIsOpenShowsOneBox) {
  TFailingWidget widget;
  widget.Raise = [] { throw std::runtime_error("paint failed"); };
  int repeats = 0;
  // The count is taken as a difference, so boxes already recorded do not matter.
  const qsizetype before = Dialogs().Shown().count("MessageError");
  Dialogs().Expect("MessageError", [&](QWidget& box) {
    // The same failure again while its box is open: no second box.
    for (int i = 0; i < 3; ++i) {
      QEvent event(TFailingWidget::Failing);
      QCoreApplication::sendEvent(&widget, &event);
      ++repeats;
    }
    tvtest::Click(box, "ButtonOK");
  });
  QEvent event(TFailingWidget::Failing);
  QCoreApplication::sendEvent(&widget, &event);
  // Shows that the handler ran while the box was open and that each nested sendEvent returned
  // instead of letting the exception through.
  EXPECT_EQ(repeats, 3);
  EXPECT_EQ(Dialogs().Shown().count("MessageError") - before, 1);
}

}  // namespace
