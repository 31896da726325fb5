#pragma once
// The output sizes the export dialogs accept: only pictures the editor opens
// again, and the largest of them told where the size is typed.
#include <QCoreApplication>
#include <QSize>
#include <QString>

#include <functional>
#include <initializer_list>

class QWidget;

namespace zelvo {

class ExportSizeBound {
  Q_DECLARE_TR_FUNCTIONS(zelvo::ExportSizeBound)

 public:
  enum Kind { kVideo, kStill };

  // A dialog's linked sizes: a width, a multiple of `widthStep`, and the
  // height `heightOf` links to it, which the dialog takes as a multiple of
  // `heightStep`.
  ExportSizeBound(Kind kind, std::function<int(int)> heightOf, int widthStep, int heightStep);
  // The sizes at the ratio of `width` x `height`, a size no one typed (a
  // batch task's "Original"): even sides for a video.
  static ExportSizeBound atRatioOf(Kind kind, int width, int height);

  bool allows(int width, int height) const;
  // The widest linked size allowed, whichever field reaches it; empty when
  // there is none.
  QSize largest() const;
  // The size fields' tool tip: the largest size.
  QString hint() const;
  void hintOn(std::initializer_list<QWidget*> sizeFields) const;
  // Why a size not allowed is refused, naming the largest size.
  QString refusal(int width, int height) const;
  // True for an allowed size, and for a side below 1, which the dialogs'
  // own checks refuse; otherwise a warning over `dialog` names the largest
  // size, and false.
  bool accept(QWidget* dialog, int width, int height) const;

 private:
  Kind kind_;
  std::function<int(int)> heightOf_;
  int widthStep_;
  int heightStep_;
};

}  // namespace zelvo
