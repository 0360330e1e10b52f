#include "SetupView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "AppModel.h"
#include "BreakAnywhereLabel.h"
#include "MenuBarIcon.h"
#include "PlatformTexts.h"
#include "Symbols.h"
#include "Theme.h"
#include "ViewState.h"
#include "WindowPlacement.h"

namespace vumo {

namespace {

using Phase = AppModel::Phase;

QVBoxLayout* column(QWidget* widget, int spacing) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QLabel* paragraph(const QString& text, const QFont& font, const QString& objectName, QWidget* parent) {
  QLabel* label = Theme::wrappingLabel(text, font, parent);
  label->setObjectName(objectName);
  return label;
}

QPushButton* button(const QString& text, const QString& objectName, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// --- SetupStep

SetupStep::SetupStep(int number, const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent),
      number_(number),
      symbol_(new QLabel(this)),
      title_(Theme::plainLabel(title, Theme::headline(), this)),
      content_(content) {
  setObjectName(QStringLiteral("step%1").arg(number));
  symbol_->setObjectName(objectName() + QStringLiteral(".symbol"));
  title_->setObjectName(objectName() + QStringLiteral(".title"));
  content_->setObjectName(objectName() + QStringLiteral(".content"));
  auto* layout = column(this, 8);
  auto* label = new QHBoxLayout;
  label->setSpacing(6);
  label->addWidget(symbol_);
  label->addWidget(title_, 1);
  layout->addLayout(label);
  auto* indented = new QHBoxLayout;
  indented->setContentsMargins(26, 0, 0, 0);
  indented->addWidget(content_);
  layout->addLayout(indented);
  content_->setParent(this);
  applyColors();
}

QString SetupStep::symbolName() const {
  return done_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("%1.circle").arg(number_);
}

QString SetupStep::stateText() const {
  return done_ ? QStringLiteral("concluído") : QStringLiteral("pendente");
}

void SetupStep::setDone(bool done) {
  done_ = done;
  content_->setVisible(!done);
  // Green and a check mark say it to the eye; a screen reader gets it in words.
  title_->setAccessibleName(QStringLiteral("%1. %2: %3").arg(number_).arg(title_->text(), stateText()));
  symbol_->setAccessibleName(stateText());
  applyColors();
}

void SetupStep::applyColors() {
  const QPalette& base = parentWidget() ? parentWidget()->palette() : palette();
  const QColor color = done_ ? Theme::green(base) : base.color(QPalette::WindowText);
  Theme::setTextColor(title_, color);
  symbol_->setProperty("symbol", symbolName());
  const int side = title_->fontMetrics().height();
  symbol_->setPixmap(Symbols::icon(symbolName(), color).pixmap(QSize(side, side), devicePixelRatioF()));
}

// --- SetupView

SetupView::SetupView(AppModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  Q_ASSERT(model_);
  setObjectName(QStringLiteral("setupView"));
  setWindowTitle(QStringLiteral("Vumo"));
  // The content scrolls inside the window when the screen is too short for it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("setup.scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  content_ = new QWidget(scroll_);
  content_->setObjectName(QStringLiteral("setup.content"));
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(18);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("setup.icon"));
  icon_->setFixedSize(48, 48);
  auto* titles = new QVBoxLayout;
  auto* title = Theme::plainLabel(PlatformTexts::setupTitle(), Theme::title2(), this);
  title->setObjectName(QStringLiteral("setup.title"));
  subtitle_ = Theme::plainLabel(QStringLiteral("Envia o tempo de tela do seu iPhone para o Vumo."),
                                Theme::body(), this);
  subtitle_->setObjectName(QStringLiteral("setup.subtitle"));
  subtitle_->setWordWrap(true);
  titles->addWidget(title);
  titles->addWidget(subtitle_);
  header->addWidget(icon_, 0, Qt::AlignVCenter);
  header->addLayout(titles, 1);
  layout->addLayout(header);

  account_ = new SetupStep(1, QStringLiteral("Entrar na conta"), buildAccount(), this);
  permission_ = new SetupStep(2, PlatformTexts::permissionTitle(), buildPermission(), this);
  sharing_ = new SetupStep(3, QStringLiteral("Compartilhar o Tempo de Uso do iPhone"), buildSharing(), this);
  layout->addWidget(account_);
  layout->addWidget(permission_);
  layout->addWidget(sharing_);
  layout->addWidget(buildFooter());

  error_ = paragraph(QString(), Theme::callout(), QStringLiteral("setup.error"), this);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(error_);
  scroll_->setWidget(content_);

  connect(model_, &AppModel::stateChanged, this, &SetupView::refresh);

  applyColors();
  refresh();
}

QWidget* SetupView::buildAccount() {
  auto* step = new QWidget(this);
  auto* stepLayout = column(step, 10);
  // What keeps the token, when it cannot: locked, or not there at all.
  keyring_ = paragraph(QString(), Theme::callout(), QStringLiteral("setup.keyring"), step);
  unlockKeyring_ = button(PlatformTexts::unlockKeyringButton(), QStringLiteral("setup.unlockKeyring"), step);
  connect(unlockKeyring_, &QPushButton::clicked, this, [this] { model_->unlockKeyring(); });
  retryKeyring_ = button(QStringLiteral("Tentar de novo"), QStringLiteral("setup.retryKeyring"), step);
  connect(retryKeyring_, &QPushButton::clicked, this, [this] { model_->retryKeyring(); });
  stepLayout->addWidget(keyring_);
  stepLayout->addWidget(unlockKeyring_, 0, Qt::AlignLeft);
  stepLayout->addWidget(retryKeyring_, 0, Qt::AlignLeft);

  // The sign-in controls, hidden while a locked keyring holds the account.
  auto* box = new QWidget(step);
  signIn_ = box;
  box->setObjectName(QStringLiteral("setup.signIn"));
  stepLayout->addWidget(box);
  auto* layout = column(box, 10);

  google_ = button(QStringLiteral("Entrar com Google"), QStringLiteral("setup.google"), box);
  google_->setProperty("symbol", QStringLiteral("globe"));
  google_->setMinimumHeight(32);  // the large control of the step
  connect(google_, &QPushButton::clicked, this, &SetupView::googleLogin);

  email_ = new QLineEdit(box);
  email_->setObjectName(QStringLiteral("setup.email"));
  email_->setPlaceholderText(QStringLiteral("E-mail"));
  // A prompt is gone once something is typed; a screen reader needs a name that stays.
  email_->setAccessibleName(QStringLiteral("E-mail"));
  email_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  password_ = new QLineEdit(box);
  password_->setObjectName(QStringLiteral("setup.password"));
  password_->setPlaceholderText(QStringLiteral("Senha"));
  password_->setAccessibleName(QStringLiteral("Senha"));
  password_->setEchoMode(QLineEdit::Password);
  // Signed out, every error is about signing in: it stands under the fields.
  signInError_ = paragraph(QString(), Theme::callout(), QStringLiteral("setup.signInError"), box);
  signInError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  signInError_->setVisible(false);
  emailButton_ =
      button(QStringLiteral("Entrar com e-mail e senha"), QStringLiteral("setup.emailSignIn"), box);
  connect(email_, &QLineEdit::textChanged, this, &SetupView::refreshButtons);
  connect(password_, &QLineEdit::textChanged, this, &SetupView::refreshButtons);
  connect(emailButton_, &QPushButton::clicked, this, &SetupView::emailLogin);
  connect(email_, &QLineEdit::returnPressed, emailButton_, &QPushButton::click);
  connect(password_, &QLineEdit::returnPressed, emailButton_, &QPushButton::click);

  disclosure_ = new QToolButton(box);
  disclosure_->setObjectName(QStringLiteral("setup.tokenDisclosure"));
  disclosure_->setText(QStringLiteral("Usar o token da página Tempo de tela"));
  disclosure_->setFont(Theme::callout());
  disclosure_->setCheckable(true);
  disclosure_->setChecked(false);
  disclosure_->setAutoRaise(true);
  disclosure_->setArrowType(Qt::RightArrow);
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  tokenRow_ = new QWidget(box);
  tokenRow_->setObjectName(QStringLiteral("setup.tokenRow"));
  auto* tokenLayout = new QHBoxLayout(tokenRow_);
  tokenLayout->setContentsMargins(0, 0, 0, 0);
  tokenField_ = new QLineEdit(tokenRow_);
  tokenField_->setObjectName(QStringLiteral("setup.token"));
  tokenField_->setPlaceholderText(QStringLiteral("Token"));
  tokenField_->setAccessibleName(QStringLiteral("Token"));
  tokenField_->setEchoMode(QLineEdit::Password);
  tokenField_->setFont(Theme::callout());
  useToken_ = button(QStringLiteral("Usar"), QStringLiteral("setup.useToken"), tokenRow_);
  useToken_->setFont(Theme::callout());
  tokenLayout->addWidget(tokenField_, 1);
  tokenLayout->addWidget(useToken_);
  tokenRow_->setVisible(false);
  connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
    disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    tokenRow_->setVisible(open);
    fitWindow();
  });
  connect(tokenField_, &QLineEdit::textChanged, this, &SetupView::refreshButtons);
  connect(useToken_, &QPushButton::clicked, this, &SetupView::useToken);
  connect(tokenField_, &QLineEdit::returnPressed, useToken_, &QPushButton::click);
  // A token the service refused at once is said under its own field.
  tokenError_ = paragraph(QString(), Theme::callout(), QStringLiteral("setup.tokenError"), box);
  tokenError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  tokenError_->setVisible(false);

