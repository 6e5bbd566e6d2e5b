import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

Page {
    id: panelRight

    background: Rectangle {
        color: Config.theme.background
    }

    header: MTabBar {
        id: tabBar
        objectName: "rightTabBar"
        position: TabBar.Header

        MTabButton {
            objectName: "tabLiveView"
            text: qsTr("Live view") + I18n.locale
        }
        MTabButton {
            objectName: "tabSearchPos"
            text: qsTr("Search for pos") + I18n.locale
        }
        MTabButton {
            objectName: "tabDoorsView"
            text: qsTr("Doors view") + I18n.locale
        }
    }

    StackLayout {
        id: stack
        anchors.fill: parent
        currentIndex: tabBar.currentIndex

        PageVideo {}
        PageSearchPos {}
        PageDoorsview {}
    }

    function selectTab(index) {
        console.assert(tabBar.count <= stack.count, "Something went wrong")
        tabBar.currentIndex = index
    }

    Component.onCompleted: {
        Config.app._openLiveView = function() { selectTab(0) }
        Config.app._openSearchPos = function() { selectTab(1) }
        Config.app._openDoorsView = function() { selectTab(2) }
    }
}
