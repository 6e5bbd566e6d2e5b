import QtQuick 2.13
import QtQuick.Controls 2.13

Button {
    id: control

    // The property names are the ones pages set; "foregoundNormal" is spelt as they use it.
    property color foregoundNormal: Config.theme.foreground
    property color backgroundNormal: Config.theme.lighter1
    property color backgroundDown: Config.theme.lighter2

    padding: Config.theme.defaultMargin

    contentItem: Text {
        text: control.text
        font: control.font
        // A disabled button is dimmed, so that one that cannot be pressed (a mode already in force)
        // is told apart from one that can.
        color: control.enabled ? control.foregoundNormal : Config.theme.lighter2
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 28
        radius: 2
        color: !control.enabled ? Config.theme.background
             : control.down ? control.backgroundDown : control.backgroundNormal
        // Keyboard focus shows as a wider border so that Tab and Return can be followed.
        border.width: control.visualFocus ? 2 : 1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1
    }
}
