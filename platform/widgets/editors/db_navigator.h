#pragma once
// TDBNavigator: the buttons that move through a data source's dataset and delete its current row:
// first, prior, next, last ("ButtonFirst", "ButtonPrior", "ButtonNext", "ButtonLast") and delete
// ("ButtonDelete").
//
// - First and prior are enabled while the dataset is active and not at its start, next and last
//   while not at its end; delete while it has a row (or a pending insert) and can be modified.
//   A pending edit or insert enables every move (moving posts or drops it, as the dataset does).
// - Delete asks "Do you want to delete this item?" and deletes the current row on Yes (a pending
//   insert is dropped).
// - BeforeAction runs before each button's work (a dialog drops a row it never posts there).
// Each button runs in the application's guard. The data source must outlive the binding or be
// unset first. GUI thread only.

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/dataset/data_link.h"

class QToolButton;

namespace tvwidgets {

enum class TNavigateButton { First, Prior, Next, Last, Delete };

class TDBNavigator : public QWidget {
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(tvds::TDataSource* source);
  QToolButton* Button(TNavigateButton button) const { return FButtons[static_cast<int>(button)]; }
  // Runs the button's work as a click does (the question included).
  void Click(TNavigateButton button);

  std::function<void(TNavigateButton button)> BeforeAction;

 private:
  class TLink;
  void UpdateButtons();

  std::unique_ptr<TLink> FLink;
  QToolButton* FButtons[5] = {};
};

}  // namespace tvwidgets
