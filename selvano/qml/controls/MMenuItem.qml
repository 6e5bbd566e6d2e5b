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
}