  layout->addWidget(buildConfirmation(box));
  layout->addWidget(google_);
  layout->addWidget(email_);
  layout->addWidget(password_);
  layout->addWidget(signInError_);
  layout->addWidget(emailButton_, 0, Qt::AlignLeft);
  layout->addWidget(disclosure_, 0, Qt::AlignLeft);
  layout->addWidget(tokenRow_);
  layout->addWidget(tokenError_);
  return step;
}

QWidget* SetupView::buildConfirmation(QWidget* parent) {
  confirmation_ = new QWidget(parent);
  confirmation_->setObjectName(QStringLiteral("setup.confirmation"));
  auto* layout = column(confirmation_, 8);
  // The name and the e-mail may hold no space to break at; both stay whole within the width.
  confirmationQuestion_ = new BreakAnywhereLabel(confirmation_);
  confirmationQuestion_->setObjectName(QStringLiteral("setup.confirmationQuestion"));
  QFont bold = Theme::body();
  bold.setBold(true);
  confirmationQuestion_->setFont(bold);
  // The e-mail on a line of its own, under the name, so nothing in the name can hide or turn it.
  confirmationEmail_ = new BreakAnywhereLabel(confirmation_);
  confirmationEmail_->setObjectName(QStringLiteral("setup.confirmationEmail"));
  confirmationEmail_->setFont(bold);
  confirmationHint_ =
      paragraph(QStringLiteral("Confira se é a sua conta: o tempo de tela do iPhone será enviado para ela."),
                Theme::callout(), QStringLiteral("setup.confirmationHint"), confirmation_);
  auto* buttons = new QHBoxLayout;
  // Neither is the default button: Enter must not say yes to an account.
  useAccount_ = button(QStringLiteral("Usar esta conta"), QStringLiteral("setup.useAccount"), confirmation_);
  rejectAccount_ = button(QStringLiteral("Cancelar"), QStringLiteral("setup.rejectAccount"), confirmation_);
  connect(useAccount_, &QPushButton::clicked, this, [this] { model_->usePendingAccount(); });
  connect(rejectAccount_, &QPushButton::clicked, this, [this] { model_->forgetPendingAccount(); });
  buttons->addWidget(useAccount_);
  buttons->addWidget(rejectAccount_);
  buttons->addStretch(1);
  layout->addWidget(confirmationQuestion_);
  layout->addWidget(confirmationEmail_);
  layout->addWidget(confirmationHint_);
  layout->addLayout(buttons);
  confirmation_->setVisible(false);
  return confirmation_;
}

