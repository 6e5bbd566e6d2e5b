import QtQuick 2.13
import QtQuick.Controls 2.13

ComboBox {
    id: control

    padding: 5

    indicator: Canvas {
        id: canvas
        x: control.mirrored ? control.padding : control.width - width - control.padding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 12
        height: 8
        contextType: "2d"

        Connections {
            target: control
            function onPressedChanged() { canvas.requestPaint() }
        }

        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.moveTo(0, 0)
            ctx.lineTo(width, 0)
            ctx.lineTo(width / 2, height)
            ctx.closePath()
            ctx.fillStyle = Config.theme.lighter2
            ctx.fill()
        }
    }

    contentItem: Text {
        leftPadding: control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.mirrored ? 0 : control.indicator.width + control.spacing
        text: control.displayText
        font: control.font
        color: Config.theme.foreground
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 28
        color: Config.theme.lighter1
        border.width: control.visualFocus ? 2 : 1
        border.color: control.enabled ? Config.theme.lighter2 : Config.theme.lighter1
        radius: 2
    }
}
