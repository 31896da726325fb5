/*
 * Both hooks have empty bodies, so calling them changes nothing.
 */
#include "app/crash_reporter.h"

namespace zelvo {

void initUncaughtExceptionHandler() {}
void initCrashReporter() {}

}  // namespace zelvo