QWidget* SetupView::buildPermission() {
  auto* box = new QWidget(this);
  auto* layout = column(box, 8);
  permissionText_ = paragraph(PlatformTexts::permissionNeeded(), Theme::callout(),
                              QStringLiteral("setup.permissionText"), box);
  layout->addWidget(permissionText_);
  auto* buttons = new QHBoxLayout;
  auto* open = button(PlatformTexts::permissionButton(), QStringLiteral("setup.openSettings"), box);
  recheckPermission_ =
      button(QStringLiteral("Verificar de novo"), QStringLiteral("setup.recheckPermission"), box);
  connect(open, &QPushButton::clicked, this, [this] { model_->openFullDiskAccessSettings(); });
  connect(recheckPermission_, &QPushButton::clicked, this, &SetupView::recheck);
  buttons->addWidget(open);
  buttons->addWidget(recheckPermission_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  permissionHint_ = paragraph(PlatformTexts::permissionHint(), Theme::caption(),
                              QStringLiteral("setup.permissionHint"), box);
  layout->addWidget(permissionHint_);
  return box;
}

QWidget* SetupView::buildSharing() {
  auto* box = new QWidget(this);
  auto* layout = column(box, 8);
  layout->addWidget(paragraph(PlatformTexts::sharingExplanation(), Theme::callout(),
                              QStringLiteral("setup.sharingText"), box));
  recheckSharing_ = button(QStringLiteral("Verificar de novo"), QStringLiteral("setup.recheckSharing"), box);
  connect(recheckSharing_, &QPushButton::clicked, this, &SetupView::recheck);
  layout->addWidget(recheckSharing_, 0, Qt::AlignLeft);
  return box;
}

QWidget* SetupView::buildFooter() {
  footer_ = new QWidget(this);
  footer_->setObjectName(QStringLiteral("setup.footer"));
  auto* layout = column(footer_, 12);
  auto* line = new QFrame(footer_);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  launchAtLogin_ = new QCheckBox(PlatformTexts::launchAtLoginLabel(), footer_);
  launchAtLogin_->setObjectName(QStringLiteral("setup.launchAtLogin"));
  connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool enabled) {
    model_->setLaunchAtLogin(enabled);
    // Show what the system did, not what was asked: a refused change springs back.
    const QSignalBlocker block(launchAtLogin_);
    launchAtLogin_->setChecked(model_->state().launchAtLogin);
  });
  layout->addWidget(launchAtLogin_);

  auto* row = new QHBoxLayout;
  sendNow_ = button(QStringLiteral("Enviar agora"), QStringLiteral("setup.sendNow"), footer_);
  signOut_ = button(QStringLiteral("Sair da conta"), QStringLiteral("setup.signOut"), footer_);
  connect(sendNow_, &QPushButton::clicked, this, [this] { model_->syncNow(); });
  connect(signOut_, &QPushButton::clicked, this, [this] { model_->signOut(); });
  row->addWidget(sendNow_);
  row->addStretch(1);
  row->addWidget(signOut_);
  layout->addLayout(row);

  tokenNotKept_ =
      paragraph(Account::tokenNotKeptText, Theme::caption(), QStringLiteral("setup.tokenNotKept"), footer_);
  layout->addWidget(tokenNotKept_);

  privacy_ = new QToolButton(footer_);
  privacy_->setObjectName(QStringLiteral("setup.privacyLink"));
  privacy_->setText(QStringLiteral("Ver o que será enviado"));
  // Drawn as a link, so it reads as something to click rather than a remark.
  QFont link = Theme::callout();
  link.setUnderline(true);
  privacy_->setFont(link);
  privacy_->setAutoRaise(true);
  privacy_->setCursor(Qt::PointingHandCursor);
  connect(privacy_, &QToolButton::clicked, this, &SetupView::privacyRequested);
  layout->addWidget(privacy_, 0, Qt::AlignLeft);
  return footer_;
}

