import QtQuick 2.7

// The time ruler: a tick every tickInterval pixels, a long one with a label
// on every third, four minor ticks between. Only the ticks on screen exist:
// a day of footage is 86,400 ticks at the first zoom levels, and an item
// tree for each cost gigabytes and seconds at every zoom step. The window
// of ticks keeps its size while the view scrolls, so a scroll only moves
// the same few items.
Rectangle {
    id: ruler
    height: 30
    color: "#232323"
    property int majorTick: 8
    property int minorTick: 4
    property real refFrameRate: TimelineModel.referenceFrameRate
    property int tickCount: Math.ceil(width / TimelineModel.tickInterval)
    // The stretch of the ruler the view shows, in the ruler's coordinates.
    property real shownX: 0
    property real shownWidth: width

    // Ticks beside the shown stretch whose label (centred on its tick) or
    // minor ticks still reach into it.
    readonly property int spareTicks: Math.ceil(Math.max(labelMetrics.advanceWidth / 2, 1) / TimelineModel.tickInterval)
    readonly property int firstTick: Math.max(0, Math.floor(shownX / TimelineModel.tickInterval) - spareTicks)
    readonly property int windowTicks: Math.max(0, Math.ceil(shownWidth / TimelineModel.tickInterval) + 2 * spareTicks + 2)

    TextMetrics {
        id: labelMetrics
        font.family: "Microsoft Yahei"
        font.pointSize: 8
        text: "00:00:00"
    }

    Repeater {
        model: Math.min(ruler.windowTicks, ruler.tickCount)
        Item {
            id: tick
            readonly property int tickIndex: ruler.firstTick + index
            objectName: "rulerTick" + tickIndex
            visible: tickIndex < ruler.tickCount
            x: tickIndex * TimelineModel.tickInterval
            width: TimelineModel.tickInterval
            height: ruler.height
            Rectangle {
                anchors.bottom: parent.bottom
                width: 1
                height: tick.tickIndex % 3 === 0 ? ruler.majorTick : ruler.minorTick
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
                visible: tick.tickIndex % 3 === 0
                x: -width / 2
                y: ruler.height - ruler.majorTick - 2 - height
                color: "white"
                font.family: "Microsoft Yahei"
                font.pointSize: 8
                text: visible ? TimelineWidget.timecode(tick.tickIndex * ruler.refFrameRate / TimelineModel.tickTimeFactor) : ""
            }
        }
    }
}
