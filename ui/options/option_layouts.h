#pragma once
// The layout pages of the options dialog: the fixed texts that the invoice, receipt and notice
// reports print around their data, written with fonts, sizes and alignment, on
// TOptionBaseInvoiceLayout with TOptionInvoiceLayout ("Invoice Layout"), TOptionReceiptLayout
// ("Receipt Layout") and TOptionLetterLayout ("Notice Layout").
//
// - Slots 0 top left, 1 top right, 2 top centre, 3 title ("Header" on the notice page), 4 footer,
//   5 return address (notices only), in the user settings' layout text files.
// - Loaded and stored through the rich text layer (LoadStoredRichText, StoredRichText): an editor
//   cleared stores an empty text. An empty invoice or receipt title shows "Invoice" or "Receipt".
// - The formatting toolbar PanelToolbar stands at the left edge directly above the editor that has
//   the focus, and is hidden when another control has it.
// - Preview stores the texts and runs the page's report on the data module's current income row;
//   without income it is disabled and the warning shown. Since Preview writes the texts, Cancel
//   (RevertOptions) writes back the texts as they were loaded.
//
// GUI thread only.

#include <array>
#include <string>

#include "data/user_settings.h"
#include "ui/options/base_option.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QToolButton;

namespace tvwidgets {
class TRichEditActions;
}  // namespace tvwidgets

namespace tvui {

class TOptionBaseInvoiceLayout : public TfrmBaseOption {
 public:
  static constexpr int SlotCount = tvdata::TUserSettings::LayoutTextCount;
  enum class TKind { Invoice, Receipt, Letter };

  TOptionBaseInvoiceLayout(TOptionContext context, TKind kind);
  ~TOptionBaseInvoiceLayout() override;

  void LoadOptions() override;
  void SaveOptions() override;
  void RevertOptions() override;

  static void LoadRichText(QTextEdit& editor, const std::string& text);
  static std::string GetRichText(const QTextEdit& editor);
  void btnPreviewClick();
  QTextEdit* CurrentEditor() const;

  // By slot; the return address only on the notice page.
  std::array<QTextEdit*, SlotCount> Editors{};
  QLabel* LabelPreviewWarning = nullptr;
  QPushButton* btnPreview = nullptr;
  QWidget* PanelToolbar = nullptr;
  QToolButton* ToolButtonFontSize = nullptr;
  tvwidgets::TRichEditActions* Actions = nullptr;
  std::array<std::string, SlotCount> LoadedTexts;
  std::string ReportName;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string Stored(int slot);
  void Store(int slot, const std::string& text);
  void PlaceToolbar(QTextEdit& editor);
  void FocusMoved(QWidget* now);

  TKind FKind;
};

class TOptionInvoiceLayout : public TOptionBaseInvoiceLayout {
 public:
  explicit TOptionInvoiceLayout(TOptionContext context) : TOptionBaseInvoiceLayout(context, TKind::Invoice) {}
};

class TOptionReceiptLayout : public TOptionBaseInvoiceLayout {
 public:
  explicit TOptionReceiptLayout(TOptionContext context) : TOptionBaseInvoiceLayout(context, TKind::Receipt) {}
};

class TOptionLetterLayout : public TOptionBaseInvoiceLayout {
 public:
  explicit TOptionLetterLayout(TOptionContext context) : TOptionBaseInvoiceLayout(context, TKind::Letter) {}
};

}  // namespace tvui
