import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import Qt.labs.settings 1.0
import selvano 1.0

// Signs in to the event server. Shown at start; shown again when a session ends (connection lost),
// so that the operator can sign in again without restarting. Closed while nobody is signed in, it
// ends the program.
Window {
    id: winLogin
    objectName: "winLogin"

    // An attempt is under way: the form is disabled until it ends.
    property bool busy: false
    // The attempt under way has shown why its connection failed; the closing that follows must not
    // replace that cause with "Lost connection to ES".
    property bool connectFailureShown: false

    title: qsTr("Login") + I18n.locale
    color: Config.theme.background
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    // The height the contents ask for: it changes when the note about the secret store shows or
    // hides, and with the language.
    readonly property int contentHeight: Math.ceil(grid.implicitHeight + 2 * Config.theme.defaultMargin)

    width: 350
    minimumWidth: width
    maximumWidth: width
    // The first size, before the window is made; later sizes come from fitContents().
    height: contentHeight
    minimumHeight: contentHeight
    maximumHeight: contentHeight

    // A window manager gives a fixed-size window only a size its size hints allow: the hints move to
    // the new height before the window asks for it. Bound to the height, they would follow a height
    // the window manager never granted, and the window would keep its old one, its contents drawn
    // past its bottom and shifted from where the mouse meets them.
    function fitContents() {
        if (contentHeight > maximumHeight) {
            maximumHeight = contentHeight
            minimumHeight = contentHeight
        } else {
            minimumHeight = contentHeight
            maximumHeight = contentHeight
        }
        height = contentHeight
    }

    onContentHeightChanged: fitContents()

    function showMessage(text) {
        messagePopup.text = text
        messagePopup.open()
    }

    // Shows the window again after a session has ended, with why it ended when that is known.
    function reopen(text) {
        show()
        raise()
        requestActivate()
        if (text !== "")
            showMessage(text)
    }

    function startLogin() {
        if (busy)
            return
        // The raw texts: a host of blanks passes here and reaches AppState empty.
        if (hostField.text === "" || portField.text === "" || userField.text === "" || passwordField.text === "") {
            showMessage(qsTr("All fields are required!"))
            return
        }
        console.assert(!AppState.loggedIn, "already logged in")
        busy = true
        connectFailureShown = false
        if (!EventServer.isConnected)
            EventServer.connectToES()
        else
            EventServer.login()
    }

    function signedIn() {
        console.debug("Logged in, fetching objects")
        var preset = AppState.loginPreset()
        // A password handed over at start belongs to whoever started the program: not remembered.
        if (preset.password !== undefined && preset.password === passwordField.text)
            console.debug("Password given at start, not remembered")
        else if (rememberBox.checked)
            AppState.savePassword()
        else
            AppState.forgetPassword()
        EventServer.fetchObjects()
        close()
    }

    onVisibleChanged: {
        if (visible) {
            console.debug("WinLogin::show")
            busy = false
            // Only while the box asks for it: a locked store may ask the operator to unlock it.
            if (rememberBox.checked)
                AppState.checkSecretStore()
            loginButton.forceActiveFocus()
        } else {
            console.debug("WinLogin::hide")
        }
    }

    onClosing: {
        if (!AppState.loggedIn)
            Qt.quit()
    }

    onBusyChanged: if (!busy && !messagePopup.opened) loginButton.forceActiveFocus()

    Connections {
        target: EventServer
        enabled: winLogin.visible

        function onConnectedToEs() {
            console.info("Connected to ES, going to login")
            EventServer.login()
        }
        function onConnectToEsError(message) {
            winLogin.busy = false
            winLogin.connectFailureShown = true
            winLogin.showMessage(qsTr("Connect error: %1").arg(message))
        }
        function onLoginError(message) {
            winLogin.busy = false
            winLogin.showMessage(qsTr("Login error: %1").arg(message))
        }
        function onDisconnectedFromEs() {
            winLogin.busy = false
            if (!winLogin.connectFailureShown)
                winLogin.showMessage(qsTr("Lost connection to ES"))
        }
        function onLoggedIn() {
            if (AppState.loggedIn)
                winLogin.signedIn()
        }
    }

    Connections {
        target: AppState
        enabled: winLogin.visible

        function onLoggedInChanged() {
            if (AppState.loggedIn)
                winLogin.signedIn()
        }
        function onPasswordLoaded(found) {
            if (found && passwordField.text === "")
                passwordField.text = AppState.password
        }
    }

    // The password is not kept here: "Remember credentials" keeps it in the desktop's secret store.
    Settings {
        fileName: Config.app.settingsFile
        category: "application"
        property alias language: languageBox.currentIndex
    }

    Settings {
        id: credentials
        fileName: Config.app.settingsFile
        category: "credentials"
        property alias host: hostField.text
        property alias port: portField.text
        property alias username: userField.text
        property alias remember: rememberBox.checked
    }

    // After the settings elements have restored the fields: what the command line gave wins.
    Component.onCompleted: {
        fitContents()
        Qt.callLater(restoreFields)
    }

    function restoreFields() {
        var preset = AppState.loginPreset()
        if (preset.host !== undefined)
            hostField.text = preset.host
        if (preset.port !== undefined)
            portField.text = preset.port
        if (preset.username !== undefined)
            userField.text = preset.username
        if (preset.password !== undefined) {
            passwordField.text = preset.password
            return
        }
        if (rememberBox.checked && passwordField.text === "" && AppState.username !== "")
            AppState.loadPassword()
    }

    GridLayout {
        id: grid
        objectName: "loginGrid"
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        columns: 2
        columnSpacing: Config.theme.defaultMargin * 2
        rowSpacing: Config.theme.defaultMargin

        Keys.onReturnPressed: winLogin.startLogin()
        Keys.onEnterPressed: winLogin.startLogin()

        MLabel {
            text: qsTr("Language") + I18n.locale
        }
        MComboBox {
            id: languageBox
            objectName: "languageBox"
            Layout.fillWidth: true
            enabled: !winLogin.busy
            model: Config.languagesModel
            textRole: "name"
            // The box keeps the focus after a language is chosen and takes Return for itself even
            // with its list closed: there Return is the form's, and starts the login.
            Keys.onReturnPressed: languageReturn(event)
            Keys.onEnterPressed: languageReturn(event)
            function languageReturn(event) {
                if (popup.visible)
                    event.accepted = false
                else
                    winLogin.startLogin()
            }
            onCurrentIndexChanged: {
                // An index that names no language (a hand-edited settings file) falls back to English.
                if (currentIndex < 0 || currentIndex >= Config.languagesModel.count) {
                    currentIndex = 0
                    return
                }
                var code = Config.languagesModel.get(currentIndex).code
                console.debug("Changing language to:", code)
                I18n.changeLocale(code)
            }
        }

        MLabel {
            text: qsTr("Host") + I18n.locale
        }
        MTextField {
            id: hostField
            objectName: "hostField"
            Layout.fillWidth: true
            enabled: !winLogin.busy
            onTextChanged: AppState.host = text.trim()
        }

        MLabel {
            text: qsTr("Port") + I18n.locale
        }
        MTextField {
            id: portField
            objectName: "portField"
            Layout.fillWidth: true
            enabled: !winLogin.busy
            maximumLength: 5
            validator: RegExpValidator { regExp: /[0-9]+/ }
            onTextChanged: AppState.port = parseInt(text.trim(), 10) || 0
        }

        MLabel {
            text: qsTr("Username") + I18n.locale
        }
        MTextField {
            id: userField
            objectName: "userField"
            Layout.fillWidth: true
            enabled: !winLogin.busy
            onTextChanged: AppState.username = text.trim()
        }

        MLabel {
            text: qsTr("Password") + I18n.locale
        }
        MTextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            enabled: !winLogin.busy
            echoMode: TextInput.Password
            onTextChanged: AppState.password = text
        }

        MCheckBox {
            id: rememberBox
            objectName: "rememberBox"
            Layout.columnSpan: 2
            Layout.alignment: Qt.AlignRight
            enabled: !winLogin.busy
            checked: true
            text: qsTr("Remember credentials") + I18n.locale
            onToggled: if (checked) AppState.checkSecretStore()
        }

        // Without a secret store the box would be ticked and nothing kept: the operator is told.
        MLabel {
            objectName: "rememberUnavailable"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            // The grid's width comes from the window, not from this text in one line.
            Layout.preferredWidth: 1
            visible: rememberBox.checked && AppState.secretStoreMissing
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
            text: qsTr("This desktop has no secret store: the password cannot be remembered.") + I18n.locale
        }

        RowLayout {
            Layout.columnSpan: 2
            Layout.alignment: Qt.AlignRight
            spacing: Config.theme.defaultMargin

            MButton {
                id: exitButton
                objectName: "exitButton"
                enabled: !winLogin.busy
                text: qsTr("Exit") + I18n.locale
                onClicked: winLogin.close()
                // Return on "Exit" exits; it must not reach the grid, which would start a login.
                Keys.onReturnPressed: winLogin.close()
                Keys.onEnterPressed: winLogin.close()
            }
            MButton {
                id: loginButton
                objectName: "loginButton"
                enabled: !winLogin.busy
                focus: true
                highlighted: true
                backgroundNormal: Config.theme.lighter2
                backgroundDown: Config.theme.lighter1
                text: qsTr("Login") + I18n.locale
                onClicked: winLogin.startLogin()
            }
        }
    }

    WinMessage {
        id: messagePopup
        objectName: "loginMessage"
        onClosed: if (!winLogin.busy) loginButton.forceActiveFocus()
    }
}
