#include "PlatformTexts.h"

// The stream is in a protected area that only Full Disk Access opens, which
// System Settings grants; the login item starts the app when the Mac starts.
namespace vumo::PlatformTexts {

QString permissionExplanation() {
  return QStringLiteral(
      "O tempo de tela do iPhone fica numa pasta protegida do macOS. Em Ajustes do Sistema \u203a "
      "Privacidade e Segurança \u203a Acesso Total ao Disco, ligue o \"Vumo\". O Vumo só lê o uso de apps; "
      "nada é alterado no Mac.");
}

QString permissionButton() { return QStringLiteral("Abrir Ajustes do Sistema"); }

QString launchAtLoginLabel() { return QStringLiteral("Abrir o Vumo quando o Mac iniciar"); }

}  // namespace vumo::PlatformTexts
