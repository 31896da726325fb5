/*
 * Builds the XML tree of a project document and reads it back into the same objects.
 * ProjectSettings creates the root and its meta element; each part then appends its own element to
 * the parent it is handed. Reading compares the root version first, then hands each known element
 * to its part; elements the file lacks leave earlier values in place. So setSource belongs before
 * deserialize: it fills in defaults from the media, and run afterwards it would replace a saved
 * trim end and shell. Saving to a path goes through a temporary file, and loading from one takes
 * all bytes into memory before parsing.
 */
#include "models/project_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "llog/llog.h"
#include "utilities/build_info.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"

namespace zelvo {
namespace {

// 'g' with 6 significant digits: 0.6 -> "0.6", 1.3089969 -> "1.309".
QString FloatText(float value) { return QString::number(static_cast<double>(value), 'g', 6); }
// Written as digits because the readers parse flags with toInt(): "true" would fail to parse, give
// 0 and read back as off.
QString BoolText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// A double outside the float range becomes the infinity the hardware would
// give, without the undefined conversion.
float ToFloat(double value) {
  // The float limit is about 3.4e38, so 1e39 becomes infinity and -1e39 minus infinity. NaN fails
  // both comparisons and is converted as NaN.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Notes for people and tools, wherever XML allows them: never entries.
bool IsNote(const QDomNode& node) { return node.isComment() || node.isProcessingInstruction(); }

// "Tavrolux Zelvo 1.2.3" and "1.2.3".
QString AppText() { return Utf8(version_str); }
// Takes what follows the last space. Without a space lastIndexOf gives -1, so mid(0) returns the
// whole text.
QString AppVersionText() {
  const QString app = AppText();
  return app.mid(app.lastIndexOf(' ') + 1);
}

}  // namespace

// ---- stitching preferences ----

int StitchingPrefs::shellTypeOf(const TavroMetadata& metadata) {
  // The order of the tests is the priority: when several flags are set, the first match decides
  // and the others are ignored.
  if (metadata.divingCaseAir) return kShellDivingAir;
  if (metadata.divingCaseWater) return kShellDivingWater;
  if (metadata.waterproofCase) return kShellWaterproofCase;
  return kShellNone;
}

void StitchingPrefs::setSource(const QString& path) {
  source = path;
  // An empty path only clears the source; the shell and stabilisation of the previous file stay as
  // they are.
  if (path.isEmpty()) return;
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  if (metadata.gyroAvailable) stabilization = true;
  shellType = shellTypeOf(metadata);
}

// All four child elements are written whatever their values, which deserialize relies on: it takes
// an element without children as broken.
void StitchingPrefs::serialize(QDomDocument& document, QDomElement& parent) const {
  if (parent.isNull()) return;
  QDomElement stitching = document.createElement("stitching");
  QDomElement stab = document.createElement("stabilization");
  stab.setAttribute("enable", BoolText(stabilization));
  stab.setAttribute("directional_lock", BoolText(directionalLock));
  stitching.appendChild(stab);
  QDomElement calibration = document.createElement("calibration");
  calibration.setAttribute("calibrate_offset", calibrateOffset);
  stitching.appendChild(calibration);
  QDomElement shell = document.createElement("shell");
  shell.setAttribute("type", QString::number(shellType));
  stitching.appendChild(shell);
  QDomElement layout = document.createElement("projection_layout");
  layout.setAttribute("layout", QString::number(projectionLayout));
  stitching.appendChild(layout);
  parent.appendChild(stitching);
}

bool StitchingPrefs::deserialize(QDomElement& element) {
  if (element.isNull()) return false;
  // Returning false here makes ProjectSettings::deserialize stop with kBadPart, so an empty
  // stitching element fails the read, while a file without that element reads normally and keeps
  // the present values.
  if (!element.hasChildNodes()) {
    LLOGE << "empty node in stitching prefs";
    return false;
  }
  for (QDomElement child = element.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    const QString tag = child.tagName();
    if (tag == "stabilization") {
      // A missing attribute differs from a missing element: with no stabilization element both
      // flags keep their values, but an element that lacks "enable" switches stabilisation off.
      // Any non-zero number counts as on.
      stabilization = child.attribute("enable", "0").toInt() != 0;
      directionalLock = child.attribute("directional_lock", "0").toInt() != 0;
    } else if (tag == "calibration") {
      calibrateOffset = child.attribute("calibrate_offset");
    } else if (tag == "shell") {
      shellType = child.attribute("type", "0").toInt();
    } else if (tag == "projection_layout") {
      projectionLayout = child.attribute("layout", "0").toUInt();
    }
  }
  return true;
}

// ---- keyframe and transition records ----

TransitionKeyFrame::TransitionKeyFrame() : keyframe(std::make_shared<KeyFrame>()) {}

// The target keeps its own KeyFrame object and only its values change, so whoever shares that
// pointer sees the new view. A source without a KeyFrame leaves the target's view as it was, and
// two records already sharing one need no view copy; the pano mode and id are taken in either
// case.
TransitionKeyFrame& TransitionKeyFrame::operator=(const TransitionKeyFrame& other) {
  if (this == &other) return *this;
  if (!keyframe) keyframe = std::make_shared<KeyFrame>();
  if (other.keyframe && other.keyframe != keyframe) {
    const KeyFrame& from = *other.keyframe;
    keyframe->time = from.time;
    keyframe->renderType = from.renderType;
    keyframe->distance = from.distance;
    keyframe->fov = from.fov;
    keyframe->tilt = from.tilt;
    keyframe->pan = from.pan;
    keyframe->roll = from.roll;
  }
  panoMode = other.panoMode;
  id = other.id;
  return *this;
}

void TransitionKeyFrame::serialize(QDomDocument& document, QDomElement& parent) const {
  if (parent.isNull()) return;
  // A record without a KeyFrame is written with the default view, so the element carries the full
  // set of attributes either way.
  const KeyFrame view = keyframe ? *keyframe : KeyFrame();
  QDomElement element = document.createElement("keyframe");
  element.setAttribute("id", id);
  element.setAttribute("pano_mode", QString::number(panoMode));
  element.setAttribute("time", QString::number(static_cast<qint64>(view.time)));
  element.setAttribute("tilt", FloatText(view.tilt));
  element.setAttribute("pan", FloatText(view.pan));
  element.setAttribute("roll", FloatText(view.roll));
  element.setAttribute("fov", FloatText(view.fov));
  element.setAttribute("distance", FloatText(view.distance));
  element.setAttribute("render_type", QString::number(view.renderType));
  parent.appendChild(element);
}

// Absent attributes keep the record's current values, which for a fresh record are the defaults.
// An attribute that is present but not a number becomes 0, as Qt's conversions return 0 on
// failure. The KeyFrame is changed in place, so records sharing it change too.
bool TransitionKeyFrame::deserialize(QDomElement& element) {
  if (element.isNull()) return false;
  if (!keyframe) keyframe = std::make_shared<KeyFrame>();
  KeyFrame& view = *keyframe;
  if (element.hasAttribute("id")) id = element.attribute("id");
  if (element.hasAttribute("pano_mode")) panoMode = element.attribute("pano_mode").toInt();
  if (element.hasAttribute("render_type")) view.renderType = element.attribute("render_type").toInt();
  if (element.hasAttribute("time")) view.time = element.attribute("time").toLongLong();
  if (element.hasAttribute("tilt")) view.tilt = ToFloat(element.attribute("tilt").toDouble());
  if (element.hasAttribute("pan")) view.pan = ToFloat(element.attribute("pan").toDouble());
  if (element.hasAttribute("roll")) view.roll = ToFloat(element.attribute("roll").toDouble());
  if (element.hasAttribute("distance")) view.distance = ToFloat(element.attribute("distance").toDouble());
  if (element.hasAttribute("fov")) view.fov = element.attribute("fov").toFloat();
  return true;
}

void Transition::serialize(QDomDocument& document, QDomElement& parent) const {
  if (parent.isNull()) return;
  QDomElement element = document.createElement("transition");
  element.setAttribute("easing_func", QString::number(easingFunc));
  element.setAttribute("connection", connection);
  parent.appendChild(element);
}

// As with keyframes, an absent attribute keeps the current value: an entry with only a connection
// stays linear when read into a new Transition.
bool Transition::deserialize(QDomElement& element) {
  if (element.isNull()) return false;
  if (element.hasAttribute("easing_func")) easingFunc = element.attribute("easing_func").toInt();
  if (element.hasAttribute("connection")) connection = element.attribute("connection");
  return true;
}

// ---- recording ----

void RecordingModel::clearAll() {
  transitions.clear();
  keyframes.clear();
}

TransitionKeyFrame RecordingModel::findKeyframe(const QString& id) const {
  if (!id.isEmpty()) {
    for (const TransitionKeyFrame& record : keyframes) {
      if (record.id == id) return record;
    }
  }
  // The default record owns a fresh KeyFrame, so its pointer can be used without a null test, but
  // edits to it reach nothing stored. Callers tell a miss by the empty id.
  return TransitionKeyFrame();
}

bool RecordingModel::findKeyframe(qint64 timeMs) const {
  if (timeMs < 0) return false;
  for (const TransitionKeyFrame& record : keyframes) {
    if (record.keyframe && record.keyframe->time == timeMs) return true;
  }
  return false;
}

Transition RecordingModel::findTransition(const QString& connection) const {
  if (!connection.isEmpty()) {
    for (const Transition& transition : transitions) {
      if (transition.connection == connection) return transition;
    }
  }
  return Transition();
}

namespace {
// A record without a KeyFrame counts as lying at time 0, so the neighbour lookups below need no
// null test of their own.
qint64 TimeOf(const TransitionKeyFrame& record) { return record.keyframe ? record.keyframe->time : 0; }
}  // namespace

// With ids a, b, c at 0, 500 and 900 ms, b gives 0, a gives -1 and an unknown id gives 900. The
// first record with the id is the one used.
qint64 RecordingModel::findPrecedingKeyframeTime(const QString& id) const {
  if (id.isEmpty() || keyframes.size() < 2) return -1;
  for (int i = 0; i < keyframes.size(); ++i) {
    if (keyframes[i].id == id) return i == 0 ? -1 : TimeOf(keyframes[i - 1]);
  }
  return TimeOf(keyframes.last());
}

qint64 RecordingModel::findSuccessorKeyframeTime(const QString& id) const {
  if (id.isEmpty() || keyframes.size() < 2) return -1;
  // Searched from the back, so among records with the same id the last one counts, whereas
  // findPrecedingKeyframeTime uses the first. With a, b, c at 0, 500 and 900 ms, b gives 900, c
  // gives -1 and an unknown id gives 0.
  for (int i = keyframes.size() - 1; i >= 0; --i) {
    if (keyframes[i].id == id) return i == keyframes.size() - 1 ? -1 : TimeOf(keyframes[i + 1]);
  }
  return TimeOf(keyframes.first());
}

void RecordingModel::updateKeyframeNode(const TransitionKeyFrame& record) {
  if (record.id.isEmpty()) return;
  for (TransitionKeyFrame& stored : keyframes) {
    if (stored.id == record.id) {
      // Uses the value-copying assignment, so the stored KeyFrame object stays the same and
      // pointers handed out by findKeyframe remain valid and show the new view. If `record` came
      // from findKeyframe, its view edits are already in place and only the pano mode matters
      // here.
      stored = record;
      return;
    }
  }
}

void RecordingModel::updateTransitionNode(const Transition& transition) {
  if (transition.connection.isEmpty()) return;
  for (Transition& stored : transitions) {
    if (stored.connection == transition.connection) {
      stored.easingFunc = transition.easingFunc;
      return;
    }
  }
}

bool RecordingModel::getOldKeyframe(const QString& id, TransitionKeyFrame& target) const {
  if (id.isEmpty()) return false;
  for (const TransitionKeyFrame& record : keyframes) {
    if (record.id == id) {
      // Assignment gives `target` the values in its own KeyFrame, unlike findKeyframe(id), whose
      // result shares the stored one. Later edits to the stored view therefore leave a separate
      // target unchanged, which makes it fit to hold the old state.
      target = record;
      return true;
    }
  }
  return false;
}

// Not a plain lookup: a second call for the same connection returns false unless another
// transition with that connection is stored. `target` is untouched on a miss.
bool RecordingModel::getOldTransition(const QString& connection, Transition& target) {
  if (connection.isEmpty()) return false;
  for (int i = 0; i < transitions.size(); ++i) {
    if (transitions[i].connection == connection) {
      target.connection = transitions[i].connection;
      target.easingFunc = transitions[i].easingFunc;
      transitions.removeAt(i);
      return true;
    }
  }
  return false;
}

// Replaces both lists, but copied keyframe records share their KeyFrame objects with the caller's
// vector. An edit to a view through either side shows in both; a caller who needs an independent
// snapshot must assign records one by one into fresh ones.
void RecordingModel::updateAllNodes(const QVector<Transition>& newTransitions,
                                    const QVector<TransitionKeyFrame>& newKeyframes) {
  transitions = newTransitions;
  keyframes = newKeyframes;
}

void RecordingModel::serialize(QDomDocument& document, QDomElement& parent) const {
  if (parent.isNull()) return;
  QDomElement recording = document.createElement("recording");
  // A QDomElement is a handle on a shared node, so the lists appended after this still end up
  // inside the parent's tree. Both lists are written even when empty.
  parent.appendChild(recording);
  QDomElement keyframeList = document.createElement("keyframes");
  for (const TransitionKeyFrame& record : keyframes) record.serialize(document, keyframeList);
  recording.appendChild(keyframeList);
  QDomElement transitionList = document.createElement("transitions");
  for (const Transition& transition : transitions) transition.serialize(document, transitionList);
  recording.appendChild(transitionList);
}

bool RecordingModel::deserialize(QDomElement& element) {
  if (element.isNull()) return false;
  for (QDomElement child = element.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    const QString tag = child.tagName();
    if (tag == "keyframes") {
      // Any entry replaces what setSource put there ("point0").
      bool first = true;
      // An empty keyframes element leaves the existing keyframes alone, since the list is cleared
      // only at the first real entry. Comments and processing instructions do not count as
      // entries; stray text does, and it ends the read.
      for (QDomNode node = child.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (IsNote(node)) continue;
        if (first) keyframes.clear();
        first = false;
        if (!node.isElement()) return false;
        QDomElement entry = node.toElement();
        // Must be created anew for each entry. append copies the record by sharing its KeyFrame,
        // so one record reused across the loop would leave every stored keyframe showing the last
        // entry's view.
        TransitionKeyFrame record;
        record.deserialize(entry);
        keyframes.append(record);
      }
    } else if (tag == "transitions") {
      for (QDomNode node = child.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (IsNote(node)) continue;
        // Anything but an element or a note, such as loose text, stops the reading here;
        // transitions appended before it stay.
        if (!node.isElement()) return false;
        QDomElement entry = node.toElement();
        Transition transition;
        transition.deserialize(entry);
        transitions.append(transition);
      }
    }
  }
  return true;
}

// ---- timeline ----

void TimelineModel::setSource(const QString& path) {
  source = path;
  if (path.isEmpty()) return;
  // The whole file is the default range. Reading a project afterwards overwrites it with the saved
  // trim.
  trimEnd = util::Helpers::getVideoDuration(path);
  if (!MetadataCache::singleton()->resolveMetadata(path).bulletTime) return;
  // Existing keyframes take precedence, so setting a source again adds no second "point0".
  if (!recording.keyframes.isEmpty()) return;
  TransitionKeyFrame record;
  record.id = QStringLiteral("point0");
  record.panoMode = kPanoFisheye;
  // The pointer needs no test: the default constructor of the record has just created its
  // KeyFrame.
  record.keyframe->time = 0;
  record.keyframe->renderType = 1;
  record.keyframe->distance = 0.8125f;
  record.keyframe->fov = 1.0421361f;
  recording.keyframes.append(record);
}

bool TimelineModel::fitToDuration(qint64 durationMs) {
  if (durationMs <= 0) return false;
  bool changed = false;
  // With a duration of 10000, a range of 4000 to 20000 becomes 4000 to 10000. A range of 12000 to
  // 20000 first gets the end 10000; its start is then not before the end and falls back to 0. The
  // end has to be cut first, as the start is compared with the new end.
  if (trimEnd > durationMs || trimStart > durationMs) {
    if (trimEnd > durationMs) trimEnd = durationMs;
    if (trimStart >= trimEnd) trimStart = 0;
    changed = true;
  }
  // Built as a new vector because append shares each KeyFrame and leaves its values alone.
  // Removing in place with a standard algorithm would assign records over one another and
  // overwrite views that others may share.
  QVector<TransitionKeyFrame> kept;
  QStringList gone;
  for (const TransitionKeyFrame& record : recording.keyframes) {
    // A keyframe exactly at the duration stays; with 10000 ms, one at 10000 is kept and one at
    // 10001 goes.
    if (record.keyframe->time > durationMs) {
      gone << record.id;
    } else {
      kept.append(record);
    }
  }
  if (gone.isEmpty()) return changed;
  QVector<Transition> transitions;
  for (const Transition& transition : recording.transitions) {
    // "point0-point1" splits into its two ids, and losing either one drops the transition. No new
    // transition is made between the keyframes that become neighbours.
    const QStringList ends = transition.connection.split('-');
    const bool joinsGone = std::any_of(ends.begin(), ends.end(), [&](const QString& id) { return gone.contains(id); });
    if (!joinsGone) transitions.append(transition);
  }
  recording.keyframes = kept;
  recording.transitions = transitions;
  return true;
}

void TimelineModel::serialize(QDomDocument& document, QDomElement& parent) const {
  if (parent.isNull()) return;
  QDomElement timeline = document.createElement("timeline");
  timeline.setAttribute("scale_factor", QString::number(scaleFactor));
  QDomElement trim = document.createElement("trim");
  trim.setAttribute("start", QString::number(trimStart));
  trim.setAttribute("end", QString::number(trimEnd));
  timeline.appendChild(trim);
  QDomElement ratio = document.createElement("aspect_ratio");
  ratio.setAttribute("width", QString::number(aspectRatio.width));
  ratio.setAttribute("height", QString::number(aspectRatio.height));
  timeline.appendChild(ratio);
  recording.serialize(document, timeline);
  parent.appendChild(timeline);
}

bool TimelineModel::deserialize(QDomElement& element) {
  LLOGI << "parsing timeline model...";
  if (element.isNull()) return false;
  // Read before the test for children, so the scale factor is taken even from a timeline element
  // that is then rejected as empty.
  if (element.hasAttribute("scale_factor")) scaleFactor = element.attribute("scale_factor").toInt();
  if (!element.hasChildNodes()) {
    LLOGE << "empty node in timeline model";
    return false;
  }
  for (QDomElement child = element.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    const QString tag = child.tagName();
    if (tag == "trim") {
      trimStart = child.attribute("start", "0").toLongLong();
      trimEnd = child.attribute("end", "0").toLongLong();
    } else if (tag == "aspect_ratio") {
      // A missing part falls back to 16 or 9, while text that is not a number gives 0 and fails
      // the range test. The pair is taken as a whole: 16 by 0 keeps the previous ratio instead of
      // mixing old and new parts.
      const int width = child.attribute("width", "16").toInt();
      const int height = child.attribute("height", "9").toInt();
      auto usable = [](int part) { return part >= kAspectRatioPartMin && part <= kAspectRatioPartMax; };
      // Players, dialogs and screenshots divide by these.
      if (usable(width) && usable(height)) {
        aspectRatio = PanoAspectRatio{width, height};
      } else {
        LLOGW << "Unusable aspect ratio " << width << ":" << height << " ignored, keeping "
              << aspectRatio.width << ":" << aspectRatio.height;
      }
    } else if (tag == "recording") {
      // A broken list keeps what was read before it; the file still reads.
      recording.deserialize(child);
    }
  }
  return true;
}

// ---- the document and its file ----

void ProjectSettings::setSource(const QString& path) {
  // Each part keeps its own copy of the path. Reading a file later changes only this `source`, not
  // those of the timeline and the preferences.
  source = path;
  timeline.setSource(path);
  prefs.setSource(path);
}

void ProjectSettings::serialize(QIODevice* device, const QString& madeFrom, const QString& supersedes) const {
  if (!device) {
    LLOGE << "Invalid file handle: " << static_cast<const void*>(device);
    return;
  }
  QDomDocument document;
  // Has to come before the root element: save() takes the encoding from this instruction, so the
  // output is UTF-8 whatever the system's locale.
  document.appendChild(
      document.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
  QDomElement root = document.createElement("project");
  // This format version is what deserialize compares; the "version" in the meta element is the
  // application's and only informs. A change to compatible_version makes existing files read as
  // older or newer.
  root.setAttribute("version", compatible_version);
  QDomElement meta = document.createElement("meta");
  // Taken at each write, so saving an opened project again replaces the time it was read with.
  meta.setAttribute("creation_time", QString::number(QDateTime::currentSecsSinceEpoch()));
  meta.setAttribute("version", AppVersionText());
  meta.setAttribute("app", AppText());
  meta.setAttribute("source", source);
  // The parameter hides the member of the same name. A record read from an autosave copy is thus
  // written again only if the caller passes it, and an ordinary save to a path leaves it out.
  if (!madeFrom.isEmpty()) meta.setAttribute("made_from", madeFrom);
  if (!supersedes.isEmpty()) meta.setAttribute("supersedes", supersedes);
  root.appendChild(meta);
  document.appendChild(root);
  prefs.serialize(document, root);
  timeline.serialize(document, root);

  QTextStream stream(device);
  document.save(stream, 4, QDomNode::EncodingFromDocument);
  // The stream holds text in its own buffer; it must reach the device before that is flushed or
  // closed below.
  stream.flush();
  // Closing a QSaveFile would abort; its owner commits or discards it.
  if (auto* saveFile = qobject_cast<QSaveFile*>(device)) {
    saveFile->flush();
  } else {
    device->close();
  }
}

bool ProjectSettings::serialize(const QString& path) const {
  if (path.isEmpty()) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  serialize(&file);
  // The device overload returns nothing, so a failed write shows only in the file's error state.
  // Its flush has already pushed out the buffered bytes, which lets a full disk, for example, show
  // up here before the commit.
  if (file.error() != QFileDevice::NoError) {
    // The temporary file goes; the previous project file stays as it was.
    file.cancelWriting();
    file.commit();
    return false;
  }
  return file.commit();
}

int ProjectSettings::deserialize(QIODevice* device) {
  if (!device) return kUnreadable;
  QDomDocument document;
  if (!document.setContent(device)) return kUnreadable;
  QDomElement root = document.documentElement();
  if (root.isNull()) {
    LLOGE << "Invalid project file! Please check your project file syntax!";
    return kUnreadable;
  }
  const QString fileVersion = root.attribute("version");
  if (fileVersion.isEmpty()) return kUnreadable;
  // Set before the comparison, so a caller that gets kOlderVersion or kNewerVersion can still tell
  // which version the file has. No other member has changed at that point.
  version = fileVersion;
  // Compared unsigned: a first number of 128 or more is newer, not negative.
  const auto number = static_cast<uint32_t>(util::Helpers::strVersionToNum(fileVersion));
  if (number == 0) return kUnreadable;
  const auto ours = static_cast<uint32_t>(util::Helpers::strVersionToNum(compatible_version));
  if (number < ours) return kOlderVersion;
  if (number > ours) return kNewerVersion;

  // Elements are applied in file order and a broken part ends the loop, so parts before it are
  // already loaded and those after it are not. Unknown tags are only logged.
  for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
    if (!node.isElement()) continue;
    QDomElement child = node.toElement();
    const QString tag = child.tagName();
    if (tag == "meta") {
      if (child.hasAttribute("app")) appName = child.attribute("app");
      if (child.hasAttribute("version")) appVersion = child.attribute("version");
      if (child.hasAttribute("creation_time")) creationTime = child.attribute("creation_time");
      if (child.hasAttribute("source")) source = child.attribute("source");
      if (child.hasAttribute("made_from")) madeFrom = child.attribute("made_from");
    } else if (tag == "stitching") {
      if (!prefs.deserialize(child)) return kBadPart;
    } else if (tag == "timeline") {
      if (!timeline.deserialize(child)) return kBadPart;
    } else {
      LLOGW << "Unknown tag found: " << tag.toStdString();
    }
  }
  return kRead;
}

int ProjectSettings::deserialize(const QString& path) {
  // The buffer only points at `bytes`, which must therefore outlive it. A missing file, a non-file
  // and a failed read all end as kUnreadable; callers that need to tell them apart use readFile.
  QByteArray bytes;
  if (readFile(path, &bytes) != FileBytes::kRead) return kUnreadable;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return deserialize(&buffer);
}

// `bytes` must not be null. It is emptied first and holds data only on kRead, which an empty
// regular file also gives, with zero bytes.
ProjectSettings::FileBytes ProjectSettings::readFile(const QString& path, QByteArray* bytes) {
  bytes->clear();
  if (path.isEmpty()) return FileBytes::kNone;
  // Opened without waiting (a FIFO's open waits for a writer), and its kind
  // taken from what was opened, not from the name, which may change between.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Covers a missing name, a dangling link, a path that runs through something other than a
    // folder, and links that lead in a circle.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return FileBytes::kNone;
    // A socket, or a device without its driver.
    if (errno == ENXIO || errno == ENODEV) return FileBytes::kNotAFile;
    return FileBytes::kFailed;
  }
  struct stat info;
  // A folder opens without error for reading, so it is this check that turns it away. If fstat
  // itself fails the kind is unknown, hence kFailed and not kNotAFile.
  const bool looked = fstat(fd, &info) == 0;
  if (!looked || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return looked ? FileBytes::kNotAFile : FileBytes::kFailed;
  }
  char chunk[65536];
  ssize_t n;
  // A read may return fewer bytes than asked for, so only 0 means the end. An interrupted call is
  // repeated and appends nothing; any other error leaves the loop with n at -1.
  while ((n = ::read(fd, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) bytes->append(chunk, static_cast<int>(n));
  }
  ::close(fd);
  // n still holds the last read's result: 0 for a complete file. After an error the part already
  // read is dropped, so a truncated document cannot pass for the whole one.
  if (n == 0) return FileBytes::kRead;
  bytes->clear();
  return FileBytes::kFailed;
}

}  // namespace zelvo
