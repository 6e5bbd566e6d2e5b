import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import SortFilterProxyModel 0.2
import selvano 1.0

// The "Layouts" tab: a small drawing of every layout of the layouts file, two to a row; a click
// on a drawing shows that layout in the live-video area.
Item {
    id: root

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight
        ScrollBar.vertical: MScrollBar { id: vbar }

        Column {
            id: content
            // The scroll bar keeps a lane of its own beside the drawings.
            width: flick.width - vbar.width - Config.theme.defaultMargin
            spacing: Config.theme.defaultMargin

            // What the layouts file's last reading left out, and why, above the drawings: the
            // operator learns why a layout is missing.
            Repeater {
                model: LayoutsManager.problems
                delegate: MLabel {
                    objectName: "layoutsProblem"
                    width: content.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: "\u2022 " + modelData
                }
            }

            MLabel {
                objectName: "layoutsEmpty"
                width: content.width
                visible: LayoutsManager.names.length === 0
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: LayoutsManager.unreadableFile !== ""
                      ? qsTr("No layouts: the layouts file %1 cannot be read.").arg(LayoutsManager.unreadableFile) + I18n.locale
                      : qsTr("No layouts") + I18n.locale
            }

            GridLayout {
                id: grid
                objectName: "layoutsGrid"
                width: content.width
                visible: LayoutsManager.names.length > 0
                columns: 2
                columnSpacing: Config.theme.defaultMargin
                rowSpacing: Config.theme.defaultMargin

                Repeater {
                    model: LayoutsManager.names

                    delegate: ColumnLayout {
                        id: entry
                        objectName: "layoutEntry_" + modelData

                        readonly property string layoutName: modelData
                        readonly property int numCols: Math.max(1, LayoutsManager.layoutColsByName(layoutName))
                        readonly property int numRows: Math.max(1, LayoutsManager.layoutRowsByName(layoutName))
                        readonly property real side: (grid.width - grid.columnSpacing) / 2

                        Layout.preferredWidth: side
                        Layout.preferredHeight: side
                        Layout.alignment: Qt.AlignTop
                        spacing: 2

                        MLabel {
                            Layout.fillWidth: true
                            font.bold: true
                            elide: Text.ElideRight
                            text: entry.layoutName
                        }

                        Rectangle {
                            id: drawing
                            objectName: "layoutDrawing"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            color: "white"
                            border.color: "black"
                            border.width: 1

                            SortFilterProxyModel {
                                id: cellsOfLayout
                                sourceModel: LayoutsManager
                                filters: ValueFilter {
                                    roleName: "layName"
                                    value: entry.layoutName
                                }
                            }

                            GridLayout {
                                id: cellsGrid
                                anchors.fill: parent
                                anchors.margins: drawing.border.width
                                columns: entry.numCols
                                columnSpacing: 1
                                rowSpacing: 1

                                // One column's and one row's share, so that spans keep their proportions.
                                readonly property real unitWidth: (width - (columns - 1) * columnSpacing) / columns
                                readonly property real unitHeight: (height - (entry.numRows - 1) * rowSpacing) / entry.numRows

                                Repeater {
                                    model: cellsOfLayout
                                    delegate: Rectangle {
                                        readonly property int colspan: Math.max(1, Math.min(model.layColspan, entry.numCols))
                                        readonly property int rowspan: Math.max(1, Math.min(model.layRowspan, entry.numRows))
                                        color: "black"
                                        Layout.columnSpan: colspan
                                        Layout.rowSpan: rowspan
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        Layout.minimumWidth: 0
                                        Layout.minimumHeight: 0
                                        Layout.preferredWidth: colspan * cellsGrid.unitWidth + (colspan - 1) * cellsGrid.columnSpacing
                                        Layout.preferredHeight: rowspan * cellsGrid.unitHeight + (rowspan - 1) * cellsGrid.rowSpacing
                                    }
                                }
                            }

                            MouseArea {
                                anchors.fill: parent
                                onClicked: {
                                    Config.video.currentLayout = entry.layoutName
                                    Config.app.currentView = Config.app.layoutView
                                    // The live-video area may be behind another tab of the right panel.
                                    if (Config.app._openLiveView)
                                        Config.app.openLiveView()
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
