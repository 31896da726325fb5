// The ".tavprj" writer and reader: the format, the result codes, the reader's
// defaults, independent XML tools, the atomic save and damaged values.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

#include "models/project_settings.h"
#include "testsupport/media_fixtures.h"
#include "utilities/tests/test_app.h"

namespace zelvo::test {
namespace {

// Writes project documents as XML and reads them back, checking the layout on disk, the values
// that survive and the result code for each kind of input. Documents go out through serialize and
// are then examined as text, as a DOM tree or with command-line XML tools; hand-written fragments
// go in through ReadBody, which wraps them in a root element. deserialize fills the document it is
// called on, so what that document held before decides what a missing element leaves behind. Log
// messages are caught by capturing the output descriptors, and a save that must fail runs in a
// forked child.
QString FileQ(const std::string& s) { return QString::fromStdString(s); }

// Leaves everything but id and time at the defaults of a new record, whose own KeyFrame takes the
// time.
TransitionKeyFrame FileRecord(const QString& id, qint64 time) {
  TransitionKeyFrame record;
  record.id = id;
  record.keyframe->time = time;
  return record;
}

// A document with every field away from its default.
ProjectSettings FullDocument() {
  ProjectSettings document;
  document.source = "/media/card/VID_20260101_120000_00_001.tavv";
  document.prefs.stabilization = false;
  document.prefs.directionalLock = true;
  document.prefs.calibrateOffset = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";
  document.prefs.projectionLayout = kLayout360RL;
  document.prefs.shellType = kShellDivingWater;
  TimelineModel& timeline = document.timeline;
  timeline.trimStart = 120;
  timeline.trimEnd = 4500000000LL;  // past 32 bits
  timeline.scaleFactor = 3;
  timeline.aspectRatio = {235, 100};
  for (int i = 0; i < 3; ++i) {
    // Gives point1 to point3 at 7, 1007 and 2007 ms. The offset of 7 keeps even the first time
    // away from the default 0.
    TransitionKeyFrame record = FileRecord(QString("point%1").arg(i + 1), 1000 * i + 7);
    record.panoMode = i == 2 ? kPanoCustom : i;
    record.keyframe->renderType = i % 2;
    // The steps are binary fractions: distance runs 0.5, 0.75, 1.0 and fov 1.25, 1.125, 1.0. They
    // fit both a float and six significant digits exactly, which lets the round trip compare with
    // EXPECT_EQ. A step such as 0.1 would not be exact in a float.
    record.keyframe->distance = 0.5f + 0.25f * i;
    record.keyframe->fov = 1.25f - 0.125f * i;
    record.keyframe->tilt = -0.5f * i;
    record.keyframe->pan = 0.75f * i;
    record.keyframe->roll = 0.0625f * i;
    record.keyframe->orientation[1] = 0.7071f;  // never stored
    record.keyframe->orientation[3] = 0.7071f;
    timeline.recording.keyframes.append(record);
  }
  timeline.recording.transitions = {Transition("point1-point2", kTransitionEaseInOut),
                                    Transition("point2-point3", kTransitionHold)};
  return document;
}

// The caller supplies the QDomDocument because the returned element refers to a node in its tree,
// so the document has to stay alive while the element is used. EXPECT is used since ASSERT needs a
// function returning void; after a failure the element is null and the caller's checks fail in
// turn.
QDomElement ParseFile(const QString& path, QDomDocument& document) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(document.setContent(&file));
  return document.documentElement();
}

// Steps over comments and text and does not descend, so comparing the result pins both the set of
// direct children and their order.
QStringList ChildTags(const QDomElement& element) {
  QStringList tags;
  for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
    tags << c.tagName();
  }
  return tags;
}

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
  QString Path(const std::string& name) const { return FileQ(dir_.File(name)); }
  // Reads a project whose root holds `body` into `document`.
  int ReadBody(ProjectSettings& document, const std::string& body,
               const std::string& version = "1.0.0") {
    // Each call overwrites the same file, so a fragment lasts only until the next call.
    const std::string path = dir_.File("body.tavprj");
    WriteFileText(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"" + version +
                            "\">" + body + "</project>\n");
    // The document is not reset first: values set by the caller remain wherever the fragment says
    // nothing, which the tests of the reader's defaults rely on.
    return document.deserialize(FileQ(path));
  }
  TempDir dir_;
};

