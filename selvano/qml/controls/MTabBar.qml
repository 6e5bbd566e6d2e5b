import QtQuick 2.13
import QtQuick.Controls 2.13

TabBar {
    background: Rectangle {
        color: Config.theme.lighter1
    }
}
