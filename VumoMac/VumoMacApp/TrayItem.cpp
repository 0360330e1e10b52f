#include "TrayItem.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "AppModel.h"
#include "MenuBarIcon.h"
#include "MenuCommands.h"
#include "MenuPanel.h"
#include "MenuView.h"
#include "Theme.h"
#include "TrayHost.h"
#include "ViewState.h"
#include "vumo/Config.h"

namespace vumo {

namespace {

// Menu texts treat & as a mnemonic marker; model texts are shown as they are.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

// A menu is as wide as its widest row: a long status must not make it span
// the screen. Room for a dated line ("Dados do iPhone até: 30 de abr. de
// 2024 17:00") in one row; a longer line goes on in the rows below it, whole.
constexpr qsizetype menuLineLength = 45;
// Beyond this many rows a line (one that never comes from the agent's own
// words) ends with an ellipsis; its tooltip still has it whole.
constexpr qsizetype rowsPerLine = 5;

// Never between the two halves of a character outside the BMP.
qsizetype safeCut(const QString& text, qsizetype cut) {
  return cut > 1 && text.at(cut - 1).isHighSurrogate() ? cut - 1 : cut;
}

// Breaks at spaces into rows of at most `width` characters; a word longer
// than that is broken where it must be.
QStringList wrapped(const QString& text, qsizetype width) {
  QStringList rows;
  QString rest = text.simplified();
  while (rest.size() > width) {
    qsizetype cut = rest.lastIndexOf(QLatin1Char(' '), width);
    if (cut <= 0) cut = safeCut(rest, width);
    rows << rest.left(cut).trimmed();
    rest = rest.mid(cut).trimmed();
  }
  rows << rest;
  return rows;
}

// The rows of one status line: as many as the menu's width needs, no more,
// and about equally long, so the break does not leave a word alone.
QStringList menuRows(const QString& line) {
  const QStringList widest = wrapped(line, menuLineLength);
  QStringList rows = widest;
  for (qsizetype width = line.size() / widest.size(); width < menuLineLength; ++width) {
    rows = wrapped(line, width);
    if (rows.size() <= widest.size()) break;
  }
  if (rows.size() > widest.size()) rows = widest;
  if (rows.size() > rowsPerLine) {
    rows = rows.mid(0, rowsPerLine);
    QString& last = rows.last();
    last = last.left(safeCut(last, menuLineLength - 1)) + QChar(0x2026);
  }
  return rows;
}

// Near-white and near-black, as panels draw their own symbols.
const QColor lightMark(0xf2, 0xf2, 0xf2);
const QColor darkMark(0x20, 0x20, 0x20);

// The WCAG measure of how well one colour reads on another.
qreal luminance(const QColor& color) {
  const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}
qreal contrast(const QColor& a, const QColor& b) {
  const qreal la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The plain mark that reads better on a panel of this colour.
QColor markFor(const QColor& panel) {
  return contrast(lightMark, panel) >= contrast(darkMark, panel) ? lightMark : darkMark;
}

}  // namespace

QColor TrayItem::markColor(ColorScheme::Preference preference, const QPalette& palette) {
  switch (preference) {
    case ColorScheme::Preference::dark:
      return lightMark;
    case ColorScheme::Preference::light:
      return darkMark;
    case ColorScheme::Preference::none:
      break;
  }
  return Theme::isDark(palette) ? lightMark : darkMark;
}

std::optional<QColor> TrayItem::panelColorOf(const QImage& picture) {
  if (picture.width() < 3 || picture.height() < 3) return std::nullopt;
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  QHash<QRgb, int> edge;
  for (int x = 0; x < image.width(); ++x) {
    ++edge[image.pixel(x, 0)];
    ++edge[image.pixel(x, image.height() - 1)];
  }
  for (int y = 1; y < image.height() - 1; ++y) {
    ++edge[image.pixel(0, y)];
    ++edge[image.pixel(image.width() - 1, y)];
  }
  const int all = 2 * (image.width() + image.height()) - 4;
  QRgb most = 0;
  int count = 0;
  for (auto it = edge.cbegin(); it != edge.cend(); ++it)
    if (it.value() > count) std::tie(most, count) = std::pair{it.key(), it.value()};
  // A panel of one colour fills most of the edge; a gradient or a picture says nothing.
  if (count * 2 < all) return std::nullopt;
  return QColor::fromRgb(most);
}

QIcon TrayItem::iconFor(AppModel::TrayIcon choice, ColorScheme::Preference preference,
                        const QPalette& palette, bool attention, bool hostRecolours,
                        std::optional<QColor> panel) {
  MenuBarIcon::Look look;
  switch (choice) {
    case AppModel::TrayIcon::light:
      look.fill = lightMark;
      break;
    case AppModel::TrayIcon::dark:
      look.fill = darkMark;
      break;
    case AppModel::TrayIcon::automatic:
      if (panel) {
        look.fill = markFor(*panel);
      } else if (preference != ColorScheme::Preference::none) {
        look.fill = markColor(preference, palette);
      } else {
        // Nothing tells what is behind the icon.
        look.fill = markColor(preference, palette);
        look.rim = look.fill == lightMark ? darkMark : lightMark;
      }
      break;
  }
  look.attention = attention;
  // Named only when installed: a host that gets a name it cannot find may
  // show nothing instead of falling back to the pixmaps.
  const QString symbolic =
      MenuBarIcon::symbolicName(QString::fromUtf8(appId.data(), qsizetype(appId.size())));
  const bool named =
      choice == AppModel::TrayIcon::automatic && hostRecolours && !attention && QIcon::hasThemeIcon(symbolic);
  QIcon icon = MenuBarIcon::icon(look, named ? symbolic : QString());
  // Only the shape counts where the desktop tints tray icons itself.
  icon.setIsMask(QGuiApplication::platformName() == QLatin1String("cocoa"));
  return icon;
}

TrayItem::TrayItem(AppModel* model, TrayHost* host, ColorScheme* scheme, QObject* parent)
    : QObject(parent),
      model_(model),
      host_(host),
      scheme_(scheme),
      menu_(new QMenu),
      commands_(new MenuCommands(model, this)) {
  menu_->setObjectName(QStringLiteral("trayMenu"));
  menu_->setToolTipsVisible(true);
  linesEnd_ = menu_->addSeparator();
  const auto& commands = commands_->all();
  // The panel's commands, with the tray icon's choice before Sair do Vumo.
  for (QAction* command : commands) {
    if (command == commands_->quit()) break;
    menu_->addAction(command);
  }
  connect(commands_, &MenuCommands::openWindow, this, &TrayItem::openWindow);
  connect(commands_, &MenuCommands::quitRequested, this, &TrayItem::quitRequested);
  // For trays whose colour the automatic form does not suit the user.
  QMenu* iconMenu = menu_->addMenu(QStringLiteral("Ícone da bandeja"));
  auto* iconGroup = new QActionGroup(iconMenu);
  for (const auto& [text, choice] : {std::pair{QStringLiteral("Automático"), AppModel::TrayIcon::automatic},
                                     std::pair{QStringLiteral("Claro"), AppModel::TrayIcon::light},
                                     std::pair{QStringLiteral("Escuro"), AppModel::TrayIcon::dark}}) {
    QAction* action =
        iconMenu->addAction(text, this, [this, choice = choice] { model_->setTrayIcon(choice); });
    action->setCheckable(true);
    action->setData(int(choice));
    iconGroup->addAction(action);
    iconChoices_ << action;
  }
  for (auto command = std::find(commands.begin(), commands.end(), commands_->quit());
       command != commands.end(); ++command)
    menu_->addAction(*command);
  connect(menu_, &QMenu::aboutToShow, this, &TrayItem::refreshMenu);
  connect(model_, &AppModel::stateChanged, this, [this] {
    refreshMenu();
    refreshIcon();
  });
  if (scheme_) connect(scheme_, &ColorScheme::changed, this, &TrayItem::refreshIcon);
  if (host_) connect(host_, &TrayHost::appeared, this, &TrayItem::hostAppeared);
  if (!host_ || host_->present()) makeTrayIcon();
  refreshMenu();

  qApp->installEventFilter(this);
}

TrayItem::~TrayItem() {
  delete panel_;
  delete menu_;
}

void TrayItem::makeTrayIcon() {
  tray_ = new QSystemTrayIcon(this);
  refreshIcon();
  tray_->setToolTip(toolTip());
  tray_->setContextMenu(menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) openPanel();
  });
}

