// Message-box text with the tab stops of the platform the texts were written for: a tab moves to
// the next multiple of 8 average character widths of the box's font. Qt's own stops are 80 pixels
// apart, so the version report's columns ("BOOT:\t\t", "UPDATER: \t", "MAIN:\t\t") would not line up.
#pragma once

#include <QFont>
#include <QMessageBox>
#include <QSize>
#include <QString>

constexpr int TAB_STOP_CHARACTERS = 8;

// The distance between two tab stops in font, in pixels.
qreal TabStopDistance(const QFont& font);
// The size text needs in font with those stops (lines at \n, no wrapping).
QSize TabbedTextSize(const QFont& font, const QString& text);
// Makes box draw its text with those stops and take the room they need; call before it is shown.
void UseTabStops(QMessageBox& box);
