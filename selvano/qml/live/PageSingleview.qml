import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

// One view, large, with its buttons.
Item {
    id: root

    property var objectInstance: null
    property var consumer: null

    readonly property bool isFisheye: consumer !== null && consumer.profile === Consumer.ProfileFisheye

    ColumnLayout {
        anchors.fill: parent
        spacing: Config.theme.defaultMargin

        Rectangle {
            id: picture
            Layout.fillWidth: true
            Layout.preferredHeight: width / Config.video.widthHeightRatio
            color: "black"
            border.color: "green"
            border.width: 1

            ElementVideo {
                anchors.fill: parent
                anchors.margins: picture.border.width
                objectInstance: root.objectInstance
                consumer: root.consumer
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onPressed: menu.popup()
            }

            MMenu {
                id: menu
                MMenuItem {
                    text: qsTr("Defisheye") + I18n.locale
                    enabled: root.isFisheye
                    onTriggered: Config.app.openDefish(root.objectInstance, root.consumer)
                }
                MMenuItem {
                    text: qsTr("Multiple view") + I18n.locale
                    onTriggered: Config.app.currentView = Config.app.multipleView
                }
                MMenuItem {
                    text: qsTr("Recordings") + I18n.locale
                    onTriggered: Config.app.toRecordingsView(root.objectInstance)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            // The system's own text, spelling included.
            MButton {
                text: qsTr("Mutliple view") + I18n.locale
                onClicked: Config.app.toMultipleView()
            }
            MButton {
                text: qsTr("Recordings") + I18n.locale
                onClicked: Config.app.toRecordingsView(root.objectInstance)
            }
        }

        Item { Layout.fillHeight: true }
    }
}