void TrayItem::openPanel() {
  // Where no popup can be placed at the icon, the panel is a window of its own.
  if (MenuPanel::formFor(QGuiApplication::platformName()) == MenuPanel::Form::window)
    Q_EMIT openWindow(WindowId::panel);
  else
    togglePanel();
}

void TrayItem::show() {
  wanted_ = true;
  if (tray_) tray_->show();
  samplePanelSoon();
}

void TrayItem::samplePanelSoon() {
  // Once the tray has docked the icon and drawn its own background; a busy
  // tray takes a while longer.
  for (const int ms : {300, 1500}) QTimer::singleShot(ms, this, &TrayItem::samplePanel);
}

void TrayItem::samplePanel() {
  if (!tray_ || !tray_->isVisible()) return;
  // Only an XEmbed icon has a place on the screen; an item host's has none.
  const QRect area = tray_->geometry();
  QScreen* screen = area.isEmpty() ? nullptr : QGuiApplication::screenAt(area.center());
  if (!screen) return;
  const QPoint at = area.topLeft() - screen->geometry().topLeft();
  const auto panel =
      panelColorOf(screen->grabWindow(0, at.x(), at.y(), area.width(), area.height()).toImage());
  if (!panel || panel == sampledPanel_) return;
  sampledPanel_ = panel;
  refreshIcon();
}

