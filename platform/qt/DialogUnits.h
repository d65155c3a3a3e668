// The dialog units of a Qt font (the conversion itself is shared by the hosts:
// platform/host-common/DialogUnits.h).
#pragma once

#include "platform/host-common/DialogUnits.h"

class QFont;

// Base units of a font as it is drawn on the default screen.
DialogBaseUnits BaseUnitsOf(const QFont& font);
