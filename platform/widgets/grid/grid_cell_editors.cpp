// The cell delegate of the grid's table views: each column's editor kind drawn in its cells and
// edited in place through the data-aware editors. The focused row is the dataset's current
// record, so an editor bound to the view's data source and the column's field shows and writes
// that row; the new-item row (no record yet) and plain text columns take the line edit, whose
// value goes through the view model (which starts the insert).

#include <QCheckBox>
#include <QStyleOptionButton>
#include <span>

#include "platform/widgets/editors/choice_editors.h"
#include "platform/widgets/editors/date_edit.h"
#include "platform/widgets/editors/lookup_combo.h"
#include "platform/widgets/editors/number_editors.h"
#include "platform/widgets/editors/text_editors.h"
#include "platform/widgets/grid/grid_image.h"
#include "platform/widgets/grid/grid_view_parts.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

namespace {

constexpr size_t KImageCacheSize = 256;

bool Checked(const QVariant& value, const TGridColumnProperties& properties) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  return value.isValid() && QStringToText(value.toString()) == properties.ValueChecked;
}

// The caption of the radio button storing the value (the value itself when none does).
QString RadioCaption(const QString& value, const TGridColumnProperties& properties) {
  const std::string text = QStringToText(value);
  for (size_t i = 0; i < properties.Values.size() && i < properties.Captions.size(); ++i)
    if (properties.Values[i] == text) return TextToQString(properties.Captions[i]);
  return value;
}

// A kind edited by a data-aware editor of its own (the rest take the line edit).
bool OwnEditor(TGridEditorKind kind) {
  return kind != TGridEditorKind::Text && kind != TGridEditorKind::Hyperlink &&
         kind != TGridEditorKind::Image;
}

}  // namespace

TGridColumn* TGridCellDelegate::ColumnAt(const QModelIndex& index) const {
  const int column = FView.ColumnOfSection(index.column());
  return column >= 0 ? &FView.Column(column) : nullptr;
}

QImage TGridCellDelegate::Image(const QModelIndex& index) const {
  const QByteArray bytes = index.data(Qt::EditRole).toByteArray();
  if (bytes.isEmpty()) return {};
  if (const auto it = FImages.find(bytes); it != FImages.end()) return it->second;
  if (FImages.size() >= KImageCacheSize) FImages.clear();
  QImage image;
  try {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    image = gridparts::ToQImage(
        tvimage::DecodeImage(std::span<const uint8_t>(data, static_cast<size_t>(bytes.size()))));
  } catch (const std::exception&) {
    // Bytes that do not decode leave the cell empty, once: the null image is kept too.
  }
  FImages.emplace(bytes, image);
  return image;
}

void TGridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  opt.state &= ~QStyle::State_Selected;
  TGridColumn* column = ColumnAt(index);
  if (!column || !FView.IsDataRow(index.row())) {
    QStyledItemDelegate::paint(painter, opt, index);
    return;
  }
  const TGridColumnProperties& properties = column->Properties();
  initStyleOption(&opt, index);
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  switch (properties.Kind) {
    case TGridEditorKind::CheckBox:
    case TGridEditorKind::Image:
      opt.text.clear();
      break;
    case TGridEditorKind::Memo:
      // The style lays out line separators, not "\n".
      opt.text = MemoTextToLines(QStringToText(index.data(Qt::EditRole).toString()));
      opt.text.replace(u'\n', QChar::LineSeparator);
      opt.features |= QStyleOptionViewItem::WrapText;
      opt.displayAlignment = (opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
      break;
    case TGridEditorKind::RadioGroup:
      opt.text = RadioCaption(index.data(Qt::EditRole).toString(), properties);
      break;
    case TGridEditorKind::Hyperlink:
      opt.font.setUnderline(true);
      if (!index.data(Qt::ForegroundRole).isValid())
        opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Link));
      break;
    default:
      break;
  }
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  if (properties.Kind == TGridEditorKind::CheckBox) {
    QStyleOptionButton box;
    box.state = QStyle::State_Enabled |
                (Checked(index.data(Qt::EditRole), properties) ? QStyle::State_On : QStyle::State_Off);
    const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, opt.widget);
    box.rect = QStyle::alignedRect(opt.direction, Qt::AlignCenter, indicator.size(), opt.rect);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);
  } else if (properties.Kind == TGridEditorKind::Image) {
    const QImage image = Image(index);
    const QRect box = opt.rect.adjusted(1, 1, -1, -1);
    if (!image.isNull() && !box.isEmpty()) {
      painter->drawImage(gridparts::FitRect(image.size(), box), image);
    }
  }
  const QRect button = FView.EditButtonRect(index.row(), *column);
  if (!button.isEmpty()) {
    QStyleOptionButton panel;
    panel.rect = button;
    panel.state = QStyle::State_Enabled | QStyle::State_Raised;
    style->drawPrimitive(QStyle::PE_PanelButtonTool, &panel, painter, opt.widget);
    if (properties.Kind == TGridEditorKind::Memo) {
      painter->drawText(button, Qt::AlignCenter, "...");
    } else {
      panel.rect = button.adjusted(3, 3, -3, -3);
      style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &panel, painter, opt.widget);
    }
  }
}

