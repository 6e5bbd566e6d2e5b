import QtQuick 2.13
import QtQuick.Controls 2.13

// The value shows as a label; with `editable` it can also be typed (digits within from..to; the
// value is taken on Enter or when the box loses focus, and is clamped to the range).
SpinBox {
    id: control

    contentItem: TextInput {
        objectName: "spinText"
        text: control.textFromValue(control.value, control.locale)
        font: control.font
        color: Config.theme.foreground
        selectionColor: Config.theme.lighter2
        selectedTextColor: Config.theme.foreground
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        activeFocusOnPress: control.editable
        selectByMouse: control.editable
        inputMethodHints: Qt.ImhDigitsOnly
        validator: control.validator
        // Enter or leaving the box takes the typed number, clamped to the range; the box then shows
        // the value taken, not what was typed.
        onEditingFinished: {
            if (!control.editable)
                return
            var typed = NaN
            try {
                typed = control.valueFromText(text, control.locale)
            } catch (e) {
            }
            if (text !== "" && !isNaN(typed)) {
                var taken = Math.max(Math.min(control.from, control.to), Math.min(Math.max(control.from, control.to), typed))
                if (taken !== control.value) {
                    control.value = taken
                    control.valueModified()
                }
            }
            text = Qt.binding(function() { return control.textFromValue(control.value, control.locale) })
        }
    }

    validator: RegExpValidator {
        regExp: control.from >= 0 ? /[0-9]{0,9}/ : /-?[0-9]{0,9}/
    }

    up.indicator: Rectangle {
        x: control.mirrored ? 0 : parent.width - width
        width: 30
        height: parent.height
        color: control.up.pressed ? Config.theme.lighter2 : Config.theme.lighter1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1

        MLabel {
            text: "+"
            font.pixelSize: control.font.pixelSize * 2
            fontSizeMode: Text.Fit
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    down.indicator: Rectangle {
        x: control.mirrored ? parent.width - width : 0
        width: 30
        height: parent.height
        color: control.down.pressed ? Config.theme.lighter2 : Config.theme.lighter1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1

        MLabel {
            text: "-"
            font.pixelSize: control.font.pixelSize * 2
            fontSizeMode: Text.Fit
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    background: Rectangle {
        implicitWidth: 90
        implicitHeight: 28
        color: Config.theme.background
        border.color: Config.theme.lighter1
    }
}
