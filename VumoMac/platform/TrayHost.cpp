#include "TrayHost.h"

// Kept in this object so a program using only this service links nothing else.
#include "moc_TrayHost.cpp"
