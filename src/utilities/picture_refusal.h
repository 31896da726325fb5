// What the user is told of a picture the editor cannot draw, whether the
// file's open or an export met it.
#pragma once

#include <QString>

namespace zelvo::util {

// The text for an error code made by tav::PictureFormatRefusalCode, naming
// the codec library's pixel format; empty for every other code.
QString PictureFormatRefusalText(int code);

}  // namespace zelvo::util
