import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Window 2.13
import selvano 1.0

Window {
    id: winAbout
    objectName: "winAbout"

    title: qsTr("About") + I18n.locale
    color: Config.theme.background
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 300
    // A column of items given the window's width: its height is that of the wrapped text, which a
    // layout would take from the text in one line.
    height: content.height + 2 * Config.theme.defaultMargin
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onVisibleChanged: if (visible) closeButton.forceActiveFocus()

    Column {
        id: content
        x: Config.theme.defaultMargin
        y: Config.theme.defaultMargin
        width: winAbout.width - 2 * Config.theme.defaultMargin
        spacing: Config.theme.defaultMargin * 2

        MLabel {
            objectName: "aboutText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Selvano\n" + qsTr("The operator's client of the site security installation: live video, recordings, point of sale and doors.") + I18n.locale
        }

        MButton {
            id: closeButton
            objectName: "aboutClose"
            anchors.right: parent.right
            text: qsTr("Close") + I18n.locale
            onClicked: winAbout.close()
            Keys.onReturnPressed: winAbout.close()
            Keys.onEnterPressed: winAbout.close()
        }
    }
}
