#pragma once

#include <QWidget>
#include <optional>

#include "AppModel.h"
#include "WindowPlacement.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScreen;
class QScrollArea;
class QToolButton;

namespace vumo {

class BreakAnywhereLabel;
class SetupStep;
struct ViewState;

// The setup window's content: three steps (account, access to the stream,
// sharing) that collapse to a green title once satisfied, the signed-in
// footer and the error line (under the sign-in fields while signed out),
// scrolling inside a window no taller than the screen. Everything shown
// follows from the model; the
// view keeps only what the user is typing and whether a sign-in it started
// is still running.
class SetupView : public QWidget {
  Q_OBJECT

 public:
  explicit SetupView(AppModel* model, QWidget* parent = nullptr);

  static constexpr int windowWidth = 460;
  // Room for the title bar of a window not framed yet.
  static constexpr int titleBarAllowance = WindowPlacement::titleBarAllowance;

  // "Entrar como NAME?" with the name isolated, or what stands in when the
  // service gave no name; the e-mail stands on a line of its own below it.
  static QString confirmationQuestion(const AppModel::PendingAccount& account);

  // An e-mail sign-in started here is running (the browser's is the model's state).
  bool busy() const { return busy_; }

  // Shows state; the model's changes come here through refresh().
  void render(const ViewState& state);

 Q_SIGNALS:
  void busyChanged(bool busy);
  // The user asked to see what the next pass would send.
  void privacyRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Escape closes the window, as in a dialog; Enter presses the focused button.
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* buildAccount();
  QWidget* buildConfirmation(QWidget* parent);
  QWidget* buildPermission();
  QWidget* buildSharing();
  QWidget* buildFooter();
  void refresh();
  void refreshButtons();
  void applyColors();
  void setBusy(bool busy);
  void googleLogin();
  void emailLogin();
  void useToken();
  void recheck();
  void fitWindow();
  // Sizes the window to its content; opening, centres it on that screen,
  // else keeps it inside its own.
  void fitNow(const QScreen* opening);
  void showError(QLabel* line, const std::optional<QString>& text);

  AppModel* model_;
  bool busy_ = false;
  bool confirming_ = false;
  // The model's browser sign-in: waiting for the browser, or asking about its account.
  bool browserBusy_ = false;
  bool fitPending_ = false;
  bool revealError_ = false;
  bool revealQuestion_ = false;
  bool screenWatched_ = false;

  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;

  QLabel* icon_ = nullptr;
  QLabel* subtitle_ = nullptr;
  SetupStep* account_ = nullptr;
  SetupStep* permission_ = nullptr;
  SetupStep* sharing_ = nullptr;
  QWidget* confirmation_ = nullptr;
  QLabel* confirmationQuestion_ = nullptr;
  BreakAnywhereLabel* confirmationEmail_ = nullptr;
  QLabel* confirmationHint_ = nullptr;
  QPushButton* useAccount_ = nullptr;
  QPushButton* rejectAccount_ = nullptr;
  QLabel* keyring_ = nullptr;
  QPushButton* unlockKeyring_ = nullptr;
  QPushButton* retryKeyring_ = nullptr;
  QWidget* signIn_ = nullptr;
  QPushButton* google_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* emailButton_ = nullptr;
  QToolButton* disclosure_ = nullptr;
  QWidget* tokenRow_ = nullptr;
  QLineEdit* tokenField_ = nullptr;
  QPushButton* useToken_ = nullptr;
  QLabel* permissionText_ = nullptr;
  QPushButton* recheckPermission_ = nullptr;
  QLabel* permissionHint_ = nullptr;
  QPushButton* recheckSharing_ = nullptr;
  QWidget* footer_ = nullptr;
  QCheckBox* launchAtLogin_ = nullptr;
  QPushButton* sendNow_ = nullptr;
  QPushButton* signOut_ = nullptr;
  QToolButton* privacy_ = nullptr;
  QLabel* tokenNotKept_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* signInError_ = nullptr;
  QLabel* tokenError_ = nullptr;
};

// One numbered step: a symbol and title, and below them the controls that
// are shown only while the step is not done.
class SetupStep : public QWidget {
  Q_OBJECT

 public:
  SetupStep(int number, const QString& title, QWidget* content, QWidget* parent = nullptr);

  void setDone(bool done);
  bool isDone() const { return done_; }
  // "checkmark.circle.fill" when done, else the step's "N.circle".
  QString symbolName() const;
  // "concluído" or "pendente", what assistive technology reads for the step.
  QString stateText() const;
  void applyColors();

 private:
  int number_;
  bool done_ = false;
  QLabel* symbol_;
  QLabel* title_;
  QWidget* content_;
};

}  // namespace vumo
