#include "PlatformTexts.h"

// Here the stream is a plain folder of the user's home: access is missing
// when its owner or mode keeps this user out, and the button opens the
// nearest folder that exists in the file manager. Launch at login is an XDG
// autostart entry, which the desktop session starts.
namespace vumo::PlatformTexts {

QString permissionExplanation() {
  return QStringLiteral(
      "O tempo de tela do iPhone fica na pasta Library/Biome da sua pasta pessoal, e o seu usuário não "
      "consegue lê-la. Corrija o dono ou as permissões dela. O Vumo só lê o uso de apps; nada é alterado no "
      "computador.");
}

QString permissionButton() { return QStringLiteral("Abrir a pasta"); }

QString launchAtLoginLabel() { return QStringLiteral("Abrir o Vumo quando a sessão iniciar"); }

}  // namespace vumo::PlatformTexts
