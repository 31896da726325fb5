#pragma once
// Stand-ins of the crash handlers until the application shell builds them;
// both do nothing yet.
namespace zelvo {

void initUncaughtExceptionHandler();
void initCrashReporter();

}  // namespace zelvo
