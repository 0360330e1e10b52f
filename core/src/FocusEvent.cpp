#include "vumo/FocusEvent.h"

#include "UnicodeText.h"

namespace vumo {

FocusEvent::FocusEvent(Timestamp time, std::string bundleID, bool isStart)
    : time(time), bundleID(unicode::canonicalUTF8(std::move(bundleID))), isStart(isStart) {}

}  // namespace vumo
