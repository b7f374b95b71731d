/*
 * Pairs a list of tabs with a stack of pages, matched by index: row n of the list belongs to page
 * n. A page is chosen through the list, whose row change switches the stack and then calls
 * OnChange, so a click and SetActivePageIndex take the same path.
 */
#include "platform/widgets/pages/page_control.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>

namespace tvwidgets {

TPageControl::TPageControl(QWidget* parent)
    : QWidget(parent), FTabs(new QListWidget(this)), FPages(new QStackedWidget(this)) {
  FTabs->setObjectName("Tabs");
  FPages->setObjectName("Pages");
  FTabs->setViewMode(QListView::ListMode);
  FTabs->setFlow(QListView::TopToBottom);
  FTabs->setMovement(QListView::Static);
  FTabs->setSelectionMode(QAbstractItemView::SingleSelection);
  FTabs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FTabs->setSpacing(1);
  FTabs->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  SetImageSize(24);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(FTabs);
  layout->addWidget(FPages, 1);
  connect(FTabs, &QListWidget::currentRowChanged, this, [this](int row) {
    // The list reports -1 when no row is current. A row whose page is already showing is skipped,
    // so OnChange is not called for it.
    if (row < 0 || row == FPages->currentIndex()) return;
    FPages->setCurrentIndex(row);
    if (OnChange) OnChange(row);
  });
}

int TPageControl::AddPage(QWidget* page, const QString& caption, const QIcon& icon) {
  // The page enters the stack before its tab enters the list, so no tab row exists without a page.
  FPages->addWidget(page);
  auto* tab = new QListWidgetItem(icon, caption, FTabs);
  tab->setSizeHint(QSize(tab->sizeHint().width(), FTabs->iconSize().height() + 10));
  if (FTabs->count() == 1) {
    // The stack shows its first page by itself; the tab is selected to match, silently, so that
    // adding a page does not look like a change made by the user.
    const QSignalBlocker blocker(FTabs);
    FTabs->setCurrentRow(0);
  }
  FitTabs();
  return FPages->count() - 1;
}

int TPageControl::PageCount() const {
  return FPages->count();
}

QWidget* TPageControl::Page(int index) const {
  return FPages->widget(index);
}

QString TPageControl::Caption(int index) const {
  const QListWidgetItem* tab = FTabs->item(index);
  return tab ? tab->text() : QString();
}

int TPageControl::ActivePageIndex() const {
  return FPages->currentIndex();
}

void TPageControl::SetActivePageIndex(int index) {
  if (index < 0 || index >= FPages->count()) return;
  FTabs->setCurrentRow(index);
}

void TPageControl::SetImageSize(int size) {
  FTabs->setIconSize(QSize(size, size));
  FitTabs();
}

// The column is as wide as its widest caption, so that no caption is cut off.
void TPageControl::FitTabs() {
  int widest = 0;
  const QFontMetrics metrics(FTabs->font());
  for (int i = 0; i < FTabs->count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(FTabs->item(i)->text()));
  // With a widest caption of 80, icons of 24 and a frame of 1, the column is 80 + 24 + 2 + 28 =
  // 134 wide.
  FTabs->setFixedWidth(widest + FTabs->iconSize().width() + 2 * FTabs->frameWidth() + 28);
}

}  // namespace tvwidgets
