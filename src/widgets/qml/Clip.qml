import QtQuick 2.7
import QtQuick.Controls 1.0

// One clip of a track, as wide as its duration at the current zoom.
Rectangle {
    id: clipRoot
    property string name
    property string source
    property int inPoint
    property int outPoint
    // Seconds; kept fractional so that the clip ends where its time ends.
    property real duration
    property real frameRate: 30
    property bool isAudio: false
    property var audioLevels
    property int trackIndex
    property int clipIndex
    property bool selected: false
    signal clicked(var clip)
    signal moved(var clip)
    signal dragged(var clip, var mouse)
    signal dropped(var clip)
    signal trimmedIn(real value)
    signal trimmedOut(real value)

    objectName: "clip" + clipIndex
    width: duration * TimelineModel.tickInterval * TimelineModel.tickTimeFactor
    color: Qt.rgba(1.0, 0.82, 0.0, 0.05)
    border.width: 2
    border.color: Qt.rgba(1.0, 0.82, 0.0, 0.2)
    radius: 4
    z: selected ? 1 : 0
    opacity: clipArea.drag.active ? 0.8 : 1.0

    MouseArea {
        id: clipArea
        anchors.fill: parent
        drag.target: clipRoot
        drag.axis: Drag.XAxis
        drag.minimumX: 0
        drag.maximumX: TimelineModel.tracksAreaLength - clipRoot.width
        onPressed: clipRoot.clicked(clipRoot)
        onPositionChanged: if (drag.active) clipRoot.dragged(clipRoot, mouse)
        onReleased: if (drag.active) clipRoot.dropped(clipRoot)
        onDoubleClicked: TimelineWidget.position = clipRoot.x
    }
}
