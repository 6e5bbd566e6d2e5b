import QtQuick 2.13
import QtQuick.Controls 2.13

Menu {
    background: Rectangle {
        implicitWidth: 150
        implicitHeight: 20
        color: Config.theme.lighter1
        border.color: Config.theme.lighter2
    }
}
