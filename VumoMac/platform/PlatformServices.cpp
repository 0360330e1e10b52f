#include "PlatformServices.h"

// The factory itself is defined by the OS folder; this file holds the relay's signals.
#include "moc_PlatformServices.cpp"
