/*
 * Builds the welcome dialog from a table of panel descriptions and drives it through actions and
 * counts supplied from outside. The constructor turns each table row into a framed panel, and a
 * first refresh then reads the counts and decides which panels can be used. A press on a step
 * button triggers a named action; after the property, tenant and expense steps the counts are
 * consulted again, so a finished step can open later ones. The rent step instead sums the income
 * table and shows the totals. ShowWelcome ties this to the main window and keeps the dialog on the
 * stack for one modal run.
 */
#include "ui/shell/welcome_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <charconv>

#include "data/data_module.h"
#include "data/shell_services.h"
#include "data/user_settings.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "ui/components/bit_btn.h"
#include "ui/shell/help_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pictograms.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// The feature summary: normal text, blue bold headings, navy bold subheadings, bulleted groups.
constexpr const char* KFeatureSummary = R"(<html><body style="font-size:10pt">
<h2 style="color:#0000ff">Tenvora</h2>
<p>Tenvora keeps the records of the properties you let, the tenants who rent them and the money
that comes in and goes out, in one place on your own computer.</p>
<p>It works out the rent each tenant owes as the periods come round, shows who has paid and who
is behind, and reminds you of what is due: rents, lease expiries, inspections and your own
appointments.</p>
<p>From the same records it prints the statements, invoices, receipts and summaries that you,
your tenants and your accountant need.</p>
<h3 style="color:#0000ff">Features</h3>
<ul>
<li><b style="color:#000080">Property data</b>
<ul><li>Address and notes</li><li>Customizable lists of assets and dimensions</li>
<li>Inspection records with photographs</li></ul></li>
<li><b style="color:#000080">Tenant data</b>
<ul><li>Tenancy details: rent, periods, bond and contacts</li><li>Tenants linked to properties and units</li></ul></li>
<li><b style="color:#000080">Financial data</b>
<ul><li>Income and expenditure</li><li>Recurring items and bank accounts</li></ul></li>
<li><b style="color:#000080">Automatic rent calculation</b>
<ul><li>The rent due is calculated for every tenant when the program starts</li></ul></li>
<li><b style="color:#000080">Planner</b>
<ul><li>Inspections and other events, with reminders</li></ul></li>
<li><b style="color:#000080">Reports</b>
<ul><li>Statements, invoices, receipts, income and expense summaries</li></ul></li>
</ul></body></html>)";

// "%8.2f" with "." whatever the process locale.
std::string Fixed82(double value) {
  char digits[64];
  // to_chars writes no terminating zero, so the text is cut at the returned end. A number too long
  // for the buffer reports an error and comes out as "0.00".
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  std::string text = error == std::errc() ? std::string(digits, end) : std::string("0.00");
  // Pads on the left to 8 characters: 12.5 gives "12.50", 5 characters, so 3 spaces go in front.
  // Longer text is kept whole, as with the 9 characters of "123456.78".
  if (text.size() < 8) text.insert(0, 8 - text.size(), ' ');
  return text;
}

}  // namespace

// One row of the panel table. ButtonCaption and ButtonHint are read only when ButtonName is set,
// so they may be nullptr without it. HelpContext serves both the step button and the Help button.
struct TFormWelcome::TPanelSpec {
  const char* Name;
  const char* Title;
  const char* Line1;
  const char* Line2;  // nullptr: one line
  const char* ButtonName;
  const char* ButtonCaption;
  const char* ButtonHint;
  int HelpContext;  // 0: no Help button
};

