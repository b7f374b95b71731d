#pragma once
// TFormBaseEmbedded: the base of every screen the main window embeds in one of its pages.
//
// - Caption(): the screen's caption, which the main window shows as the page title and compares
//   with the navigation bar's buttons. The object name is the form's name, which is also the
//   screen's settings section.
// - The six virtual operations, each a no-op (or an empty text) here: SetupScreen once after the
//   screen is placed in its page, ActivateScreen and DeactivateScreen when it becomes or stops
//   being the current screen, SyncCurrentRecord after activation and whenever the data layer asks
//   for a refresh, SelectionFilter (an SQL condition over one key column of the selected records,
//   read by the data layer's e-mail) and SelectionCaption (a readable name of the selection).
// - FormCreate, run by the constructor: the UI font rule on the design font ("MS Sans Serif",
//   12 pixels): the family follows the rule, the size stays. Descendants do their own creation
//   work in their constructors, after this one has run.
// - Destroying a screen never raises: a descendant puts what may fail in DestroyScreen, which the
//   destructor runs and whose failures it drops.
//
// Owned by its Qt parent (the main window's page once placed). GUI thread only.

#include <QString>
#include <QWidget>
#include <string>

namespace tvui {

class TFormBaseEmbedded : public QWidget {
 public:
  TFormBaseEmbedded(const QString& formName, const QString& caption, QWidget* parent = nullptr);
  ~TFormBaseEmbedded() override;
  TFormBaseEmbedded(const TFormBaseEmbedded&) = delete;
  TFormBaseEmbedded& operator=(const TFormBaseEmbedded&) = delete;

  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& caption) { FCaption = caption; }

  virtual void SetupScreen() {}
  virtual void ActivateScreen() {}
  virtual void DeactivateScreen() {}
  virtual void SyncCurrentRecord() {}
  virtual std::string SelectionFilter() { return ""; }
  virtual std::string SelectionCaption() { return ""; }

 protected:
  void FormCreate();
  // The work of a descendant's destruction that may fail; run (and its failures dropped) by the
  // base's destructor. A descendant whose own destructor does more makes it noexcept-safe itself.
  virtual void DestroyScreen() {}
  // Runs DestroyScreen once, dropping its failures. A descendant that overrides DestroyScreen
  // calls this from its own destructor (a base destructor no longer reaches the override); the
  // base's destructor calls it again harmlessly.
  void DestroyQuietly() noexcept;

 private:
  QString FCaption;
  bool FDestroyed = false;
};

}  // namespace tvui
