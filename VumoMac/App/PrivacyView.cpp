/*
 * Shows, day by day, what the next pass would send, which days are still waiting and a
 * recalculated copy of the last day sent. Showing the window, or a new finished pass while it is
 * visible, starts reload(), which asks the model for a preview and hands the answer to render()
 * when it arrives. The rows live in a scroll area and are thrown away and rebuilt each time. After
 * that fitToContent() adapts the window's height, centring it during opening and otherwise only
 * keeping it inside the screen. Answers can overtake one another, so a counter lets only the
 * newest request draw.
 */
#include "PrivacyView.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "PlatformTexts.h"
#include "Theme.h"
#include "WindowPlacement.h"

namespace vumo {

namespace {

QLabel* label(const QString& text, const QFont& font, const QString& objectName, QWidget* parent) {
  QLabel* shown = Theme::wrappingLabel(text, font, parent);
  shown->setObjectName(objectName);
  return shown;
}

// Longest first, as people read usage; equal times by name, as the document orders them.
QString appsText(const DayReport& report) {
  // Copied into a vector because the sort is by time and not by name. The stable sort keeps the
  // order of the source for equal times: a 60, b 300, c 60 becomes b, a, c.
  std::vector<std::pair<std::string, std::int64_t>> apps(report.apps.begin(), report.apps.end());
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  QStringList lines;
  for (const auto& [name, seconds] : apps) {
    const QString shown = name.empty() ? QStringLiteral("(sem nome)") : QString::fromStdString(name);
    lines.append(shown + QStringLiteral(": ") + PrivacyView::durationText(seconds));
  }
  return lines.join(u'\n');
}

}  // namespace

// seenRun_ starts at the run already known, so the first unrelated state change does not count as
// a finished pass.
PrivacyView::PrivacyView(AppModel* model, QWidget* parent)
    : QWidget(parent), model_(model), seenRun_(model->state().lastRun) {
  Q_ASSERT(model_);
  setObjectName(QStringLiteral("privacyView"));
  setWindowTitle(QStringLiteral("O que será enviado"));
  resize(windowWidth, 240);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  layout->addWidget(
      label(QStringLiteral("O Vumo envia um documento por dia completo: o tempo de cada app, "
                           "no total e a cada 15 minutos. Veja abaixo o que sai deste computador."),
            Theme::callout(), QStringLiteral("privacy.intro"), this));

  auto* statusRow = new QHBoxLayout;
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("privacy.progress"));
  progress_->setRange(0, 0);  // no steps to count: the phone is read in one go
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(120);
  status_ = label(QString(), Theme::callout(), QStringLiteral("privacy.status"), this);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusRow->addWidget(progress_);
  statusRow->addWidget(status_, 1);
  layout->addLayout(statusRow);

  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setObjectName(QStringLiteral("privacy.scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget(scroll);
  content_->setObjectName(QStringLiteral("privacy.content"));
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  contentLayout_->setSpacing(10);
  // The stretch must remain the last item: it pushes the rows to the top, render() inserts in
  // front of it and clearContent() leaves it in place.
  contentLayout_->addStretch(1);
  scroll->setWidget(content_);
  layout->addWidget(scroll, 1);

  // A pass that ends while the window is open changes what is left to send.
  connect(model_, &AppModel::stateChanged, this, [this] {
    // stateChanged also fires for changes that have nothing to do with a finished pass; a
    // different lastRun tells them apart.
    if (model_->state().lastRun == seenRun_) return;
    seenRun_ = model_->state().lastRun;
    // A hidden window needs no reload, since showEvent() does one whenever it is shown again.
    if (isVisible()) reload();
  });
}

// Rounds down and drops the smaller unit: 59 gives "59 s", 3599 gives "59 min", and 3725 gives "1
// h 02 min", because the remaining 125 seconds hold 2 full minutes, padded to two digits.
QString PrivacyView::durationText(std::int64_t seconds) {
  if (seconds >= 3600) {
    return QStringLiteral("%1 h %2 min")
        .arg(seconds / 3600)
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
  }
  if (seconds >= 60) {
    return QStringLiteral("%1 min").arg(seconds / 60);
  }
  return QStringLiteral("%1 s").arg(seconds);
}

void PrivacyView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, such as restoring a minimised window. The
  // window then keeps its place, and only the contents are loaded again.
  if (isWindow() && !event->spontaneous()) {
    // Centred where the person looks, and again once the lists are in.
    opening_ = WindowPlacement::pointerScreen(this);
    fitToContent();
  }
  // The stream and the sent days move on while the window is closed.
  reload();
}

// Sets the height to everything around the list plus the full list, up to the largest the screen
// allows. The width is left alone, because the wrapped height is calculated from it.
void PrivacyView::fitToContent() {
  if (!isWindow()) return;
  const QScreen* on = opening_ ? opening_.data() : screen();
  if (!on) return;
  // As tall as what it lists, with no blank below; a long list scrolls.
  QLayout* outer = layout();
  outer->activate();
  // The width left for the rows: a window 500 wide with margins of 20 on both sides leaves 460.
  const int viewport = width() - outer->contentsMargins().left() - outer->contentsMargins().right();
  QLayout* inner = content_->layout();
  inner->activate();
  const int listed =
      inner->hasHeightForWidth() ? inner->totalHeightForWidth(viewport) : inner->sizeHint().height();
  // The outer height already counts the scroll area at its own size hint, so that is taken out
  // before the real list height is added. With 300 in all and a hint of 100, a list of 450 asks
  // for 200 + 450 = 650.
  const int rest =
      (outer->hasHeightForWidth() ? outer->totalHeightForWidth(width()) : outer->sizeHint().height()) -
      outer->itemAt(outer->indexOf(scroll_))->sizeHint().height();
  const int height = std::min(rest + listed, WindowPlacement::largest(this, on).height());
  resize(width(), height);
  // opening_ is set from the show until the first answer is in place. Later fits must not pull
  // back a window the person has moved.
  if (opening_) {
    WindowPlacement::centreOpening(this, on);
  } else if (isVisible()) {
    WindowPlacement::keepInside(this);
  }
}

// Clears the rows at once and shows the progress bar until the preview arrives. The returned
// future finishes after the answer has been handled, whether it was drawn or dropped as outdated.
QFuture<void> PrivacyView::reload() {
  // The number is captured by the continuation. If reload 2 starts while 1 is still running, the
  // answer to 1 finds reloads_ at 2 and is ignored.
  const std::uint64_t reload = ++reloads_;
  clearContent();
  progress_->setVisible(true);
  status_->setText(QStringLiteral("Calculando…"));
  return model_->preview().then(this, [this, reload](Expected<Syncer::Preview, Syncer::Failure> preview) {
    // Only the newest reload is shown.
    if (reload != reloads_) return;
    render(preview);
    // Once the new rows are shown, which a layout does for them a moment later.
    QTimer::singleShot(0, this, [this] {
      fitToContent();
      // Opened and filled: from now on it stays where it is, or where the person moves it.
      opening_ = nullptr;
    });
  });
}

void PrivacyView::clearContent() {
  // Stops at one item, the closing stretch. takeAt() hands over the layout item, which does not
  // own its widget, so both have to be deleted.
  while (contentLayout_->count() > 1) {
    QLayoutItem* item = contentLayout_->takeAt(0);
    delete item->widget();
    delete item;
  }
}

// Builds one day in one of three forms: a note when no app was used, the apps with an error when
// the document could not be made, or the apps with the document itself. The prefix goes into the
// object names, so the same date can appear both under sending and as last sent without a clash.
QWidget* PrivacyView::dayBox(const QString& prefix, const Syncer::Preview::Day& day) {
  const QString date = QString::fromStdString(day.report.date);
  auto* box = new QWidget(content_);
  box->setObjectName(prefix + u'.' + date);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(label(date, Theme::headline(), box->objectName() + QStringLiteral(".date"), box));
  if (day.report.apps.empty()) {
    layout->addWidget(label(QStringLiteral("Sem uso neste dia: nada é enviado."), Theme::callout(),
                            box->objectName() + QStringLiteral(".apps"), box));
    return box;
  }
  layout->addWidget(
      label(appsText(day.report), Theme::callout(), box->objectName() + QStringLiteral(".apps"), box));
  // The body holds either the document or an error, so it may be read as text only after this
  // check.
  if (!day.body) {
    layout->addWidget(label(QString::fromStdString(errorDescription(day.body.error())), Theme::callout(),
                            box->objectName() + QStringLiteral(".error"), box));
    return box;
  }
  layout->addWidget(label(QStringLiteral("Documento:"), Theme::caption(), QString(), box));
  auto* document = new QPlainTextEdit(box);
  document->setObjectName(box->objectName() + QStringLiteral(".document"));
  document->setReadOnly(true);
  document->setPlainText(QString::fromStdString(*day.body));
  document->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A long document scrolls inside its own box and does not push the other days far down.
  document->setFixedHeight(120);
  layout->addWidget(document);
  return box;
}

// Replaces the whole list. On failure just the status line with the reason remains, and no rows
// from an earlier preview.
void PrivacyView::render(const Expected<Syncer::Preview, Syncer::Failure>& preview) {
  clearContent();
  progress_->setVisible(false);
  if (!preview) {
    status_->setText(QStringLiteral("Não foi possível ler o uso do iPhone: ") +
                     PlatformTexts::failureText(preview.error()));
    return;
  }
  status_->setText(preview->send.empty()
                       ? QStringLiteral("Nenhum dia para enviar agora.")
                       : QStringLiteral("No próximo envio: %1 dia(s).").arg(preview->send.size()));
  // Counts the rows inserted so far, so each goes after the previous one and before the stretch.
  // Two days to send, a waiting line and the three last-sent widgets take 0 to 5, and the stretch
  // ends up at 6.
  int at = 0;
  const auto add = [&](QWidget* widget) { contentLayout_->insertWidget(at++, widget); };
  for (const Syncer::Preview::Day& day : preview->send) {
    add(dayBox(QStringLiteral("privacy.send"), day));
  }
  if (!preview->waiting.empty()) {
    QStringList days;
    for (const std::string& day : preview->waiting) days.append(QString::fromStdString(day));
    add(label(
        QStringLiteral("Aguardando, ainda incompletos (não enviados): ") + days.join(QStringLiteral(", ")),
        Theme::callout(), QStringLiteral("privacy.waiting"), content_));
  }
  if (preview->lastSent) {
    auto* line = new QFrame(content_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    add(line);
    add(label(
        QStringLiteral("Último dia enviado, recalculado a partir do fluxo atual (o que foi enviado não fica "
                       "guardado):"),
        Theme::callout(), QStringLiteral("privacy.lastSentNote"), content_));
    add(dayBox(QStringLiteral("privacy.lastSent"), *preview->lastSent));
  }
}

}  // namespace vumo
