// The project document of one media file: the stitching choices, the trim
// range, the output aspect ratio and the recording of view keyframes with
// the transitions between them, and its ".tavprj" XML file.
//
// Documents are GUI-thread objects without a lock; plain data with lookups.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

#include "project/keyframe.h"

class QDomDocument;
class QDomElement;
class QIODevice;

namespace zelvo {

struct TavroMetadata;

// The protective shell the file was recorded in.
enum CameraShellType : int {
  kShellNone = 0,
  kShellWaterproofCase = 1,
  kShellDivingAir = 2,
  kShellDivingWater = 3,
};

// Stereo layouts of 3D files, one bit each.
enum ProjectionLayout : unsigned {
  kLayoutHorizontalLR = 1,  // "Horizontal VR180 3D(LR)"
  kLayoutHorizontalRL = 2,  // "Horizontal VR180 3D(RL)"
  kLayoutVerticalLR = 4,    // "Vertical VR180 3D(LR)"
  kLayoutVerticalRL = 8,    // "Vertical VR180 3D(RL)"
  kLayout360LR = 16,        // "VR360 3D(LR)"
  kLayout360RL = 32,        // "VR360 3D(RL)"
};

// Width and height used as a ratio (16 and 9 mean 16:9).
struct PanoAspectRatio {
  int width = 16;
  int height = 9;
};
inline bool operator==(const PanoAspectRatio& a, const PanoAspectRatio& b) {
  return a.width == b.width && a.height == b.height;
}
inline bool operator!=(const PanoAspectRatio& a, const PanoAspectRatio& b) { return !(a == b); }
constexpr PanoAspectRatio kAspectRatioPresets[] = {{1, 1}, {2, 1}, {235, 100}, {4, 3}, {9, 16}, {16, 9}};
// A ratio read from a file is taken only when both parts lie in this range
// (the custom-ratio dialog's limits); everything downstream divides by them.
constexpr int kAspectRatioPartMin = 1;
constexpr int kAspectRatioPartMax = 8192;

// A document part that writes itself as an XML element and reads itself back.
// Parts are destroyed as members, never through this interface.
class Serializable {
 public:
  // Appends the part's element to `parent`; nothing when `parent` is null.
  virtual void serialize(QDomDocument& document, QDomElement& parent) const = 0;
  // False for a null or unusable element.
  virtual bool deserialize(QDomElement& element) = 0;

 protected:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable& operator=(const Serializable&) = default;
  ~Serializable() = default;
};

class StitchingPrefs final : public Serializable {
 public:
  bool stabilization = true;
  bool directionalLock = false;
  QString calibrateOffset;
  unsigned projectionLayout = kLayoutHorizontalLR;
  int shellType = kShellNone;
  QString source;

  // Sets `source`; for a file, its metadata can switch stabilisation on
  // (never off) and decides the shell.
  void setSource(const QString& path);
  // Above water wins over under water, which wins over the waterproof case.
  static int shellTypeOf(const TavroMetadata& metadata);

  void serialize(QDomDocument& document, QDomElement& parent) const override;
  bool deserialize(QDomElement& element) override;
};

// One view keyframe of the recording.
//
// Copy construction shares the KeyFrame (a record returned by value edits
// the stored view). Assignment copies values into the target's own KeyFrame:
// time, render type, distance, fov, tilt, pan and roll, never orientation,
// plus the pano mode and the id. So never sort or swap records with the
// standard algorithms (they assign through temporaries that share the
// object being overwritten); order indices or pointers instead. QVector
// moves them bytewise (see the type info below).
class TransitionKeyFrame final : public Serializable {
 public:
  // A new keyframe with the default view, render type 0 and time 0.
  TransitionKeyFrame();
  TransitionKeyFrame(const TransitionKeyFrame& other) = default;
  TransitionKeyFrame& operator=(const TransitionKeyFrame& other);

  std::shared_ptr<KeyFrame> keyframe;
  int panoMode = kPanoFisheye;
  QString id;

  void serialize(QDomDocument& document, QDomElement& parent) const override;
  bool deserialize(QDomElement& element) override;
};

// The transition between two neighbouring keyframes; `connection` is the
// two ids joined by "-".
class Transition final : public Serializable {
 public:
  Transition() = default;
  Transition(const QString& connection, int easingFunc)
      : connection(connection), easingFunc(easingFunc) {}

  QString connection;
  int easingFunc = kTransitionLinear;

  void serialize(QDomDocument& document, QDomElement& parent) const override;
  bool deserialize(QDomElement& element) override;
};

}  // namespace zelvo

