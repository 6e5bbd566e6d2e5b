import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

// A message to the operator, closed only by its button. The text is shown as plain text: it often
// carries what the event server answered.
Popup {
    id: popup

    property string text: ""

    modal: true
    dim: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    padding: Config.theme.defaultMargin * 2
    width: Math.min(Math.max(implicitContentWidth, 200) + leftPadding + rightPadding,
                    parent ? parent.width - 2 * Config.theme.defaultMargin : 400)

    onOpened: closeButton.forceActiveFocus()

    background: Rectangle {
        color: Config.theme.background
        border.color: Config.theme.lighter1
    }

    contentItem: ColumnLayout {
        spacing: Config.theme.defaultMargin * 2

        MLabel {
            objectName: "messageText"
            Layout.fillWidth: true
            text: popup.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        MButton {
            id: closeButton
            objectName: "messageClose"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Close") + I18n.locale
            onClicked: popup.close()
            Keys.onReturnPressed: popup.close()
            Keys.onEnterPressed: popup.close()
        }
    }
}
