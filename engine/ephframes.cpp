// Placeholder: the navigation record messages are being written.
#include "ephframes.h"

int ephemerisFrame(const t_eph&, int, char*, int) { return 0; }
