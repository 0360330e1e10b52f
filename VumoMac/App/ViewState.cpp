#include "ViewState.h"

namespace vumo {

ViewState ViewState::of(const AppModel& model) {
  return {model.token(),         model.accountName(), model.phase(),          model.lastResult(),
          model.lastError(),     model.lastRun(),     model.lastPhoneEvent(), model.waitingDays(),
          model.launchAtLogin(), model.tokenKept(),   model.pendingAccount()};
}

}  // namespace vumo
