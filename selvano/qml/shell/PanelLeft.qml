import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

Item {
    id: panelLeft

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        MTabBar {
            id: tabBar
            objectName: "leftTabBar"
            Layout.fillWidth: true

            MTabButton {
                objectName: "tabHierarchical"
                text: qsTr("Hierarchical") + I18n.locale
            }
            MTabButton {
                objectName: "tabLayouts"
                text: qsTr("Layouts") + I18n.locale
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabBar.currentIndex

            ElementTreeObjects {}
            ElementLayouts {}
        }
    }
}
