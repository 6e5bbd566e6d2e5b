import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import Qt.labs.settings 1.0
import SortFilterProxyModel 0.2
import selvano 1.0

// The grid of the active, attached views of all active streams (one to nine columns), and a
// window for every active, detached view.
Item {
    id: root

    SortFilterProxyModel {
        id: activeViews
        sourceModel: RepoConsumers
        filters: [
            ValueFilter { roleName: "csmObjectIsActive"; value: true },
            ValueFilter { roleName: "csmIsActive"; value: true }
        ]
    }
    SortFilterProxyModel {
        id: detachedViews
        sourceModel: activeViews
        filters: ValueFilter { roleName: "csmIsDetached"; value: true }
    }
    SortFilterProxyModel {
        id: attachedViews
        sourceModel: activeViews
        filters: ValueFilter { roleName: "csmIsDetached"; value: false }
    }

    Settings {
        fileName: Config.app.settingsFile
        category: "application"
        property alias numberOfColumns: columns.value
    }

    function switchMode(mode) {
        Config.video.objectModeByDefault = mode
        for (var i = 0; i < grid.count; ++i) {
            var obj = attachedViews.get(i).csmObjectInst
            console.assert(obj, "no stream object for the cell " + i)
            if (obj)
                obj.objectMode = mode
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Config.theme.defaultMargin

        MGroupBox {
            Layout.fillWidth: true
            title: qsTr("Settings") + I18n.locale

            RowLayout {
                anchors.fill: parent
                MLabel {
                    text: qsTr("Columns:") + I18n.locale
                }
                MSpinBox {
                    id: columns
                    objectName: "columns"
                    from: 1
                    to: 9
                    value: Config.video.numColumns
                    onValueChanged: Config.video.numColumns = value
                }
                MToolSeparator {}
                MButton {
                    objectName: "liveViewButton"
                    text: qsTr("Live view") + I18n.locale
                    enabled: Config.video.objectModeByDefault !== Object.ModeLiveStreaming
                    onClicked: root.switchMode(Object.ModeLiveStreaming)
                }
                MButton {
                    objectName: "recordingsViewButton"
                    text: qsTr("Recordings view") + I18n.locale
                    enabled: Config.video.objectModeByDefault !== Object.ModeRecordings
                    onClicked: root.switchMode(Object.ModeRecordings)
                }
                Item { Layout.fillWidth: true }
            }
        }

        // The scroll bar stands beside the grid, not over its right-hand pictures.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            GridView {
                id: grid
                objectName: "grid"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                cellWidth: width / Config.video.numColumns
                cellHeight: cellWidth / Config.video.widthHeightRatio
                ScrollBar.vertical: gridScrollBar

                delegate: ElementLive {
                    width: grid.cellWidth
                    height: grid.cellHeight
                    objectInstance: model.csmObjectInst
                    consumer: model.csmInst
                }
            }

            MScrollBar {
                id: gridScrollBar
                Layout.fillHeight: true
                policy: ScrollBar.AlwaysOn
            }
        }
    }

    Repeater {
        id: detachedWindows
        delegate: Item {
            visible: false
            WinConsumerView {
                visible: true
                objectInstance: model.csmObjectInst
                consumer: model.csmInst
            }
        }
    }

    // The models are attached once the page has settled.
    Timer {
        id: attachModels
        interval: 100
        onTriggered: {
            grid.model = attachedViews
            detachedWindows.model = detachedViews
        }
    }

    Component.onCompleted: attachModels.start()
    Component.onDestruction: attachModels.stop()
}