TEST_F(ProjectFileTest, WrittenLayoutAndValueFormats) {
  ProjectSettings document = FullDocument();
  // A reference into the stored list, so the floats below, chosen for how they round in print,
  // land in the document that is saved.
  TransitionKeyFrame& first = document.timeline.recording.keyframes[0];
  first.keyframe->distance = 0.6f;
  first.keyframe->fov = 1.3089969f;
  first.keyframe->tilt = -1.5707964f;
  const QString path = Path("layout.tavprj");
  // Taken before the save to bracket the creation time. Both bounds allow equality, as the whole
  // save may fall within one second.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(document.serialize(path));

  const std::string text = ReadFileText(path.toStdString());
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project ", 0), 0u) << text;
  // Indentation is four spaces a level: 4 for meta, 8 for stabilization and 16 for a keyframe,
  // which sits four levels below the root.
  EXPECT_NE(text.find("\n    <meta "), std::string::npos);
  EXPECT_NE(text.find("\n        <stabilization "), std::string::npos);
  EXPECT_NE(text.find("\n                <keyframe "), std::string::npos);

  QDomDocument dom;
  const QDomElement root = ParseFile(path, dom);
  EXPECT_EQ(root.tagName(), "project");
  EXPECT_EQ(root.attribute("version"), "1.0.0");
  EXPECT_EQ(ChildTags(root), (QStringList{"meta", "stitching", "timeline"}));
  const QDomElement meta = root.firstChildElement("meta");
  EXPECT_EQ(meta.attribute("source"), document.source);
  EXPECT_TRUE(meta.attribute("app").startsWith("Tavrolux Zelvo "));
  // The application text has to end in the same version that the version attribute holds, with
  // three dotted parts.
  EXPECT_TRUE(meta.attribute("app").endsWith(" " + meta.attribute("version")));
  EXPECT_EQ(meta.attribute("version").split('.').size(), 3);
  EXPECT_GE(meta.attribute("creation_time").toLongLong(), before);
  EXPECT_LE(meta.attribute("creation_time").toLongLong(), QDateTime::currentSecsSinceEpoch());

  const QDomElement stitching = root.firstChildElement("stitching");
  EXPECT_EQ(ChildTags(stitching),
            (QStringList{"stabilization", "calibration", "shell", "projection_layout"}));
  EXPECT_EQ(stitching.firstChildElement("stabilization").attribute("enable"), "0");
  EXPECT_EQ(stitching.firstChildElement("stabilization").attribute("directional_lock"), "1");
  // Enumerators are stored as plain numbers: 3 is kShellDivingWater and, below, 32 is kLayout360RL
  // and 4 is kTransitionEaseInOut. Renumbering one would change the meaning of projects already
  // saved.
  EXPECT_EQ(stitching.firstChildElement("shell").attribute("type"), "3");
  EXPECT_EQ(stitching.firstChildElement("projection_layout").attribute("layout"), "32");

  const QDomElement timeline = root.firstChildElement("timeline");
  EXPECT_EQ(ChildTags(timeline), (QStringList{"trim", "aspect_ratio", "recording"}));
  EXPECT_EQ(timeline.attribute("scale_factor"), "3");
  EXPECT_EQ(timeline.firstChildElement("trim").attribute("end"), "4500000000");
  const QDomElement recording = timeline.firstChildElement("recording");
  EXPECT_EQ(ChildTags(recording), (QStringList{"keyframes", "transitions"}));
  const QDomElement keyframe = recording.firstChildElement("keyframes").firstChildElement();
  EXPECT_EQ(keyframe.tagName(), "keyframe");
  // Floats: 'g' with 6 significant digits.
  EXPECT_EQ(keyframe.attribute("distance"), "0.6");
  // 1.3089969 rounds to 1.30900 and loses its trailing zeros; -1.5707964 likewise becomes -1.5708.
  // A value with more digits than this does not come back from a file bit for bit.
  EXPECT_EQ(keyframe.attribute("fov"), "1.309");
  EXPECT_EQ(keyframe.attribute("tilt"), "-1.5708");
  EXPECT_EQ(keyframe.attribute("pan"), "0");
  EXPECT_EQ(keyframe.attribute("time"), "7");
  EXPECT_EQ(keyframe.attribute("render_type"), "0");
  EXPECT_EQ(keyframe.attribute("pano_mode"), "0");
  EXPECT_FALSE(keyframe.hasAttribute("orientation"));
  const QDomElement transition = recording.firstChildElement("transitions").firstChildElement();
  EXPECT_EQ(transition.attribute("connection"), "point1-point2");
  EXPECT_EQ(transition.attribute("easing_func"), "4");

  // Without records the lists are empty elements.
  ProjectSettings bare;
  ASSERT_TRUE(bare.serialize(Path("bare.tavprj")));
  const std::string bareText = ReadFileText(dir_.File("bare.tavprj"));
  EXPECT_NE(bareText.find("<keyframes/>"), std::string::npos) << bareText;
  EXPECT_NE(bareText.find("<transitions/>"), std::string::npos);
}

