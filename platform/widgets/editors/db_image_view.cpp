#include "platform/widgets/editors/db_image_view.h"

#include <QPainter>
#include <span>

#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/image/image.h"
#include "platform/widgets/grid/grid_image.h"

namespace tvwidgets {

// The picture follows records and field changes, not state changes: a blob read while a post
// changes the state makes the engine refuse that post as a record changed by another cursor.
class TDBImageView::TLink : public tvds::TDataLink {
 public:
  explicit TLink(TDBImageView& view) : FView(view) {}

 protected:
  void ActiveChanged() override { FView.ShowField(); }
  void RecordChanged(tvds::TField*) override { FView.ShowField(); }

 private:
  TDBImageView& FView;
};

TDBImageView::TDBImageView(QWidget* parent) : QWidget(parent), FLink(std::make_unique<TLink>(*this)) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TDBImageView::~TDBImageView() = default;

void TDBImageView::Bind(tvds::TDataSource* source, const std::string& fieldName) {
  FFieldName = fieldName;
  FLink->SetDataSource(source);
  ShowField();
}

void TDBImageView::ShowField() {
  std::string bytes;
  tvds::TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet && !dataSet->IsEmpty())
    if (tvds::TField* field = dataSet->FindField(FFieldName); field && !field->IsNull())
      bytes = field->AsString();
  if (bytes == FBytes && (!bytes.empty() || FPicture.isNull())) return;
  FBytes = bytes;
  FPicture = QImage();
  if (!bytes.empty()) {
    try {
      FPicture = gridparts::ToQImage(tvimage::DecodeImage(bytes));
    } catch (const std::exception&) {
      // A picture that does not decode shows nothing; the field keeps its bytes.
    }
  }
  update();
}

QRect TDBImageView::PictureRect() const {
  if (FPicture.isNull()) return {};
  const QRect box = rect();
  if (FPicture.width() <= box.width() && FPicture.height() <= box.height())
    return QRect(box.x() + (box.width() - FPicture.width()) / 2,
                 box.y() + (box.height() - FPicture.height()) / 2, FPicture.width(), FPicture.height());
  return gridparts::FitRect(FPicture.size(), box);
}

void TDBImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QRect target = PictureRect();
  if (target.isEmpty()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, FPicture);
}

}  // namespace tvwidgets
