/*
 * Builds a fixed-width window whose height follows its text. The constructor lays out the labels
 * and the log button, leaves the service and log-problem lines empty, then lets refresh fill them
 * from the model. AppModel::stateChanged runs refresh again, and both refresh and a click on the
 * button end in fitHeight, because either can change how much room the wrapped lines take.
 */
#include "AboutView.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppModel.h"
#include "MenuBarIcon.h"
#include "Theme.h"
#include "vumo/Config.h"

namespace vumo {

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QLabel* line(const QString& text, const QFont& font, const char* name, QWidget* parent) {
  QLabel* label = Theme::wrappingLabel(text, font, parent);
  label->setObjectName(QString::fromLatin1(name));
  // The address and the version are worth copying into a support request.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

QString AboutView::versionText() { return QStringLiteral("Versão ") + fromView(appVersion); }

QString AboutView::licenceText() {
  return QStringLiteral("Software livre sob a licença MIT. Copyright © 2026 The Vumo developers.");
}

AboutView::AboutView(AppModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  Q_ASSERT(model_);
  setObjectName(QStringLiteral("aboutView"));
  setWindowTitle(QStringLiteral("Sobre o Vumo"));
  setFixedWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(QPixmap::fromImage(MenuBarIcon::appIcon(48, devicePixelRatioF())));
  icon->setFixedSize(48, 48);
  header->addWidget(icon, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  // Short lines that never wrap: beside the icon they keep their whole height.
  auto* name = Theme::plainLabel(QStringLiteral("Vumo"), Theme::title2(), this);
  name->setObjectName(QStringLiteral("about.name"));
  auto* version = Theme::plainLabel(versionText(), Theme::callout(), this);
  version->setObjectName(QStringLiteral("about.version"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  names->addWidget(name);
  names->addWidget(version);
  names->addStretch(1);
  header->addLayout(names, 1);
  column->addLayout(header);

  column->addWidget(line(licenceText(), Theme::caption(), "about.licence", this));
  service_ = line(QString(), Theme::caption(), "about.service", this);
  column->addWidget(service_);

  auto* openLog = new QPushButton(QStringLiteral("Abrir o registro"), this);
  openLog->setObjectName(QStringLiteral("about.openLog"));
  openLog->setAutoDefault(true);
  // The problem line is hidden again when a later attempt opens the log. Showing or hiding it
  // changes the layout, so the height is fitted each time.
  connect(openLog, &QPushButton::clicked, this, [this] {
    const bool opened = model_->openLog();
    logProblem_->setVisible(!opened);
    fitHeight();
  });
  column->addSpacing(4);
  column->addWidget(openLog, 0, Qt::AlignLeft);
  logProblem_ = line(QString(), Theme::caption(), "about.logProblem", this);
  Theme::setTextColor(logProblem_, Theme::orange(palette()));
  logProblem_->hide();
  column->addWidget(logProblem_);

  connect(model_, &AppModel::stateChanged, this, &AboutView::refresh);
  // Comes last: refresh writes to service_ and logProblem_ and asks layout() for a height, so the
  // labels and the layout must exist by now.
  refresh();
}

// Sets the problem line's text even while it is hidden; only the button's click decides whether it
// shows.
void AboutView::refresh() {
  service_->setText(QStringLiteral("Serviço: ") + model_->baseURL());
  logProblem_->setText(QStringLiteral("Não foi possível abrir o registro. Ele fica em ") + model_->logPath() +
                       QStringLiteral("."));
  fitHeight();
}

void AboutView::fitHeight() {
  // The height the wrapped lines need at the fixed width, as the panel does.
  layout()->activate();
  // A hidden problem line adds nothing to this sum. width() is already 360 here, set by the
  // constructor before its first refresh.
  setFixedHeight(layout()->totalHeightForWidth(width()));
}

}  // namespace vumo