TFormWelcome::TFormWelcome(tvdata::TDataModuleData& data, TActionFinder findAction)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FData(data),
      FFindAction(std::move(findAction)) {
  setObjectName("FormWelcome");
  setWindowTitle("Welcome");
  QFont verdana = font();
  verdana.setFamily("Verdana");
  setFont(verdana);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(DrawAboutPicture(160, 80));
  labelWelcome = new QLabel("Welcome to Tenvora", this);
  labelWelcome->setObjectName("labelWelcome");
  labelWelcome->setAlignment(Qt::AlignCenter);
  QFont big = labelWelcome->font();
  big.setPointSize(16);
  big.setBold(true);
  labelWelcome->setFont(big);
  top->addWidget(Image1);
  top->addWidget(labelWelcome, 1);
  layout->addLayout(top);

  ElPageControl1 = new QTabWidget(this);
  ElPageControl1->setObjectName("ElPageControl1");
  ElTabSheet1 = new QWidget;
  ElTabSheet1->setObjectName("ElTabSheet1");
  ElTabSheet2 = new QWidget;
  ElTabSheet2->setObjectName("ElTabSheet2");
  ElPageControl1->addTab(ElTabSheet1, "Getting Started");
  ElPageControl1->addTab(ElTabSheet2, "Feature Summary");
  layout->addWidget(ElPageControl1, 1);

  ScrollBox1 = new QScrollArea(ElTabSheet1);
  ScrollBox1->setObjectName("ScrollBox1");
  // Lets the inner widget follow the width of the view, so the word-wrapped texts reflow when the
  // dialog is resized.
  ScrollBox1->setWidgetResizable(true);
  auto* box = new QWidget;
  auto* boxLayout = new QVBoxLayout(box);
  // The rows stand in the order the panels appear from top to bottom.
  const TPanelSpec panels[] = {
      {"PanelHeading", "Setting Up and Using TVX for New Users",
       "Are you setting up TVX for the first time? ", "Enter your data into TVX in the order below.", nullptr,
       nullptr, nullptr, 0},
      {"PanelProperty", "Add Properties",
       "A Property is a building or space that you own and rent or lease to Tenants.  ",
       "You must enter a Property before you can enter tenants, income or expenses.", "btnAddProperty",
       "Add Property", "Add a new property", 2},
      {"PanelTenant", "Add Tenants",
       "A Tenant is the person who is renting your property, or a space or unit within your property. ",
       "You must enter a Tenant before you can calculate rents or enter income.", "btnAddTenant",
       "Add Tenant", "Add a new tenant", 4},
      {"PanelExpense", "Add Expenses",
       "An Expense is a cost or payment for an item or repair related to a property. ",
       "You can enter expenses now, or do it later from within TVX.", "btnAddExpense", "Add Expense",
       "Add a new expense", 13},
      {"PanelCalcRent", "Calculate Rents",
       "The Calculate Rents function calculates and stores the rent due for each tenants.",
       "TVX will normally calculate rents automatically on startup, but you can also calculate rents by "
       "pressing the button.",
       "btnCalcRents", "Calculate Rent", "Add a new income item", 6},
      {"PanelIncome", "Add Income",
       "Income is rent or other money paid by a Tenant for the use or occupation of a Property.",
       "You can enter rent now, or do it later from within TVX.", "btnAddIncome", "Add Income",
       "Add a new income item", 10},
      {"Panel1", "Other Information",
       "This is just scratching the surface of what TVX can do for you.  You can enter property "
       "inspections, assets and dimensions, produce reports, get automatic reminders and much more.  Press "
       "the Help button to learn more, or the close button to start using TVX.",
       nullptr, nullptr, nullptr, nullptr, 28},
  };
  // Runs parallel to the table above: entry i receives the panel of row i. A row added, removed or
  // moved there needs the same change here, or RefreshPanels enables the wrong panel; a row too
  // many would read past this array.
  QFrame** members[] = {&PanelHeading,  &PanelProperty, &PanelTenant, &PanelExpense,
                        &PanelCalcRent, &PanelIncome,   &Panel1};
  for (size_t i = 0; i < std::size(panels); ++i) *members[i] = AddPanel(*box, panels[i]);
  // Takes up spare height below the last panel, so the panels stay together at the top.
  boxLayout->addStretch(1);
  ScrollBox1->setWidget(box);
  (new QVBoxLayout(ElTabSheet1))->addWidget(ScrollBox1);

  ExtRichview1 = new QTextBrowser(ElTabSheet2);
  ExtRichview1->setObjectName("ExtRichview1");
  // The summary is ours and holds no link; none is followed all the same.
  ExtRichview1->setOpenLinks(false);
  ExtRichview1->setOpenExternalLinks(false);
  ExtRichview1->setHtml(KFeatureSummary);
  (new QVBoxLayout(ElTabSheet2))->addWidget(ExtRichview1);

  Panel2 = new QFrame(this);
  Panel2->setObjectName("Panel2");
  auto* bottom = new QHBoxLayout(Panel2);
  bottom->setContentsMargins(0, 0, 0, 0);
  CheckBoxShowOnStartUp = new QCheckBox("Always show on start-up", Panel2);
  CheckBoxShowOnStartUp->setObjectName("CheckBoxShowOnStartUp");
  // Set before the connection is made, so this initial tick does not write the user setting.
  CheckBoxShowOnStartUp->setChecked(true);
  connect(CheckBoxShowOnStartUp, &QCheckBox::toggled, this,
          [this] { tvwidgets::TApplication::Instance().Guard([this] { CheckBoxShowOnStartUpClick(); }); });
  BitBtn2 = new TqrwBitBtn(Panel2);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setText("Close");
  BitBtn2->SetModalResult(mrOk);
  // Without the shared module the button still has its text and modal result; only the picture is
  // left out.
  if (const TDataModuleShared* shared = TDataModuleShared::Instance()) {
    BitBtn2->SetImages(&shared->imgXILButtons);
    BitBtn2->SetImageIndex(static_cast<int>(TBitBtnKind::bkClose) - 1);
  }
  bottom->addWidget(CheckBoxShowOnStartUp);
  bottom->addStretch(1);
  bottom->addWidget(BitBtn2);
  layout->addWidget(Panel2);

  resize(720, 600);
  // Comes last because it uses the scroll box and the panel pointers filled in above.
  FormCreate();
}

