#include "vumo/Syncer.h"

// The two failures whose words depend on the system, as the service's Mac
// app has them. In a file of its own, so that each system's build takes its
// own words.
namespace vumo {

std::string Syncer::Failure::errorDescription() const {
  if (auto text = commonDescription()) {
    return *text;
  }
  return kind == Case::noPermission ? "Falta o Acesso Total ao Disco."
                                    : "Nenhum aparelho compartilha o Tempo de Uso com este Mac.";
}

}  // namespace vumo
