import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import Qt.labs.settings 1.0
import SortFilterProxyModel 0.2
import selvano 1.0

// The imported site as a tree: gateways, and under each its streams, doors and switches (as the
// kind switches choose, filtered by name), and under a stream its views. The check boxes write the
// objects' and views' isActive; at most maxStreams streams of one gateway are active at a time.
Item {
    id: tree

    // The message of the last object fetch when it failed; empty once a fetch succeeds.
    property string fetchError: ""

    Settings {
        id: appSettings
        category: "application"
        fileName: Config.app.settingsFile
        property int maxStreams: 16
    }

    Connections {
        target: EventServer
        function onFetchObjectsFailed(message) { tree.fetchError = message }
        function onFetchedObject() { tree.fetchError = "" }
    }

    function colspanAll() {
        for (var i = 0; i < gatewayModel.count; ++i) {
            var gw = gatewayModel.get(i).objInst
            if (gw)
                gw.isExpanded = false
        }
    }

    function expandAll() {
        for (var i = 0; i < gatewayModel.count; ++i) {
            var gw = gatewayModel.get(i).objInst
            if (gw)
                gw.isExpanded = true
        }
    }

    function showLimitMessage() {
        Config.message.error(qsTr("Number streams reach limit!"))
    }

    Component.onCompleted: {
        Config.gatewayOps._colspan = colspanAll
        Config.gatewayOps._expand = expandAll
    }

    GatewaysModel {
        id: gatewayModel
    }

    // The stream rows' menu: one for all of them, opened for the row pressed.
    MMenu {
        id: streamMenu
        objectName: "treeStreamMenu"

        // The stream of the row it was opened on.
        property var stream: null

        MMenuItem {
            objectName: "treeAddView"
            text: qsTr("Add view") + I18n.locale
            onTriggered: Config.app.openAddView(streamMenu.stream)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Config.theme.defaultMargin

        // A failed fetch is said here until a fetch succeeds, with a way to try again.
        ColumnLayout {
            objectName: "treeFetchFailed"
            Layout.fillWidth: true
            Layout.margins: Config.theme.defaultMargin
            visible: tree.fetchError !== ""

            MLabel {
                objectName: "treeFetchFailedText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("The objects could not be loaded: %1").arg(tree.fetchError) + I18n.locale
            }
            MButton {
                objectName: "treeFetchAgain"
                text: qsTr("Fetch again") + I18n.locale
                enabled: EventServer.isConnected
                onClicked: EventServer.fetchObjects()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Config.theme.defaultMargin

            MTextField {
                id: filterField
                objectName: "treeFilter"
                Layout.fillWidth: true
                placeholderText: qsTr("Filter") + I18n.locale
            }

            ToolButton {
                id: kindButton
                objectName: "treeKinds"
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "qrc:/images/check_list.svg"
                icon.width: Config.theme.iconSize
                icon.height: Config.theme.iconSize
                icon.color: Config.theme.foreground
                // Under the button, whose colours follow the theme while its menu is open.
                onClicked: kindMenu.popup(kindButton, 0, kindButton.height)

                background: Rectangle {
                    implicitWidth: Config.theme.iconSize
                    implicitHeight: Config.theme.iconSize
                    radius: 2
                    color: kindButton.down || kindMenu.visible ? Config.theme.lighter1 : "transparent"
                }

                MMenu {
                    id: kindMenu
                    objectName: "treeKindMenu"

                    MMenuItem {
                        objectName: "treeShowStreams"
                        text: qsTr("Streams") + I18n.locale
                        checkable: true
                        Component.onCompleted: checked = Config.treeObjects.showStreams
                        onCheckedChanged: Config.treeObjects.showStreams = checked
                    }
                    MMenuItem {
                        objectName: "treeShowDoors"
                        text: qsTr("Doors") + I18n.locale
                        checkable: true
                        Component.onCompleted: checked = Config.treeObjects.showDoors
                        onCheckedChanged: Config.treeObjects.showDoors = checked
                    }
                    MMenuItem {
                        objectName: "treeShowSwitches"
                        text: qsTr("Switches") + I18n.locale
                        checkable: true
                        Component.onCompleted: checked = Config.treeObjects.showSwitches
                        onCheckedChanged: Config.treeObjects.showSwitches = checked
                    }
                }
            }
        }

        ListView {
            id: gatewayList
            objectName: "treeGateways"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: gatewayModel
            ScrollBar.vertical: MScrollBar {
                policy: ScrollBar.AlwaysOn
            }
            delegate: gatewayDelegate
        }
    }

    Component {
        id: gatewayDelegate

        Column {
            id: gatewayRow
            objectName: "treeGateway_" + model.objName
            width: ListView.view ? ListView.view.width : 0

            readonly property var gateway: model.objInst
            readonly property string gatewayId: model.objId
            readonly property bool expanded: model.objIsExpanded

            // The gateway's active streams, whatever the filters show: what the limit counts.
            readonly property alias activeStreamCount: activeStreams.count

            // Activates an object of this gateway unless it is a stream beyond the limit.
            function tryActivate(obj) {
                if (!obj || obj.isActive)
                    return true
                if (obj.type === Object.TypeStream && activeStreams.count + 1 > appSettings.maxStreams) {
                    tree.showLimitMessage()
                    return false
                }
                // A stream joins the multiple view in its current mode, before its cell is made:
                // the mode it kept from earlier would leave the cell and the view's buttons at odds.
                if (obj.type === Object.TypeStream)
                    obj.objectMode = Config.video.objectModeByDefault
                obj.isActive = true
                return true
            }

            // Streams restored active by an import, or activated elsewhere, beyond the limit: the
            // first ones in the list are switched off.
            function enforceLimit() {
                var extra = activeStreams.count - appSettings.maxStreams
                if (extra <= 0)
                    return
                var objs = []
                for (var i = 0; i < extra; ++i)
                    objs.push(activeStreams.get(i).objInst)
                tree.showLimitMessage()
                for (var j = 0; j < objs.length; ++j)
                    objs[j].isActive = false
            }

            function setAll(active) {
                var objs = []
                for (var i = 0; i < childModel.count; ++i)
                    objs.push(childModel.get(i).objInst)
                for (var j = 0; j < objs.length; ++j) {
                    if (active)
                        tryActivate(objs[j])
                    else
                        objs[j].isActive = false
                }
            }

            GatewayObjectsModel {
                id: childModel
                gatewayId: gatewayRow.gatewayId
                streams: Config.treeObjects.showStreams
                doors: Config.treeObjects.showDoors
                switches: Config.treeObjects.showSwitches
                nameFilter: filterField.text
            }

            SortFilterProxyModel {
                id: activeStreams
                sourceModel: RepoObjects
                filters: [
                    ValueFilter {
                        roleName: "objType"
                        value: Object.TypeStream
                    },
                    ValueFilter {
                        roleName: "objIdParent"
                        value: gatewayRow.gatewayId
                    },
                    ValueFilter {
                        roleName: "objIsActive"
                        value: true
                    }
                ]
                onCountChanged: Qt.callLater(gatewayRow.enforceLimit)
                Component.onCompleted: Qt.callLater(gatewayRow.enforceLimit)
            }

            Item {
                id: header
                objectName: "treeGatewayHeader"
                width: parent.width
                height: headerRow.implicitHeight + 6

                Row {
                    id: headerRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Config.theme.defaultMargin

                    ElementNodeArrow {
                        objectName: "treeGatewayArrow"
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        isExpanded: gatewayRow.expanded
                    }
                    MLabel {
                        objectName: "treeGatewayName"
                        text: model.objName
                        font.bold: true
                    }
                }

                // Above the arrow: a press anywhere on the header, the arrow included.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onPressed: {
                        if (mouse.button === Qt.RightButton)
                            gatewayMenu.popup()
                        else
                            model.objIsExpanded = !gatewayRow.expanded
                    }
                }

                MMenu {
                    id: gatewayMenu
                    objectName: "treeGatewayMenu"

                    MMenuItem {
                        objectName: "treeSelectAll"
                        text: qsTr("Select all") + I18n.locale
                        onTriggered: gatewayRow.setAll(true)
                    }
                    MMenuItem {
                        objectName: "treeClearSelection"
                        text: qsTr("Clear selection") + I18n.locale
                        onTriggered: gatewayRow.setAll(false)
                    }
                }
            }

            Column {
                objectName: "treeChildren"
                x: Config.theme.treeIndent
                width: parent.width - x
                visible: gatewayRow.expanded && childModel.count > 0

                // Rows are made only while the gateway is expanded.
                Repeater {
                    model: gatewayRow.expanded ? childModel : null
                    delegate: childDelegate
                }
            }

            Component {
                id: childDelegate

                Column {
                    id: childRow
                    objectName: "treeRow_" + model.objName
                    width: parent ? parent.width : 0

                    readonly property var object: model.objInst
                    readonly property string objectId: model.objId
                    readonly property bool isStream: model.objType === Object.TypeStream
                    readonly property bool hasViews: isStream && viewModel.count > 1
                    // Whether the stream's views are shown: its arrow's state, expanded at first.
                    property bool viewsExpanded: true

                    // A change of the box by the operator (or the row's mouse area): the box
                    // says what was asked, then shows the object's state again, which decides.
                    function boxChanged() {
                        const asked = box.checked
                        box.checked = Qt.binding(function() { return childRow.object ? childRow.object.isActive : false })
                        if (asked)
                            gatewayRow.tryActivate(childRow.object)
                        else
                            childRow.object.isActive = false
                    }

                    StreamViewsModel {
                        id: viewModel
                        streamId: childRow.isStream ? childRow.objectId : ""
                    }


                    Row {
                        spacing: 2

                        // The arrow is made only for a stream with views of its own.
                        Loader {
                            width: 16
                            height: box.height
                            active: childRow.hasViews
                            sourceComponent: ElementNodeArrow {
                                objectName: "treeViewsArrow"
                                anchors.centerIn: parent
                                width: 16
                                height: 16
                                isExpanded: childRow.viewsExpanded
                                onIsExpandedChanged: childRow.viewsExpanded = isExpanded
                            }
                        }

                        Item {
                            width: box.width
                            height: box.height

                            MCheckBox {
                                id: box
                                objectName: "treeCheck"
                                text: childRow.object ? childRow.object.name : ""
                                // A binding rather than a connection per row: thousands of rows.
                                checked: childRow.object ? childRow.object.isActive : false
                                onToggled: childRow.boxChanged()
                            }

                            // A stream's box and name react to the mouse as one: a left press
                            // toggles, a right press offers to add a view.
                            MouseArea {
                                anchors.fill: parent
                                enabled: childRow.isStream
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onPressed: {
                                    if (mouse.button === Qt.RightButton) {
                                        streamMenu.stream = childRow.object
                                        streamMenu.popup()
                                    } else {
                                        box.checked = !box.checked
                                        childRow.boxChanged()
                                    }
                                }
                            }
                        }
                    }

                    // The view rows exist only while they are shown; a long list scrolls within
                    // a few rows, so that only the rows in sight are made.
                    Loader {
                        objectName: "treeViews"
                        x: 16 + 2 + Config.theme.treeIndent
                        // Clear of the panel's own scroll bar, so that the list's shows beside it.
                        width: childRow.width - x - 12
                        active: childRow.hasViews && childRow.viewsExpanded
                        visible: active
                        sourceComponent: viewList
                    }

                    Component {
                        id: viewList

                        ListView {
                            id: views
                            objectName: "treeViewList"

                            // The most view rows shown at once.
                            readonly property int rowsShown: 12

                            height: Math.min(count, rowsShown) * rowProbe.implicitHeight
                            clip: true
                            interactive: count > rowsShown
                            boundsBehavior: Flickable.StopAtBounds
                            model: viewModel
                            ScrollBar.vertical: MScrollBar {
                                policy: views.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                            }

                            // A view row's height, before any is made.
                            MCheckBox {
                                id: rowProbe
                                visible: false
                                text: "x"
                            }

                            delegate: MCheckBox {
                                id: viewBox
                                objectName: "treeView_" + model.csmName
                                readonly property var view: model.csmInst
                                text: model.csmName
                                Component.onCompleted: checked = view ? view.isActive : false
                                onToggled: {
                                    console.assert(view, "\"view\" must not null")
                                    if (view)
                                        view.isActive = checked
                                }

                                Connections {
                                    target: viewBox.view
                                    function onIsActiveChanged() { viewBox.checked = viewBox.view.isActive }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
