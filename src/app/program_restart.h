#pragma once
// The restart that follows a confirmed language switch.
namespace zelvo {

// Starts the program's own file again, with no arguments, as a process of
// its own: no pipes tie it to this one, so it keeps running (and logging)
// after this process has returned. False when it could not be started.
bool restartApplication();

}  // namespace zelvo