// Relocatable: QVector moves records bytewise instead of through the
// value-copying assignment. Declared before any QVector of them exists.
Q_DECLARE_TYPEINFO(zelvo::TransitionKeyFrame, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(zelvo::Transition, Q_MOVABLE_TYPE);

namespace zelvo {

class RecordingModel final : public Serializable {
 public:
  QVector<Transition> transitions;
  QVector<TransitionKeyFrame> keyframes;

  void clearAll();
  // The first record with this id (sharing its keyframe); a default record
  // with an empty id when there is none.
  TransitionKeyFrame findKeyframe(const QString& id) const;
  // Whether a record's keyframe lies exactly at this time.
  bool findKeyframe(qint64 timeMs) const;
  Transition findTransition(const QString& connection) const;
  // Times of the neighbours in vector order; -1 at the ends, for an empty
  // id or fewer than two records; the last (first) record's time for an
  // unknown id.
  qint64 findPrecedingKeyframeTime(const QString& id) const;
  qint64 findSuccessorKeyframeTime(const QString& id) const;
  // Value-assigns `record` to the stored record of the same id.
  void updateKeyframeNode(const TransitionKeyFrame& record);
  // Sets only the easing of the stored transition of the same connection.
  void updateTransitionNode(const Transition& transition);
  bool getOldKeyframe(const QString& id, TransitionKeyFrame& target) const;
  // Copies the transition out and removes it from the recording.
  bool getOldTransition(const QString& connection, Transition& target);
  void updateAllNodes(const QVector<Transition>& transitions,
                      const QVector<TransitionKeyFrame>& keyframes);

  void serialize(QDomDocument& document, QDomElement& parent) const override;
  bool deserialize(QDomElement& element) override;
};

class TimelineModel final : public Serializable {
 public:
  RecordingModel recording;
  qint64 trimStart = 0;
  qint64 trimEnd = 0;
  int scaleFactor = 1;
  QString source;
  PanoAspectRatio aspectRatio;

  // Sets `source`; for a file, the trim end becomes its duration and
  // bullet-time footage without keyframes gets the "point0" keyframe.
  void setSource(const QString& path);
  // Ends the trim range and the keyframes where media of `durationMs` ends
  // (a file replaced under its name since): a trim end past it becomes it,
  // a range wholly past it the whole file, and keyframes past it go with
  // their transitions. Everything within it is kept; an unknown duration (0)
  // changes nothing. True when anything changed.
  bool fitToDuration(qint64 durationMs);

  void serialize(QDomDocument& document, QDomElement& parent) const override;
  bool deserialize(QDomElement& element) override;
};

class ProjectSettings {
 public:
  // Results of reading a project file.
  enum ReadResult {
    kRead = 0,
    kOlderVersion = 1,
    kNewerVersion = 2,
    kBadPart = 3,     // "stitching" or "timeline" unreadable; earlier values kept
    kUnreadable = 4,  // no device or file, not XML, no root, bad root version
  };

  StitchingPrefs prefs;
  TimelineModel timeline;
  // Read back from a file, never written back (writing puts the running
  // application's values in their place).
  QString version;
  QString appVersion;
  QString appName;
  QString creationTime;
  QString source;
  // Read back from an autosave copy: its record of the project file it was
  // made from (see autosave_copies.h), as it stands in the file; unchecked.
  QString madeFrom;

  void setSource(const QString& path);

  // Writes the whole file to an open device, then closes it; a QSaveFile is
  // only flushed (its owner commits it). An autosave copy carries the
  // record `madeFrom` in its meta element; a project file the records of
  // the copies it was saved from, `supersedes` (see autosave_copies.h).
  void serialize(QIODevice* device, const QString& madeFrom = QString(), const QString& supersedes = QString()) const;
  // Replaces the file atomically: false when it cannot be opened, written
  // or committed, and then the old file is untouched.
  bool serialize(const QString& path) const;
  int deserialize(QIODevice* device);
  // Reads only a regular file (or a link to one), as readFile does.
  int deserialize(const QString& path);

  // What reading the bytes of a project file (or an autosave copy) found.
  enum class FileBytes {
    kRead,
    kNone,      // nothing there, or a link to nothing
    kNotAFile,  // a folder, a FIFO, a device...: never read
    kFailed,    // a file that could not be opened or read
  };
  // The bytes at `path` when it is a regular file. Nothing else is ever
  // opened for reading: a FIFO would keep the reader waiting for a writer,
  // a device could give bytes without end.
  static FileBytes readFile(const QString& path, QByteArray* bytes);
};

}  // namespace zelvo
