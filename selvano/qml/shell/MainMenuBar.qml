import QtQuick 2.13
import QtQuick.Controls 2.13
import selvano 1.0

// The main window's menus, made when the main window is shown, after the login window's first frame
// (main.qml). Their texts keep the main window's translation context ("main").
MenuBar {
    id: menuBar
    objectName: "menuBar"

    // "About" was chosen: the main window shows its about window.
    signal aboutRequested()

    delegate: MMenuBarItem {}

    background: Rectangle {
        implicitHeight: 28
        color: Config.theme.lighter1

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Config.theme.lighter2
        }
    }

    MMenu {
        objectName: "menuApplication"
        title: qsTranslate("main", "Application") + I18n.locale

        MMenuItem {
            objectName: "menuItemLiveView"
            text: qsTranslate("main", "Live view") + I18n.locale
            onTriggered: Config.app.openLiveView()
        }
        MMenuItem {
            objectName: "menuItemSearchPos"
            // The menu's text is spelt so; the tab reads "Search for pos".
            text: qsTranslate("main", "Seach for pos") + I18n.locale
            onTriggered: Config.app.openSearchPos()
        }
        MMenuItem {
            objectName: "menuItemDoorsView"
            text: qsTranslate("main", "Doors view") + I18n.locale
            onTriggered: Config.app.openDoorsView()
        }
        MenuSeparator {}
        MMenuItem {
            objectName: "menuItemSaveSettings"
            text: qsTranslate("main", "Save settings") + I18n.locale
            // The operator is told the outcome: a save that wrote nothing must not pass for one
            // that did.
            onTriggered: {
                if (LocalDatabase.save())
                    Config.message.info(qsTranslate("main", "Settings saved.") + I18n.locale)
                else
                    Config.message.error(LocalDatabase.saveError)
            }
        }
        MenuSeparator {}
        MMenuItem {
            objectName: "menuItemQuit"
            text: qsTranslate("main", "Quit") + I18n.locale
            onTriggered: Qt.quit()
        }
    }

    MMenu {
        objectName: "menuView"
        title: qsTranslate("main", "View") + I18n.locale

        MMenuItem {
            objectName: "menuItemLeftPanel"
            text: qsTranslate("main", "Left panel") + I18n.locale
            checkable: true
            Component.onCompleted: checked = Config.viewSettings.showObjectsTree
            onCheckedChanged: Config.viewSettings.showObjectsTree = checked
        }
        MenuSeparator {}
        MMenuItem {
            objectName: "menuItemExpandAll"
            text: qsTranslate("main", "Expand all") + I18n.locale
            onTriggered: Config.gatewayOps.expand()
        }
        MMenuItem {
            objectName: "menuItemColspanAll"
            text: qsTranslate("main", "Colspan all") + I18n.locale
            onTriggered: Config.gatewayOps.colspan()
        }
    }

    MMenu {
        objectName: "menuHelp"
        title: qsTranslate("main", "Help") + I18n.locale

        MMenuItem {
            objectName: "menuItemAbout"
            text: qsTranslate("main", "About") + I18n.locale
            onTriggered: menuBar.aboutRequested()
        }
    }
}
