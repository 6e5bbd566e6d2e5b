import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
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
    color: Config.theme.background

    menuBar: MenuBar {
        objectName: "menuBar"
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
            title: qsTr("Application") + I18n.locale

            MMenuItem {
                objectName: "menuItemLiveView"
                text: qsTr("Live view") + I18n.locale
                onTriggered: Config.app.openLiveView()
            }
            MMenuItem {
                objectName: "menuItemSearchPos"
                // The menu's text is spelt so; the tab reads "Search for pos".
                text: qsTr("Seach for pos") + I18n.locale
                onTriggered: Config.app.openSearchPos()
            }
            MMenuItem {
                objectName: "menuItemDoorsView"
                text: qsTr("Doors view") + I18n.locale
                onTriggered: Config.app.openDoorsView()
            }
            MenuSeparator {}
            MMenuItem {
                objectName: "menuItemSaveSettings"
                text: qsTr("Save settings") + I18n.locale
                // The operator is told the outcome: a save that wrote nothing must not pass for one
                // that did.
                onTriggered: {
                    if (LocalDatabase.save())
                        Config.message.info(qsTr("Settings saved.") + I18n.locale)
                    else
                        Config.message.error(LocalDatabase.saveError)
                }
            }
            MenuSeparator {}
            MMenuItem {
                objectName: "menuItemQuit"
                text: qsTr("Quit") + I18n.locale
                onTriggered: Qt.quit()
            }
        }

        MMenu {
            objectName: "menuView"
            title: qsTr("View") + I18n.locale

            MMenuItem {
                objectName: "menuItemLeftPanel"
                text: qsTr("Left panel") + I18n.locale
                checkable: true
                Component.onCompleted: checked = Config.viewSettings.showObjectsTree
                onCheckedChanged: Config.viewSettings.showObjectsTree = checked
            }
            MenuSeparator {}
            MMenuItem {
                objectName: "menuItemExpandAll"
                text: qsTr("Expand all") + I18n.locale
                onTriggered: Config.gatewayOps.expand()
            }
            MMenuItem {
                objectName: "menuItemColspanAll"
                text: qsTr("Colspan all") + I18n.locale
                onTriggered: Config.gatewayOps.colspan()
            }
        }

        MMenu {
            objectName: "menuHelp"
            title: qsTr("Help") + I18n.locale

            MMenuItem {
                objectName: "menuItemAbout"
                text: qsTr("About") + I18n.locale
                onTriggered: winAbout.show()
            }
        }
    }

    MSplitView {
        objectName: "splitView"
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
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

    WinLogin {
        id: winLogin
        visible: true
    }

    WinAbout {
        id: winAbout
    }

    WinMessage {
        id: messagePopup
        objectName: "mainMessage"
    }

    Popup {
        id: loadingPopup
        objectName: "loadingPopup"
        anchors.centerIn: parent
        modal: true
        dim: true
        closePolicy: Popup.NoAutoClose
        padding: Config.theme.defaultMargin * 2

        background: Rectangle {
            color: Config.theme.background
            border.color: Config.theme.lighter1
        }

        contentItem: ColumnLayout {
            spacing: Config.theme.defaultMargin

            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: loadingPopup.visible
            }
            MLabel {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Loading ...") + I18n.locale
            }
        }
    }

    // A session that ends after sign-in (connection lost, or the server no longer counts the
    // operator as signed in) brings the login window back, with the cause in its message popup.
    function sessionEnded(text) {
        if (text === "" && messagePopup.opened)
            text = messagePopup.text
        messagePopup.close()
        loadingPopup.close()
        winLogin.reopen(text)
    }

    Connections {
        target: EventServer
        enabled: !winLogin.visible

        function onDisconnectedFromEs() {
            mainWindow.sessionEnded(qsTr("Lost connection to ES"))
        }
        function onFetchObjectsFailed(message) {
            var text = qsTr("Loading the objects failed: %1").arg(message)
            if (AppState.loggedIn && EventServer.isConnected)
                Config.message.error(text)
            else
                mainWindow.sessionEnded(text)
        }
        function onFetchedObject() {
            if (!AppState.loggedIn)
                return
            LayoutsManager.clear()
            LayoutsManager.loadLayouts()
        }
    }

    Connections {
        target: AppState
        enabled: !winLogin.visible

        function onLoggedInChanged() {
            if (!AppState.loggedIn)
                mainWindow.sessionEnded("")
        }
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
        Config.app._openLoading = function() { loadingPopup.open() }
        Config.app._hideLoading = function() { loadingPopup.close() }
        Config.message._error = function(msg) {
            messagePopup.text = msg
            messagePopup.open()
        }
        Config.message._info = function(msg) {
            messagePopup.text = msg
            messagePopup.open()
        }
        // A local store that cannot be used (damaged, locked, read-only) is told at once; the text
        // follows the language chosen in the login window.
        if (LocalDatabase.storeError !== "") {
            Config.message.error(LocalDatabase.storeError)
            messagePopup.text = Qt.binding(function() { return LocalDatabase.storeError + I18n.locale })
        }
    }
}