TEST_F(ProjectFileTest, RoundTripKeepsEverythingButOrientation) {
  const ProjectSettings written = FullDocument();
  const QString path = Path("round.tavprj");
  ASSERT_TRUE(written.serialize(path));
  ProjectSettings read;
  ASSERT_EQ(read.deserialize(path), ProjectSettings::kRead);
  // The format version, the application texts and the creation time come from the writer; the
  // document that was saved had none of them set.
  EXPECT_EQ(read.version, "1.0.0");
  EXPECT_EQ(read.source, written.source);
  EXPECT_TRUE(read.appName.startsWith("Tavrolux Zelvo "));
  EXPECT_FALSE(read.appVersion.isEmpty());
  EXPECT_FALSE(read.creationTime.isEmpty());
  EXPECT_EQ(read.prefs.stabilization, false);
  EXPECT_EQ(read.prefs.directionalLock, true);
  EXPECT_EQ(read.prefs.calibrateOffset, written.prefs.calibrateOffset);
  EXPECT_EQ(read.prefs.projectionLayout, written.prefs.projectionLayout);
  EXPECT_EQ(read.prefs.shellType, written.prefs.shellType);
  EXPECT_EQ(read.timeline.trimStart, written.timeline.trimStart);
  EXPECT_EQ(read.timeline.trimEnd, written.timeline.trimEnd);
  EXPECT_EQ(read.timeline.scaleFactor, written.timeline.scaleFactor);
  EXPECT_EQ(read.timeline.aspectRatio, written.timeline.aspectRatio);
  const auto& in = written.timeline.recording;
  const auto& out = read.timeline.recording;
  ASSERT_EQ(out.keyframes.size(), in.keyframes.size());
  for (int i = 0; i < in.keyframes.size(); ++i) {
    SCOPED_TRACE(i);
    const KeyFrame& a = *in.keyframes[i].keyframe;
    const KeyFrame& b = *out.keyframes[i].keyframe;
    EXPECT_EQ(out.keyframes[i].id, in.keyframes[i].id);
    EXPECT_EQ(out.keyframes[i].panoMode, in.keyframes[i].panoMode);
    EXPECT_EQ(b.time, a.time);
    EXPECT_EQ(b.renderType, a.renderType);
    EXPECT_EQ(b.distance, a.distance);
    EXPECT_EQ(b.fov, a.fov);
    EXPECT_EQ(b.tilt, a.tilt);
    EXPECT_EQ(b.pan, a.pan);
    EXPECT_EQ(b.roll, a.roll);
    // The file has no orientation, so the reader's record shows the defaults 0 and 1, not the
    // 0.7071 that was set before saving.
    EXPECT_EQ(b.orientation[1], 0.0f);
    EXPECT_EQ(b.orientation[3], 1.0f);
  }
  ASSERT_EQ(out.transitions.size(), 2);
  EXPECT_EQ(out.transitions[1].connection, "point2-point3");
  EXPECT_EQ(out.transitions[1].easingFunc, kTransitionHold);

  // Writing puts the running application's texts back, not the ones read.
  read.appName = "Old App 0.1.0";
  read.version = "0.1.0";
  ASSERT_TRUE(read.serialize(path));
  QDomDocument dom;
  const QDomElement root = ParseFile(path, dom);
  EXPECT_EQ(root.attribute("version"), "1.0.0");
  EXPECT_TRUE(root.firstChildElement("meta").attribute("app").startsWith("Tavrolux Zelvo "));
}

