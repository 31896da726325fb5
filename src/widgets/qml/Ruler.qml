import QtQuick 2.7

// The time ruler: a tick every tickInterval pixels, a long one with a label
// on every third, four minor ticks between.
Rectangle {
    id: ruler
    height: 30
    color: "#232323"
    property int majorTick: 8
    property int minorTick: 4
    property real refFrameRate: TimelineModel.referenceFrameRate
    property int tickCount: Math.ceil(width / TimelineModel.tickInterval)

    Repeater {
        model: ruler.tickCount
        Item {
            id: tick
            objectName: "rulerTick" + index
            x: index * TimelineModel.tickInterval
            width: TimelineModel.tickInterval
            height: ruler.height
            Rectangle {
                anchors.bottom: parent.bottom
                width: 1
                height: index % 3 === 0 ? ruler.majorTick : ruler.minorTick
                color: Qt.rgba(1, 1, 1, 0.35)
            }
            Repeater {
                model: 4
                Rectangle {
                    anchors.bottom: parent.bottom
                    x: (index + 1) * TimelineModel.tickInterval / 5
                    width: 1
                    height: 2
                    color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
            Text {
                visible: index % 3 === 0
                x: -width / 2
                y: ruler.height - ruler.majorTick - 2 - height
                color: "white"
                font.family: "Microsoft Yahei"
                font.pointSize: 8
                text: visible ? TimelineWidget.timecode(index * ruler.refFrameRate / TimelineModel.tickTimeFactor) : ""
            }
        }
    }
}
