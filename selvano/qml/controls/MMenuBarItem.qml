import QtQuick 2.13
import QtQuick.Controls 2.13

MenuBarItem {
    id: control

    contentItem: MLabel {
        text: control.text
        font: control.font
        color: control.enabled ? "white" : "gray"
        verticalAlignment: Text.AlignVCenter
    }
}
