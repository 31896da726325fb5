#pragma once

#include <QString>

#include <cstdint>

namespace zelvo {

// "HH:mm:ss" of whole seconds, the hours not wrapping after a day
// ("25:13:07"); a negative time reads as 0.
QString timeCodeOfSeconds(int64_t seconds);

}  // namespace zelvo
