import QtQuick 2.13
import QtQuick.Controls 2.13

SplitView {
    handle: Rectangle {
        implicitWidth: 4
        implicitHeight: 4
        color: SplitHandle.pressed ? Qt.darker(Config.theme.lighter2, 1.1)
                                   : SplitHandle.hovered ? Config.theme.lighter1 : Qt.lighter(Config.theme.lighter1, 1.1)
    }
}
