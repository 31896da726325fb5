import QtQuick 2.7
import QtQuick.Controls 2.3

// One node of the keyframe lane: a point, or the line of the transition
// between two points. Its x always follows the model's time; a drag only
// proposes a time, which the model commits.
Rectangle {
    id: node
    property string name
    property int type
    property real inTimeMs
    property real outTimeMs
    readonly property int pointWidth: 8
    readonly property int padding: 45
    readonly property int kPoint: 0
    readonly property int kLine: 1
    readonly property color normalColor: Qt.rgba(1.0, 0.82, 0.0, 1.0)
    readonly property color selectedColor: Qt.rgba(1.0, 0.5, 0.5, 1.0)
    property real placedX: 0

    objectName: "keyframe_" + name
    y: type === kPoint ? padding : padding + 2
    height: type === kPoint ? pointWidth : 4
    radius: type === kPoint ? pointWidth / 2 : 0
    color: KeyframeModel.selectedKeyframe === name ? selectedColor : normalColor

    function place() {
        var start = TimelineModel.timeMs2Position(inTimeMs)
        if (type === kPoint) {
            placedX = start - pointWidth / 2
            width = pointWidth
        } else {
            placedX = start + pointWidth / 2
            width = Math.max(0, TimelineModel.timeMs2Position(outTimeMs) - pointWidth / 2 - placedX)
        }
        x = placedX
    }

    // The node's mouse area when (x, y) of `from` lies on the node.
    function grabAreaAt(from, x, y) {
        return visible && contains(mapFromItem(from, x, y)) ? area : null
    }

    onXChanged: if (x !== placedX) x = placedX
    onInTimeMsChanged: place()
    onOutTimeMsChanged: place()
    onTypeChanged: place()
    Component.onCompleted: place()

    Connections {
        target: TimelineModel
        function onTickIntervalChanged() { node.place() }
        function onTickTimeFactorChanged() { node.place() }
    }
    Connections {
        target: KeyframeModel
        function onSelectedKeyframeChanged(name) {
            node.color = name === node.name ? node.selectedColor : node.normalColor
        }
    }

    ToolTip {
        id: timeTip
        objectName: "keyframeTimeTip"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        property bool moved: false
        property real candidate: 0
        property real pressX: 0

        // The point's time moves as far as the hand from where it pressed, so
        // a drop lands under the hand wherever on the point the press fell.
        function clampedCandidate(mouseX) {
            var low = TimelineModel.timeMs2Position(KeyframeModel.getPrecedingTimeForKeyframe(node.name))
            var high = TimelineModel.timeMs2Position(KeyframeModel.getSuccessorTimeForKeyframe(node.name))
            var c = node.x + node.pointWidth / 2 + mouseX - pressX
            return Math.min(Math.max(c, low), high)
        }

        onPressed: {
            moved = false
            pressX = mouse.x
            if (mouse.button === Qt.RightButton && node.type === node.kPoint) {
                menu.popup()
            }
        }
        onPositionChanged: {
            if (node.type !== node.kPoint || !(pressedButtons & Qt.LeftButton)) return
            moved = true
            candidate = clampedCandidate(mouse.x)
            timeTip.text = qsTr("Time: %1 ").arg((TimelineModel.position2TimeMs(candidate) / 1000).toFixed(1))
            timeTip.visible = true
        }
        onReleased: {
            if (mouse.button !== Qt.LeftButton) return
            if (node.type === node.kPoint && moved) {
                timeTip.visible = false
                KeyframeModel.onKeyframeDraged(node.name, TimelineModel.position2TimeMs(candidate))
            } else {
                KeyframeModel.selectedKeyframe = node.name
            }
            moved = false
        }
    }

    Menu {
        id: menu
        objectName: "keyframeMenu"
        background: Rectangle {
            implicitWidth: 100
            color: "#232323"
        }
        MenuItem {
            objectName: "keyframeCopy"
            height: 25
            font.pointSize: 8
            font.family: "Microsoft Yahei"
            contentItem: Text {
                text: qsTr("Copy")
                font: parent.font
                color: "#EBEBEB"
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle { color: "#232323" }
            onTriggered: KeyframeModel.copyKeyframe(node.name)
        }
        MenuItem {
            objectName: "keyframeDelete"
            height: 25
            font.pointSize: 8
            font.family: "Microsoft Yahei"
            contentItem: Text {
                text: qsTr("Delete")
                font: parent.font
                color: "#EBEBEB"
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle { color: "#232323" }
            onTriggered: KeyframeModel.removeKeyframe(node.name)
        }
    }
}
