import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import selvano 1.0

// Chooses a stream and one of its views for a layout cell: the gateways with their streams,
// searched by name, and under a stream its views when it has more than "default". The selection
// stays between openings of the window; "Select" hands it to the cell.
//
// Only streams are listed, whatever kinds the object tree shows: nothing else can fill a cell.
Window {
    id: root
    objectName: "winSelectObjects"

    // The current selection: a stream object and one of its views; null until the operator picks.
    property var objectInstance: null
    property var consumer: null
    signal accepted()

    title: qsTr("Select stream") + I18n.locale
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 300
    height: 400
    color: Config.theme.background

    function select(obj, view) {
        objectInstance = obj
        consumer = view
    }

    function isSelected(obj, view) {
        return objectInstance !== null && consumer !== null && obj === objectInstance && view === consumer
    }

    GatewaysModel {
        id: gatewayModel
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        spacing: Config.theme.defaultMargin

        MLabel {
            text: qsTr("Objects tree") + I18n.locale
        }

        MTextField {
            id: searchField
            objectName: "selectSearch"
            Layout.fillWidth: true
            placeholderText: qsTr("Search") + I18n.locale
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            border.color: Config.theme.lighter1
            border.width: 1

            ListView {
                id: gatewayList
                objectName: "selectGateways"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: gatewayModel
                ScrollBar.vertical: MScrollBar {}
                delegate: gatewayDelegate
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item { Layout.fillWidth: true }
            MButton {
                objectName: "selectClose"
                text: qsTr("Close") + I18n.locale
                onClicked: root.close()
            }
            MButton {
                objectName: "selectAccept"
                text: qsTr("Select") + I18n.locale
                onClicked: {
                    root.accepted()
                    root.close()
                }
            }
        }
    }

    Component {
        id: gatewayDelegate

        Column {
            id: gatewayRow
            objectName: "selectGateway_" + model.objName
            width: ListView.view ? ListView.view.width : 0
            // A gateway without a stream under the search shows nothing and takes no room.
            visible: streamModel.count > 0
            height: visible ? implicitHeight : 0

            readonly property string gatewayId: model.objId

            GatewayObjectsModel {
                id: streamModel
                gatewayId: gatewayRow.gatewayId
                nameFilter: searchField.text
            }

            MLabel {
                leftPadding: Config.theme.defaultMargin
                topPadding: 2
                bottomPadding: 2
                width: parent.width
                elide: Text.ElideRight
                font.bold: true
                text: model.objName
            }

            Repeater {
                model: streamModel

                delegate: Column {
                    id: streamRow
                    objectName: "selectStream_" + model.objName
                    x: Config.theme.treeIndent
                    width: gatewayRow.width - x

                    readonly property var object: model.objInst
                    readonly property string objectId: model.objId
                    readonly property bool hasViews: viewModel.count > 1

                    function defaultView() {
                        return RepoConsumers.consumerByObjAndName(objectId, "default")
                    }

                    StreamViewsModel {
                        id: viewModel
                        streamId: streamRow.objectId
                    }

                    MItemDelegate {
                        objectName: "selectStreamRow"
                        width: parent.width
                        text: model.objName
                        highlighted: !streamRow.hasViews && root.isSelected(streamRow.object, streamRow.defaultView())
                        onClicked: root.select(streamRow.object, streamRow.defaultView())
                    }

                    Column {
                        x: Config.theme.treeIndent
                        width: parent.width - x
                        visible: streamRow.hasViews

                        Repeater {
                            model: viewModel
                            delegate: MItemDelegate {
                                objectName: "selectView_" + model.csmName
                                width: parent.width
                                text: model.csmName
                                highlighted: root.isSelected(model.csmObjectInst, model.csmInst)
                                onClicked: root.select(model.csmObjectInst, model.csmInst)
                            }
                        }
                    }
                }
            }
        }
    }
}
