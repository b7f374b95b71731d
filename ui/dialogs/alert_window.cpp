/*
 * Shows queued alerts one at a time in a small popup that stays on top without taking the keyboard
 * focus. The alerts sit in FMessages and FCurrent is the index of the displayed one; adding,
 * removing or selecting an alert ends in ShowCurrent, which rebuilds the labels and buttons from
 * those two. The user's dismiss, snooze, delete and close actions go to the data module first, and
 * the window is updated or hidden afterwards. Adding an alert does not bring up the window; Show
 * does that.
 */
#include "ui/dialogs/alert_window.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/data_module.h"
#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"
#include "platform/widgets/text_bridge.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shared_images.h"

namespace tvui {

namespace {

// Whether `text` continues at `at` with `token`, ignoring case.
bool At(const std::string& text, size_t at, const char* token) {
  const size_t length = std::char_traits<char>::length(token);
  // Tested first so that the loop cannot read past the end: a text ending in the middle of a token
  // does not match.
  if (at + length > text.size()) return false;
  // Only the text is lowered, so tokens must be given in lower case. The cast is needed because
  // tolower is undefined for negative char values.
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != token[i]) return false;
  return true;
}

// Matched by position with the data module's SnoozeChoices, so an entry added or moved in one list
// needs the same change in the other.
const char* const KSnoozeCaptions[] = {"5 minutes", "10 minutes", "15 minutes", "30 minutes", "1 hour",
                                       "2 hours",   "4 hours",    "6 hours",    "12 hours",   "1 day"};

}  // namespace

QString TAdvAlertWindow::DisplayHtml(const std::string& markup) {
  // The format's own tags and entities pass; everything else is escaped into plain characters.
  static const struct {
    const char* Token;
    const char* Html;
  } own[] = {{"<b>", "<b>"},     {"</b>", "</b>"}, {"<br>", "<br>"},
             {"&amp;", "&amp;"}, {"&lt;", "&lt;"}, {"&gt;", "&gt;"}};
  QString html;
  size_t at = 0;
  while (at < markup.size()) {
    bool matched = false;
    for (const auto& token : own) {
      // A match writes the table's own spelling, so an upper-case bold tag comes out in lower
      // case, and skips the whole token. An ampersand that begins one of the three listed entities
      // is thus not escaped a second time, while an italic tag fails every comparison and appears
      // as plain characters.
      if (At(markup, at, token.Token)) {
        html += token.Html;
        at += std::char_traits<char>::length(token.Token);
        matched = true;
        break;
      }
    }
    if (matched) continue;
    html += tvwidgets::TextToQString(std::string(1, markup[at])).toHtmlEscaped();
    ++at;
  }
  return html;
}