QString SetupView::confirmationQuestion(const AppModel::PendingAccount& account) {
  if (!account.checked) return QStringLiteral("Verificando a conta devolvida pelo navegador…");
  // The name is isolated, so a right-to-left one keeps the question's own order.
  if (account.name) return QStringLiteral("Entrar como \u2068%1\u2069?").arg(*account.name);
  if (account.email) return QStringLiteral("Entrar nesta conta?");
  return QStringLiteral(
      "Entrar na conta devolvida pelo navegador? O Vumo não informou o nome nem o e-mail dela.");
}

void SetupView::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  refreshButtons();
  Q_EMIT busyChanged(busy_);
}

void SetupView::googleLogin() {
  if (busy_ || browserBusy_) return;
  model_->startBrowserSignIn();
}

void SetupView::emailLogin() {
  if (busy_ || email_->text().isEmpty() || password_->text().isEmpty()) return;
  setBusy(true);
  model_->signIn(email_->text(), password_->text())
      .then(this,
            [this](const std::optional<VumoAPI::Error>& failure) {
              // A password the service refused is of no more use; after a network
              // or service failure the same one may work, and the person need
              // not type it again.
              const auto* refused = failure ? std::get_if<VumoAPI::APIError>(&*failure) : nullptr;
              if (!failure || (refused && refused->kind == VumoAPI::APIError::Case::invalidCredentials))
                password_->clear();
              setBusy(false);
              // The button was off while it ran; the focus goes back to the field
              // the error is about, and a screen reader reads it with its description.
              if (failure) password_->setFocus(Qt::OtherFocusReason);
            })
      .onCanceled(this, [this] { setBusy(false); });
}

