#pragma once
// The program's own pictures: simple pictograms drawn with QPainter on a 24-unit grid and scaled to
// the size asked (24 for toolbars and menus, 16 for submenus and buttons), each with an optional
// badge in its lower right corner (add, edit, delete). The shared images module builds its lists
// from them; what a picture shows is ours, the indexes are the forms'.
//
// Pure drawing, GUI thread only (QPixmap).

#include <QPixmap>

namespace tvui {

enum class TPicture {
  Property,
  Tenant,
  Owner,
  Income,
  Expense,
  Inspection,
  Contact,
  Planner,
  RecycleBin,
  Bank,
  Photo,
  Notes,
  Log,
  Report,
  Print,
  Email,
  NewFile,
  Open,
  Server,
  Backup,
  Restore,
  Repair,
  Lock,
  Unlock,
  Calculator,
  Recurring,
  Invoice,
  Receipt,
  Cheque,
  LateFee,
  Paid,
  RentRate,
  Assets,
  Dimensions,
  ProRata,
  SelectAll,
  SelectNone,
  Active,
  Options,
  Help,
  About,
  Welcome,
  Exit,
  Cut,
  Copy,
  Paste,
  Ok,
  Cancel,
  Close,
  Yes,
  No,
  Abort,
  Retry,
  Ignore,
  All,
  Event,
  RentDue,
  RentUnpaid,
  RentReview,
  InspectionDue,
  TenancyEnd,
  Tip,
  Filter,
  Refresh
};

enum class TBadge { None, Add, Edit, Delete };

// A transparent square pixmap of `size` pixels.
QPixmap DrawPicture(TPicture picture, TBadge badge, int size);

// The About box's built-in picture: the program's name over a row of houses, `width` by `height`.
QPixmap DrawAboutPicture(int width, int height);

}  // namespace tvui
