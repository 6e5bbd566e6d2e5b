import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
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
    height: content.implicitHeight + 2 * Config.theme.defaultMargin
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onVisibleChanged: if (visible) closeButton.forceActiveFocus()

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        spacing: Config.theme.defaultMargin * 2

        MLabel {
            objectName: "aboutText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Selvano\n" + qsTr("The operator's client of the site security installation: live video, recordings, point of sale and doors.") + I18n.locale
        }

        MButton {
            id: closeButton
            objectName: "aboutClose"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Close") + I18n.locale
            onClicked: winAbout.close()
            Keys.onReturnPressed: winAbout.close()
            Keys.onEnterPressed: winAbout.close()
        }
    }
}
