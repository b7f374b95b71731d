#pragma once
// TDataModuleShared: the images and styles every window of the program shares, one object named
// "DataModuleShared", made once at start-up before the main window (Qt widgets take their icons
// when they are made) and kept until the end.
//
// - Image lists, addressed by the indexes the forms name (which picture stands where is ours):
//   ImageList24Normal   the main menu, in the menu's order (KMenu... below)
//   ImageList24Actions  action lists and toolbars; 0..56, with the planner's 23, 54, 55, 56, the
//                       rent rates' 49, 51, 52, the recurring items' 11..16 and the amount
//                       selection's 43, 44 as those forms use them
//   ImageList24Alarms   the alarm window, by event type 0..5
//   ImageList16Normal   submenus and pop-up menus: ImageList24Actions' pictures at 16 pixels
//   ImageList16Alarms   the planner's items, by event type 0..5
//   imgXILButtons       bitmap-button glyphs, by kind number minus 1: OK, Cancel, Help, Yes, No,
//                       Close, Abort, Retry, Ignore, All
// - ActionImage: a 24- and a 16-pixel picture by action name, for every action of the data
//   module, the reports module and the main window; made the action binder's icon hook while the
//   module lives. A name it does not know answers a null icon.
// - Grid styles for the list grids: cxStyleTotalColumn, cxStyleAlternateRow, cxStyleNormalRow.
// - The style sheet of toolbars and menus (a flat, light look), set on the application while the
//   module lives; the sheet the application had before comes back when it goes.
// - DataModuleCreate (run by the constructor): the UI font rule on the menu and toolbar fonts and
//   on the alternate-row and total-column styles; the normal-row style keeps "Tahoma".
//
// The styles must outlive the grid views that use them. GUI thread only; one instance at a time
// (a second raises std::logic_error).

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QString>
#include <string>

#include "platform/widgets/grid/grid_items.h"
#include "ui/components/image_list.h"

namespace tvui {

class TDataModuleShared : public QObject {
 public:
  // The indexes of ImageList24Normal, in the main menu's order.
  enum TMenuImage {
    KMenuNewFile,
    KMenuOpen,
    KMenuOpenServer,
    KMenuBackup,
    KMenuRestore,
    KMenuRepair,
    KMenuPasswordProtect,
    KMenuRemovePassword,
    KMenuRecentItems,
    KMenuExit,
    KMenuProperty,
    KMenuTenant,
    KMenuInspection,
    KMenuIncome,
    KMenuExpense,
    KMenuPlannerItem,
    KMenuContacts,
    KMenuRecycleBin,
    KMenuOwners,
    KMenuRecurringExpenses,
    KMenuRecurringIncome,
    KMenuReports,
    KMenuEditReport,
    KMenuCalculateRents,
    KMenuOptions,
    KMenuLogging,
    KMenuHelpContents,
    KMenuWelcome,
    KMenuAbout,
    KMenuBankAccounts,
    KMenuImageCount
  };
  static constexpr int KActionImageCount = 57;
  static constexpr int KEventTypeCount = 6;
  static constexpr int KButtonGlyphCount = 10;
  static constexpr const char* KGridFont = "Tahoma";
  static constexpr int KGridFontPixels = 12;
  // "Money green".
  static constexpr QRgb KMoneyGreen = 0xFFC0DCC0;

  explicit TDataModuleShared(QObject* parent = nullptr);
  ~TDataModuleShared() override;
  TDataModuleShared(const TDataModuleShared&) = delete;
  TDataModuleShared& operator=(const TDataModuleShared&) = delete;

  // The module while it exists, else nullptr.
  static TDataModuleShared* Instance();

  // The pictures of an action by name (24 and 16 pixels in one icon); null for a name unknown.
  static QIcon ActionImage(const std::string& actionName);

  // The style sheet set on the application: toolbars and menus in MenuFont / ToolbarFont.
  const QString& StyleSheet() const { return FStyleSheet; }

  TImageList ImageList24Normal{"ImageList24Normal", 24};
  TImageList ImageList24Actions{"ImageList24Actions", 24};
  TImageList ImageList24Alarms{"ImageList24Alarms", 24};
  TImageList ImageList16Normal{"ImageList16Normal", 16};
  TImageList ImageList16Alarms{"ImageList16Alarms", 16};
  TImageList imgXILButtons{"imgXILButtons", 16};

  tvwidgets::TGridStyle cxStyleTotalColumn;
  tvwidgets::TGridStyle cxStyleAlternateRow;
  tvwidgets::TGridStyle cxStyleNormalRow;

  // The fonts of the menu and toolbar looks (Tahoma 12 pixels at design).
  QFont MenuFont;
  QFont ToolbarFont;

 private:
  void DataModuleCreate();
  void FillImageLists();
  static QString MakeStyleSheet(const QFont& menuFont, const QFont& toolbarFont);

  QString FStyleSheet;
  QString FPreviousStyleSheet;
};

}  // namespace tvui
