import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Window 2.13
import selvano 1.0

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    visible: true
    visibility: Window.Maximized
    width: 800
    height: 600
    title: "Selvano"

    menuBar: MenuBar {
        Menu {
            objectName: "menuApplication"
            title: qsTr("Application") + I18n.locale

            MenuItem {
                objectName: "menuItemQuit"
                text: qsTr("Quit") + I18n.locale
                onTriggered: Qt.quit()
            }
        }
    }
}
