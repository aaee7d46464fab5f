// Arms the platform's test-only fault plan for one scope and disarms it
// afterwards, so a failed test cannot leave faults armed for the next.
#pragma once
#include "support/platform/file_api.h"

namespace kiv::test {

struct ArmedFaults {
  platform::FaultPlan& plan = platform::Faults();
  ArmedFaults() {
    plan = {};
    plan.armed = true;
  }
  ~ArmedFaults() { plan = {}; }
};

}  // namespace kiv::test
