#pragma once
// Stand-ins of the project's view animation until the project layer builds
// it: the keyframes and animations a project's render holds, nothing drawn.
#include <memory>
#include <vector>

namespace zelvo {

// Easing between two keyframes.
using KeyframeTransitionFunc = int;

struct KeyFrame {};

class KeyFrameAnimation {
 public:
  KeyFrameAnimation(std::shared_ptr<KeyFrame> from, std::shared_ptr<KeyFrame> to,
                    KeyframeTransitionFunc func)
      : from_(std::move(from)), to_(std::move(to)), easing_(func) {}
  void SetEasingType(KeyframeTransitionFunc func) { easing_ = func; }
  KeyframeTransitionFunc EasingType() const { return easing_; }
  const std::shared_ptr<KeyFrame>& From() const { return from_; }
  const std::shared_ptr<KeyFrame>& To() const { return to_; }

 private:
  std::shared_ptr<KeyFrame> from_;
  std::shared_ptr<KeyFrame> to_;
  KeyframeTransitionFunc easing_;
};

class ProjectRender {
 public:
  void AddKeyFrame(const std::shared_ptr<KeyFrame>& keyFrame) { keyFrames_.push_back(keyFrame); }
  void AddAnimation(std::shared_ptr<KeyFrameAnimation>& animation) {
    animations_.push_back(animation);
  }
  void ClearAll() {
    keyFrames_.clear();
    animations_.clear();
  }
  const std::vector<std::shared_ptr<KeyFrame>>& KeyFrames() const { return keyFrames_; }
  const std::vector<std::shared_ptr<KeyFrameAnimation>>& Animations() const { return animations_; }

 private:
  std::vector<std::shared_ptr<KeyFrame>> keyFrames_;
  std::vector<std::shared_ptr<KeyFrameAnimation>> animations_;
};

class Project {
 public:
  std::shared_ptr<ProjectRender> GetRender() const { return render_; }

 private:
  std::shared_ptr<ProjectRender> render_ = std::make_shared<ProjectRender>();
};

}  // namespace zelvo