std::optional<QColor> TrayItem::panelColor() const {
  // The tray's own word first, then what the screen shows around the icon.
  if (host_) {
    if (const auto text = host_->textColor())
      return luminance(*text) > 0.4 ? QColor(Qt::black) : QColor(Qt::white);
  }
  return sampledPanel_;
}

void TrayItem::hostAppeared() {
  // The new host may be one that recolours the symbolic icon, or not, and
  // its panel another colour.
  sampledPanel_.reset();
  refreshIcon();
  samplePanelSoon();
  if (!tray_) {
    makeTrayIcon();
    if (wanted_) tray_->show();
    return;
  }
  // Shown again, so a host that came up after the item (or restarted) gets it.
  if (wanted_) {
    tray_->hide();
    tray_->show();
  }
}

void TrayItem::togglePanel() {
  if (panel_) {
    panel_->hide();
    return;
  }
  if (sincePanelClosed_.isValid() && sincePanelClosed_.elapsed() < 250) return;
  panel_ = new MenuPanel(model_);
  connect(panel_->view(), &MenuView::openWindow, this, &TrayItem::openWindow);
  connect(panel_->view(), &MenuView::quitRequested, this, &TrayItem::quitRequested);
  connect(panel_, &MenuPanel::closed, this, &TrayItem::releasePanel);
  panel_->openAt(tray_ ? tray_->geometry() : QRect());
}

void TrayItem::releasePanel() {
  sincePanelClosed_.start();
  std::exchange(panel_, nullptr)->releaseLater();
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event) {
  // Light and dark themes swap the palette; with no desktop preference the mark follows it.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) refreshIcon();
  return QObject::eventFilter(watched, event);
}

void TrayItem::refreshIcon() {
  if (!tray_) return;
  const ColorScheme::Preference preference = scheme_ ? scheme_->preference() : ColorScheme::Preference::none;
  const QPalette palette = QApplication::palette();
  const bool recolours = host_ && host_->recoloursSymbolicIcons();
  // Set only when its look changes: each new icon is sent to the tray host again.
  const ViewState& state = model_->state();
  const bool attention = state.attention != AppModel::Attention::none;
  const auto panel = panelColor();
  const QList<int> look{int(state.trayIcon), int(preference), int(Theme::isDark(palette)),
                        int(recolours),      int(attention),  panel ? int(panel->rgb() & 0xffffff) : -1};
  if (look == iconLook_ && !tray_->icon().isNull()) return;
  iconLook_ = look;
  tray_->setIcon(iconFor(state.trayIcon, preference, palette, attention, recolours, panel));
}

QString TrayItem::toolTip() const { return toolTipFor(model_->state()); }

QString TrayItem::toolTipFor(const ViewState& state) {
  QStringList lines{QStringLiteral("Vumo")};
  lines << MenuView::statusLines(state);
  if (state.lastError) lines << *state.lastError;
  return lines.join(QLatin1Char('\n'));
}

void TrayItem::refreshMenu() { renderMenu(model_->state()); }

void TrayItem::renderMenu(const ViewState& state) {
  // The status lines, then the error, each in as many rows as it needs. They
  // are items that open the panel, not disabled ones: menus draw disabled
  // items faint, and these are what the person opened the menu to read.
  struct Row {
    QString text;
    QString line;
    QString name;
  };
  QList<Row> rows;
  const auto add = [&rows](const QString& line, const QString& name) {
    for (const QString& row : menuRows(line)) rows.append({row, line, name});
  };
  for (const QString& line : MenuView::statusLines(state)) add(line, QStringLiteral("tray.status"));
  if (state.lastError) add(*state.lastError, QStringLiteral("tray.error"));
  while (lines_.size() > rows.size()) delete lines_.takeLast();
  while (lines_.size() < rows.size()) {
    auto* row = new QAction(menu_);
    connect(row, &QAction::triggered, this, [this] {
      if (!panel_) openPanel();
    });
    menu_->insertAction(linesEnd_, row);
    lines_ << row;
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    lines_[i]->setText(literal(rows[i].text));
    lines_[i]->setToolTip(rows[i].line);
    lines_[i]->setObjectName(rows[i].name);
  }
  commands_->render(state);
  for (QAction* choice : iconChoices_) choice->setChecked(choice->data().toInt() == int(state.trayIcon));
  if (tray_) tray_->setToolTip(toolTipFor(state));
}

}  // namespace vumo
