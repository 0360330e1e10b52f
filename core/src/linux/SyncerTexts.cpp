#include "vumo/Syncer.h"

// The two failures whose words depend on the system: here the stream is a
// plain folder of the user's home, copied from a Mac the phone mirrors to.
// In a file of its own, so that each system's build takes its own words.
namespace vumo {

std::string Syncer::Failure::errorDescription() const {
  if (auto text = commonDescription()) {
    return *text;
  }
  return kind == Case::noPermission ? "Sem permissão para ler a pasta Library/Biome."
                                    : "A pasta Library/Biome não tem o Tempo de Uso de nenhum aparelho.";
}

}  // namespace vumo