void SetupView::useToken() {
  if (tokenField_->text().isEmpty()) return;
  // Copied tokens often bring a blank or a line break along.
  const QString token = tokenField_->text().trimmed();
  model_->signedIn(token, AppModel::TokenSource::pasted);
  tokenField_->clear();
}

void SetupView::recheck() {
  model_->refreshPhase();
  QPointer<AppModel> model(model_);
  QTimer::singleShot(0, model_, [model] {
    if (model) model->syncIfReady();
  });
}

void SetupView::refreshButtons() {
  // While the browser is waited for, or its account waits for the person's
  // answer, no other sign-in starts.
  const bool free = !busy_ && !browserBusy_;
  google_->setEnabled(free);
  // Any character counts, blanks included: what the user typed goes to the service unchanged.
  emailButton_->setEnabled(free && !email_->text().isEmpty() && !password_->text().isEmpty());
  useToken_->setEnabled(!tokenField_->text().isEmpty());
}

void SetupView::refresh() { render(model_->state()); }

void SetupView::render(const ViewState& state) {
  const bool signedIn = state.signedIn;
  const Phase phase = state.phase;
  account_->setDone(signedIn);
  permission_->setDone(signedIn && phase != Phase::needsPermission);
  // Only a signed-in agent reads the stream: until then nothing has failed,
  // and a re-check would have nothing to look at.
  const bool refused = signedIn && phase == Phase::needsPermission;
  permissionText_->setText(refused ? PlatformTexts::permissionRefused() : PlatformTexts::permissionNeeded());
  recheckPermission_->setVisible(signedIn);
  permissionHint_->setVisible(signedIn);
  recheckSharing_->setVisible(signedIn);
  sharing_->setDone(phase == Phase::ready || phase == Phase::syncing);
  footer_->setVisible(signedIn);
  const bool locked = state.keyringLocked();
  // A store that does not answer is said first: what it said before may no longer hold.
  const bool silent = state.keyringSilent;
  keyring_->setVisible(silent || locked || state.keyring == AppModel::Keyring::noService);
  keyring_->setText(silent   ? PlatformTexts::keyringSilent()
                    : locked ? PlatformTexts::keyringLocked()
                             : PlatformTexts::noKeyring());
  retryKeyring_->setVisible(silent);
  unlockKeyring_->setVisible(locked && !silent);
  unlockKeyring_->setEnabled(!state.unlockingKeyring);
  signIn_->setVisible(!locked);
  {
    const QSignalBlocker block(launchAtLogin_);
    launchAtLogin_->setChecked(state.launchAtLogin);
  }
  sendNow_->setEnabled(phase == Phase::ready);
  tokenNotKept_->setVisible(!state.tokenKept);
  privacy_->setVisible(signedIn && phase == Phase::ready);
  const bool wasAsking = confirming_ && useAccount_->isVisibleTo(this);
  confirming_ = state.pendingAccount.has_value();
  browserBusy_ = state.waitingForBrowser || confirming_;
  confirmation_->setVisible(confirming_);
  if (state.pendingAccount) {
    const QString question = confirmationQuestion(*state.pendingAccount);
    const bool asking = state.pendingAccount->checked;
    const QString email = asking ? state.pendingAccount->email.value_or(QString()) : QString();
    confirmationQuestion_->setText(question);
    // Read without the isolating marks, which only steer the drawing.
    const QString spoken = QString(question).remove(QChar(0x2068)).remove(QChar(0x2069));
    confirmationQuestion_->setAccessibleName(spoken);
    confirmationEmail_->setText(email);
    confirmationEmail_->setVisible(!email.isEmpty());
    confirmationHint_->setVisible(asking);
    useAccount_->setVisible(asking);
    // A screen reader reads each answer with its question; the keyboard starts on the safe one.
    const QString about = email.isEmpty() ? spoken : spoken + u' ' + email;
    useAccount_->setAccessibleDescription(about);
    rejectAccount_->setAccessibleDescription(about);
    if (asking && !wasAsking) {
      rejectAccount_->setFocus(Qt::OtherFocusReason);
      revealQuestion_ = true;
    }
  }
  // Signed out, every error is about signing in: under the fields, or under
  // the token's own when the service refused the token just pasted.
  const bool tokenRefused = !signedIn && state.refusedToken == AppModel::TokenSource::pasted;
  QLabel* errorLine = signedIn ? error_ : tokenRefused ? tokenError_ : signInError_;
  const bool refusalAppears = tokenRefused && tokenError_->isHidden();
  for (QLabel* line : {error_, signInError_, tokenError_})
    showError(line, line == errorLine ? state.lastError : std::nullopt);
  if (tokenRefused) disclosure_->setChecked(true);
  if (refusalAppears) tokenField_->setFocus(Qt::OtherFocusReason);
  // The fields carry the error as their description, read with them.
  const QString about = signedIn ? QString() : state.lastError.value_or(QString());
  for (QLineEdit* field : {email_, password_, tokenField_}) {
    const QString own = (field == tokenField_) == tokenRefused ? about : QString();
    if (field->accessibleDescription() != own) field->setAccessibleDescription(own);
  }
  refreshButtons();
  fitWindow();
}

