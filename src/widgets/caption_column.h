#pragma once
// Captions on the left of a form's rows, one column wide.
#include <initializer_list>

class QLabel;

namespace zelvo {

// Gives the captions one fixed width that shows the widest of them whole in
// the current language and font, never less than the widest minimum the
// form gave them: a form's fixed caption width holds one language at one
// font only.
void fitCaptionColumn(std::initializer_list<QLabel*> captions);

}  // namespace zelvo
