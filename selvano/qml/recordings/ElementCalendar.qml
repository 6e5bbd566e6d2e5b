import QtQuick 2.13
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

// A month calendar in the program's colours.
Calendar {
    id: calendar

    style: CalendarStyle {
        gridVisible: false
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
