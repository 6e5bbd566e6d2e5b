import QtQuick 2.13
import QtQuick.Controls 2.13

MenuItem {
    id: control

    contentItem: MLabel {
        // Indented by the submenu arrow's width, or past the check box when that is wider.
        leftPadding: Math.max(control.arrow ? control.arrow.width : 0,
                              control.checkable && control.indicator ? control.indicator.width + control.spacing : 0)
        text: control.text
        font: control.font
        color: control.enabled ? "white" : "gray"
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    // The tick of a checkable entry drawn as the check boxes are, on the menu's colours.
    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        visible: control.checkable
        radius: 2
        color: Config.theme.background
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1

        Rectangle {
            width: 8
            height: 8
            anchors.centerIn: parent
            radius: 2
            color: Config.theme.lighter2
            visible: control.checked
        }
    }
}
