// The program icon (res/Icon) as a Qt icon with its three sizes.
#pragma once

#include <QIcon>
#include <QPixmap>

QIcon MakeProgramIcon();
QPixmap MakeProgramPixmap(int nSize);
