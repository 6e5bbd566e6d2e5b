import QtQuick 2.13
import selvano 1.0

// Plays a span of recorded minutes of one stream in the outside player, with the span's
// point-of-sale text as subtitles. The player runs on its own; nothing is heard from it after a
// successful start.
//
// Other pages set the properties (or call previewSpan) and call openPreview.
Item {
    id: root
    visible: false

    property var objectInstance: null
    property string year: ""
    property string month: ""
    property string date: ""
    property int minStart: -1
    property int minEnd: -1
    // Extra pixels on the left of the picture, for the subtitles.
    property int padding: 0

    // For pages that hand a span at once (the point-of-sale search): the stream object, the day
    // and the first and last minute (see RecordingSpan for minutes beyond the day).
    function previewSpan(obj, y, m, d, first, last, pad) {
        objectInstance = obj
        year = String(y)
        month = String(m)
        date = String(d)
        minStart = first
        minEnd = last
        padding = pad === undefined ? 0 : pad
        openPreview()
    }

    function openPreview() {
        console.assert(objectInstance && Utils.isStreamId(objectInstance.id), "\"objectInstance\" must be a stream")
        console.assert(parseInt(year) > 0 && parseInt(month) > 0 && parseInt(date) > 0, "invalid date")
        console.assert(minStart >= 0 && minEnd >= 0, "invalid span")
        if (!span.isValid()) {
            Config.message.error(qsTr("Couldn't preview: %1").arg(span.invalidReason()))
            return
        }
        player.arguments = span.previewArguments(padding)
        player.start()
    }

    RecordingSpan {
        id: span
        streamId: root.objectInstance ? root.objectInstance.id : ""
        year: root.year
        month: root.month
        date: root.date
        minStart: root.minStart
        minEnd: root.minEnd
    }

    ProcessController {
        id: player
        objectName: "previewPlayer"
        program: AppSettings.mpv
        detached: true
        onFailedToStart: Config.message.error(qsTr("Couldn't start the player: %1").arg(reason))
    }
}
