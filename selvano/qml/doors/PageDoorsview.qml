import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import SortFilterProxyModel 0.2
import selvano 1.0

// The doors: requests waiting for an answer, requests answered, and every door with its state.
// Each of the three panels can be detached into a window of its own. Commands go to the door's
// gateway through the event server; the lists change when the devices answer.
Item {
    id: page

    readonly property bool allDetached: pendingPanel.detached && executedPanel.detached && statusPanel.detached

    // Fills "%1" and "%2" in one pass, so that a door name holding "%2" is shown as it is.
    function fill(pattern, first, second) {
        return pattern.replace(/%([12])/g, function(match, n) { return n === "1" ? first : second })
    }

    // The door's name as the door list knows it ("" for a door it does not hold). Read again when
    // the list is (re)loaded.
    function doorName(gateway, id) {
        void DoorsList.loadState
        return DoorsList.doorNameById(gateway, id)
    }

    // "REQ %1 (%2)" for a request row, in the current language.
    function requestText(gateway, id, datetime) {
        return fill(qsTr("REQ %1 (%2)") + I18n.locale, doorName(gateway, id), datetime)
    }

    function sendCommand(className, gateway, id) {
        EventServer.sendSignal(gateway, className, { "gateway": gateway, "id": id })
    }

    // A panel of requests: the rows of OpenDoorRequestList whose reqCompleted is `completed`, each
    // made by `rowDelegate`, in a group box with the panel's detach button.
    component RequestsPanel: ElementDetachable {
        id: panel

        property string title
        property bool completed
        property string listName
        property string detachButtonName
        property Component rowDelegate

        visible: !detached

        contentItem: Item {
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: Config.theme.defaultMargin

                MGroupBox {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: panel.title
                    font.bold: true

                    ColumnLayout {
                        anchors.fill: parent

                        MButton {
                            objectName: panel.detachButtonName
                            Layout.alignment: Qt.AlignRight
                            font.bold: false
                            text: (panel.detached ? qsTr("Attach") : qsTr("Detach")) + I18n.locale
                            onClicked: panel.detached = !panel.detached
                        }

                        ListView {
                            objectName: panel.listName
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            model: SortFilterProxyModel {
                                sourceModel: OpenDoorRequestList
                                filters: ValueFilter {
                                    roleName: "reqCompleted"
                                    value: panel.completed
                                }
                            }
                            ScrollBar.vertical: ScrollBar {}
                            delegate: panel.rowDelegate
                        }
                    }
                }
            }
        }
    }

    // A request row as wide as its list less the list's scroll bar.
    function rowWidth(list) {
        return list ? list.width - list.ScrollBar.vertical.width : 0
    }

    Component {
        id: pendingRow

        MItemDelegate {
            objectName: "pendingRow"
            width: page.rowWidth(ListView.view)
            font.bold: false

            // In a narrow panel (a detached window) the buttons go under the text.
            contentItem: GridLayout {
                id: requestGrid
                readonly property bool narrow: width < 420

                Image {
                    Layout.row: 0
                    Layout.column: 0
                    Layout.rowSpan: 2
                    Layout.preferredWidth: 90
                    Layout.preferredHeight: 90
                    sourceSize: Qt.size(90, 90)
                    source: "qrc:/images/opened_door.svg"
                }
                MLabel {
                    objectName: "requestText"
                    Layout.row: 0
                    Layout.column: 1
                    Layout.rowSpan: requestGrid.narrow ? 1 : 2
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: 0
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    text: page.requestText(model.reqGatewaySerial, model.reqDoorId, model.reqDatetime)
                }
                RowLayout {
                    Layout.row: requestGrid.narrow ? 1 : 0
                    Layout.column: requestGrid.narrow ? 1 : 2
                    Layout.rowSpan: requestGrid.narrow ? 1 : 2

                    MButton {
                        objectName: "requestOpenButton"
                        padding: 2 * Config.theme.defaultMargin
                        text: qsTr("Open") + I18n.locale
                        backgroundNormal: "red"
                        foregoundNormal: "white"
                        enabled: !model.reqProcessing
                        onClicked: page.sendCommand("user.req.open", model.reqGatewaySerial, model.reqDoorId)
                    }
                    MButton {
                        objectName: "requestCancelButton"
                        padding: 2 * Config.theme.defaultMargin
                        text: qsTr("Cancel") + I18n.locale
                        backgroundNormal: "green"
                        foregoundNormal: "white"
                        onClicked: {
                            var gateway = model.reqGatewaySerial
                            var id = model.reqDoorId
                            page.sendCommand("user.req.cancel", gateway, id)
                            OpenDoorRequestList.cancelRequest(gateway, id)
                        }
                    }
                }
            }
        }
    }

    Component {
        id: executedRow

        MItemDelegate {
            objectName: "executedRow"
            width: page.rowWidth(ListView.view)
            font.bold: false
            topPadding: Config.theme.defaultMargin
            bottomPadding: Config.theme.defaultMargin

            contentItem: RowLayout {
                Image {
                    objectName: "resultImage"
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    sourceSize: Qt.size(30, 30)
                    source: model.reqSuccess !== 0 ? "qrc:/images/success.svg" : "qrc:/images/failure.svg"
                }
                MLabel {
                    objectName: "requestText"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: 0
                    // Name and time on two lines in a narrow panel rather than cut.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    text: page.requestText(model.reqGatewaySerial, model.reqDoorId, model.reqDatetime)
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        MLabel {
            objectName: "detachedAllLabel"
            visible: page.allDetached
            Layout.leftMargin: Config.theme.defaultMargin
            text: qsTr("Detached all") + I18n.locale
        }

        MSplitView {
            id: doorsSplit
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            MSplitView {
                id: requestsSplit
                SplitView.minimumWidth: 300
                SplitView.fillWidth: true
                orientation: Qt.Vertical
                visible: !pendingPanel.detached || !executedPanel.detached

                RequestsPanel {
                    id: pendingPanel
                    objectName: "pendingPanel"
                    name: qsTr("Pendings Requests") + I18n.locale
                    title: qsTr("Pending Requests") + I18n.locale
                    completed: false
                    listName: "pendingList"
                    detachButtonName: "pendingDetachButton"
                    rowDelegate: pendingRow
                    SplitView.minimumHeight: 100
                    SplitView.fillHeight: true
                }

                RequestsPanel {
                    id: executedPanel
                    objectName: "executedPanel"
                    name: qsTr("Requests Executed") + I18n.locale
                    title: qsTr("Requests Executed") + I18n.locale
                    completed: true
                    listName: "executedList"
                    detachButtonName: "executedDetachButton"
                    cascade: 1
                    rowDelegate: executedRow
                    SplitView.minimumHeight: 100
                    // Room for a few rows, not one and a half, whatever the window's height.
                    SplitView.preferredHeight: Math.max(150, page.height * 0.4)
                }
            }

            ElementDetachable {
                id: statusPanel
                objectName: "statusPanel"
                name: qsTr("Status") + I18n.locale
                visible: !detached
                cascade: 2
                SplitView.minimumWidth: 100
                SplitView.maximumWidth: 300
                // Narrower than 250 when the page is too narrow for it beside the requests' 300
                // (the first size), so that its right edge stays in the window.
                SplitView.preferredWidth: requestsSplit.visible
                                          ? Math.max(100, Math.min(250, doorsSplit.width - requestsSplit.SplitView.minimumWidth - 4))
                                          : 250

                contentItem: Item {
                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: Config.theme.defaultMargin

                        MGroupBox {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            title: qsTr("Doors status") + I18n.locale
                            font.bold: true

                            ColumnLayout {
                                anchors.fill: parent

                                MButton {
                                    objectName: "statusDetachButton"
                                    Layout.alignment: Qt.AlignRight
                                    font.bold: false
                                    text: (statusPanel.detached ? qsTr("Attach") : qsTr("Detach")) + I18n.locale
                                    onClicked: statusPanel.detached = !statusPanel.detached
                                }

                                // The door service could not be asked or answered badly: say so,
                                // and offer to ask again.
                                ColumnLayout {
                                    objectName: "doorsLoadFailure"
                                    Layout.fillWidth: true
                                    visible: DoorsList.loadState === DoorsList.Failed

                                    MLabel {
                                        objectName: "doorsLoadError"
                                        Layout.fillWidth: true
                                        wrapMode: Text.Wrap
                                        font.bold: false
                                        text: qsTr("The door list could not be loaded: %1").arg(DoorsList.loadError) + I18n.locale
                                    }
                                    MButton {
                                        objectName: "doorsLoadAgainButton"
                                        font.bold: false
                                        text: qsTr("Load again") + I18n.locale
                                        onClicked: DoorsList.loadDoors()
                                    }
                                }

                                MLabel {
                                    objectName: "doorsLoading"
                                    visible: DoorsList.loadState === DoorsList.Loading
                                    font.bold: false
                                    text: qsTr("Loading the door list ...") + I18n.locale
                                }

                                ListView {
                                    id: statusList
                                    objectName: "statusList"
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    clip: true
                                    model: DoorsList
                                    ScrollBar.vertical: MScrollBar { id: statusScroll }

                                    delegate: MItemDelegate {
                                        id: doorRow
                                        objectName: "doorRow"
                                        width: statusList.width - statusScroll.width
                                        font.bold: false

                                        // -1 until an event tells the door's state.
                                        readonly property bool stateKnown: model.objIntValue >= 0
                                        readonly property bool isOpen: model.objIntValue > 0

                                        // The panel is narrow: name and state get the width
                                        // beside the image, the buttons go under them, and the
                                        // full name shows on hovering.
                                        leftPadding: Config.theme.defaultMargin
                                        rightPadding: Config.theme.defaultMargin
                                        hoverEnabled: true

                                        ToolTip {
                                            objectName: "doorNameTip"
                                            visible: doorRow.hovered && model.objName !== ""
                                            delay: 500
                                            // Over the name it completes, in its own row: above the
                                            // row it would lie over the row before and seem to
                                            // belong there. It lets the mouse's hovering through.
                                            x: doorRow.leftPadding + nameColumn.x - leftPadding
                                            y: Math.max(0, doorRow.topPadding + nameColumn.y - topPadding)
                                            // At most the page's width, the name wrapped within.
                                            width: Math.min(implicitWidth, page.width - 2 * Config.theme.defaultMargin)
                                            contentItem: MLabel {
                                                objectName: "doorNameTipText"
                                                wrapMode: Text.Wrap
                                                text: model.objName
                                            }
                                            background: Rectangle {
                                                color: Config.theme.background
                                                border.color: Config.theme.lighter2
                                            }
                                        }

                                        contentItem: RowLayout {
                                            Image {
                                                objectName: "doorImage"
                                                Layout.alignment: Qt.AlignTop
                                                Layout.preferredWidth: 50
                                                Layout.preferredHeight: 50
                                                sourceSize: Qt.size(50, 50)
                                                opacity: doorRow.stateKnown ? 1.0 : 0.35
                                                source: doorRow.isOpen ? "qrc:/images/opened_door.svg"
                                                                       : "qrc:/images/closed_door.svg"
                                            }
                                            ColumnLayout {
                                                id: nameColumn
                                                Layout.fillWidth: true
                                                Layout.minimumWidth: 0
                                                Layout.preferredWidth: 0
                                                spacing: 2

                                                MLabel {
                                                    objectName: "doorName"
                                                    Layout.fillWidth: true
                                                    wrapMode: Text.Wrap
                                                    maximumLineCount: 2
                                                    elide: Text.ElideRight
                                                    text: model.objName
                                                }
                                                MLabel {
                                                    objectName: "doorStateUnknown"
                                                    Layout.fillWidth: true
                                                    wrapMode: Text.Wrap
                                                    visible: !doorRow.stateKnown
                                                    font.italic: true
                                                    text: qsTr("State unknown") + I18n.locale
                                                }
                                                // A door of unknown state may be opened or closed.
                                                Flow {
                                                    Layout.fillWidth: true
                                                    spacing: Config.theme.defaultMargin

                                                    MButton {
                                                        objectName: "doorOpenButton"
                                                        // As narrow as its text: the panel is narrow.
                                                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                                                        visible: !doorRow.isOpen
                                                        text: qsTr("Open") + I18n.locale
                                                        backgroundNormal: "red"
                                                        foregoundNormal: "white"
                                                        onClicked: page.sendCommand("user.req.open", model.objGwSerial, model.objId)
                                                    }
                                                    MButton {
                                                        objectName: "doorCloseButton"
                                                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                                                        visible: doorRow.isOpen || !doorRow.stateKnown
                                                        text: qsTr("Close") + I18n.locale
                                                        backgroundNormal: "green"
                                                        foregoundNormal: "white"
                                                        onClicked: page.sendCommand("user.req.close", model.objGwSerial, model.objId)
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
