#include "PlatformTexts.h"

// Here the stream is a plain folder of the user's home, copied from a Mac
// the phone mirrors to: access is missing when its owner or mode keeps this
// user out, and the button opens the nearest folder that exists in the file
// manager. Launch at login is an XDG autostart entry, which the desktop
// session starts.
namespace vumo::PlatformTexts {

QString setupTitle() { return QStringLiteral("Vumo para Linux"); }

QString permissionTitle() { return QStringLiteral("Dar acesso à pasta Library/Biome"); }

QString permissionNeeded() {
  return QStringLiteral(
      "O tempo de tela do iPhone fica na pasta Library/Biome da sua pasta pessoal, e o seu usuário precisa "
      "poder lê-la. O Vumo só lê o uso de apps; nada é alterado no computador.");
}

QString permissionRefused() {
  return QStringLiteral(
      "O tempo de tela do iPhone fica na pasta Library/Biome da sua pasta pessoal, e o seu usuário não "
      "consegue lê-la. Corrija o dono ou as permissões dela. O Vumo só lê o uso de apps; nada é alterado no "
      "computador.");
}

QString permissionButton() { return QStringLiteral("Abrir a pasta"); }

QString permissionHint() { return QStringLiteral("Depois de corrigir, clique em \"Verificar de novo\"."); }

QString sharingExplanation() {
  return QStringLiteral(
      "No iPhone, em Ajustes \u203a Tempo de Uso, ligue \"Compartilhar entre Dispositivos\". O uso chega em "
      "lotes, com algumas horas de atraso, só a um Mac com a mesma conta do iCloud, nunca direto ao Linux. "
      "Copie a pasta Library/Biome desse Mac para a sua pasta pessoal neste computador, por exemplo com "
      "rsync por SSH ou com o Syncthing.");
}

QString launchAtLoginLabel() { return QStringLiteral("Abrir o Vumo quando a sessão iniciar"); }

QString noPermissionLine() {
  return QString::fromStdString(Syncer::Failure::of(Syncer::Failure::Case::noPermission).errorDescription());
}

QString noPhoneLine() { return QStringLiteral("Nenhum iPhone com Tempo de Uso na pasta Library/Biome."); }

QString failureText(const Syncer::Failure& failure) {
  return QString::fromStdString(failure.errorDescription());
}

QString keyringLocked() {
  return QStringLiteral("O chaveiro está trancado. Destranque-o para o Vumo continuar.");
}

QString unlockKeyringButton() { return QStringLiteral("Destrancar o chaveiro"); }

QString noKeyring() {
  return QStringLiteral(
      "Nenhum chaveiro atende nesta sessão, então o token não fica guardado. Instale ou abra um chaveiro "
      "como o GNOME Keyring ou o Serviço Secreto do KeePassXC.");
}

QString keyringSilent() {
  return QStringLiteral(
      "O chaveiro não está respondendo. O Vumo continua esperando por ele; você pode tentar de novo.");
}

}  // namespace vumo::PlatformTexts
