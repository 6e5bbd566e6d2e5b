import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

// The compact recordings cell of one stream: its minute grid, without labels and selection, on the
// latest recorded day, with the stream's name on top. Follows the stream while it exists (one
// follow of its own, given back when it goes).
Item {
    id: root

    property var objectInstance: null
    // The id this cell follows; kept so that the follow is given back for the same stream.
    property string followedId: ""

    TimeTable {
        id: timeTable
        objectName: "recordingsGrid"
        anchors.fill: parent
        showTime: false
        objectId: {
            console.assert(root.objectInstance, "\"objectInstance\" must not null")
            var id = root.objectInstance ? root.objectInstance.id : ""
            console.assert(Utils.isIdValid(id), "invalid object id: " + id)
            return id
        }

        onCurrentDateChanged: {
            console.assert(Utils.isIdValid(objectId), "invalid object id: " + objectId)
            // No day is chosen while the stream has none.
            if (currentYear === "" || currentMonth === "" || currentDate === "")
                return
            RecordingsManager.setRecordingsDate(objectId, currentYear, currentMonth, currentDate)
            RecordingsManager.fetchRecordings(objectId)
        }
    }

    MLabel {
        x: Config.theme.defaultMargin
        y: Config.theme.defaultMargin
        width: parent.width - 2 * Config.theme.defaultMargin
        text: root.objectInstance ? root.objectInstance.name : ""
        color: "white"
        font.bold: true
        elide: Text.ElideRight
    }

    Connections {
        target: RecordingsManager
        enabled: root.visible
        function onStartFetchingStreamRecordings(idObj) {
            if (!root.objectInstance || idObj !== root.objectInstance.id)
                return
            console.log("Recordings started")
            timeTable.updateYears()
        }
    }

    Component.onCompleted: {
        console.assert(objectInstance, "\"objectInstance\" must not null")
        if (!objectInstance)
            return
        console.assert(objectInstance.type === Object.TypeStream, "not a stream object")
        console.assert(Utils.isStreamId(objectInstance.id), "not a stream id: " + objectInstance.id)
        followedId = objectInstance.id
        // The index may already hold the stream's years (another view follows it too).
        RecordingsManager.startFetchingRecordingsForStream(followedId)
        timeTable.updateYears()
    }

    Component.onDestruction: {
        if (followedId !== "" && RecordingsManager.isFetchingRecordings(followedId))
            RecordingsManager.stopFetchingRecordingsForStream(followedId)
    }
}
