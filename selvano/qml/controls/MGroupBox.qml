import QtQuick 2.13
import QtQuick.Controls 2.13

GroupBox {
    id: control

    label: MLabel {
        x: control.leftPadding
        width: control.availableWidth
        text: control.title
        font: control.font
        elide: Text.ElideRight
    }

    background: Rectangle {
        y: control.topPadding - control.bottomPadding
        width: parent.width
        height: parent.height - control.topPadding + control.bottomPadding
        color: "transparent"
        border.color: Config.theme.lighter1
    }
}
