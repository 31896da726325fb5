// Least project document: only what the application services read of it
// (the stitching preferences' protective shell, the recording's keyframe and
// transition records). The project model replaces it.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "project/keyframe.h"

namespace zelvo {

// The project's protective shell.
enum CameraShellType : int {
  kShellNone = 0,
  kShellWaterproofCase = 1,
  kShellDivingAir = 2,
  kShellDivingWater = 3,
};

struct StitchingPrefs {
  int shellType = kShellNone;
  QString source;
};

struct TransitionKeyFrame {
  std::shared_ptr<KeyFrame> keyframe;
  int viewMode = 0;
  QString id;
};

struct Transition {
  QString connection;  // the two keyframe ids joined by "-"
  KeyframeTransitionFunc func = kTransitionLinear;
};

class RecordingModel {
 public:
  std::vector<TransitionKeyFrame> keyframes;
  std::vector<Transition> transitions;

  // The record with this id (case-sensitive); else one with an empty id and
  // a new keyframe.
  TransitionKeyFrame findKeyframe(const QString& id) const {
    if (!id.isEmpty()) {
      for (const TransitionKeyFrame& record : keyframes) {
        if (record.id == id) return record;
      }
    }
    TransitionKeyFrame none;
    none.keyframe = std::make_shared<KeyFrame>();
    return none;
  }
};

class ProjectSettings {
 public:
  StitchingPrefs prefs;
  QString source;

  RecordingModel& recordingModel() { return recording_; }
  const RecordingModel& recordingModel() const { return recording_; }

 private:
  RecordingModel recording_;
};

}  // namespace zelvo
