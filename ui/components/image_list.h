#pragma once
// TImageList: an indexed list of icons of one size, addressed by the indexes the forms name. An
// index outside the list answers a null icon, never a failure, as a form that names a picture the
// list lacks then shows none. The list owns its icons; Qt derives an icon's disabled look itself.
//
// GUI thread only.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <vector>

namespace tvui {

class TImageList {
 public:
  TImageList(QString name, int size) : FName(std::move(name)), FSize(size) {}

  const QString& Name() const { return FName; }
  int Width() const { return FSize; }
  int Height() const { return FSize; }
  QSize ImageSize() const { return {FSize, FSize}; }
  int Count() const { return static_cast<int>(FIcons.size()); }

  void Add(const QIcon& icon) { FIcons.push_back(icon); }
  // A null icon for an index below 0 or not below Count().
  QIcon Icon(int index) const { return Has(index) ? FIcons[static_cast<size_t>(index)] : QIcon(); }
  // The image at the list's size; a null pixmap where Icon is null.
  QPixmap Pixmap(int index, QIcon::Mode mode = QIcon::Normal) const {
    return Has(index) ? FIcons[static_cast<size_t>(index)].pixmap(ImageSize(), 1.0, mode) : QPixmap();
  }
  bool Has(int index) const { return index >= 0 && index < Count(); }

 private:
  QString FName;
  int FSize;
  std::vector<QIcon> FIcons;
};

}  // namespace tvui
