#include "vumo/Syncer.h"

// In a file of its own, away from the pass: these texts name the Mac, and a
// program that never asks for them (the Linux agent words these failures
// itself) then links none of them from the static library.
namespace vumo {

std::string Syncer::Failure::errorDescription() const {
  if (auto text = commonDescription()) {
    return *text;
  }
  return kind == Case::noPermission ? "Falta o Acesso Total ao Disco."
                                    : "Nenhum aparelho compartilha o Tempo de Uso com este Mac.";
}

}  // namespace vumo