void SetupView::showError(QLabel* line, const std::optional<QString>& text) {
  const bool appears = text && (line->isHidden() || line->text() != *text);
  line->setText(text.value_or(QString()));
  line->setVisible(text.has_value());
  // A new error is scrolled into view once the window has its new size.
  revealError_ = revealError_ || appears;
}

void SetupView::applyColors() {
  const QPalette& palette = this->palette();
  icon_->setPixmap(QPixmap::fromImage(MenuBarIcon::appIcon(48, devicePixelRatioF())));
  Theme::setTextColor(subtitle_, Theme::secondary(palette));
  Theme::setTextColor(permissionHint_, Theme::secondary(palette));
  Theme::setTextColor(error_, Theme::orange(palette));
  Theme::setTextColor(signInError_, Theme::orange(palette));
  Theme::setTextColor(tokenError_, Theme::orange(palette));
  Theme::setTextColor(tokenNotKept_, Theme::orange(palette));
  Theme::setTextColor(keyring_, Theme::orange(palette));
  QPalette destructive = signOut_->palette();
  destructive.setColor(QPalette::ButtonText, Theme::red(palette));
  signOut_->setPalette(destructive);
  QPalette link = privacy_->palette();
  link.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  privacy_->setPalette(link);
  google_->setIcon(Symbols::icon(QStringLiteral("globe"), palette.color(QPalette::ButtonText)));
  for (SetupStep* step : {account_, permission_, sharing_}) step->applyColors();
}

