// SPDX-License-Identifier: MIT
// FRAMEICON and CHILDICON share one picture.
#include <QPixmap>

#include "devexwin.h"
#include "devexwin_icon.xpm"

QPixmap DevexIcon() { return QPixmap(devexwin_icon_xpm); }
