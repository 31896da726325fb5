import QtQuick 2.7
import QtQml.Models 2.2
import QtQuick.Controls 2.3
import QtGraphicalEffects 1.0
import QtQuick.Window 2.2
import QtQuick.Controls.Styles 1.4
import Zelvo.Timeline 1.0
import "Timeline.js" as Logic

// The timeline under the player: the ruler, the keyframe lane, the tracks
// with their trim handles, and the playhead. It only draws and forwards;
// "TimelineWidget", "TimelineModel" and "KeyframeModel" hold the state.
Rectangle {
    id: root
    objectName: "timelineRoot"
    color: "#232323"
    property int currentTrack: 0
    property color selectedTrackColor: Qt.rgba(0.5, 0.5, 0, 0.3)
    property color zevloYellow: "#232323"
    property int trackPadding: 24
    property int columnSpacing: 32
    // Room for a trim handle beside the tracks: the trim-in handle stands
    // before the clip's start, the trim-out handle after its end, and the
    // view must not cut either away.
    readonly property int handleRoom: 8
    signal clipClicked()
    signal cursorDragged()

    // The mouse area of the keyframe or trim handle at (x, y) of `from`, or
    // null where neither lies.
    function grabAreaAt(from, x, y) {
        var holders = [keyframeContainer, tracksColumn]
        for (var h = 0; h < holders.length; ++h) {
            var items = holders[h].children
            for (var i = 0; i < items.length; ++i) {
                if (typeof items[i].grabAreaAt !== "function") continue
                var area = items[i].grabAreaAt(from, x, y)
                if (area) return area
            }
        }
        return null
    }

    // The view reaches into the paddings by the handles' room; the tracks
    // area inside it starts where the paddings end.
    Row {
        anchors.fill: parent
        leftPadding: root.trackPadding - root.handleRoom
        rightPadding: root.trackPadding - root.handleRoom

        ScrollView {
            id: scrollView
            objectName: "timelineScrollView"
            width: root.width - 2 * (root.trackPadding - root.handleRoom)
            height: root.height
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOff

            // Scrolled by tenths of a length that may be odd in pixels: the
            // content stays on whole pixels, where 1 px ticks cover one pixel
            // each (at a half pixel they cover none or two).
            Flickable {
                id: scrollArea
                objectName: "timelineContent"
                interactive: false
                pixelAligned: true
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: tracksArea.width + 2 * root.handleRoom
                contentHeight: Math.max(contentColumn.height, scrollView.height)

                // Everything below is placed in the tracks area's coordinates.
                Item {
                    id: tracksArea
                    objectName: "tracksArea"
                    x: root.handleRoom
                    width: Math.max(tracksColumn.width, scrollView.width - 2 * root.handleRoom)
                    height: scrollArea.contentHeight

                    // Clicks that no clip, handle or keyframe takes move the playhead.
                    MouseArea {
                        objectName: "timelineBackground"
                        anchors.fill: parent
                        onClicked: TimelineWidget.position = mouse.x
                    }

                    Column {
                        id: contentColumn
                        spacing: root.columnSpacing

                        Flickable {
                            id: rulerArea
                            interactive: false
                            pixelAligned: true
                            width: ruler.width
                            height: ruler.height
                            contentWidth: ruler.width
                            contentHeight: ruler.height

                            Ruler {
                                id: ruler
                                objectName: "ruler"
                                width: tracksArea.width
                                shownX: scrollArea.contentX - tracksArea.x
                                shownWidth: scrollArea.width
                            }
                            Item {
                                id: keyframeContainer
                                objectName: "keyframeLane"
                                height: ruler.height
                                Repeater {
                                    model: KeyframeModel
                                    Keyframe {
                                        name: model.name
                                        type: model.type
                                        inTimeMs: model.inTime
                                        outTimeMs: model.outTime
                                    }
                                }
                            }
                        }

                        Column {
                            id: tracksColumn
                            objectName: "tracks"
                            Repeater {
                                model: DelegateModel {
                                    id: tracksModel
                                    model: TimelineModel
                                    delegate: Track {
                                        objectName: "track" + index
                                        model: TimelineModel
                                        rootIndex: tracksModel.modelIndex(index)
                                        trackIndex: index
                                        width: TimelineModel.tracksAreaLength
                                        height: Logic.trackHeight(index === 1)
                                        color: root.currentTrack === index ? root.zevloYellow : root.selectedTrackColor
                                        isCurrentTrack: root.currentTrack === index
                                        selection: 0
                                        onWidthChanged: keyframeContainer.width = width
                                        onClipClicked: {
                                            root.currentTrack = track.trackIndex
                                            TimelineWidget.selection = clip.clipIndex
                                            track.selection = clip.clipIndex
                                            root.clipClicked()
                                        }
                                    }
                                }
                            }
                        }
                    }

                    Item {
                        id: cursor
                        objectName: "cursor"
                        width: 11
                        height: scrollView.height
                        x: TimelineWidget.position - width / 2
                        y: 0
                        z: 3
                        visible: tracksColumn.width > 0

                        TimelinePlayhead {
                            objectName: "playhead"
                            x: 0
                            y: 0
                            width: 11
                            height: 5
                        }
                        Rectangle {
                            x: 5
                            width: 1
                            height: scrollView.height
                            color: "#707070"
                        }
                        // The playhead lies over keyframes and trim handles wherever the
                        // player puts it (a selected keyframe seeks to its time). Those keep
                        // the hand: the playhead is taken by its head, and by its line only
                        // where neither lies, and the pointer shows what a press would take.
                        MouseArea {
                            id: cursorArea
                            property var yieldsTo: null
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: yieldsTo ? yieldsTo.cursorShape : Qt.SizeAllCursor
                            drag.target: cursor
                            drag.axis: Drag.XAxis
                            drag.minimumX: -cursor.width / 2
                            // The playhead stays under the hand from the first pixel.
                            drag.smoothed: false
                            onPressed: {
                                yieldsTo = root.grabAreaAt(cursorArea, mouse.x, mouse.y)
                                if (yieldsTo) {
                                    mouse.accepted = false
                                    return
                                }
                                TimelineWidget.draggingPlayHead = true
                            }
                            onPositionChanged: {
                                if (pressed) TimelineWidget.position = cursor.x + cursor.width / 2
                                else yieldsTo = root.grabAreaAt(cursorArea, mouse.x, mouse.y)
                            }
                            onEntered: yieldsTo = root.grabAreaAt(cursorArea, mouseX, mouseY)
                            onExited: yieldsTo = null
                            onReleased: {
                                TimelineWidget.draggingPlayHead = false
                                root.cursorDragged()
                            }
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: TimelineWidget
        function onUpdateTimelineCursor(pos) { cursor.x = pos - cursor.width / 2 }
        function onShouldScrollTimeline(angleDelta, pixelDelta) {
            var bar = scrollView.ScrollBar.horizontal
            if (pixelDelta.x !== 0) {
                if (pixelDelta.x > 0) bar.decrease(); else bar.increase()
            } else {
                if (angleDelta > 0) bar.decrease(); else bar.increase()
            }
        }
    }
    Connections {
        target: TimelineModel
        function onTickIntervalChanged() {
            cursor.x = TimelineModel.timeMs2Position(TimelineWidget.currentTime) - cursor.width / 2
        }
    }
}
