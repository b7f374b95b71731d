#pragma once
// TDBImageView: the picture held in a BLOB field of a data source's current record, decoded
// through the image layer (JPEG, PNG, JPEG-2000) and drawn fitted to the view, centred, keeping
// its proportions: a large picture is shrunk, a small one is never enlarged. An empty field, a
// missing field and bytes that do not decode show nothing and raise nothing. The picture is
// decoded again only when the field's bytes change. Read-only. GUI thread only.

#include <QImage>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/dataset/data_link.h"

namespace tvwidgets {

class TDBImageView : public QWidget {
 public:
  explicit TDBImageView(QWidget* parent = nullptr);
  ~TDBImageView() override;

  void Bind(tvds::TDataSource* source, const std::string& fieldName);
  // The picture shown (null when nothing is).
  const QImage& Picture() const { return FPicture; }
  // Where the picture is drawn in the view (empty when nothing is).
  QRect PictureRect() const;

  QSize sizeHint() const override { return {320, 240}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class TLink;
  void ShowField();

  std::unique_ptr<TLink> FLink;
  std::string FFieldName;
  std::string FBytes;
  QImage FPicture;
};

}  // namespace tvwidgets
