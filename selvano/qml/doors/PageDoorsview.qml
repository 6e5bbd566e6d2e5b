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

    function sendCommand(className, gateway, id) {
        EventServer.sendSignal(gateway, className, { "gateway": gateway, "id": id })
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
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            MSplitView {
                SplitView.minimumWidth: 300
                SplitView.fillWidth: true
                orientation: Qt.Vertical
                visible: !pendingPanel.detached || !executedPanel.detached

                ElementDetachable {
                    id: pendingPanel
                    objectName: "pendingPanel"
                    name: qsTr("Pendings Requests") + I18n.locale
                    visible: !detached
                    SplitView.minimumHeight: 100
                    SplitView.fillHeight: true

                    contentItem: Item {
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: Config.theme.defaultMargin

                            MGroupBox {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                title: qsTr("Pending Requests") + I18n.locale
                                font.bold: true

                                ColumnLayout {
                                    anchors.fill: parent

                                    MButton {
                                        objectName: "pendingDetachButton"
                                        Layout.alignment: Qt.AlignRight
                                        font.bold: false
                                        text: (pendingPanel.detached ? qsTr("Attach") : qsTr("Detach")) + I18n.locale
                                        onClicked: pendingPanel.detached = !pendingPanel.detached
                                    }

                                    ListView {
                                        id: pendingList
                                        objectName: "pendingList"
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        clip: true
                                        model: SortFilterProxyModel {
                                            sourceModel: OpenDoorRequestList
                                            filters: ValueFilter {
                                                roleName: "reqCompleted"
                                                value: false
                                            }
                                        }
                                        ScrollBar.vertical: ScrollBar { id: pendingScroll }

                                        delegate: MItemDelegate {
                                            objectName: "pendingRow"
                                            width: pendingList.width - pendingScroll.width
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
                                                    text: page.fill(qsTr("REQ %1 (%2)") + I18n.locale,
                                                                    page.doorName(model.reqGatewaySerial, model.reqDoorId),
                                                                    model.reqDatetime)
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
                                                        onClicked: page.sendCommand("user.req.open", model.reqGatewaySerial,
                                                                                    model.reqDoorId)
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
                                }
                            }
                        }
                    }
                }

                ElementDetachable {
                    id: executedPanel
                    objectName: "executedPanel"
                    name: qsTr("Requests Executed") + I18n.locale
                    visible: !detached
                    SplitView.minimumHeight: 100
                    SplitView.preferredHeight: 150

                    contentItem: Item {
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: Config.theme.defaultMargin

                            MGroupBox {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                title: qsTr("Requests Executed") + I18n.locale
                                font.bold: true

                                ColumnLayout {
                                    anchors.fill: parent

                                    MButton {
                                        objectName: "executedDetachButton"
                                        Layout.alignment: Qt.AlignRight
                                        font.bold: false
                                        text: (executedPanel.detached ? qsTr("Attach") : qsTr("Detach")) + I18n.locale
                                        onClicked: executedPanel.detached = !executedPanel.detached
                                    }

                                    ListView {
                                        id: executedList
                                        objectName: "executedList"
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        clip: true
                                        model: SortFilterProxyModel {
                                            sourceModel: OpenDoorRequestList
                                            filters: ValueFilter {
                                                roleName: "reqCompleted"
                                                value: true
                                            }
                                        }
                                        ScrollBar.vertical: ScrollBar { id: executedScroll }

                                        delegate: MItemDelegate {
                                            objectName: "executedRow"
                                            width: executedList.width - executedScroll.width
                                            font.bold: false

                                            contentItem: RowLayout {
                                                Image {
                                                    objectName: "resultImage"
                                                    Layout.preferredWidth: 30
                                                    Layout.preferredHeight: 30
                                                    sourceSize: Qt.size(30, 30)
                                                    source: model.reqSuccess !== 0 ? "qrc:/images/success.svg"
                                                                                   : "qrc:/images/failure.svg"
                                                }
                                                MLabel {
                                                    objectName: "requestText"
                                                    Layout.fillWidth: true
                                                    elide: Text.ElideRight
                                                    text: page.fill(qsTr("REQ %1 (%2)") + I18n.locale,
                                                                    page.doorName(model.reqGatewaySerial, model.reqDoorId),
                                                                    model.reqDatetime)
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

            ElementDetachable {
                id: statusPanel
                objectName: "statusPanel"
                name: qsTr("Status") + I18n.locale
                visible: !detached
                SplitView.minimumWidth: 100
                SplitView.maximumWidth: 300
                SplitView.preferredWidth: 250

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

                                        contentItem: RowLayout {
                                            Image {
                                                objectName: "doorImage"
                                                Layout.preferredWidth: 50
                                                Layout.preferredHeight: 50
                                                sourceSize: Qt.size(50, 50)
                                                opacity: doorRow.stateKnown ? 1.0 : 0.35
                                                source: doorRow.isOpen ? "qrc:/images/opened_door.svg"
                                                                       : "qrc:/images/closed_door.svg"
                                            }
                                            ColumnLayout {
                                                Layout.fillWidth: true
                                                // The name gives way to the buttons.
                                                Layout.minimumWidth: 0
                                                Layout.preferredWidth: 0
                                                spacing: 0

                                                MLabel {
                                                    objectName: "doorName"
                                                    Layout.fillWidth: true
                                                    elide: Text.ElideRight
                                                    text: model.objName
                                                }
                                                MLabel {
                                                    objectName: "doorStateUnknown"
                                                    Layout.fillWidth: true
                                                    elide: Text.ElideRight
                                                    visible: !doorRow.stateKnown
                                                    font.italic: true
                                                    text: qsTr("State unknown") + I18n.locale
                                                }
                                            }
                                            // A door of unknown state may be opened or closed.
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
                                                // As narrow as its text: the panel is narrow.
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
