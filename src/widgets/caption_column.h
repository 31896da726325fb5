#pragma once
// Captions on the left of a form's rows, one column wide, and value fields
// as wide as their values.
#include <initializer_list>

class QAbstractSpinBox;
class QLabel;

namespace zelvo {

// Gives the captions one fixed width that shows the widest of them whole in
// the current language and font, never less than the widest minimum the
// form gave them: a form's fixed caption width holds one language at one
// font only.
void fitCaptionColumn(std::initializer_list<QLabel*> captions);

// Widens each spin box, never narrowing it, to show the widest value of its
// range whole with its prefix, decimals and suffix at the current font and
// style: a form's width for a value field holds one font only. Call again
// after a range change.
void fitValueFields(std::initializer_list<QAbstractSpinBox*> fields);

}  // namespace zelvo
