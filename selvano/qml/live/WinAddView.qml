import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import selvano 1.0

// Adds a named view, plain or fisheye, to a stream. The view is stored with the next "Save
// settings".
Window {
    id: root

    property var objectInstance: null

    title: qsTr("Add view") + I18n.locale
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.MSWindowsFixedSizeDialogHint
    width: 300
    height: layout.implicitHeight + 2 * Config.theme.defaultMargin
    color: Config.theme.background

    function showMessage(text) {
        message.text = text
        message.open()
    }

    function accept() {
        var name = nameField.text.trim()
        // The system's own texts, wording included.
        if (name === "") {
            showMessage(qsTr("Name must not empty"))
            return
        }
        console.assert(objectInstance && Utils.isStreamId(objectInstance.id), "not a stream object")
        if (!objectInstance)
            return
        if (RepoConsumers.hasConsumerWithName(objectInstance.id, name)) {
            showMessage(qsTr("Name is exist, please try another"))
            return
        }
        var added = RepoConsumers.addNewView(objectInstance.id, name, typeBox.currentIndex)
        console.assert(added, "Should not reach here")
        close()
    }

    onVisibleChanged: {
        if (visible) {
            nameField.text = ""
            typeBox.currentIndex = Consumer.ProfileNormal
        }
    }

    GridLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        columns: 2

        MLabel {
            text: qsTr("Name") + I18n.locale
        }
        MTextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
        }
        MLabel {
            text: qsTr("Type") + I18n.locale
        }
        MComboBox {
            id: typeBox
            objectName: "typeBox"
            Layout.fillWidth: true
            // The index is the profile: 0 normal, 1 fisheye.
            model: [qsTr("Normal") + I18n.locale, qsTr("Fisheye") + I18n.locale]
        }
        MButton {
            objectName: "okButton"
            Layout.columnSpan: 2
            Layout.alignment: Qt.AlignRight
            text: qsTr("Ok") + I18n.locale
            onClicked: root.accept()
        }
    }

    WinMessage {
        id: message
    }
}
