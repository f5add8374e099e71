// Answers to raw packets: configuration memory, key lists, single keys and
// measurements, and what happens to such a request when no answer came.
#include "model/devices/RSDevice.h"

namespace kes::model {

std::string TRSDevice::ProcessRawAnswer(const TRSActionRecord& /*action*/, const TFrame* /*record*/,
                                        const std::string& text) {
  return text;
}

void TRSDevice::ProcessMissingRawAnswer(const TRequestPtr& /*request*/,
                                        bool /*withConfiguration*/) {}

}  // namespace kes::model
