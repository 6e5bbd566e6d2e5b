import QtQuick 2.13
import QtQuick.Controls 2.13

TextField {
    id: control

    color: Config.theme.foreground
    padding: Config.theme.defaultMargin
    selectByMouse: true

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 28
        color: control.enabled ? Config.theme.lighter1 : Config.theme.background
        border.width: control.activeFocus ? 2 : 1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1
    }
}
