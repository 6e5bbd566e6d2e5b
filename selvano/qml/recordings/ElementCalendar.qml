import QtQuick 2.13
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

// A month calendar in the program's colours.
Calendar {
    id: calendar

    style: CalendarStyle {
        gridVisible: false

        // The month and year whole between the arrows: the text shrinks rather than being cut.
        navigationBar: Rectangle {
            height: 32
            color: Config.theme.lighter1

            MButton {
                id: previousMonth
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: height
                padding: 0
                text: "<"
                onClicked: control.showPreviousMonth()
            }
            MLabel {
                anchors.left: previousMonth.right
                anchors.right: nextMonth.left
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: Config.theme.defaultMargin
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                elide: Text.ElideRight
                text: styleData.title
            }
            MButton {
                id: nextMonth
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: height
                padding: 0
                text: ">"
                onClicked: control.showNextMonth()
            }
        }

        dayOfWeekDelegate: Rectangle {
            implicitHeight: 30
            color: Config.theme.lighter1

            MLabel {
                anchors.centerIn: parent
                text: control.__locale.dayName(styleData.dayOfWeek, control.dayOfWeekFormat)
            }
        }

        dayDelegate: Rectangle {
            color: styleData.selected ? Config.theme.lighter2 : Config.theme.lighter1

            MLabel {
                anchors.centerIn: parent
                text: styleData.date.getDate()
                color: styleData.valid ? "white" : "gray"
            }
        }
    }
}
