#pragma once
// TPageControl: pages stacked beside a column of tabs on the left. Each tab shows an icon of the
// control's image size (24 x 24 unless set) and its caption written across, one tab per row.
//
// - AddPage appends a page (the control takes it over) with its caption and icon; pages keep the
//   order they were added in. Clicking a tab, or SetActivePageIndex, makes its page the visible
//   one and then calls OnChange with the new index (not when the index stays the same).
// - ActivePageIndex is -1 while there is no page.
//
// Object names: the tab column "Tabs", the page stack "Pages". GUI thread only.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>

class QListWidget;
class QStackedWidget;

namespace tvwidgets {

class TPageControl : public QWidget {
 public:
  explicit TPageControl(QWidget* parent = nullptr);

  // Returns the new page's index.
  int AddPage(QWidget* page, const QString& caption, const QIcon& icon);
  int PageCount() const;
  QWidget* Page(int index) const;
  QString Caption(int index) const;
  int ActivePageIndex() const;
  // An index outside the pages is ignored.
  void SetActivePageIndex(int index);
  void SetImageSize(int size);
  QListWidget& Tabs() const { return *FTabs; }

  std::function<void(int index)> OnChange;

 private:
  void FitTabs();

  QListWidget* FTabs;
  QStackedWidget* FPages;
};

}  // namespace tvwidgets
