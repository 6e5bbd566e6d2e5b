import QtQuick 2.13
import QtQuick.Controls 2.13

CheckBox {
    id: control

    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 2
        color: Config.theme.background
        border.width: control.visualFocus ? 2 : 1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1

        Rectangle {
            width: 8
            height: 8
            anchors.centerIn: parent
            radius: 2
            color: control.down ? Config.theme.lighter1 : Config.theme.lighter2
            visible: control.checked
        }
    }

    contentItem: MLabel {
        text: control.text
        font: control.font
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.mirrored ? 0 : control.indicator.width + control.spacing
        rightPadding: control.mirrored ? control.indicator.width + control.spacing : 0
    }
}
