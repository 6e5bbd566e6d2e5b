import QtQuick 2.13
import QtQuick.Window 2.13
import selvano 1.0

// The window that shows a detached panel; the panel's content is put into `container`.
Window {
    id: root

    property string name: qsTr("unknow") + I18n.locale
    property Item container: containerItem

    title: qsTr("Detached: %1").arg(name) + I18n.locale
    flags: Qt.Dialog
    width: 300
    height: 400
    color: Config.theme.background

    Item {
        id: containerItem
        anchors.fill: parent
    }
}
