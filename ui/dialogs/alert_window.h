#pragma once
// TAdvAlertWindow (AdvAlertWindow2): the alarms' window, a small window above the others at the
// lower right of the screen that holds the main window, shown through the dialog runner's
// modeless entry without taking the focus (an alarm never takes the keyboard from a dialog).
//
// - It holds the data layer's messages (text, tag, image = the event type, from
//   ImageList24Alarms) and shows one at a time: "n of m" with previous and next while there are
//   several. DisplayedMessage is the index from 0 of the message shown.
// - The text is drawn as the markup of its format only: <B>, </B> and <BR> in any case, and the
//   entities &amp;, &lt; and &gt; turned back into their characters; every other character
//   shows as itself, so no markup of a user's text (an image, a link, a style) is ever loaded.
// - The user's acts go to the data module: the delete button (AdvAlertWindow2DeleteMessage with
//   the message's tag, then the message goes), the close button (AdvAlertWindow2CanClose,
//   AdvAlertWindow2Close, then the window hides), and the menu: "Dismiss", "Dismiss All",
//   "Snooze" and "Snooze All" with the ten choices (their tags the minutes).
// - Hide with fade animates the window's opacity to 0 over FadeMs, then hides (at once for 0).
//
// The data module must outlive the window. GUI thread only.

#include <QWidget>
#include <string>
#include <vector>

#include "data/shell_services.h"

class QLabel;
class QMenu;
class QToolButton;

namespace tvdata {
class TDataModuleData;
}  // namespace tvdata

namespace tvui {

class TAdvAlertWindow : public QWidget, public tvdata::TAlertWindow {
 public:
  explicit TAdvAlertWindow(tvdata::TDataModuleData& data);
  ~TAdvAlertWindow() override;

  // ---- the data layer's window
  void AddMessage(const std::string& text, int32_t tag, int imageIndex) override;
  int MessageCount() override { return static_cast<int>(FMessages.size()); }
  int32_t MessageTag(int index) override;
  void SetMessageTag(int index, int32_t tag) override;
  void DeleteMessage(int index) override;
  void ClearMessages() override;
  bool Visible() override { return isVisible(); }
  void Show() override;
  void Hide(bool fade) override;
  int DisplayedMessage() override { return FMessages.empty() ? -1 : FCurrent; }

  // The rich text a message's markup is drawn as.
  static QString DisplayHtml(const std::string& markup);
  int FadeMs = 300;
  void SetDisplayed(int index);

  QLabel* Image = nullptr;
  QLabel* Text = nullptr;
  QLabel* Counter = nullptr;
  QToolButton* ButtonPrevious = nullptr;
  QToolButton* ButtonNext = nullptr;
  QToolButton* ButtonDelete = nullptr;
  QToolButton* ButtonClose = nullptr;
  QToolButton* ButtonMenu = nullptr;
  QMenu* AlertMenu = nullptr;

 protected:
  // Without a window frame the window draws its own edge.
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TMessage {
    std::string Text;
    int32_t Tag;
    int ImageIndex;
  };
  void ShowCurrent();
  void Place();
  void AdvAlertWindow2DeleteMessage();
  void AdvAlertWindow2Close();

  tvdata::TDataModuleData& FData;
  std::vector<TMessage> FMessages;
  int FCurrent = 0;
};

}  // namespace tvui
