import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

// The "Search for pos" tab: searches the point-of-sale text of every gateway in a time range and
// lists the hits; a hit's menu previews its minutes, exports them, or opens its stream's
// recordings.
Item {
    id: page

    // The hit whose menu is open: the stream's recordings serial and the hit's start and end.
    property var currentHit: null

    function twoDigits(value) {
        return (value < 10 ? "0" : "") + value
    }

    function search() {
        var minFrom = Utils.getMinutesFromDate(fromDate.selectedDate, fromHour.value, fromMinute.value)
        var minTo = Utils.getMinutesFromDate(toDate.selectedDate, toHour.value, toMinute.value)
        if (searchField.text.trim().length > 0 && minTo < minFrom) {
            Config.message.error(qsTr("'From time' must not older than 'to time'"))
            return
        }
        // Blank text is refused by the search itself (searchError).
        searchPos.search(searchField.text, "", minFrom, minTo)
    }

    // The stream of the hit whose menu is open; null (with a message) when the site has none.
    function hitStream() {
        if (!currentHit)
            return null
        var obj = RepoObjects.getObjectByRecordingSerial(currentHit.serial)
        if (!obj)
            Config.message.error(qsTr("No stream of the site records %1").arg(currentHit.serial))
        return obj
    }

    function previewHit() {
        var obj = hitStream()
        if (!obj)
            return
        var span = searchPos.previewSpan(currentHit.start, currentHit.end)
        if (!span.valid)
            return
        preview.previewSpan(obj, span.year, span.month, span.date, span.minStart, span.minEnd, 0)
    }

    function downloadHit() {
        var obj = hitStream()
        if (!obj)
            return
        var span = searchPos.downloadSpan(currentHit.start, currentHit.end)
        if (!span.valid)
            return
        download.openFor(obj, span.year, span.month, span.date, span.minStart, span.minEnd)
    }

    function hitToRecordings() {
        var obj = hitStream()
        if (!obj)
            return
        Config.app.openLiveView()
        Config.app.toRecordingsView(obj)
    }

    // A click on a cell marks its row; a right click also opens the hit's menu.
    function selectCell(cell, hit, button) {
        highlight.y = cell.y
        highlight.height = cell.height
        if (button !== Qt.RightButton)
            return
        currentHit = hit
        hitMenu.popup()
    }

    // A new search empties the table: no row stays marked.
    Connections {
        target: PosResultTableModel
        function onModelReset() {
            highlight.height = 0
            page.currentHit = null
        }
    }

    SearchPos {
        id: searchPos
        onSearchError: Config.message.error(message)
    }

    ElementPlayPreview {
        id: preview
    }

    WinDowload {
        id: download
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin

        MGroupBox {
            Layout.fillWidth: true
            title: qsTr("Settings") + I18n.locale

            GridLayout {
                anchors.fill: parent
                columns: 2

                MLabel {
                    text: qsTr("From") + I18n.locale
                }
                RowLayout {
                    ElementComboCalendar {
                        id: fromDate
                        objectName: "fromDate"
                        Layout.preferredWidth: 160
                    }
                    MSpinBox {
                        id: fromHour
                        objectName: "fromHour"
                        from: 0
                        to: 23
                        value: 0
                        textFromValue: function(value) { return page.twoDigits(value) }
                    }
                    MLabel {
                        text: ":"
                    }
                    MSpinBox {
                        id: fromMinute
                        objectName: "fromMinute"
                        from: 0
                        to: 59
                        value: 0
                        textFromValue: function(value) { return page.twoDigits(value) }
                    }
                }

                MLabel {
                    text: qsTr("To") + I18n.locale
                }
                RowLayout {
                    ElementComboCalendar {
                        id: toDate
                        objectName: "toDate"
                        Layout.preferredWidth: 160
                    }
                    MSpinBox {
                        id: toHour
                        objectName: "toHour"
                        from: 0
                        to: 23
                        value: 23
                        textFromValue: function(value) { return page.twoDigits(value) }
                    }
                    MLabel {
                        text: ":"
                    }
                    MSpinBox {
                        id: toMinute
                        objectName: "toMinute"
                        from: 0
                        to: 59
                        value: 59
                        textFromValue: function(value) { return page.twoDigits(value) }
                    }
                }

                MLabel {
                    text: qsTr("Search") + I18n.locale
                }
                RowLayout {
                    MTextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Enter text") + I18n.locale
                        onAccepted: page.search()
                    }
                    MButton {
                        objectName: "searchButton"
                        text: qsTr("Search") + I18n.locale
                        onClicked: page.search()
                    }
                }
            }
        }

        // The header of the hits' columns, each a quarter of the table.
        Row {
            Layout.fillWidth: true

            Repeater {
                model: [qsTr("Content") + I18n.locale, qsTr("Start") + I18n.locale, qsTr("End") + I18n.locale,
                        qsTr("Stream") + I18n.locale]

                MLabel {
                    objectName: "hitHeader"
                    width: hitTable.width / 4
                    leftPadding: Config.theme.defaultMargin
                    font.bold: true
                    elide: Text.ElideRight
                    text: modelData
                }
            }
        }

        TableView {
            id: hitTable
            objectName: "hitTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: PosResultTableModel
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            columnWidthProvider: function(column) { return hitTable.width / 4 }
            onWidthChanged: forceLayout()
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }

            // Marks the row last clicked; no height until then.
            Rectangle {
                id: highlight
                objectName: "hitHighlight"
                z: -1
                x: 0
                width: hitTable.width
                height: 0
                color: Config.theme.lighter1
                border.width: 1
                border.color: Config.theme.lighter2

                Behavior on y {
                    NumberAnimation {
                        duration: 100
                        easing.type: Easing.OutQuint
                    }
                }
            }

            delegate: MLabel {
                objectName: "hitCell"
                topPadding: 4
                bottomPadding: 4
                leftPadding: Config.theme.defaultMargin
                rightPadding: Config.theme.defaultMargin
                maximumLineCount: 1
                elide: Text.ElideRight
                text: display

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: page.selectCell(parent, { "serial": tblStrmSerial, "start": tblChkStart,
                                                         "end": tblChkEnd }, mouse.button)
                }
            }
        }
    }

    MMenu {
        id: hitMenu
        objectName: "hitMenu"

        MMenuItem {
            objectName: "hitPreview"
            text: qsTr("Preview") + I18n.locale
            onTriggered: page.previewHit()
        }
        MMenuItem {
            objectName: "hitDownload"
            text: qsTr("Download") + I18n.locale
            onTriggered: page.downloadHit()
        }
        MMenuItem {
            objectName: "hitToRecordings"
            text: qsTr("To recordings") + I18n.locale
            onTriggered: page.hitToRecordings()
        }
    }
}
