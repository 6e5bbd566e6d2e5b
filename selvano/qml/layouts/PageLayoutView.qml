import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import SortFilterProxyModel 0.2
import selvano 1.0

// The layout page: the cells of the chosen layout, each playing the view chosen for it. The
// choices made here go into the layouts model; "Save settings" stores them.
Item {
    id: root

    // Given by the live-video area like every page of it; the layout page does not use it.
    property var objectInstance: null
    property string name: Config.video.currentLayout

    readonly property int numCols: name !== "" ? Math.max(1, LayoutsManager.layoutColsByName(name)) : 1
    readonly property int numRows: name !== "" ? Math.max(1, LayoutsManager.layoutRowsByName(name)) : 1

    function objectOf(serial) {
        if (serial === undefined || serial === null || serial === "")
            return null
        var obj = RepoObjects.getObjectBySerial(serial)
        console.assert(obj, "no object of serial " + serial)
        return obj
    }

    function viewOf(obj, viewName) {
        if (!obj || viewName === undefined || viewName === null || viewName === "")
            return null
        console.assert(Utils.isStreamId(obj.id), "not a stream id: " + obj.id)
        var view = RepoConsumers.consumerByObjAndName(obj.id, viewName)
        console.assert(view, "no view " + viewName + " of " + obj.id)
        return view
    }

    SortFilterProxyModel {
        id: cellsModel
        sourceModel: LayoutsManager
        filters: ValueFilter {
            roleName: "layName"
            value: root.name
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

                MButton {
                    objectName: "multipleViewButton"
                    text: qsTr("Multiple view") + I18n.locale
                    onClicked: Config.app.currentView = Config.app.multipleView
                }
                Item { Layout.fillWidth: true }
            }
        }

        GridLayout {
            id: grid
            objectName: "layoutGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            columns: root.numCols
            columnSpacing: 0
            rowSpacing: 0

            // One column's and one row's share, so that spans keep their proportions.
            readonly property real unitWidth: width / columns
            readonly property real unitHeight: height / root.numRows

            Repeater {
                model: cellsModel

                delegate: ElementLayoutCell {
                    id: cell
                    readonly property int colspan: Math.max(1, Math.min(model.layColspan, root.numCols))
                    readonly property int rowspan: Math.max(1, Math.min(model.layRowspan, root.numRows))

                    Layout.columnSpan: colspan
                    Layout.rowSpan: rowspan
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 0
                    Layout.minimumHeight: 0
                    Layout.preferredWidth: colspan * grid.unitWidth
                    Layout.preferredHeight: rowspan * grid.unitHeight

                    objectInstance: root.objectOf(model.laySerial)
                    consumer: root.viewOf(objectInstance, model.layViewName)

                    onObjectChanged: {
                        console.log("Object changed")
                        if (!cell.objectInstance || !cell.consumer) {
                            model.laySerial = ""
                            model.layViewName = ""
                            return
                        }
                        model.laySerial = cell.objectInstance.serial
                        model.layViewName = cell.consumer.name
                        console.log("  serial  :", cell.objectInstance.serial)
                        console.log("  consumer:", cell.consumer.name)
                    }
                }
            }
        }
    }
}