bool SetupView::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColors();
  return QWidget::event(event);
}

void SetupView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The user may have changed Full Disk Access or sharing while the window was closed.
  model_->refreshPhase();
  if (QWindow* window = windowHandle(); window && !screenWatched_) {
    screenWatched_ = true;
    connect(window, &QWindow::screenChanged, this, &SetupView::fitWindow);
  }
  // Opened (not a restore the window system makes): sized and centred before it is mapped.
  if (isWindow() && !event->spontaneous()) {
    fitNow(WindowPlacement::pointerScreen(this));
  } else {
    fitWindow();
  }
}

void SetupView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A closed window keeps no secret for the rest of the run; the e-mail may stay.
  // Minimising (a hide the window system makes) keeps what is being typed.
  if (!event->spontaneous()) {
    password_->clear();
    tokenField_->clear();
    // Closing the window is a no to the account it was asking about.
    model_->forgetPendingAccount();
  }
}

void SetupView::keyPressEvent(QKeyEvent* event) {
  if (isWindow() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  // Buttons outside a dialog leave Enter to their window: here it does what
  // Space does on the focused one. Nothing is the default, so Enter never
  // answers for a button the person has not chosen.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && mods == Qt::NoModifier) {
    if (auto* focused = qobject_cast<QAbstractButton*>(focusWidget()); focused && focused->isEnabled()) {
      focused->animateClick();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void SetupView::fitWindow() {
  if (!isWindow() || fitPending_) return;
  // Coalesce the changes of one refresh, then size the window to its content.
  fitPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (fitPending_) fitNow(nullptr);
  });
}

void SetupView::fitNow(const QScreen* opening) {
  fitPending_ = false;
  QLayout* content = content_->layout();
  // Rows shown or hidden since the last fit leave sizes cached in the
  // nested layouts of a window not shown yet: measure afresh.
  for (QLayout* nested : content_->findChildren<QLayout*>()) {
    nested->invalidate();
    if (QWidget* owner = nested->parentWidget()) owner->updateGeometry();
  }
  content->activate();
  int height = content->hasHeightForWidth() ? content->totalHeightForWidth(windowWidth) : -1;
  if (height <= 0) height = content->totalSizeHint().height();
  // The window and its frame fit the screen; the content scrolls inside.
  if (const QScreen* on = opening ? opening : screen())
    height = std::min(height, WindowPlacement::largest(this, on).height());
  setFixedSize(windowWidth, height);
  // Where the person looks when it opens; grown since, it moves up rather
  // than run off the bottom of the screen.
  if (opening) {
    WindowPlacement::centreOpening(this, opening);
  } else if (isVisible()) {
    WindowPlacement::keepInside(this);
  }
  if (revealError_ || revealQuestion_) {
    const bool question = std::exchange(revealQuestion_, false);
    revealError_ = false;
    // After the scroll area has laid out the content at its new size.
    QTimer::singleShot(0, this, [this, question] {
      if (question) {
        // The question, the e-mail and both answers, from the top of the box down.
        scroll_->ensureWidgetVisible(confirmation_, 0, 0);
        return;
      }
      for (QLabel* line : {signInError_, tokenError_, error_})
        if (line->isVisibleTo(this)) scroll_->ensureWidgetVisible(line);
    });
  }
}

}  // namespace vumo
