// Kept apart from VumoAPI.cpp so that programs using the client without
// uploads do not pull in the day report.
#include "VumoAPIDetail.h"
#include "vumo/DayReport.h"
#include "vumo/VumoAPI.h"

namespace vumo {

Expected<nlohmann::json, VumoAPI::Error> VumoAPI::upload(const DayReport& report,
                                                         std::string_view device) const {
  auto request = detail::postRequest(*this, usagePath, report.payload(device), Auth::bearer);
  if (!request) {
    return unexpected(request.error());
  }
  auto answer = detail::exchange(*this, *request);
  if (!answer) {
    return unexpected(answer.error());
  }
  // The service has the day once its 2xx status arrived; an answer too long to read is still that.
  if (!answer->bodyComplete) {
    return nlohmann::json::object();
  }
  return detail::objectOrEmpty(answer->body);
}

}  // namespace vumo
