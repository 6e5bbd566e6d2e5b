import QtQuick 2.13
import QtQuick.Window 2.13

// Filled by a later change: the defisheye window of one view.
Window {
    property var objectInstance: null
    property var consumer: null
}