// A file as the editor writes it, with a comment and a processing
// instruction after every tag (everywhere but before the declaration, as
// XML allows): it reads as the file without them, keyframes included.
TEST_F(ProjectFileTest, CommentsAndInstructionsAnywhereAreSkipped) {
  const QString plain = Path("plain.tavprj");
  ASSERT_TRUE(FullDocument().serialize(plain));
  QFile file(plain);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // The declaration is the first line. The bytes are split after it because XML lets nothing stand
  // before it.
  const int declarationEnd = bytes.indexOf('\n');
  QByteArray noted = bytes.mid(declarationEnd);
  // The writer breaks the line after a tag, so replacing ">\n" reaches opening, closing and empty
  // tags alike: `<shell type="3"/>` gets a comment and an instruction before its line break.
  noted.replace(">\n", "><!-- edited by hand --><?tool step=\"1\"?>\n");
  noted = bytes.left(declarationEnd) + "\n<!-- first -->" + noted;
  const QString commented = Path("commented.tavprj");
  WriteFileText(commented.toStdString(), noted.toStdString());

  // The uncommented file is read as the reference, so a difference can come only from the added
  // notes and not from the writer.
  ProjectSettings expected, read;
  ASSERT_EQ(expected.deserialize(plain), ProjectSettings::kRead);
  ASSERT_EQ(read.deserialize(commented), ProjectSettings::kRead);
  EXPECT_EQ(read.prefs.directionalLock, expected.prefs.directionalLock);
  EXPECT_EQ(read.prefs.calibrateOffset, expected.prefs.calibrateOffset);
  EXPECT_EQ(read.prefs.shellType, expected.prefs.shellType);
  EXPECT_EQ(read.timeline.trimEnd, expected.timeline.trimEnd);
  EXPECT_EQ(read.timeline.aspectRatio, expected.timeline.aspectRatio);
  ASSERT_EQ(read.timeline.recording.keyframes.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read.timeline.recording.keyframes[i].id, expected.timeline.recording.keyframes[i].id);
    EXPECT_EQ(read.timeline.recording.keyframes[i].keyframe->time,
              expected.timeline.recording.keyframes[i].keyframe->time);
  }
  ASSERT_EQ(read.timeline.recording.transitions.size(), 2);
  EXPECT_EQ(read.timeline.recording.transitions[1].connection, "point2-point3");
}

// Only a regular file is read: a FIFO at a project file's path would block
// the reader until some program wrote to it.
TEST_F(ProjectFileTest, OnlyARegularFileIsRead) {
  const QString fifo = Path("fifo.tavprj");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(Path("folder.tavprj")));
  const QString real = Path("real.tavprj");
  ASSERT_TRUE(FullDocument().serialize(real));
  const QString link = Path("link.tavprj");
  ASSERT_TRUE(QFile::link(real, link));
  ProjectSettings document;
  EXPECT_EQ(document.deserialize(fifo), ProjectSettings::kUnreadable);
  EXPECT_EQ(document.deserialize(Path("folder.tavprj")), ProjectSettings::kUnreadable);
  EXPECT_EQ(document.deserialize(Path("missing.tavprj")), ProjectSettings::kUnreadable);
  // A link is followed to its target, and a regular file there is enough. The three keyframes
  // below show that the content was read and not just the code returned.
  EXPECT_EQ(document.deserialize(link), ProjectSettings::kRead);
  EXPECT_EQ(document.timeline.recording.keyframes.size(), 3);
}

