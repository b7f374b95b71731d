/*
 * Shows one of several views at a time under a tab bar, and offers a ticked list for showing and
 * hiding a table view's bands and columns. Adding, renaming, showing or hiding a level goes
 * through LevelChanged, which rebuilds the tabs and passes the level to show on to Activate; a
 * click on a tab enters Activate directly. FUpdating mutes the tab bar's signal while the tabs are
 * changed from code, and FFilling does the same for the chooser's list.
 */
#include "platform/widgets/grid/grid.h"

#include <QApplication>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/widgets/application.h"
#include "platform/widgets/grid/grid_card_view.h"
#include "platform/widgets/grid/grid_table_view.h"

namespace tvwidgets {

TGridLevel::TGridLevel(TGrid& grid, const QString& name, const QString& caption, QWidget& view)
    : FGrid(grid), FView(view), FCaption(caption) {
  setObjectName(name);
}

void TGridLevel::SetCaption(const QString& caption) {
  FCaption = caption;
  FGrid.LevelChanged();
}

void TGridLevel::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  FGrid.LevelChanged();
}

TGrid::TGrid(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  FTabs = new QTabBar(this);
  FTabs->setObjectName(name + "Tabs");
  FTabs->setExpanding(false);
  FStack = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FTabs);
  layout->addWidget(FStack, 1);
  // A tab carries its level's address because tab and level indices differ once a level is hidden:
  // with A, a hidden B and C, tab 1 is C.
  connect(FTabs, &QTabBar::currentChanged, this, [this](int tab) {
    if (FUpdating || tab < 0) return;
    Activate(static_cast<TGridLevel*>(FTabs->tabData(tab).value<void*>()));
  });
}

TGrid::~TGrid() {
  OnActiveTabChanged = nullptr;
}

TGridLevel& TGrid::AddLevel(const QString& name, const QString& caption, QWidget& view) {
  FLevels.push_back(std::make_unique<TGridLevel>(*this, name, caption, view));
  FStack->addWidget(&view);
  LevelChanged();
  return *FLevels.back();
}

TGridLevel& TGrid::InsertLevel(int position, const QString& name, const QString& caption, QWidget& view) {
  // With three levels, position 9 gives 3, which appends, and -1 gives 0, the front.
  const auto at = FLevels.begin() + std::clamp(position, 0, LevelCount());
  TGridLevel& level = **FLevels.insert(at, std::make_unique<TGridLevel>(*this, name, caption, view));
  // The stack's order may differ from the levels' order, as Activate picks the page by widget and
  // not by index.
  FStack->addWidget(&view);
  LevelChanged();
  return level;
}

TGridLevel* TGrid::LevelByName(const QString& name) const {
  for (const auto& level : FLevels)
    if (level->objectName() == name) return level.get();
  return nullptr;
}

void TGrid::SetActiveLevel(TGridLevel& level) {
  if (level.Visible()) Activate(&level);
}

QWidget* TGrid::FocusedView() const {
  // Climbing from the focused widget meets the innermost view first. When the focus lies outside
  // the grid, the climb runs on to the top-level window and may pass another grid's view, so
  // isAncestorOf must confirm the match.
  for (QWidget* widget = QApplication::focusWidget(); widget && widget != this;
       widget = widget->parentWidget())
    if (dynamic_cast<TGridTableView*>(widget) || dynamic_cast<TGridCardView*>(widget))
      if (isAncestorOf(widget)) return widget;
  return FActive ? &FActive->View() : nullptr;
}

void TGrid::LevelChanged() {
  // The tabs are made again from the visible levels; the active one stays when it is visible.
  FUpdating = true;
  while (FTabs->count() > 0) FTabs->removeTab(0);
  // With A, B and C visible and B active, hiding B leaves this null, and the loop below takes A,
  // the first visible level.
  TGridLevel* active = FActive && FActive->Visible() ? FActive : nullptr;
  for (const auto& level : FLevels) {
    if (!level->Visible()) continue;
    const int tab = FTabs->addTab(level->Caption());
    FTabs->setTabData(tab, QVariant::fromValue(static_cast<void*>(level.get())));
    if (!active) active = level.get();
  }
  FUpdating = false;
  Activate(active);
}

void TGrid::Activate(TGridLevel* level) {
  FUpdating = true;
  for (int tab = 0; tab < FTabs->count(); ++tab)
    if (FTabs->tabData(tab).value<void*>() == level) FTabs->setCurrentIndex(tab);
  FUpdating = false;
  if (level) FStack->setCurrentWidget(&level->View());
  FStack->setVisible(level != nullptr);
  // Rebuilt tabs need their current tab and page set again even for the same level, so this return
  // comes after both and skips just the event.
  if (level == FActive) return;
  FActive = level;
  if (OnActiveTabChanged) TApplication::Instance().Guard([&] { OnActiveTabChanged(*this, level); });
}

// ---- the column chooser

TGridColumnChooser::TGridColumnChooser(TGridTableView& view, QWidget* parent) : QWidget(parent), FView(view) {
  setObjectName(view.objectName() + "Customization");
  FList = new QListWidget(this);
  FList->setObjectName("List");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FList);
  connect(FList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (FFilling) return;
    const QString name = item->data(Qt::UserRole).toString();
    const bool shown = item->checkState() == Qt::Checked;
    TApplication::Instance().Guard([&] {
      // A band wins when a band and a column share a name.
      if (TGridBand* band = FView.BandByName(name))
        band->SetVisible(shown);
      else if (TGridColumn* column = FView.ColumnByName(name))
        column->SetVisible(shown);
    });
  });
  Refill();
}

void TGridColumnChooser::Refill() {
  // Setting the data, check state or font of an entry already in the list emits itemChanged;
  // without the flag, filling would write half-made ticks back to the view.
  FFilling = true;
  FList->clear();
  auto add = [&](const QObject& item, const QString& caption, bool visible, bool band) {
    auto* entry = new QListWidgetItem(caption, FList);
    entry->setData(Qt::UserRole, item.objectName());
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    entry->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
    if (band) {
      QFont font = entry->font();
      font.setBold(true);
      entry->setFont(font);
    }
  };
  if (FView.Banded())
    for (int b = 0; b < FView.BandCount(); ++b) {
      const TGridBand& band = FView.Band(b);
      if (band.VisibleForCustomization()) add(band, band.Caption(), band.Visible(), true);
    }
  for (TGridColumn* column : FView.ColumnsInOrder())
    if (column->VisibleForCustomization()) add(*column, column->Caption(), column->Visible(), false);
  FFilling = false;
}

}  // namespace tvwidgets
