import QtQuick 2.13
import QtQuick.Controls 2.13

ItemDelegate {
    id: control

    contentItem: MLabel {
        text: control.text
        font: control.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 100
        implicitHeight: 28
        color: control.down ? Config.theme.lighter2
                            : control.highlighted ? Config.theme.lighter1 : Config.theme.background
    }
}