TEST_F(ProjectFileTest, ResultCodes) {
  const struct {
    const char* name;
    std::string content;  // empty: no file at all
    int code;
  } cases[] = {
      {"1.0.0", "<project version=\"1.0.0\"/>", 0},
      {"1.0.0.7 reads its first three parts", "<project version=\"1.0.0.7\"/>", 0},
      {"any root name", "<zelvo version=\"1.0.0\"/>", 0},
      {"0.9.0", "<project version=\"0.9.0\"/>", 1},
      {"1.1.0", "<project version=\"1.1.0\"/>", 2},
      {"2.0.0", "<project version=\"2.0.0\"/>", 2},
      {"200.0.0 is newer", "<project version=\"200.0.0\"/>", 2},
      {"1.0", "<project version=\"1.0\"/>", 4},
      {"a.b.c", "<project version=\"a.b.c\"/>", 4},
      {"no version", "<project/>", 4},
      {"empty version", "<project version=\"\"/>", 4},
      {"not XML", "this is not a project", 4},
      {"no root", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", 4},
      {"truncated", "<project version=\"1.0.0\"><stitching><shell type=\"2\"/>", 4},
      {"missing file", "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("codes.tavprj");
    // The cases share one path, so the previous case's file has to go; otherwise "missing file"
    // would read the truncated project.
    std::remove(path.c_str());
    if (!c.content.empty()) WriteFileText(path, c.content);
    ProjectSettings document;
    EXPECT_EQ(document.deserialize(FileQ(path)), c.code);
  }
  ProjectSettings document;
  EXPECT_EQ(document.deserialize(QString()), 4);
  // The cast selects the device form. A null device gives the same code as an unreadable file.
  EXPECT_EQ(document.deserialize(static_cast<QIODevice*>(nullptr)), 4);

  // Another format version is not read beyond the root.
  ProjectSettings newer;
  EXPECT_EQ(ReadBody(newer, "<stitching><shell type=\"2\"/></stitching>", "2.0.0"), 2);
  // The shell in the body is ignored and stays 0, while the version found is kept, so a caller can
  // say which format it met.
  EXPECT_EQ(newer.prefs.shellType, 0);
  EXPECT_EQ(newer.version, "2.0.0");

  // A failing part stops the reading and keeps what came before it.
  FdCapture errors(2);
  ProjectSettings stitchingFails;
  EXPECT_EQ(ReadBody(stitchingFails, "<meta source=\"/m/a.tavv\"/><stitching/>"
                                     "<timeline scale_factor=\"5\"><trim end=\"9\"/></timeline>"),
            3);
  // The meta part came before the failure and stays. The timeline came after it, so its scale
  // factor remains at the default 1 instead of 5.
  EXPECT_EQ(stitchingFails.source, "/m/a.tavv");
  EXPECT_EQ(stitchingFails.timeline.scaleFactor, 1);
  ProjectSettings timelineFails;
  // The timeline has an attribute but no children. The scale factor 5 is taken before the empty
  // part is noticed, and the second stitching element is never reached, so the shell stays 2.
  EXPECT_EQ(ReadBody(timelineFails, "<stitching><shell type=\"2\"/></stitching>"
                                    "<timeline scale_factor=\"5\"/>"
                                    "<stitching><shell type=\"3\"/></stitching>"),
            3);
  EXPECT_EQ(timelineFails.prefs.shellType, 2);
  EXPECT_EQ(timelineFails.timeline.scaleFactor, 5);
  // A comment is a child node: the part is not empty.
  ProjectSettings commented;
  EXPECT_EQ(ReadBody(commented, "<stitching><!-- kept --></stitching>"), 0);
  // Standard error was captured from before the first failing read, so the text holds the messages
  // of both failures.
  const std::string logged = errors.Stop();
  EXPECT_NE(logged.find("empty node in stitching prefs"), std::string::npos) << logged;
  EXPECT_NE(logged.find("empty node in timeline model"), std::string::npos) << logged;
}

TEST_F(ProjectFileTest, ReaderDefaults) {
  // A document as the manager makes it for bullet-time footage.
  auto bulletDocument = [] {
    ProjectSettings document;
    document.source = "/m/b.tavv";
    // Gives all three sources the same path, so that a later difference shows which of them the
    // reader changed.
    document.prefs.source = document.timeline.source = document.source;
    TransitionKeyFrame point0 = FileRecord("point0", 0);
    point0.keyframe->renderType = 1;
    document.timeline.recording.keyframes.append(point0);
    return document;
  };
  // Both elements are there but carry no attributes, which is not the same as leaving the elements
  // out.
  const std::string stitching = "<stitching><stabilization/><projection_layout/></stitching>";
  {
    ProjectSettings d = bulletDocument();
    d.prefs.directionalLock = true;
    ASSERT_EQ(ReadBody(d, stitching), 0);
    // A missing attribute on an element that is there reads as 0, so stabilisation goes off though
    // the document had it on. In the next block the elements themselves are missing, and the
    // document keeps true and layout 1.
    EXPECT_FALSE(d.prefs.stabilization);
    EXPECT_FALSE(d.prefs.directionalLock);
    EXPECT_EQ(d.prefs.projectionLayout, 0u);
  }
  {
    ProjectSettings d = bulletDocument();
    ASSERT_EQ(ReadBody(d, "<stitching><shell type=\"1\"/></stitching><timeline><trim start=\"5\"/>"
                          "<aspect_ratio/></timeline>"),
              0);
    EXPECT_TRUE(d.prefs.stabilization);
    EXPECT_EQ(d.prefs.projectionLayout, 1u);
    EXPECT_EQ(d.prefs.shellType, 1);
    EXPECT_EQ(d.timeline.trimStart, 5);
    // The trim element gives only a start, so the end is 0. An aspect ratio without attributes
    // leaves 16:9.
    EXPECT_EQ(d.timeline.trimEnd, 0);
    EXPECT_EQ(d.timeline.aspectRatio, (PanoAspectRatio{16, 9}));
    EXPECT_EQ(d.timeline.scaleFactor, 1);
  }
  // The document starts out with point0. The first keyframe read replaces that list and later ones
  // join it, so two entries give point1 and point2 without point0. A list with no keyframe in it,
  // empty or holding just a comment, keeps point0. Loose text stops the list where it stands:
  // point1 stays and point2 is not read.
  const struct {
    const char* name;
    std::string recording;
    QStringList ids;
    int transitions;
  } lists[] = {
      {"empty keyframes keep point0", "<keyframes/>", {"point0"}, 0},
      {"one keyframe replaces point0", "<keyframes><keyframe id=\"point4\" time=\"9\"/></keyframes>",
       {"point4"}, 0},
      // Comments and processing instructions are skipped wherever they
      // stand; other text still ends a list.
      {"a comment before the first keyframe",
       "<keyframes><!-- edited by hand --><keyframe id=\"point1\"/><keyframe id=\"point2\"/></keyframes>"
       "<transitions><transition connection=\"point1-point2\"/></transitions>",
       {"point1", "point2"}, 1},
      {"comments and instructions between entries",
       "<keyframes><keyframe id=\"point1\"/><!-- x --><?tool y?><keyframe id=\"point2\"/><!-- z --></keyframes>"
       "<transitions><!-- x --><transition connection=\"point1-point2\"/><?tool y?></transitions>",
       {"point1", "point2"}, 1},
      {"a comment in the transitions",
       "<keyframes><keyframe id=\"point1\"/></keyframes>"
       "<transitions><transition connection=\"a-b\"/><!-- x --><transition/></transitions>",
       {"point1"}, 2},
      {"only a comment keeps point0", "<keyframes><!-- none yet --></keyframes>", {"point0"}, 0},
      {"text ends the list",
       "<keyframes><keyframe id=\"point1\"/>junk<keyframe id=\"point2\"/></keyframes>", {"point1"}, 0},
      {"transitions append", "<transitions><transition/><transition easing_func=\"2\"/></transitions>",
       {"point0"}, 2},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.name);
    ProjectSettings d = bulletDocument();
    // The code is 0 for each case, also where text cut the list short: that is not reported as a
    // failure.
    EXPECT_EQ(ReadBody(d, "<timeline><recording>" + c.recording + "</recording></timeline>"), 0);
    QStringList ids;
    for (const TransitionKeyFrame& record : d.timeline.recording.keyframes) ids << record.id;
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(d.timeline.recording.transitions.size(), c.transitions);
  }
  {
    // A keyframe without attributes is a default record.
    ProjectSettings d;
    ASSERT_EQ(ReadBody(d, "<timeline><recording><keyframes><keyframe/></keyframes></recording>"
                          "</timeline>"),
              0);
    ASSERT_EQ(d.timeline.recording.keyframes.size(), 1);
    EXPECT_FLOAT_EQ(d.timeline.recording.keyframes[0].keyframe->distance, 0.6f);
    EXPECT_TRUE(d.timeline.recording.keyframes[0].id.isEmpty());
  }
  {
    // Standard output and standard error are captured apart, because progress messages go to the
    // first and warnings to the second.
    FdCapture out(1);
    FdCapture err(2);
    ProjectSettings d = bulletDocument();
    // The unknown notes element costs only a warning. Reading goes on behind it, as the trim end
    // of 77 shows.
    EXPECT_EQ(ReadBody(d, "<meta source=\"/elsewhere/b.tavv\" app=\"Z 1.2.3\"/><notes/>"
                          "<timeline><trim end=\"77\"/></timeline>"),
              0);
    EXPECT_EQ(d.source, "/elsewhere/b.tavv");
    // The source in the file replaces only the document's own; prefs and timeline keep the path
    // they had, so after reading the three may differ.
    EXPECT_EQ(d.prefs.source, "/m/b.tavv");
    EXPECT_EQ(d.timeline.source, "/m/b.tavv");
    EXPECT_EQ(d.appName, "Z 1.2.3");
    // The version is taken from its own attribute and is not worked out from the end of "Z 1.2.3".
    EXPECT_TRUE(d.appVersion.isEmpty());
    EXPECT_EQ(d.timeline.trimEnd, 77);
    const std::string info = out.Stop();
    const std::string warnings = err.Stop();
    EXPECT_NE(warnings.find(" W "), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Unknown tag found: notes"), std::string::npos) << warnings;
    EXPECT_NE(info.find("parsing timeline model..."), std::string::npos) << info;
  }
}

// Damaged aspect ratios never reach the dividers downstream.
TEST_F(ProjectFileTest, UnusableAspectRatiosAreRefused) {
  // Each side must be a number from 1 to 8192: 8192 passes, while 8193, 0, -4 and "x" do not. One
  // bad side discards the pair, so "x" with 9 gives 16:9 and not a mix of old and new.
  const struct {
    const char* width;
    const char* height;
    PanoAspectRatio expected;
    bool warned;
  } cases[] = {
      {"0", "9", {16, 9}, true},       {"-4", "3", {16, 9}, true},     {"100000", "1", {16, 9}, true},
      {"16", "0", {16, 9}, true},      {"x", "9", {16, 9}, true},      {"1920", "1088", {1920, 1088}, false},
      {"8192", "1", {8192, 1}, false}, {"1", "8193", {16, 9}, true},   {"4", "3", {4, 3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.width) + ":" + c.height);
    ProjectSettings document;
    FdCapture err(2);
    // A refused ratio is logged as a warning and the project still counts as read, with code 0.
    EXPECT_EQ(ReadBody(document, std::string("<timeline><aspect_ratio width=\"") + c.width +
                                     "\" height=\"" + c.height + "\"/></timeline>"),
              0);
    const std::string logged = err.Stop();
    EXPECT_EQ(document.timeline.aspectRatio, c.expected);
    EXPECT_EQ(logged.find(" W ") != std::string::npos, c.warned) << logged;
  }
}

TEST_F(ProjectFileTest, IndependentXmlToolsReadTheFile) {
  // The tools are separate programs that may not be installed, so their absence skips the test and
  // does not fail it.
  if (!ToolAvailable("xmllint") || !ToolAvailable("xmlstarlet")) GTEST_SKIP() << "xml tools missing";
  ProjectSettings document = FullDocument();
  // These characters have a meaning in XML and must be escaped on writing; the tools below have to
  // give back the same text.
  document.prefs.calibrateOffset = "a<b & \"c\" 'd'";
  document.source = "/media/Fotos & Filme/<x>.tavv";
  const std::string path = dir_.File("tools.tavprj");
  ASSERT_TRUE(document.serialize(FileQ(path)));
  std::string output;
  EXPECT_EQ(RunProcess({"xmllint", "--noout", path}, &output), 0) << output;
  auto select = [&](const std::string& expression) {
    std::string text;
    // The template runs once for each matching node and adds a line break, so three keyframes
    // print "7\n1007\n2007\n". Text output (-T) gives plain characters, which is why the expected
    // strings hold a bare & and <.
    EXPECT_EQ(RunProcess({"xmlstarlet", "sel", "-T", "-t", "-m", expression, "-v", ".", "-n", path}, &text), 0);
    return text;
  };
  EXPECT_EQ(select("/project/@version"), "1.0.0\n");
  EXPECT_EQ(select("/project/timeline/trim/@start"), "120\n");
  EXPECT_EQ(select("/project/timeline/trim/@end"), "4500000000\n");
  EXPECT_EQ(select("//keyframes/keyframe/@time"), "7\n1007\n2007\n");
  EXPECT_EQ(select("/project/meta/@source"), "/media/Fotos & Filme/<x>.tavv\n");
  EXPECT_EQ(select("//calibration/@calibrate_offset"), "a<b & \"c\" 'd'\n");
  // A document without records has empty list elements, and that form has to be well-formed too.
  // It replaces the file checked above.
  ProjectSettings bare;
  ASSERT_TRUE(bare.serialize(FileQ(path)));
  EXPECT_EQ(RunProcess({"xmllint", "--noout", path}, &output), 0) << output;
}

TEST_F(ProjectFileTest, WriterDevicesAndPaths) {
  FdCapture err(2);
  ProjectSettings().serialize(static_cast<QIODevice*>(nullptr));
  EXPECT_NE(err.Stop().find("Invalid file handle: "), std::string::npos);

  // Three paths that cannot be written: an empty one, one in a folder that does not exist, which
  // the save does not create, and a folder itself.
  EXPECT_FALSE(ProjectSettings().serialize(QString()));
  EXPECT_FALSE(ProjectSettings().serialize(Path("no/such/folder/x.tavprj")));
  EXPECT_FALSE(ProjectSettings().serialize(FileQ(dir_.path())));

  // The device form leaves a QSaveFile open for its owner to commit.
  QSaveFile saveFile(Path("device.tavprj"));
  ASSERT_TRUE(saveFile.open(QIODevice::WriteOnly));
  FullDocument().serialize(&saveFile);
  EXPECT_TRUE(saveFile.isOpen());
  // A QSaveFile writes to a temporary file and moves it into place on commit, so the path can be
  // read only after this step.
  ASSERT_TRUE(saveFile.commit());
  ProjectSettings read;
  EXPECT_EQ(read.deserialize(Path("device.tavprj")), 0);
  EXPECT_EQ(read.timeline.recording.keyframes.size(), 3);

  // Any other device is closed.
  QFile file(Path("plain.tavprj"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  FullDocument().serialize(&file);
  // Closing also flushes what QFile had buffered, so the read that follows finds the complete
  // file.
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(ProjectSettings().deserialize(Path("plain.tavprj")), 0);
}

// Writes that fail (here past the file-size limit, as on a full disk) leave
// the previous project untouched and are reported.
TEST_F(ProjectFileTest, FailedSaveKeepsThePreviousFile) {
  const QString path = Path("kept.tavprj");
  ProjectSettings old;
  old.timeline.trimEnd = 1234;
  ASSERT_TRUE(old.serialize(path));
  const std::string before = ReadFileText(path.toStdString());

  ProjectSettings large = FullDocument();
  // 200 more keyframe elements take the file well past the 4096 bytes allowed below. With the
  // three from FullDocument this makes 203.
  for (int i = 0; i < 200; ++i) large.timeline.recording.keyframes.append(FileRecord("p", i));
  // The limit is set in a child process because it holds for the whole process, and a lowered hard
  // limit cannot normally be raised again; the parent has to save without it later.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process at the limit. Ignored, it lets the write fail with
    // an error, which is what serialize has to notice and report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The code is turned round: 0 means that serialize reported the failure, 1 that it claimed
    // success. _exit leaves out the exit handlers and stream buffers inherited from the parent, so
    // the test program's own clean-up does not run twice.
    _exit(large.serialize(path) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a normal exit from death by a signal; only after a normal exit does the exit code mean
  // anything.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed save was reported as saved";
  EXPECT_EQ(ReadFileText(path.toStdString()), before);
  // The earlier project is the only file listed, so the failed save left no partial file beside it
  // under a visible name.
  const QStringList left = QDir(FileQ(dir_.path())).entryList(QDir::Files);
  EXPECT_EQ(left, QStringList{"kept.tavprj"});

  // Without the limit the same document saves and reads back.
  ASSERT_TRUE(large.serialize(path));
  ProjectSettings read;
  EXPECT_EQ(read.deserialize(path), 0);
  EXPECT_EQ(read.timeline.recording.keyframes.size(), 203);
}

}  // namespace
}  // namespace zelvo::test
