import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import selvano 1.0

// A date box: shows the date picked in its calendar and keeps, in selectedDate, the date last
// confirmed with "Set".
MComboBox {
    id: root

    property date selectedDate: new Date()

    displayText: Qt.formatDate(calendar.selectedDate, Qt.DefaultLocaleShortDate)

    popup: Popup {
        y: root.height
        padding: Config.theme.defaultMargin

        background: Rectangle {
            color: Config.theme.lighter1
        }

        contentItem: ColumnLayout {
            ElementCalendar {
                id: calendar
                objectName: "calendar"
            }
            MButton {
                objectName: "setButton"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Set") + I18n.locale
                onClicked: {
                    root.selectedDate = calendar.selectedDate
                    root.popup.close()
                }
            }
        }
    }
}
