import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import selvano 1.0

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"

    // Shown maximised once the login window has drawn its first frame (showAtStart).
    width: 800
    height: 600
    title: "Selvano"
    color: Config.theme.background

    // The menus are made when the main window is shown (showAtStart), not before the login window's
    // first frame.
    menuBar: Loader {
        id: menus
        objectName: "menuBarLoader"
        active: false
        source: "MainMenuBar.qml"
    }

    Connections {
        target: menus.item

        function onAboutRequested() {
            winAbout.show()
        }
    }

    // The panels, their pages and the windows they open (MainPanels.qml), made once the main window
    // is shown, after the login window's first frame. Made at once, not incubated between frames: a
    // language switch on the login window retranslates every binding, and must not meet objects
    // half made.
    Loader {
        id: panels
        objectName: "panelsLoader"
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        active: false
        source: "MainPanels.qml"
    }

    // The login window is drawn first, without waiting for the main window. It is held by a
    // property of a plain object: as a child of the main window it would be transient for it and
    // stay hidden until that one shows, and as the main window's own object it would become a part
    // of the main window's native window. It becomes the main window's transient once that one is
    // shown.
    QtObject {
        property Window loginWindow: WinLogin {
            id: winLogin
            visible: true
        }
    }

    // The main window is shown, maximised behind the login window, once the login window's first
    // frame is on the screen: the operator's first window does not wait for the main window's
    // first frame nor for its pages.
    Connections {
        id: loginFirstFrame
        target: winLogin

        function onFrameSwapped() {
            loginFirstFrame.enabled = false
            mainWindow.showAtStart()
        }
    }

    // Closing the main window ends the program as Quit does, whatever other window is open. Left to
    // the last window closing, the end would ask every window to close first, and a window that
    // refuses (an export at work) would keep the program running with no main window.
    onClosing: Qt.quit()

    function showAtStart() {
        menus.active = true
        visibility = Window.Maximized
        panels.active = true
        winLogin.transientParent = mainWindow
        if (winLogin.visible) {
            winLogin.raise()
            winLogin.requestActivate()
        }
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
