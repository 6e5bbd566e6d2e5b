import QtQuick 2.13
import QtQuick.Window 2.13

// Filled by a later change: adds a view to a stream.
Window {
    property var objectInstance: null
}
