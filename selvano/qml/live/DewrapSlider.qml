import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13

// A slider of the defisheye window: fills its row, and shows its value while pressed.
Slider {
    Layout.fillWidth: true
    ToolTip.visible: pressed
    ToolTip.text: value.toFixed(2)
}
