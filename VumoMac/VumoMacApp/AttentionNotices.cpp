/*
 * Follows the model's attention cause and shows or withdraws one desktop notice for it. Each state
 * change runs refresh(), which compares the cause with the last one handled and acts only on a
 * difference. noticeFor() supplies the words, and the notice's action asks for the setup window
 * whatever the cause. The notifier may be null: causes are then still tracked, but nothing is
 * shown.
 */
#include "AttentionNotices.h"

#include "PlatformTexts.h"

namespace vumo {

AttentionNotices::AttentionNotices(AppModel* model, std::shared_ptr<Notifier> notifier, QObject* parent)
    : QObject(parent), model_(model), notifier_(std::move(notifier)) {
  connect(model_, &AppModel::stateChanged, this, &AttentionNotices::refresh);
  if (notifier_) {
    connect(notifier_.get(), &Notifier::actionInvoked, this, [this] { Q_EMIT openWindow(WindowId::setup); });
  }
  // stateChanged reports only later changes, so a cause that already holds at construction is
  // picked up here.
  refresh();
}

Notifier::Notice AttentionNotices::noticeFor(AppModel::Attention cause) {
  const QString open = QStringLiteral("Abrir o Vumo");
  switch (cause) {
    case AppModel::Attention::none:
      break;
    case AppModel::Attention::sessionExpired:
      return {QStringLiteral("Vumo"), QStringLiteral("Sessão expirada. Entre de novo."),
              QStringLiteral("Entrar")};
    case AppModel::Attention::keyringLocked:
      // The words of the panel and the setup window, where the unlock button is.
      return {QStringLiteral("Vumo"), PlatformTexts::keyringLocked(), open};
    case AppModel::Attention::streamLost:
      return {QStringLiteral("Vumo"),
              QStringLiteral("O uso do iPhone não pode mais ser lido: a pasta sumiu ou ficou sem permissão."),
              open};
    case AppModel::Attention::streamDamaged:
      return {
          QStringLiteral("Vumo"),
          QStringLiteral("Um arquivo do iPhone está danificado, e os dias ainda não enviados esperam. Abra "
                         "o Vumo para ver qual e o que fazer."),
          open};
    case AppModel::Attention::failingForDays:
      return {QStringLiteral("Vumo"), QStringLiteral("Há 3 dias nenhum dia pôde ser enviado."), open};
    case AppModel::Attention::phoneSilent:
      return {QStringLiteral("Vumo"), QStringLiteral("Há 3 dias nada novo chega do iPhone."), open};
  }
  return {};
}

void AttentionNotices::refresh() {
  const AppModel::Attention cause = model_->state().attention;
  // The state also changes for other reasons while a cause holds; those calls end here and the
  // notice is not repeated.
  if (cause == told_) return;
  told_ = cause;
  if (!notifier_) return;
  if (cause == AppModel::Attention::none) {
    notifier_->withdraw();
  } else {
    Notifier::Notice notice = noticeFor(cause);
    // The damaged file's own name and the way out are in the last error.
    if (cause == AppModel::Attention::streamDamaged && model_->state().lastError) {
      // Only the body is replaced; the title and the action label from noticeFor() stay.
      notice.body = *model_->state().lastError;
    }
    notifier_->show(notice);
  }
}

}  // namespace vumo