// Builds one panel and appends it to the layout of box, which must already be installed. The title
// and the text fill the left column, the step button and Help the right one; a panel may have
// both, Help alone (Panel1) or neither (PanelHeading).
QFrame* TFormWelcome::AddPanel(QWidget& box, const TPanelSpec& spec) {
  auto* panel = new QFrame(&box);
  panel->setObjectName(spec.Name);
  panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  auto* grid = new QGridLayout(panel);
  auto* title = new QLabel(spec.Title, panel);
  title->setObjectName(QString(spec.Name) + "Title");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QString text = spec.Line1;
  if (spec.Line2) text += "\n" + QString(spec.Line2);
  auto* explanation = new QLabel(text, panel);
  explanation->setObjectName(QString(spec.Name) + "Text");
  explanation->setWordWrap(true);
  grid->addWidget(title, 0, 0);
  // The text spans rows 1 and 2, and row 2 takes the stretch, so a long text grows downwards
  // without pushing the Help button in row 1 away from the top.
  grid->addWidget(explanation, 1, 0, 2, 1, Qt::AlignTop);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(0, 1);
  const TDataModuleShared* shared = TDataModuleShared::Instance();
  if (spec.ButtonName) {
    auto* button = new TqrwBitBtn(panel);
    button->setObjectName(spec.ButtonName);
    button->setText(spec.ButtonCaption);
    button->setToolTip(spec.ButtonHint);
    button->setMinimumWidth(120);
    SetHelpContext(button, spec.HelpContext);
    // A copy for the handler, which runs long after the constructor's table, and spec with it, has
    // gone.
    const std::string name = spec.ButtonName;
    button->OnClick = [this, name] {
      if (name == "btnAddProperty") {
        RunAction("ActionPropertyAdd");
        // Reached only when the action did not throw; the first property entered here enables the
        // tenant and expense panels.
        RefreshPanels();
      } else if (name == "btnAddTenant") {
        RunAction("ActionTenantAdd");
        RefreshPanels();
      } else if (name == "btnAddExpense") {
        RunAction("ActionExpenseAdd24");
        RefreshPanels();
      } else if (name == "btnAddIncome") {
        // No refresh follows, since the panels depend on the property and tenant counts only.
        RunAction("ActionIncomeAdd");
      } else {
        // Takes every name not listed above, so a new step button needs a branch of its own or it
        // calculates the rents.
        btnCalcRentsClick();
      }
    };
    grid->addWidget(button, 0, 1);
  }
  if (spec.HelpContext) {
    auto* help = new TqrwBitBtn(panel);
    help->setObjectName(QString(spec.Name) + "Help");
    help->SetKind(TBitBtnKind::bkHelp);
    help->setText("Help");
    if (shared) help->SetImages(&shared->imgXILButtons);
    help->setMinimumWidth(120);
    SetHelpContext(help, spec.HelpContext);
    grid->addWidget(help, 1, 1);
  }
  box.layout()->addWidget(panel);
  return panel;
}

