import QtQuick 2.13
import QtQuick.Controls 2.13

// A separator of a tool row in the theme's colours (the style's own is drawn for a light window).
ToolSeparator {
    id: control

    contentItem: Rectangle {
        implicitWidth: control.vertical ? 1 : 24
        implicitHeight: control.vertical ? 24 : 1
        color: Config.theme.lighter2
    }
}
