import QtQuick 2.13
import QtQuick.Controls 2.13
import selvano 1.0

// The main window's content below its menus: the two panels with their pages, and the windows that
// add a view and dewarp one. The main window loads it once the login window is on the screen
// (main.qml), so that the operator's first window does not wait for the pages.
Item {
    id: mainPanels

    MSplitView {
        objectName: "splitView"
        anchors.fill: parent
        orientation: Qt.Horizontal

        PanelLeft {
            objectName: "panelLeft"
            visible: Config.viewSettings.showObjectsTree
            SplitView.minimumWidth: 100
            SplitView.preferredWidth: 250
        }

        PanelRight {
            objectName: "panelRight"
            SplitView.fillWidth: true
        }
    }

    WinAddView {
        id: winAddView
    }

    WinDewrap {
        id: winDewrap
    }

    Component.onCompleted: {
        Config.app._openAddView = function(obj) {
            winAddView.objectInstance = obj
            winAddView.show()
        }
        Config.app._openDefish = function(obj, consumer) {
            console.assert(obj, "\"objInst\" must not null")
            console.assert(consumer, "\"consumer\" must not null")
            winDewrap.objectInstance = obj
            winDewrap.consumer = consumer
            winDewrap.show()
        }
    }
}
