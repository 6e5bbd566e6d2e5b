import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

// The recordings page of one stream: the year, month and day with recordings, the day's minute
// grid, a span selected with the mouse, and its preview and export. Follows the stream while it
// exists (one follow of its own, given back when it goes).
//
// The preview and the export use the day the grid shows (the last one asked for with "Set" whose
// answer arrived), not the texts of the boxes, which may have been changed without "Set".
Item {
    id: root
    objectName: "recordingsPage"

    property var objectInstance: null
    // The id this page follows; kept so that the follow is given back for the same stream.
    property string followedId: ""
    // The day asked for last, and the day the grid shows (its answer arrived).
    property var requestedDay: null
    property var shownDay: ({ "year": "", "month": "", "date": "" })
    // The failure told last; the same one again (a refresh while a gateway is down) is not told
    // again until it changes or an answer arrives.
    property string toldError: ""
    // The operator asked for a day ("Set") and waits for its answer: its failure is told.
    property bool operatorWaits: false

    ColumnLayout {
        anchors.fill: parent

        // Whose recordings these are (the name as the site gives it).
        MLabel {
            objectName: "recordingsTitle"
            Layout.fillWidth: true
            font.bold: true
            elide: Text.ElideRight
            text: root.objectInstance ? root.objectInstance.name : ""
        }

        MGroupBox {
            Layout.fillWidth: true
            title: qsTr("Settings") + I18n.locale

            // Two rows, so that the padding and the logo stay on screen in a narrow window.
            ColumnLayout {
                anchors.fill: parent

                RowLayout {
                    MLabel {
                        text: qsTr("Date") + I18n.locale
                    }
                    MComboBox {
                        id: dateBox
                        objectName: "dateBox"
                        // Narrow windows shrink the boxes rather than cut the row off.
                        Layout.fillWidth: true
                        Layout.preferredWidth: 70
                        model: timeTable.dates
                    }
                    MLabel {
                        text: qsTr("Month") + I18n.locale
                    }
                    MComboBox {
                        id: monthBox
                        objectName: "monthBox"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 70
                        model: timeTable.months
                        onCurrentTextChanged: timeTable.currentMonth = currentText
                    }
                    MLabel {
                        text: qsTr("Year") + I18n.locale
                    }
                    MComboBox {
                        id: yearBox
                        objectName: "yearBox"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 70
                        model: timeTable.years
                        onCurrentTextChanged: timeTable.currentYear = currentText
                    }
                    MButton {
                        objectName: "setButton"
                        text: qsTr("Set") + I18n.locale
                        onClicked: timeTable.updateRecordings()
                    }
                }

                RowLayout {
                    Layout.fillWidth: true

                    MLabel {
                        text: qsTr("Padding") + I18n.locale
                    }
                    MSpinBox {
                        id: paddingBox
                        objectName: "paddingBox"
                        from: 0
                        to: 1000
                        value: 0
                        editable: true
                    }
                    MToolSeparator {}
                    MLabel {
                        text: qsTr("Logo") + I18n.locale
                    }
                    MTextField {
                        id: logoField
                        objectName: "logoField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 80
                        enabled: false
                    }
                    MButton {
                        text: qsTr("Browse") + I18n.locale
                        onClicked: logoDialog.open()
                    }
                    MButton {
                        objectName: "clearLogoButton"
                        text: qsTr("Clear") + I18n.locale
                        onClicked: logoField.text = ""
                    }
                }
            }
        }

        Item {
            id: gridArea
            Layout.fillWidth: true
            Layout.preferredHeight: width / 60.0 * 24.0

            TimeTable {
                id: timeTable
                objectName: "recordingsGrid"
                anchors.fill: parent
                selectable: true

                property bool isFetchedFirstTime: false

                objectId: {
                    console.assert(root.objectInstance, "\"objectInstance\" must not null")
                    var id = root.objectInstance ? root.objectInstance.id : ""
                    console.assert(Utils.isStreamId(id), "not a stream id: " + id)
                    return id
                }

                function updateRecordings() {
                    console.assert(root.objectInstance, "\"objectInstance\" must not null")
                    console.assert(root.objectInstance && Utils.isStreamId(root.objectInstance.id), "not a stream")
                    var year = yearBox.currentText
                    var month = monthBox.currentText
                    var date = dateBox.currentText
                    if (year === "" || month === "" || date === "") {
                        console.log("Invalid year/month/date")
                        return
                    }
                    root.requestedDay = { "year": year, "month": month, "date": date }
                    // A page the operator has left (another tab) hears no answer: its popup would
                    // stay over the whole program.
                    if (root.visible) {
                        Config.app.openLoading()
                        root.operatorWaits = true
                    }
                    RecordingsManager.setRecordingsDate(objectId, year, month, date)
                    RecordingsManager.fetchRecordingsNow(objectId)
                }

                onCurrentYearChanged: {
                    var i = yearBox.find(currentYear)
                    if (i >= 0)
                        yearBox.currentIndex = i
                }
                onCurrentMonthChanged: {
                    var i = monthBox.find(currentMonth)
                    if (i >= 0)
                        monthBox.currentIndex = i
                }
                onCurrentDateChanged: {
                    var i = dateBox.find(currentDate)
                    if (i < 0)
                        return
                    dateBox.currentIndex = i
                    if (!isFetchedFirstTime && currentDate !== "") {
                        isFetchedFirstTime = true
                        updateRecordings()
                    }
                }
                onContextMenuRequested: {
                    if (selStart === -1 || selEnd === -1)
                        return
                    contextMenu.popup(timeTable, xPos, yPos)
                }

                // The span under the pointer while it is being selected.
                Item {
                    x: timeTable.pressedX
                    y: timeTable.pressedY
                    width: 1
                    height: 1
                    visible: timeTable.buttonPressed
                    ToolTip.visible: visible
                    ToolTip.text: "%1-%2".arg(Utils.formatMinute(timeTable.selStart)).arg(Utils.formatMinute(timeTable.selEnd + 1))
                }
            }
        }

        GridLayout {
            columns: 2

            MLabel {
                font.bold: true
                text: qsTr("From") + I18n.locale
            }
            MLabel {
                objectName: "fromText"
                text: timeTable.selStart === -1 ? "-" : Utils.formatMinute(timeTable.selStart)
            }
            MLabel {
                font.bold: true
                text: qsTr("To") + I18n.locale
            }
            MLabel {
                objectName: "toText"
                text: timeTable.selEnd === -1 ? "-" : Utils.formatMinute(timeTable.selEnd + 1)
            }
            MLabel {
                font.bold: true
                text: qsTr("Total") + I18n.locale
            }
            MLabel {
                objectName: "totalText"
                text: timeTable.selStart === -1 || timeTable.selEnd === -1
                      ? "-" : qsTr("%1 minute(s)").arg(timeTable.selEnd - timeTable.selStart + 1) + I18n.locale
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
            }
            // The system's own text, spelling included.
            MButton {
                objectName: "multipleViewButton"
                text: qsTr("Mutliple view") + I18n.locale
                onClicked: Config.app.toMultipleView()
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    MMenu {
        id: contextMenu
        objectName: "recordingsMenu"

        MMenuItem {
            text: qsTr("Preview") + I18n.locale
            onTriggered: preview.openPreview()
        }
        MMenuItem {
            text: qsTr("Download") + I18n.locale
            onTriggered: {
                download.waterMark = logoField.text
                download.videoPadding = paddingBox.value
                download.show()
                download.raise()
                download.requestActivate()
            }
        }
        MenuSeparator {}
        MMenuItem {
            text: qsTr("Clear selection") + I18n.locale
            onTriggered: timeTable.clearSelection()
        }
    }

    WinDowload {
        id: download
        objectInstance: root.objectInstance
        startMin: timeTable.selStart
        endMin: timeTable.selEnd
        year: root.shownDay.year
        month: root.shownDay.month
        date: root.shownDay.date
    }

    ElementPlayPreview {
        id: preview
        objectInstance: root.objectInstance
        year: root.shownDay.year
        month: root.shownDay.month
        date: root.shownDay.date
        minStart: timeTable.selStart
        minEnd: timeTable.selEnd
        padding: paddingBox.value
    }

    ElementFileDialog {
        id: logoDialog
        modality: Qt.WindowModal
        nameFilters: ["Image files (*.jpg *.png)"]
        onAccepted: logoField.text = Utils.urlToLocalFile(file)
    }

    Connections {
        target: RecordingsManager
        enabled: root.visible
        function onStartFetchingStreamRecordings(idObj) {
            if (!root.objectInstance || idObj !== root.objectInstance.id)
                return
            timeTable.updateYears()
        }
        function onRecordingsReceived(idObj) {
            if (!root.objectInstance || idObj !== root.objectInstance.id)
                return
            if (root.requestedDay)
                root.shownDay = root.requestedDay
            root.toldError = ""
            root.operatorWaits = false
            Config.app.hideLoading()
        }
        function onRecordingsFetchingError(idObj, msg) {
            if (!root.objectInstance || idObj !== root.objectInstance.id)
                return
            Config.app.hideLoading()
            var asked = root.operatorWaits
            root.operatorWaits = false
            if (msg === root.toldError && !asked)
                return
            root.toldError = msg
            Config.message.error(RecordingsManager.errorText(msg))
        }
    }

    Component.onCompleted: {
        console.assert(objectInstance, "\"objectInstance\" must not null")
        if (!objectInstance)
            return
        console.assert(objectInstance.type === Object.TypeStream, "not a stream object")
        followedId = objectInstance.id
        RecordingsManager.startFetchingRecordingsForStream(followedId)
        timeTable.updateYears()
    }

    Component.onDestruction: {
        if (followedId !== "" && RecordingsManager.isFetchingRecordings(followedId))
            RecordingsManager.stopFetchingRecordingsForStream(followedId)
    }
}