// The window has no parent widget, so Qt's parent ownership does not delete it. The window flags,
// WA_ShowWithoutActivating and the NoFocus policies here and on the buttons work together:
// dropping one can let an alert interrupt the user's typing.
TAdvAlertWindow::TAdvAlertWindow(tvdata::TDataModuleData& data)
    : QWidget(nullptr,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      FData(data) {
  setObjectName("AlertWindow");
  setWindowTitle("Alarms");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE8));
  setPalette(colours);

  const auto tool = [this](const char* name, const QString& text, const QString& hint) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
  };
  ButtonPrevious = tool("ButtonPrevious", QString::fromUtf8("\u25C0"), "Previous alert");
  ButtonNext = tool("ButtonNext", QString::fromUtf8("\u25B6"), "Next alert");
  ButtonDelete = tool("ButtonDelete", "Delete", "Dismiss this alert");
  ButtonClose = tool("ButtonClose", QString::fromUtf8("\u2715"), "Close and dismiss all alerts");
  ButtonMenu = tool("ButtonMenu", "Options", "Dismiss or snooze");
  // Pressing the button opens its menu at once, so it needs no click handler.
  ButtonMenu->setPopupMode(QToolButton::InstantPopup);
  Counter = new QLabel(this);
  Counter->setObjectName("Counter");
  Image = new QLabel(this);
  Image->setObjectName("Image");
  Image->setFixedSize(28, 28);
  Text = new QLabel(this);
  Text->setObjectName("Text");
  // The format is fixed rather than left to Qt's detection, so the label always reads its text as
  // markup. That is why texts must go through DisplayHtml first.
  Text->setTextFormat(Qt::RichText);
  Text->setWordWrap(true);
  Text->setTextInteractionFlags(Qt::NoTextInteraction);
  Text->setOpenExternalLinks(false);
  Text->setMinimumWidth(260);
  Text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  AlertMenu = new QMenu(this);
  AlertMenu->setObjectName("AlertMenu");
  // Wraps a handler so that it runs inside the application's Guard. The body is captured by value,
  // because the connection outlives this constructor.
  const auto guarded = [](std::function<void()> body) {
    return [body] { tvwidgets::TApplication::Instance().Guard(body); };
  };
  QAction* dismiss = AlertMenu->addAction("Dismiss");
  dismiss->setObjectName("MenuItemDismiss");
  connect(dismiss, &QAction::triggered, this, guarded([this] {
            FData.MenuItemDismissClick();
            ShowCurrent();
          }));
  QAction* dismissAll = AlertMenu->addAction("Dismiss All");
  dismissAll->setObjectName("DismissAll1");
  connect(dismissAll, &QAction::triggered, this, guarded([this] { FData.DismissAll1Click(); }));
  const std::vector<int>& minutes = tvdata::TDataModuleData::SnoozeChoices();
  // The first pass builds the menu for one alert and the second the menu for all of them; the
  // captured flag later picks the data module's handler.
  for (const bool all : {false, true}) {
    QMenu* snooze = AlertMenu->addMenu(all ? "Snooze All" : "Snooze");
    snooze->setObjectName(all ? "MenuSnoozeAll" : "MenuSnooze");
    // Stops at the shorter of the two lists, so a choice without a caption gets no menu item.
    for (size_t i = 0; i < minutes.size() && i < std::size(KSnoozeCaptions); ++i) {
      QAction* item = snooze->addAction(KSnoozeCaptions[i]);
      // Each action captures its own copy of the minutes and hands it to the data module.
      const int tag = minutes[i];
      item->setData(tag);
      connect(item, &QAction::triggered, this, guarded([this, all, tag] {
                all ? FData.N1Day2Click(tag) : FData.N1Day1Click(tag);
                ShowCurrent();
              }));
    }
  }
  ButtonMenu->setMenu(AlertMenu);
  // SetDisplayed ignores an index outside the list, so stepping back from the first alert (index
  // -1) changes nothing.
  connect(ButtonPrevious, &QToolButton::clicked, this, [this] { SetDisplayed(FCurrent - 1); });
  connect(ButtonNext, &QToolButton::clicked, this, [this] { SetDisplayed(FCurrent + 1); });
  connect(ButtonDelete, &QToolButton::clicked, this, guarded([this] { AdvAlertWindow2DeleteMessage(); }));
  connect(ButtonClose, &QToolButton::clicked, this, guarded([this] { AdvAlertWindow2Close(); }));

  auto* top = new QHBoxLayout;
  top->addWidget(ButtonPrevious);
  top->addWidget(Counter);
  top->addWidget(ButtonNext);
  top->addStretch(1);
  top->addWidget(ButtonMenu);
  top->addWidget(ButtonDelete);
  top->addWidget(ButtonClose);
  auto* body = new QHBoxLayout;
  body->addWidget(Image, 0, Qt::AlignTop);
  body->addWidget(Text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 8);
  layout->addLayout(top);
  layout->addLayout(body, 1);
  setMinimumSize(340, 130);
  // Brings the still empty window into its empty state, with the arrows and the counter hidden.
  ShowCurrent();
}

TAdvAlertWindow::~TAdvAlertWindow() = default;

// FCurrent stays put, so a new alert does not replace the one being read; only the counter
// changes, for example from "1 of 1" to "1 of 2".
void TAdvAlertWindow::AddMessage(const std::string& text, int32_t tag, int imageIndex) {
  FMessages.push_back({text, tag, imageIndex});
  ShowCurrent();
}

// An index outside the list answers 0, which a caller cannot tell from a stored tag of 0.
int32_t TAdvAlertWindow::MessageTag(int index) {
  if (index < 0 || index >= MessageCount()) return 0;
  return FMessages[static_cast<size_t>(index)].Tag;
}

// The tag is not displayed, so no refresh is needed.
void TAdvAlertWindow::SetMessageTag(int index, int32_t tag) {
  if (index >= 0 && index < MessageCount()) FMessages[static_cast<size_t>(index)].Tag = tag;
}