void TFormWelcome::FormCreate() {
  ScrollBox1->verticalScrollBar()->setValue(0);
  RefreshPanels();
  tvwidgets::ApplyFormUiFont(*this);
}

// A count that has risen above 0 is not lowered while the dialog lives, so a panel once enabled
// here stays enabled even if the records are deleted meanwhile. With no property at opening, the
// first refresh reads 0 and disables the tenant panel; after one is added the next reads 1 and
// enables it.
void TFormWelcome::RefreshPanels() {
  if (FPropertyCount == 0) FPropertyCount = FData.PropertyCount();
  EnablePanel(*PanelTenant, FPropertyCount > 0);
  EnablePanel(*PanelExpense, FPropertyCount > 0);
  if (FTenantCount == 0) FTenantCount = FData.TenantCount();
  EnablePanel(*PanelCalcRent, FTenantCount > 0);
  EnablePanel(*PanelIncome, FTenantCount > 0);
}

void TFormWelcome::EnablePanel(QWidget& panel, bool on) {
  panel.setEnabled(on);
  // Sets each direct child explicitly, overriding any state it had of its own. The Help button is
  // among them, so the help of a disabled step cannot be pressed either.
  for (QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(on);
}

void TFormWelcome::RunAction(const std::string& name) {
  // An empty finder is treated like an unknown name: both end in the exception below instead of a
  // call through an empty function.
  QAction* action = FFindAction ? FFindAction(name) : nullptr;
  if (!action) throw std::runtime_error("The action " + name + " does not exist");
  action->trigger();
}

// For 1250.5 owing and 1000 paid the amounts read " 1250.50", " 1000.00" and "  250.50". When more
// is paid than owed, the outstanding amount is negative.
std::string TFormWelcome::RentSummaryText(double owing, double paid) {
  return "Rent Calculated.\r\n\r\nRent Owing  " + Fixed82(owing) + "\r\nRent Paid     " + Fixed82(paid) +
         "\r\nOutstanding " + Fixed82(owing - paid);
}

void TFormWelcome::btnCalcRentsClick() {
  // Runs before the sums are read, so that they include what the calculation has stored. If it
  // throws, no summary is shown.
  RunAction("ActionCalculateRents");
  // Both sums cover every income row not marked deleted, not just those of this calculation.
  const double owing = FData.QueryFloat("select sum(amountdue) as due from income where isdeleted = false");
  const double paid = FData.QueryFloat("select sum(amountpaid) as due from income where isdeleted = false");
  tvdata::ShowInfo(RentSummaryText(owing, paid));
}

void TFormWelcome::CheckBoxShowOnStartUpClick() {
  // Runs on any change of the box, by the user or by code, and stores the state the box has now.
  FData.Services().Settings.SetShowWelcomeForm(CheckBoxShowOnStartUp->isChecked());
}

void ShowWelcome() {
  TFormMain* main = FormMain();
  if (!main) throw std::logic_error("The welcome dialog needs the main window");
  // The finder holds the main window's pointer, which stays valid because the modal run ends
  // before this function returns.
  TFormWelcome dialog(main->Data(), [main](const std::string& name) { return main->Actions().Find(name); });
  // The box starts ticked, so a stored false toggles it and writes the same false back; a stored
  // true changes nothing.
  dialog.CheckBoxShowOnStartUp->setChecked(main->Data().Services().Settings.GetShowWelcomeForm());
  // The dialog has no parent, so the position is in screen coordinates. With the main window's
  // frame 1000 by 800 at (100, 100) and the dialog 720 by 600, the centres (599, 499) and (359,
  // 299) give (240, 200).
  dialog.move(main->frameGeometry().center() - dialog.rect().center());
  tvwidgets::TApplication::Instance().DialogRunner().RunModal(dialog);
}

}  // namespace tvui
