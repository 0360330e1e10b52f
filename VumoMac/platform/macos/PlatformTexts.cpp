#include "PlatformTexts.h"

// The stream is in a protected area that only Full Disk Access opens, which
// System Settings grants; the login item starts the app when the Mac starts.
namespace vumo::PlatformTexts {

QString setupTitle() { return QStringLiteral("Vumo para Mac"); }

QString permissionTitle() { return QStringLiteral("Dar Acesso Total ao Disco"); }

// One instruction serves before and after a refused read: it claims no fault.
QString permissionNeeded() {
  return QStringLiteral(
      "O tempo de tela do iPhone fica numa pasta protegida do macOS. Em Ajustes do Sistema \u203a "
      "Privacidade e Segurança \u203a Acesso Total ao Disco, ligue o \"Vumo\". O Vumo só lê o uso de apps; "
      "nada é alterado no Mac.");
}

QString permissionRefused() { return permissionNeeded(); }

QString permissionButton() { return QStringLiteral("Abrir Ajustes do Sistema"); }

QString permissionHint() { return QStringLiteral("Depois de ligar, talvez seja preciso reabrir o Vumo."); }

QString sharingExplanation() {
  return QStringLiteral(
      "No iPhone, em Ajustes \u203a Tempo de Uso, ligue \"Compartilhar entre Dispositivos\". Use a mesma "
      "conta do iCloud neste Mac. O uso do iPhone chega ao Mac em lotes, com algumas horas de atraso.");
}

QString launchAtLoginLabel() { return QStringLiteral("Abrir o Vumo quando o Mac iniciar"); }

QString noPermissionLine() {
  return QString::fromStdString(Syncer::Failure::of(Syncer::Failure::Case::noPermission).errorDescription());
}

QString noPhoneLine() { return QStringLiteral("Nenhum iPhone compartilhando o Tempo de Uso com este Mac."); }

QString failureText(const Syncer::Failure& failure) {
  return QString::fromStdString(failure.errorDescription());
}

QString keyringLocked() {
  return QStringLiteral("As Chaves estão trancadas. Destranque-as para o Vumo continuar.");
}

QString unlockKeyringButton() { return QStringLiteral("Destrancar as Chaves"); }

QString noKeyring() {
  return QStringLiteral("As Chaves do Mac não responderam, então o token não fica guardado.");
}

QString keyringSilent() {
  return QStringLiteral(
      "As Chaves não estão respondendo. O Vumo continua esperando por elas; você pode tentar de novo.");
}

}  // namespace vumo::PlatformTexts
