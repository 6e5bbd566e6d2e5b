import QtQuick 2.13
import QtQuick.Controls 2.13

SpinBox {
    id: control

    contentItem: MLabel {
        text: control.textFromValue(control.value, control.locale)
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    up.indicator: Rectangle {
        x: control.mirrored ? 0 : parent.width - width
        width: 30
        height: parent.height
        color: control.up.pressed ? Config.theme.lighter2 : Config.theme.lighter1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1

        MLabel {
            text: "+"
            font.pixelSize: control.font.pixelSize * 2
            fontSizeMode: Text.Fit
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    down.indicator: Rectangle {
        x: control.mirrored ? parent.width - width : 0
        width: 30
        height: parent.height
        color: control.down.pressed ? Config.theme.lighter2 : Config.theme.lighter1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1

        MLabel {
            text: "-"
            font.pixelSize: control.font.pixelSize * 2
            fontSizeMode: Text.Fit
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    background: Rectangle {
        implicitWidth: 90
        implicitHeight: 28
        color: Config.theme.background
        border.color: Config.theme.lighter1
    }
}
