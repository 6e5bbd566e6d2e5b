import QtQuick 2.13
import QtQuick.Controls 2.13

ScrollBar {
    id: control

    contentItem: Rectangle {
        implicitWidth: control.orientation === Qt.Horizontal ? 100 : 6
        implicitHeight: control.orientation === Qt.Horizontal ? 6 : 100
        radius: 3
        color: control.pressed ? Config.theme.lighter2 : Config.theme.lighter1
    }
}
