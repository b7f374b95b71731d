/*
 * Builds a row of five tool buttons that act on the dataset behind a data source, and enables them
 * by that dataset's position and state. A press runs through the application's guard into Click,
 * which asks the link for the dataset, does the work and calls UpdateButtons. Changes made
 * elsewhere reach UpdateButtons through the nested data link, so the buttons follow the dataset
 * whoever moves it.
 */
#include "platform/widgets/editors/db_navigator.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "platform/dataset/dataset.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialogs.h"

namespace tvwidgets {

class TDBNavigator::TLink : public tvds::TDataLink {
 public:
  explicit TLink(TDBNavigator& navigator) : FNavigator(navigator) {}

 protected:
  void ActiveChanged() override { FNavigator.UpdateButtons(); }
  void DataSetChanged() override { FNavigator.UpdateButtons(); }
  void EditingChanged() override { FNavigator.UpdateButtons(); }

 private:
  TDBNavigator& FNavigator;
};

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), FLink(std::make_unique<TLink>(*this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  const struct {
    const char* Name;
    const char* Hint;
    QStyle::StandardPixmap Icon;
  } buttons[] = {{"ButtonFirst", "First record", QStyle::SP_MediaSkipBackward},
                 {"ButtonPrior", "Prior record", QStyle::SP_MediaSeekBackward},
                 {"ButtonNext", "Next record", QStyle::SP_MediaSeekForward},
                 {"ButtonLast", "Last record", QStyle::SP_MediaSkipForward},
                 {"ButtonDelete", "Delete record", QStyle::SP_DialogDiscardButton}};
  // The index doubles as the TNavigateButton value, so the table must keep the enum's order: row
  // 4, ButtonDelete, becomes FButtons[4] and Click(TNavigateButton::Delete).
  for (int i = 0; i < 5; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(buttons[i].Name);
    button->setToolTip(buttons[i].Hint);
    button->setIcon(style()->standardIcon(buttons[i].Icon));
    button->setAutoRaise(true);
    connect(button, &QToolButton::clicked, this, [this, i] {
      TApplication::Instance().Guard([this, i] { Click(static_cast<TNavigateButton>(i)); });
    });
    layout->addWidget(button);
    FButtons[i] = button;
  }
  // With no data source yet the link is inactive, so all the buttons start disabled.
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(tvds::TDataSource* source) {
  FLink->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::Click(TNavigateButton button) {
  tvds::TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (!dataSet) return;
  // The question comes first: a No leaves BeforeAction unrun and the dataset untouched.
  if (button == TNavigateButton::Delete && !Confirm("Do you want to delete this item?")) return;
  if (BeforeAction) BeforeAction(button);
  // BeforeAction is the owner's code and may have closed the dataset, so this is asked again
  // before any move.
  if (!dataSet->Active()) return;
  switch (button) {
    case TNavigateButton::First:
      dataSet->First();
      break;
    case TNavigateButton::Prior:
      dataSet->Prior();
      break;
    case TNavigateButton::Next:
      dataSet->Next();
      break;
    case TNavigateButton::Last:
      dataSet->Last();
      break;
    case TNavigateButton::Delete:
      // A pending insert can be dropped even when the dataset counts as empty, hence the test of
      // the state beside IsEmpty.
      if (dataSet->State() == tvds::TDataSetState::dsInsert || !dataSet->IsEmpty()) dataSet->Delete();
      break;
  }
  UpdateButtons();
}

void TDBNavigator::UpdateButtons() {
  tvds::TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  const bool active = dataSet != nullptr;
  const bool editing = active && (dataSet->State() == tvds::TDataSetState::dsEdit ||
                                  dataSet->State() == tvds::TDataSetState::dsInsert);
  // A pending edit overrides the position: with Bof true, First and Prior are disabled while
  // browsing but enabled in dsEdit or dsInsert.
  const bool back = active && (editing || !dataSet->Bof());
  const bool forward = active && (editing || !dataSet->Eof());
  Button(TNavigateButton::First)->setEnabled(back);
  Button(TNavigateButton::Prior)->setEnabled(back);
  Button(TNavigateButton::Next)->setEnabled(forward);
  Button(TNavigateButton::Last)->setEnabled(forward);
  Button(TNavigateButton::Delete)
      ->setEnabled(active && (editing || !dataSet->IsEmpty()) && dataSet->CanModify());
}

}  // namespace tvwidgets