QSize TGridCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  TGridColumn* column = ColumnAt(index);
  if (!column || !FView.IsDataRow(index.row()) || column->Properties().Kind != TGridEditorKind::Memo)
    return QStyledItemDelegate::sizeHint(option, index);
  const QString text = MemoTextToLines(QStringToText(index.data(Qt::EditRole).toString()));
  const QFontMetrics metrics(option.font);
  const int lines = column->Properties().MemoLines;
  if (lines > 0) return {column->Width(), lines * metrics.lineSpacing() + 6};
  // Automatic height: the text wrapped at the column's width.
  const QRect bounds =
      metrics.boundingRect(QRect(0, 0, std::max(1, column->Width() - 6), 100000), Qt::TextWordWrap, text);
  return {column->Width(), std::max(metrics.lineSpacing(), bounds.height()) + 6};
}

QWidget* TGridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  TGridColumn* column = ColumnAt(index);
  const TGridEditorKind kind = column ? column->Properties().Kind : TGridEditorKind::Text;
  if (kind == TGridEditorKind::Image) return nullptr;
  if (!column || !OwnEditor(kind) || !FView.IsDataRow(index.row()) || !FView.DataSource())
    return QStyledItemDelegate::createEditor(parent, option, index);
  const TGridColumnProperties& p = column->Properties();
  QWidget* editor = nullptr;
  TDataAware* aware = nullptr;
  const auto made = [&]<class T>(T* widget) {
    editor = widget;
    aware = widget;
    return widget;
  };
  switch (kind) {
    case TGridEditorKind::Memo:
      made(new TDBMemo(parent));
      break;
    case TGridEditorKind::CheckBox:
      made(new TDBCheckBox(parent))->SetValues(p.ValueChecked, p.ValueUnchecked);
      break;
    case TGridEditorKind::ComboBox: {
      TDBComboBox* combo = made(new TDBComboBox(parent));
      combo->SetDropDownList(p.DropDownList);
      combo->SetItems(p.Items, p.Sorted);
      break;
    }
    case TGridEditorKind::Lookup: {
      TDBLookupCombo* combo = made(new TDBLookupCombo(parent));
      if (p.LookupDataSet) combo->SetLookup(p.LookupDataSet, p.KeyField, p.DisplayFields);
      combo->SetDropDownList(p.DropDownList);
      break;
    }
    case TGridEditorKind::Money:
      made(new TDBMoneyEdit(parent))->SetFormat(p.Money);
      break;
    case TGridEditorKind::Date:
    case TGridEditorKind::DateTime:
      made(new TDBDateEdit(kind == TGridEditorKind::Date ? TDateEditKind::Date : TDateEditKind::DateTime,
                           parent));
      break;
    case TGridEditorKind::RadioGroup:
      made(new TDBRadioGroup(parent))->SetItems(p.Captions, p.Values);
      break;
    default:
      return QStyledItemDelegate::createEditor(parent, option, index);
  }
  editor->setObjectName(column->objectName() + "Editor");
  editor->setAutoFillBackground(true);
  aware->Bind(FView.DataSource(), column->FieldName());
  return editor;
}

void TGridCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // A data-aware editor shows the record's field through its own link.
  if (!dynamic_cast<TDataAware*>(editor)) QStyledItemDelegate::setEditorData(editor, index);
}

void TGridCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
  if (auto* aware = dynamic_cast<TDataAware*>(editor)) {
    // Writes what was typed into the field (a refusal is shown; the row stays in edit).
    aware->Link().Commit();
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

void TGridCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
  QRect rect = option.rect;
  // Editors that need more room than a row (a memo's lines, a radio group's buttons) open over
  // the rows below.
  if (dynamic_cast<TDBMemo*>(editor) || dynamic_cast<TDBRadioGroup*>(editor)) {
    const QSize hint = editor->sizeHint();
    rect.setHeight(
        std::max(rect.height(), std::min(hint.height(), 4 * option.fontMetrics.lineSpacing() + 8)));
    if (dynamic_cast<TDBRadioGroup*>(editor)) rect.setHeight(std::max(rect.height(), hint.height()));
    rect.setWidth(std::max(rect.width(), std::min(hint.width(), 300)));
  }
  editor->setGeometry(rect);
  (void)index;
}

}  // namespace tvwidgets
