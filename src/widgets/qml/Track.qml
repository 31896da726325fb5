import QtQuick 2.7
import QtQml.Models 2.2
import QtQuick.Controls 2.3

// A track: its clips side by side and, over them, the two trim handles with
// the trimmed range between them.
Rectangle {
    id: trackRoot
    property alias model: clipModel.model
    property alias rootIndex: clipModel.rootIndex
    property bool isCurrentTrack: false
    property int selection: 0
    property int trackIndex: 0
    signal clipClicked(var clip, var track)
    signal clipDragged(var clip, int x, int y)
    signal clipDropped(var clip)

    // How far into the trimmed range a press still takes a handle: at a
    // trim-in of 0 the hand aims at the clip's edge, which the handle only
    // touches. Each handle reaches at most half the range, so the nearer
    // one takes a press.
    readonly property real handleReach: Math.min(6, Math.max(0, trimOutHandle.x - getTrimInPos()) / 2)

    function clipAt(index) { return clipRepeater.itemAt(index) }
    function getTrimInPos() { return trimInHandle.x + trimInHandle.width }
    function getTrimOutPos() { return trimOutHandle.x }

    function updateTrimInPos() {
        trimInHandle.x = TimelineModel.timeMs2Position(TimelineModel.trimIn * 1000) - trimInHandle.width
    }
    function updateTrimOutPos() {
        trimOutHandle.x = TimelineModel.trimOut > 0
                ? TimelineModel.timeMs2Position(TimelineModel.trimOut * 1000) : trackRoot.width
    }
    // The trimmed range always holds every keyframe.
    function updateTrimInBounds(strict) {
        var begin = KeyframeModel.beginKeyframeTime
        trimInArea.drag.maximumX = (strict ? begin > 0 : begin >= 0)
                ? TimelineModel.timeMs2Position(begin * 1000) - trimInHandle.width
                : trimOutHandle.x - trimInHandle.width
    }
    function updateTrimOutBounds() {
        var end = KeyframeModel.endKeyframeTime
        trimOutArea.drag.minimumX = end > 0 ? TimelineModel.timeMs2Position(end * 1000)
                                            : trimInHandle.x + trimInHandle.width
        trimOutArea.drag.maximumX = trackRoot.width
    }
    function placeTrimHandles() {
        updateTrimInPos()
        updateTrimOutPos()
        updateTrimInBounds(false)
        updateTrimOutBounds()
    }
    // The mouse area of the trim handle at (x, y) of `from`, or null.
    function grabAreaAt(from, x, y) {
        if (!trimOverlay.visible) return null
        if (trimInArea.contains(trimInArea.mapFromItem(from, x, y))) return trimInArea
        if (trimOutArea.contains(trimOutArea.mapFromItem(from, x, y))) return trimOutArea
        return null
    }
    function reloadAudioWaves(force) {
        for (var i = 0; i < clipRepeater.count; ++i) {
            if (typeof TimelineModel.reloadAudioWaves === "function")
                TimelineModel.reloadAudioWaves(trackRoot, clipRepeater.itemAt(i), force)
        }
    }
    function redrawAudioWaves() {
    }

    onWidthChanged: {
        updateTrimInPos()
        updateTrimOutPos()
        updateTrimInBounds(true)
        updateTrimOutBounds()
    }
    Component.onCompleted: placeTrimHandles()

    Connections {
        target: TimelineModel
        function onTrimInChanged() { trackRoot.placeTrimHandles() }
        function onTrimOutChanged() { trackRoot.placeTrimHandles() }
        function onTickTimeFactorChanged() { trackRoot.placeTrimHandles() }
        function onTickIntervalChanged() { trackRoot.placeTrimHandles() }
    }
    Connections {
        target: KeyframeModel
        function onBeginKeyframeTimeChanged() { trackRoot.updateTrimInBounds(false) }
        function onEndKeyframeTimeChanged() { trackRoot.updateTrimOutBounds() }
    }

    Row {
        id: clipRow
        height: trackRoot.height
        Repeater {
            id: clipRepeater
            model: DelegateModel {
                id: clipModel
                delegate: Clip {
                    height: trackRoot.height
                    name: model.name
                    source: model.source
                    duration: model.duration
                    inPoint: model["in"]
                    outPoint: model.out
                    frameRate: model.fps
                    isAudio: model.audio
                    audioLevels: model.audioLevels
                    trackIndex: trackRoot.trackIndex
                    clipIndex: index
                    selected: trackRoot.isCurrentTrack && trackRoot.selection === index
                    onClicked: trackRoot.clipClicked(clip, trackRoot)
                    onDragged: trackRoot.clipDragged(clip, clip.x, clip.y)
                    onDropped: trackRoot.clipDropped(clip)
                }
            }
        }
    }

    Item {
        id: trimOverlay
        anchors.fill: parent
        visible: trackRoot.width > 0
        z: 2

        Rectangle {
            id: trimFrame
            objectName: "trimFrame"
            x: trimInHandle.x + trimInHandle.width - 2
            width: Math.max(0, trimOutHandle.x - (trimInHandle.x + trimInHandle.width) + 4)
            height: parent.height
            color: Qt.rgba(1.0, 0.82, 0.0, 0.1)
            border.width: 2
            border.color: "#ffd200"
            radius: 4
        }
        Rectangle {
            id: trimInHandle
            objectName: "trimIn"
            width: 8
            height: 48
            y: (parent.height - height) / 2
            color: "transparent"
            border.width: 3
            border.color: "#ffd200"
            radius: 2
            MouseArea {
                id: trimInArea
                anchors.fill: parent
                anchors.rightMargin: -trackRoot.handleReach
                cursorShape: Qt.SizeHorCursor
                drag.target: trimInHandle
                drag.axis: Drag.XAxis
                drag.smoothed: false
                drag.minimumX: -trimInHandle.width
                onPressed: trackRoot.updateTrimInBounds(false)
                onReleased: {
                    var value = TimelineModel.position2TimeMs(trackRoot.getTrimInPos()) / 1000
                    console.log("set trim in:", value)
                    TimelineModel.trimIn = value
                    trackRoot.placeTrimHandles()
                }
            }
        }
        Rectangle {
            id: trimOutHandle
            objectName: "trimOut"
            width: 8
            height: 48
            y: (parent.height - height) / 2
            color: "transparent"
            border.width: 3
            border.color: "#ffd200"
            radius: 2
            MouseArea {
                id: trimOutArea
                anchors.fill: parent
                anchors.leftMargin: -trackRoot.handleReach
                cursorShape: Qt.SizeHorCursor
                drag.target: trimOutHandle
                drag.axis: Drag.XAxis
                drag.smoothed: false
                onPressed: trackRoot.updateTrimOutBounds()
                onReleased: {
                    var value = TimelineModel.position2TimeMs(trackRoot.getTrimOutPos()) / 1000
                    console.log("set trim out: ", value)
                    TimelineModel.trimOut = value
                    trackRoot.placeTrimHandles()
                }
            }
        }
    }
}