void TAdvAlertWindow::DeleteMessage(int index) {
  if (index < 0 || index >= MessageCount()) return;
  FMessages.erase(FMessages.begin() + index);
  // Deleting the displayed alert lets the next one move into its place. At the end of the list the
  // index steps back: with three alerts and index 2, two remain and FCurrent becomes 1. An empty
  // list gives 0, ready for the next AddMessage.
  if (FCurrent >= MessageCount()) FCurrent = std::max(0, MessageCount() - 1);
  ShowCurrent();
}

void TAdvAlertWindow::ClearMessages() {
  FMessages.clear();
  FCurrent = 0;
  ShowCurrent();
}

void TAdvAlertWindow::SetDisplayed(int index) {
  if (index < 0 || index >= MessageCount()) return;
  FCurrent = index;
  ShowCurrent();
}

// Relies on FCurrent being a valid index whenever the list is not empty; code that changes the
// list must correct FCurrent before calling this.
void TAdvAlertWindow::ShowCurrent() {
  const bool several = MessageCount() > 1;
  ButtonPrevious->setVisible(several);
  ButtonNext->setVisible(several);
  Counter->setVisible(several || MessageCount() == 1);
  if (FMessages.empty()) {
    Text->clear();
    Image->clear();
    Counter->clear();
    return;
  }
  const TMessage& shown = FMessages[static_cast<size_t>(FCurrent)];
  Text->setText(DisplayHtml(shown.Text));
  Counter->setText(QString("%1 of %2").arg(FCurrent + 1).arg(MessageCount()));
  ButtonPrevious->setEnabled(FCurrent > 0);
  ButtonNext->setEnabled(FCurrent + 1 < MessageCount());
  // Cleared first so that the previous alert's picture does not remain when there is no shared
  // image module.
  Image->clear();
  if (const TDataModuleShared* shared = TDataModuleShared::Instance())
    Image->setPixmap(shared->ImageList24Alarms.Icon(shown.ImageIndex).pixmap(24, 24));
}

void TAdvAlertWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor(0xA0, 0xA0, 0x80));
  // A one pixel outline is drawn one pixel wider and higher than its rectangle, so without the
  // reduction the right and bottom lines would fall outside the window.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TAdvAlertWindow::Place() {
  // The size must be settled first, as the position is counted back from the bottom right corner.
  // With an available area 1920 wide at the origin, right() is 1919, and a window 340 wide goes to
  // x = 1919 - 340 - 8 = 1571.
  adjustSize();
  QScreen* screen = nullptr;
  if (TFormMain* main = FormMain()) screen = main->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.right() - width() - 8, area.bottom() - height() - 8);
}

void TAdvAlertWindow::Show() {
  setWindowOpacity(1.0);
  // The text comes before Place, which fits the window to its contents.
  ShowCurrent();
  Place();
  // A window already on screen is only raised, not handed to the dialog runner a second time.
  if (isVisible()) {
    raise();
    return;
  }
  tvwidgets::TApplication::Instance().DialogRunner().ShowModeless(*this);
}

// Without a fade the window is gone on return; with one it stays visible until the animation
// finishes.
void TAdvAlertWindow::Hide(bool fade) {
  if (!fade || FadeMs <= 0 || !isVisible()) {
    hide();
    return;
  }
  auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
  animation->setDuration(FadeMs);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  connect(animation, &QPropertyAnimation::finished, this, [this] {
    hide();
    // The opacity ended at 0 and is put back while hidden, so that the window is not transparent
    // when it next appears.
    setWindowOpacity(1.0);
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TAdvAlertWindow::AdvAlertWindow2DeleteMessage() {
  const int shown = DisplayedMessage();
  if (shown < 0) return;
  // The data module gets the tag before the alert is erased, because afterwards the same index
  // names another alert or none. If this call throws, the alert stays in the list.
  FData.AdvAlertWindow2DeleteMessage(MessageTag(shown));
  DeleteMessage(shown);
  if (FMessages.empty()) hide();
}

void TAdvAlertWindow::AdvAlertWindow2Close() {
  // The data module can refuse, and then the window stays open with its alerts.
  if (!FData.AdvAlertWindow2CanClose()) return;
  FData.AdvAlertWindow2Close();
  hide();
}

}  // namespace tvui
