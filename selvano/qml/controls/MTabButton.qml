import QtQuick 2.13
import QtQuick.Controls 2.13

TabButton {
    id: control

    padding: Config.theme.defaultMargin

    contentItem: MLabel {
        text: control.text
        font: control.font
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitHeight: 28
        color: control.checked ? Config.theme.lighter2 : Config.theme.lighter1
    }
}
