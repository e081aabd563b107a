#include "faults.h"

#include "platform/settings.h"

namespace hostgpu {

bool injectedFault(Call call) {
  static const FailPlan plan = failPlanSetting();
  static long seen = 0;  // calls of the planned kind so far; the interop calls are single-threaded
  if (plan.call != call) return false;
  return ++seen == plan.nth;
}

}  // namespace hostgpu
