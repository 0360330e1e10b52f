/*
 * Lays out the panel once and afterwards only changes texts, visibility and height. A model change
 * reaches refresh(), which passes the current state to render(); that fills the rows of the phase,
 * delegates the ready block to renderReady(), has MenuCommands update the shared actions and
 * copies the same looks to the buttons. A click travels the other way, from button to action to
 * MenuCommands, whose signals are passed on. statusLines() describes the same state as plain text
 * without needing a widget, so its conditions and those of the render methods have to change
 * together.
 */
#include "MenuView.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppModel.h"
#include "DateText.h"
#include "MenuCommands.h"
#include "PlatformTexts.h"
#include "Symbols.h"
#include "Theme.h"
#include "ViewState.h"

namespace vumo {

namespace {

using Phase = AppModel::Phase;

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QString lastRunLine(Timestamp when) {
  return QStringLiteral("Última verificação: ") + DateText::medium(DateText::fromTimestamp(when));
}

QString phoneDataLine(Timestamp when) {
  return QStringLiteral("Dados do iPhone até: ") + DateText::medium(DateText::fromTimestamp(when));
}

QString waitingLine(const QStringList& days) {
  return QStringLiteral("Aguardando o iPhone sincronizar: ") + days.join(QStringLiteral(", "));
}

// The first line while the last pass failed: never "Pronto." or the result of
// an earlier, good pass above the error.
const QString failedLine = QStringLiteral("O último envio falhou.");

// The time alone when the attempt is on the day of the failure, which is
// the day the person reads it in nearly always.
QString nextAttemptLine(Timestamp when, std::optional<Timestamp> failedAt) {
  const QDateTime at = DateText::fromTimestamp(when);
  const QLocale locale;
  // With no failure time there is no day to compare, and the time alone is shown. A failure at
  // 23:50 with the next attempt at 00:20 falls on two dates, so the full date is written; one at
  // 10:00 retried at 10:30 gives just the time.
  if (failedAt && DateText::fromTimestamp(*failedAt).date() != at.date())
    return QStringLiteral("Nova tentativa: ") + DateText::medium(at, locale);
  return QStringLiteral("Nova tentativa às ") +
         locale.toString(at.time(), locale.timeFormat(QLocale::ShortFormat));
}

QString unsentLine(int days) {
  // Only exactly 1 takes the singular. A count of 0 would read as a plural, but both callers ask
  // for this line only above zero.
  return days == 1 ? QStringLiteral("1 dia espera o envio.")
                   : QStringLiteral("%1 dias esperam o envio.").arg(days);
}

// The lines of the ready block, top to bottom.
QStringList readyLines(const ViewState& model) {
  QStringList lines;
  // A planned next attempt is what marks the last pass as failed; there is no separate flag. It
  // also replaces lastResult, which may still hold the text of an earlier pass. The tests here
  // mirror those in renderReady().
  if (model.nextAttempt) {
    lines << failedLine << nextAttemptLine(*model.nextAttempt, model.lastRun);
    if (model.unsentDays && *model.unsentDays > 0) lines << unsentLine(*model.unsentDays);
  } else {
    lines << model.lastResult.value_or(QStringLiteral("Pronto."));
  }
  if (model.lastRun) lines << lastRunLine(*model.lastRun);
  if (model.lastPhoneEvent) lines << phoneDataLine(*model.lastPhoneEvent);
  if (!model.waitingDays.isEmpty()) lines << waitingLine(model.waitingDays);
  return lines;
}

}  // namespace

// For the phases before ready the first entry is the main message, and render() takes that one
// alone. The second entry, present when there is no keyring service, appears in the panel through
// the separate noKeyring_ label.
QStringList MenuView::statusLines(const ViewState& model) {
  switch (model.phase) {
    case Phase::signedOut:
      // A locked keyring holds the account: there is nothing to sign in to.
      if (model.keyringLocked()) return {PlatformTexts::keyringLocked()};
      if (model.keyring == AppModel::Keyring::noService)
        return {QStringLiteral("Entre na sua conta para enviar o tempo de tela do iPhone."),
                PlatformTexts::noKeyring()};
      return {QStringLiteral("Entre na sua conta para enviar o tempo de tela do iPhone.")};
    case Phase::needsPermission:
      return {PlatformTexts::noPermissionLine()};
    case Phase::noPhone:
      return {PlatformTexts::noPhoneLine()};
    case Phase::syncing:
      return {QStringLiteral("Enviando…")};
    // Ready is the only phase with a variable number of lines, so it leaves the switch for
    // readyLines(). Without a default label, the compiler can warn when a new phase is not handled
    // here.
    case Phase::ready:
      break;
  }
  return readyLines(model);
}

// Creates every row that any phase may need and leaves the choice of visible ones to render(). The
// order in which rows are added to the column is their order on screen, so the commands come after
// the status, ready and error blocks.
MenuView::MenuView(AppModel* model, QWidget* parent)
    : QWidget(parent), model_(model), commands_(new MenuCommands(model, this)) {
  Q_ASSERT(model_);
  setObjectName(QStringLiteral("menuView"));
  // The fixed width is what lets render() work out the exact height the wrapping labels need.
  setFixedWidth(panelWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* title = Theme::plainLabel(QStringLiteral("Vumo"), Theme::headline(), this);
  title->setObjectName(QStringLiteral("menu.title"));
  account_ = Theme::plainLabel(QString(), Theme::caption(), this);
  account_->setObjectName(QStringLiteral("menu.account"));
  // A long name must not widen the fixed panel.
  account_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  account_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(account_, 1);
  column->addLayout(header);
  column->addWidget(divider(this));

  statusText_ = Theme::wrappingLabel(QString(), Theme::callout(), this);
  statusText_->setObjectName(QStringLiteral("menu.status"));
  column->addWidget(statusText_);
  unlockKeyring_ = new QPushButton(PlatformTexts::unlockKeyringButton(), this);
  unlockKeyring_->setObjectName(QStringLiteral("menu.unlockKeyring"));
  unlockKeyring_->setFocusPolicy(Qt::TabFocus);
  // Sends the button's key presses through eventFilter(), so that Enter works here as on the
  // command rows.
  unlockKeyring_->installEventFilter(this);
  // The panel stays open: it shows the keyring's answer.
  connect(unlockKeyring_, &QPushButton::clicked, this, [this] { model_->unlockKeyring(); });
  column->addWidget(unlockKeyring_, 0, Qt::AlignLeft);
  // The text never changes; render() only shows or hides the label.
  noKeyring_ = Theme::wrappingLabel(PlatformTexts::noKeyring(), Theme::caption(), this);
  noKeyring_->setObjectName(QStringLiteral("menu.noKeyring"));
  column->addWidget(noKeyring_);

  syncing_ = new QWidget(this);
  syncing_->setObjectName(QStringLiteral("menu.syncing"));
  auto* syncingRow = new QHBoxLayout(syncing_);
  syncingRow->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar(syncing_);
  progress_->setObjectName(QStringLiteral("menu.progress"));
  progress_->setRange(0, 0);  // indeterminate
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 8);
  syncingText_ = Theme::plainLabel(QStringLiteral("Enviando…"), Theme::body(), syncing_);
  syncingText_->setObjectName(QStringLiteral("menu.syncingText"));
  syncingRow->addWidget(progress_);
  syncingRow->addWidget(syncingText_, 1);
  column->addWidget(syncing_);

  ready_ = new QWidget(this);
  ready_->setObjectName(QStringLiteral("menu.ready"));
  auto* readyColumn = new QVBoxLayout(ready_);
  readyColumn->setContentsMargins(0, 0, 0, 0);
  readyColumn->setSpacing(4);
  result_ = Theme::wrappingLabel(QString(), Theme::callout(), ready_);
  result_->setObjectName(QStringLiteral("menu.result"));
  nextAttempt_ = Theme::wrappingLabel(QString(), Theme::caption(), ready_);
  nextAttempt_->setObjectName(QStringLiteral("menu.nextAttempt"));
  unsent_ = Theme::wrappingLabel(QString(), Theme::caption(), ready_);
  unsent_->setObjectName(QStringLiteral("menu.unsent"));
  lastRun_ = Theme::wrappingLabel(QString(), Theme::caption(), ready_);
  lastRun_->setObjectName(QStringLiteral("menu.lastRun"));
  phoneData_ = Theme::wrappingLabel(QString(), Theme::caption(), ready_);
  phoneData_->setObjectName(QStringLiteral("menu.phoneData"));
  waiting_ = Theme::wrappingLabel(QString(), Theme::caption(), ready_);
  waiting_->setObjectName(QStringLiteral("menu.waiting"));
  // The same order as in readyLines(), so the panel and the text version read alike.
  for (QLabel* line : {result_, nextAttempt_, unsent_, lastRun_, phoneData_, waiting_})
    readyColumn->addWidget(line);
  column->addWidget(ready_);

  error_ = new QWidget(this);
  error_->setObjectName(QStringLiteral("menu.error"));
  auto* errorRow = new QHBoxLayout(error_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorSymbol_ = new QLabel(error_);
  errorSymbol_->setObjectName(QStringLiteral("menu.errorSymbol"));
  errorSymbol_->setProperty("symbol", QStringLiteral("exclamationmark.triangle"));
  errorSymbol_->setAlignment(Qt::AlignTop);
  errorText_ = Theme::wrappingLabel(QString(), Theme::caption(), error_);
  errorText_->setObjectName(QStringLiteral("menu.errorText"));
  errorRow->addWidget(errorSymbol_);
  errorRow->addWidget(errorText_, 1);
  column->addWidget(error_);
  column->addWidget(divider(this));

  // addCommand() appends to commandButtons_ in the order of all(), which is also the order of
  // looks(). render() pairs button and look by index and depends on this.
  for (QAction* action : commands_->all()) {
    QPushButton* button = addCommand(action);
    // The button only triggers the action, so a click in the panel runs the same connection as
    // choosing the action anywhere else.
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // Qt calls slots in the order they were connected, so the action has already run when
    // commandChosen goes out and the panel closes. Connected the other way round, the panel would
    // be told to close before the command had done its work.
    if (commands_->leavesPanel(action))
      connect(button, &QPushButton::clicked, this, &MenuView::commandChosen);
  }
  connect(commands_, &MenuCommands::openWindow, this, &MenuView::openWindow);
  connect(commands_, &MenuCommands::quitRequested, this, &MenuView::quitRequested);

  connect(model_, &AppModel::stateChanged, this, &MenuView::refresh);

  // Both calls walk the finished rows, including commandButtons_, so they have to stay at the end
  // of the constructor. refresh() is needed because stateChanged reports only later changes.
  applyColors();
  refresh();
}

// Makes the panel's row for one action. The text and the symbol start from the action, but later
// texts come from render(), since a QPushButton does not follow a QAction by itself.
QPushButton* MenuView::addCommand(QAction* action) {
  auto* button = new QPushButton(action->text(), this);
  button->setObjectName(QStringLiteral("menu.") + action->objectName());
  button->setProperty("symbol", action->property("symbol"));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // Focus comes by keyboard or from focusFirstCommand(), not from a click, so clicking with the
  // mouse does not move the outline.
  button->setFocusPolicy(Qt::TabFocus);
  button->installEventFilter(this);
  // Plain buttons: just the symbol and the label, left-aligned like menu rows.
  // The panel opens on its first command, so the keyboard's place is drawn:
  // an outline in the highlight colour, invisible on the other rows.
  button->setStyleSheet(QStringLiteral(
      "QPushButton { text-align: left; border: 1px solid transparent; border-radius: 3px; padding: 1px 0; }"
      "QPushButton:focus { border-color: palette(highlight); }"));
  layout()->addWidget(button);
  // The pair is kept for render(), applyColors() and focusFirstCommand(), which all walk this list
  // in order.
  commandButtons_.push_back({action, button});
  return button;
}

// The colours and tinted icons are computed from the palette of the moment and do not follow it,
// so event() calls this again when the palette changes, for example on a switch between light and
// dark.
void MenuView::applyColors() {
  const QPalette& palette = this->palette();
  const QColor text = palette.color(QPalette::WindowText);
  Theme::setTextColor(account_, Theme::secondary(palette));
  for (QLabel* line : {lastRun_, phoneData_, waiting_}) Theme::setTextColor(line, Theme::secondary(palette));
  Theme::setTextColor(noKeyring_, Theme::orange(palette));
  Theme::setTextColor(errorText_, Theme::orange(palette));
  // The warning symbol is as tall as one line of the error text, so it lines up with the first
  // line when the text wraps. The device pixel ratio keeps it sharp on scaled screens.
  const int side = errorText_->fontMetrics().height();
  errorSymbol_->setPixmap(Symbols::icon(QStringLiteral("exclamationmark.triangle"), Theme::orange(palette))
                              .pixmap(QSize(side, side), devicePixelRatioF()));
  for (const auto& [action, button] : commandButtons_) {
    button->setIcon(Symbols::icon(button->property("symbol").toString(), text));
  }
}

// Tries the unlock button, then the commands from top to bottom. While syncing, the send button is
// disabled and the dashboard button gets the focus; when signed out, both are hidden and the setup
// button gets it. If nothing qualifies, the focus stays where it was.
void MenuView::focusFirstCommand() {
  // The unlock button first: while the keyring is locked it is what the panel is for.
  if (unlockKeyring_->isVisibleTo(this) && unlockKeyring_->isEnabled()) {
    unlockKeyring_->setFocus(Qt::PopupFocusReason);
    return;
  }
  for (const auto& [action, button] : commandButtons_) {
    // isVisibleTo() asks whether the row would show along with the panel, so this also works
    // before the panel itself is on screen, when isVisible() would be false for every row.
    if (button->isVisibleTo(this) && button->isEnabled()) {
      button->setFocus(Qt::PopupFocusReason);
      return;
    }
  }
}

// Sees the events of the buttons it was installed on before they do. Only Return and the keypad's
// Enter are taken; Space and the rest go on to the button's own handling.
bool MenuView::eventFilter(QObject* watched, QEvent* event) {
  // The rows are menu items: Enter chooses one, as Space does.
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      if (button->isEnabled()) button->click();
      // The key counts as handled even when the button is disabled, so it does not travel on to a
      // parent.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool MenuView::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColors();
  return QWidget::event(event);
}

void MenuView::refresh() { render(model_->state()); }

// Sets every row from the state alone, whatever was shown before, so states may arrive in any
// order or repeat. The height comes last because it depends on the texts and on which rows are
// visible.
void MenuView::render(const ViewState& state) {
  const Phase phase = state.phase;
  account_->setVisible(state.accountName.has_value());
  account_->setText(state.accountName.value_or(QString()));

  // These three phases have one message and neither the progress row nor the ready block.
  const bool simple = phase == Phase::signedOut || phase == Phase::needsPermission || phase == Phase::noPhone;
  statusText_->setVisible(simple);
  // value(0) takes the main message and yields an empty string if the list were empty. A missing
  // keyring service adds a second line to the list, which the next label shows in its own colour.
  if (simple) statusText_->setText(statusLines(state).value(0));
  noKeyring_->setVisible(phase == Phase::signedOut && state.keyring == AppModel::Keyring::noService);
  unlockKeyring_->setVisible(phase == Phase::signedOut && state.keyringLocked());
  // During an unlock the button stays in view but disabled, so a second click cannot ask again.
  // focusFirstCommand() then passes over it.
  unlockKeyring_->setEnabled(!state.unlockingKeyring);
  syncing_->setVisible(phase == Phase::syncing);
  ready_->setVisible(phase == Phase::ready);
  if (phase == Phase::ready) renderReady(state);

  // The error does not depend on the phase: it can stand below any of the blocks above.
  error_->setVisible(state.lastError.has_value());
  errorText_->setText(state.lastError.value_or(QString()));

  // Updates the shared actions; the loop below gives the panel's buttons the same looks.
  commands_->render(state);
  const auto looks = MenuCommands::looks(state);
  for (std::size_t i = 0; i < commandButtons_.size(); ++i) {
    QPushButton* button = commandButtons_[i].second;
    button->setText(looks[i].text);
    button->setVisible(looks[i].visible);
    button->setEnabled(looks[i].enabled);
  }
  // The height the rows need at the panel's fixed width, no more. Without a
  // wrapping row shown (while syncing, say) the layout has no height for a
  // width, and its size hint is the height.
  layout()->activate();
  // Hidden rows take no space in a layout, and the visibility changes above only mark it as
  // outdated. Activating it first makes these figures describe the rows now shown.
  setFixedHeight(layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(panelWidth)
                                               : layout()->totalSizeHint().height());
}

// Fills the ready block with the same conditions as readyLines(). With a next attempt and 3 unsent
// days it shows the failure, the attempt and "3 dias esperam o envio."; without a next attempt
// both extra rows are hidden, even if unsentDays has a value.
void MenuView::renderReady(const ViewState& state) {
  const bool failed = state.nextAttempt.has_value();
  result_->setText(failed ? failedLine : state.lastResult.value_or(QStringLiteral("Pronto.")));
  nextAttempt_->setVisible(failed);
  if (failed) nextAttempt_->setText(nextAttemptLine(*state.nextAttempt, state.lastRun));
  const bool unsent = failed && state.unsentDays && *state.unsentDays > 0;
  unsent_->setVisible(unsent);
  if (unsent) unsent_->setText(unsentLine(*state.unsentDays));
  // The remaining rows depend only on their own value, so they appear after a good pass and a
  // failed one alike.
  lastRun_->setVisible(state.lastRun.has_value());
  if (state.lastRun) lastRun_->setText(lastRunLine(*state.lastRun));
  phoneData_->setVisible(state.lastPhoneEvent.has_value());
  if (state.lastPhoneEvent) phoneData_->setText(phoneDataLine(*state.lastPhoneEvent));
  waiting_->setVisible(!state.waitingDays.isEmpty());
  if (!state.waitingDays.isEmpty()) waiting_->setText(waitingLine(state.waitingDays));
}

}  // namespace vumo
