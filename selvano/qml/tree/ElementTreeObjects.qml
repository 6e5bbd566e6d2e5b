import QtQuick 2.13

// Filled by a later change; the shell already reaches it through its menu and tab.
Item {
}
